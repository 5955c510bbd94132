#pragma once
// Preset files: one preset, or all presets, of a configuration, with the OSC bindings that go with
// them. The `preset` array has the shape of the one in `config.toml`, so the preset migrations serve
// both kinds of file. The reader requires `schema_version` but does not judge its number.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "config/records/preset.hpp"
#include "config/rules/validation_issue.hpp"
#include "config/text/text.hpp"
#include "forms/forms.hpp"
#include "osc/mapping/binding.hpp"

namespace orvane {

inline constexpr std::uint32_t preset_file_schema_version = 1;

struct PresetFile {
    std::uint32_t schema_version = preset_file_schema_version;  // required on reading
    std::vector<Preset> preset;                                  // in the file's order
    std::vector<Binding> binding;                                // in the file's order
    bool operator==(const PresetFile&) const = default;
};
ORVANE_RECORD(PresetFile,
    forms::field("schema_version", &PresetFile::schema_version).required(),
    forms::field("preset", &PresetFile::preset),
    forms::field<forms::ListCodec<mapping_forms::PresetBindingCodec>>("binding", &PresetFile::binding).unless_empty());

// The file as a TOML table: schema_version, preset (an empty list as an empty array), binding when
// there is one. The record writer cannot fail.
TomlValue preset_file_to_toml(const PresetFile& file);

// The file's text: the presets' fader, pot and key tables compacted against `presets` (the file's
// own presets), paired by position; schema_version, the presets' own keys and the bindings stay as
// written. ConfigError Serialize when the text cannot be written.
std::expected<std::string, ConfigError> preset_file_to_toml_text(const PresetFile& file,
                                                                 const std::vector<Preset>& presets);

// Reads a parsed preset file (a table, or an array by position). The first failure ends it.
Read<PresetFile> preset_file_visit_map(const TomlValue& value);

struct PresetFileWithNotices {
    PresetFile file;
    std::vector<ValidationIssue> notices;  // H01 of the dropped SHIFT layer, in the order met
};

// What loading a preset file does once its text is parsed: a solid ambient light becomes the keys'
// idle colours, the retired SHIFT layer goes, then the table is read.
Read<PresetFileWithNotices> preset_file_from_toml_value(TomlValue root);

}  // namespace orvane
