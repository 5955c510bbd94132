/*
 * Defines the routes of the LED section and its palette, and reads or writes the palette as a list
 * apart from its section.
 */
#include "config/records/led.hpp"

namespace orvane {

ORVANE_ENUM_ROUTES_DEFINE(local_press, LocalPress)
ORVANE_ENUM_ROUTES_DEFINE(palette_base, PaletteBase)
ORVANE_RECORD_ROUTES_DEFINE(palette_entry, PaletteEntry)
ORVANE_RECORD_ROUTES_DEFINE(led_section, LedSection)

LedSection led_section_default() { return LedSection{}; }

Read<std::vector<PaletteEntry>> palette_entries_from_json_tree(const nlohmann::json& array) {
    return forms::from_json<std::vector<PaletteEntry>>(array);
}

Read<std::vector<PaletteEntry>> palette_entry_json_tree_next(const nlohmann::json& array) {
    return palette_entries_from_json_tree(array);
}

// Sets the key even for an empty palette: the unless_empty rule belongs to LedSection's field
// table, which this call does not go through.
void palette_toml_field_put(TomlValue& table, std::string_view key, const std::vector<PaletteEntry>& palette) {
    table.set(key, forms::to_toml(palette));
}

// Replaces a member already under this key; operator[] accepts an object or null and throws on
// other kinds.
void palette_json_tree_field_put(nlohmann::json& object, std::string_view key, const std::vector<PaletteEntry>& palette) {
    object[std::string(key)] = forms::to_json_tree(palette);
}

}  // namespace orvane
