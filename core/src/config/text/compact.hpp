#pragma once
// The compact configuration text: every key that the readers would supply by themselves is taken
// out. Whether a key may go is decided by trial: it is removed from its table, the table is read back
// with the reader of configuration files, and the removal stays only when the record read back equals
// the one being written. "id", "index" and "schema_version" always stay.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records/config.hpp"
#include "config/text/text.hpp"
#include "forms/forms_value.hpp"

namespace orvane {

// Whether a trimmed table still reads back as the record it was written from.
using SamenessTest = std::function<bool(const forms::TomlValue&)>;

// The minimal text of a configuration, or ConfigError Serialize.
std::expected<std::string, ConfigError> config_to_compact_toml_text(const Config& config);
// The compacted root table.
std::expected<forms::TomlValue, ConfigError> config_table_compact(const Config& config);
// Compacts the table elements of the table's `preset` array against the presets, paired by position.
void preset_tables_compact(forms::TomlValue& table, const std::vector<Preset>& presets);
// Compacts one preset table (its fader, pot and key tables; its own keys stay).
void preset_table_compact(forms::TomlValue& table, const Preset& preset);
// The trial removal over one table, in place: each key once, nested tables and arrays of tables first.
void table_compact(forms::TomlValue& table, const SamenessTest& same);
// Removes the key, keeping the order of the others; true when it was there.
bool table_remove_key(forms::TomlValue& table, std::string_view key);
// The compact text's layout: plain values first, then [headers] and [[headers]], no inline tables.
std::expected<std::string, std::string> compact_table_to_text(const forms::TomlValue& table);

// The sameness test of a record type: read back with its configuration-file reader and compare.
template <class R>
SamenessTest same_as(const R& record) {
    return [&record](const forms::TomlValue& t) {
        auto r = forms::from_toml<R>(t);
        return r && *r == record;
    };
}

}  // namespace orvane
