#pragma once
// The `led` section: the key lights as a whole, with the colour palette.
#include <cstdint>
#include <string>
#include <vector>

#include "forms/forms.hpp"

namespace orvane {

// What a key's light does when the key is pressed on the unit.
enum class LocalPress : std::uint8_t { flash, hold, off };
ORVANE_ENUM(LocalPress, "flash", "hold", "off");
ORVANE_ENUM_ROUTES_DECLARE(local_press, LocalPress)

// The built-in palette the unit starts from.
enum class PaletteBase : std::uint8_t { orvane, apc, launchpad, rgb };
ORVANE_ENUM(PaletteBase, "orvane", "apc", "launchpad", "rgb");
ORVANE_ENUM_ROUTES_DECLARE(palette_base, PaletteBase)

// One palette index given a colour of its own ("#RRGGBB", checked by the validation).
struct PaletteEntry {
    std::uint8_t index = 0;
    std::string color;
    bool operator==(const PaletteEntry&) const = default;
};
ORVANE_RECORD(PaletteEntry,
    forms::field("index", &PaletteEntry::index).required(),
    forms::field("color", &PaletteEntry::color).required());
ORVANE_RECORD_ROUTES_DECLARE(palette_entry, PaletteEntry)

struct LedSection {
    std::uint8_t brightness = 60;
    // The section default holds 60; a present `led` table without the key reads 20.
    std::uint8_t idle_brightness = 60;
    std::uint32_t current_budget_ma = 350;
    bool host_control = true;
    std::uint32_t host_timeout_ms = 2000;
    bool midi_feedback = true;
    std::uint32_t feedback_timeout_ms = 0;
    LocalPress local_press = LocalPress::flash;
    std::uint32_t local_press_ms = 120;
    bool demo = false;
    PaletteBase palette_base = PaletteBase::orvane;
    std::uint8_t light_channel = 0;  // 0 is off, 1 to 16 a MIDI channel
    std::vector<PaletteEntry> palette;
    bool operator==(const LedSection&) const = default;
};
ORVANE_RECORD(LedSection,
    forms::field("brightness", &LedSection::brightness),
    forms::field("idle_brightness", &LedSection::idle_brightness).when_absent(20),
    forms::field("current_budget_ma", &LedSection::current_budget_ma),
    forms::field("host_control", &LedSection::host_control),
    forms::field("host_timeout_ms", &LedSection::host_timeout_ms),
    forms::field("midi_feedback", &LedSection::midi_feedback),
    forms::field("feedback_timeout_ms", &LedSection::feedback_timeout_ms),
    forms::field("local_press", &LedSection::local_press),
    forms::field("local_press_ms", &LedSection::local_press_ms),
    forms::field("demo", &LedSection::demo).unless(false),
    forms::field("palette_base", &LedSection::palette_base).unless(PaletteBase::orvane),
    forms::field("light_channel", &LedSection::light_channel).unless(0),
    forms::field("palette", &LedSection::palette).unless_empty());
ORVANE_RECORD_ROUTES_DECLARE(led_section, LedSection)
LedSection led_section_default();

// The palette list on its own (an array of entries, each a table/object or a two-element array).
Read<std::vector<PaletteEntry>> palette_entries_from_json_tree(const nlohmann::json& array);
Read<std::vector<PaletteEntry>> palette_entry_json_tree_next(const nlohmann::json& array);
void palette_toml_field_put(TomlValue& table, std::string_view key, const std::vector<PaletteEntry>& palette);
void palette_json_tree_field_put(nlohmann::json& object, std::string_view key, const std::vector<PaletteEntry>& palette);

}  // namespace orvane
