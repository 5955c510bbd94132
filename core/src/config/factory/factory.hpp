#pragma once
// The factory configuration: what a unit holds before anybody edits it, what a reset restores, what
// fills a configuration without presets and what the built-in simulator starts from. Built afresh on
// every call from a few tables; nothing here reads a file or the unit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/records/config.hpp"
#include "config/rules/keys.hpp"

namespace orvane {

inline constexpr std::uint8_t factory_preset_count = 8;

// The default configuration with the eight factory presets, preset 1 first.
Config config_factory_default_build();

// Factory preset n (1 to 8; a number outside is taken as the nearest of the two ends).
Preset factory_preset_build(std::uint8_t n);

// What gives each factory preset its character besides its controls.
struct FactoryPresetLook {
    std::string name;
    std::optional<Effect> effect;    // none for preset 1
    std::optional<Ambient> ambient;  // preset 8 only
    bool operator==(const FactoryPresetLook&) const = default;
};
FactoryPresetLook factory_preset_look(std::uint8_t n);

// One record per index of the inclusive range, ascending (empty when first > last): enabled, global
// channel, default CC, 7-bit, linear, no dead zones, `pickup` take-over.
std::vector<FaderMap> fader_maps_factory(std::uint8_t first, std::uint8_t last);
std::vector<PotMap> pot_maps_factory(std::uint8_t first, std::uint8_t last);

// The 24 keys of factory preset n in panel order: notes 36 + bottom-up key number on `channel`,
// toggling or momentary, lit by preset n's key-light rule.
std::vector<KeyMap> key_maps_factory(std::uint8_t n, std::uint8_t channel, bool toggle);

// The two numberings of the keys (0 to 23) that give the factory and template notes and CCs.
// Bottom-up: pads from row 4 upwards (row 4 holds 0 to 3), then Fn 1..4 (16..19), then Ch 1..4.
std::uint8_t key_number_bottom_up(const PanelKey& key);
// Top-down: pads from row 1 downwards (row 1 holds 0 to 3), then Ch 1..4 (16..19), then Fn 1..4.
std::uint8_t key_number_top_down(const PanelKey& key);

// A colour at a third of its brightness ((v + 1) / 3 per component), the resting light of a key whose
// pressed colour is given; a text that is no colour is returned as it is.
std::string colour_third(std::string_view colour);

}  // namespace orvane
