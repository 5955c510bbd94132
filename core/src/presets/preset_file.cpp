/*
 * Turns preset files into TOML and text and back, leaving the field work to the record forms.
 * Writing builds the table first and compacts it last; reading migrates the old shapes first, so
 * the record reader meets only the current one.
 */
#include "presets/preset_file.hpp"

#include "config/text/compact.hpp"
#include "config/text/migrations.hpp"

namespace orvane {

TomlValue preset_file_to_toml(const PresetFile& file) { return forms::to_toml(file); }

std::expected<std::string, ConfigError> preset_file_to_toml_text(const PresetFile& file,
                                                                 const std::vector<Preset>& presets) {
    TomlValue table = preset_file_to_toml(file);
    if (!table.is_table()) std::abort();  // a record always writes a table
    preset_tables_compact(table, presets);
    auto text = compact_table_to_text(table);
    if (!text) return std::unexpected(ConfigError::serialize(std::move(text.error())));
    return std::move(*text);
}

Read<PresetFile> preset_file_visit_map(const TomlValue& value) { return forms::from_toml<PresetFile>(value); }

Read<PresetFileWithNotices> preset_file_from_toml_value(TomlValue root) {
    std::vector<ValidationIssue> notices;
    if (root.is_table()) {  // the migrations work on tables; the reader judges anything else
        // Both migrations edit root in place; it was taken by value, so a caller that passes a
        // copy keeps its own table unchanged.
        config_migrate_solid_ambient(root);
        notices = config_drop_shift_layer(root);
    }
    auto file = preset_file_visit_map(root);
    // On failure only the error goes back; notices already gathered are dropped.
    if (!file) return std::unexpected(std::move(file.error()));
    return PresetFileWithNotices{std::move(*file), std::move(notices)};
}

}  // namespace orvane
