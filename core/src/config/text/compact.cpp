#include "config/text/compact.hpp"

#include <algorithm>

namespace orvane {

using forms::TomlEntry;
using forms::TomlValue;

namespace {

bool is_protected(std::string_view key) { return key == "id" || key == "index" || key == "schema_version"; }

bool is_array_of_tables(const TomlValue& v) {
    return v.is_array() && std::all_of(v.as_array().begin(), v.as_array().end(), [](const TomlValue& e) { return e.is_table(); });
}

std::vector<std::string> keys_of(const TomlValue& table) {
    std::vector<std::string> out;
    out.reserve(table.as_table().size());
    for (const auto& e : table.as_table()) out.push_back(e.key);
    return out;
}

// Takes `key` out of `holder` for a trial against `whole` and puts it back in its place unless the
// trimmed `whole` passes. Equivalent to trying a trimmed copy, without copying the table.
bool try_remove(TomlValue& holder, std::string_view key, const TomlValue& whole, const SamenessTest& same) {
    auto& entries = holder.as_table();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const TomlEntry& e) { return forms::detail::key_equals(e.key, key); });
    if (it == entries.end()) return false;
    const auto position = it - entries.begin();
    TomlEntry taken = std::move(*it);
    entries.erase(it);
    if (same(whole)) return true;
    entries.insert(entries.begin() + position, std::move(taken));
    return false;
}

template <class R>
void elements_compact(TomlValue& preset_table, std::string_view key, const std::vector<R>& records,
                      R (*prepare)(const R&) = nullptr) {
    TomlValue* list = preset_table.find(key);
    if (!list || !list->is_array()) return;
    std::size_t i = 0;
    for (auto& element : list->as_array()) {
        if (!element.is_table()) continue;
        if (i >= records.size()) break;
        const R& record = records[i++];
        if (prepare) {
            const R prepared = prepare(record);
            table_compact(element, [&](const TomlValue& t) {
                auto r = forms::from_toml<R>(t);
                return r && prepare(*r) == prepared;
            });
        } else {
            table_compact(element, same_as(record));
        }
    }
}

template <class R>
void section_compact(TomlValue& root, std::string_view key, const R& section) {
    TomlValue* t = root.find(key);
    if (t && t->is_table()) table_compact(*t, same_as(section));
}

}  // namespace

bool table_remove_key(TomlValue& table, std::string_view key) { return table.erase(key); }

void table_compact(TomlValue& table, const SamenessTest& same) {
    const std::vector<std::string> snapshot = keys_of(table);
    // Nested pass: the keys of sub-tables (all of them) and of elements of arrays of tables.
    for (const auto& key : snapshot) {
        TomlValue* value = table.find(key);
        if (!value) continue;
        if (value->is_table()) {
            for (const auto& k : keys_of(*value)) try_remove(*table.find(key), k, table, same);
        } else if (is_array_of_tables(*value)) {
            const std::size_t count = value->as_array().size();
            for (std::size_t i = 0; i < count; ++i) {
                for (const auto& k : keys_of(table.find(key)->as_array()[i])) {
                    if (is_protected(k)) continue;
                    try_remove(table.find(key)->as_array()[i], k, table, same);
                }
            }
        }
    }
    // Direct pass, emptied sub-tables and arrays included.
    for (const auto& key : snapshot)
        if (!is_protected(key)) try_remove(table, key, table, same);
}

void preset_table_compact(TomlValue& table, const Preset& preset) {
    elements_compact(table, "fader", preset.fader);
    elements_compact(table, "pot", preset.pot, &pot_map_normalise);
    elements_compact(table, "key", preset.key);
}

void preset_tables_compact(TomlValue& table, const std::vector<Preset>& presets) {
    TomlValue* list = table.find("preset");
    if (!list || !list->is_array()) return;
    std::size_t i = 0;
    for (auto& element : list->as_array()) {
        if (!element.is_table()) continue;
        if (i >= presets.size()) break;
        preset_table_compact(element, presets[i++]);
    }
}

std::expected<TomlValue, ConfigError> config_table_compact(const Config& config) {
    TomlValue root = config_to_toml(config);
    if (!root.is_table()) std::abort();  // a record always writes a table
    section_compact(root, "device", config.device);
    section_compact(root, "usb", config.usb);
    section_compact(root, "midi", config.midi);
    section_compact(root, "led", config.led);
    section_compact(root, "oled", config.oled);
    section_compact(root, "osc", config.osc);
    section_compact(root, "calibration", config.calibration);
    preset_tables_compact(root, config.preset);
    // Root pass: an emptied section goes only when the whole configuration reads back the same.
    std::vector<std::string> emptied;
    for (const auto& e : root.as_table())
        if (e.value.is_table() && e.value.as_table().empty()) emptied.push_back(e.key);
    for (const auto& key : emptied) try_remove(root, key, root, same_as(config));
    return root;
}

std::expected<std::string, std::string> compact_table_to_text(const TomlValue& table) {
    if (!table.is_table()) return std::unexpected(std::string("the top level of a TOML document must be a table"));
    return forms::toml_print(table);
}

std::expected<std::string, ConfigError> config_to_compact_toml_text(const Config& config) {
    auto table = config_table_compact(config);
    if (!table) return std::unexpected(std::move(table.error()));
    auto text = compact_table_to_text(*table);
    if (!text) return std::unexpected(ConfigError::serialize(std::move(text.error())));
    return std::move(*text);
}

}  // namespace orvane
