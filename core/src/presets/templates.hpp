#pragma once
// The built-in starting points for one preset slot, listed by the page and loaded by id: numbered
// CCs for MIDI learning, chromatic notes, OSC only, four banks on the Fn keys, a step sequencer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/records/preset.hpp"
#include "presets/preset_file.hpp"

namespace orvane {

// A built template: the preset and its OSC bindings (none for the built-in ones).
struct TemplatePreset {
    Preset preset;
    std::vector<Binding> binding;
};

struct PresetTemplate {
    std::string_view id;
    std::string_view title;
    std::string_view description;
    TemplatePreset (*build)();  // the preset without a name
};

// The five templates in the order the page lists them.
std::span<const PresetTemplate> preset_template_table();

// The template with exactly this id (case and blanks count), built and named after its title fitted
// to a preset name; none for an unknown id.
std::optional<TemplatePreset> preset_template_build(std::string_view id);

// A title fitted to the 12 characters of a preset name, cut at a word where it can be.
std::string preset_name_fit(std::string_view title);

// The builders: four faders, four pots and the 24 keys in panel order, no name, no lights but the
// keys' own, no bindings.
TemplatePreset preset_template_learn();
TemplatePreset preset_template_chromatic();
TemplatePreset preset_template_osc_only();
TemplatePreset preset_template_banks();
TemplatePreset preset_template_sequencer();

// One record per index of the inclusive range, ascending (empty when first > last): CC index + 15
// (faders) or index + 19 (pots) on the global channel, 7-bit, linear, `jump` take-over; the
// `_disabled` forms the same records switched off.
std::vector<FaderMap> fader_maps_numbered(std::uint8_t first, std::uint8_t last);
std::vector<FaderMap> fader_maps_numbered_disabled(std::uint8_t first, std::uint8_t last);
std::vector<PotMap> pot_maps_numbered(std::uint8_t first, std::uint8_t last);
std::vector<PotMap> pot_maps_numbered_disabled(std::uint8_t first, std::uint8_t last);

// The 24 keys of each template, in panel order.
std::vector<KeyMap> key_maps_learn();
std::vector<KeyMap> key_maps_chromatic();
std::vector<KeyMap> key_maps_osc_only();
std::vector<KeyMap> key_maps_banks();
std::vector<KeyMap> key_maps_sequencer();

}  // namespace orvane
