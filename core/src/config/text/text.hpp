#pragma once
// Configuration text in: the checks every text passes (TOML syntax, no NUL, schema_version 1), the
// migrations of older texts, the typed read and its notices; the unit's stricter reading; telling a
// preset file from a whole configuration; the size notice. `ConfigError` is the failure of every
// configuration-text operation.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records/config.hpp"
#include "config/rules/validation_issue.hpp"
#include "config/text/config_texts.hpp"
#include "forms/forms_value.hpp"

namespace orvane {

enum class ConfigErrorKind : std::uint8_t { Parse, Serialize, UnsupportedVersion, MissingVersion };

struct ConfigError {
    ConfigErrorKind kind = ConfigErrorKind::Parse;
    // Parse: the reader's text (a syntax error with its line and column, or the typed read's message
    // with its key path); Serialize: the writer's text.
    std::string message;
    // Parse, where the reader knows them: the place in the text (byte offsets, 1-based line and
    // column) and the key path. The checks that are not the reader's own carry none.
    std::size_t start = forms::no_offset;
    std::size_t end = forms::no_offset;
    std::size_t line = 0;
    std::size_t column = 0;
    std::vector<std::string> key_path;
    // UnsupportedVersion.
    std::int64_t found = 0;
    std::uint32_t expected = config_schema_version;

    static ConfigError of(ConfigErrorKind kind, std::string message = {}) {
        ConfigError e;
        e.kind = kind;
        e.message = std::move(message);
        return e;
    }
    static ConfigError parse(std::string message) { return of(ConfigErrorKind::Parse, std::move(message)); }
    static ConfigError serialize(std::string message) { return of(ConfigErrorKind::Serialize, std::move(message)); }
    bool operator==(const ConfigError&) const = default;
};

// The display text of each variant.
std::string config_error_fmt(const ConfigError& error);

struct ConfigWithNotices {
    Config config;
    std::vector<ValidationIssue> notices;  // H01, in the order the migrations made them
};

// Every configuration text of the application: unit read-backs, loaded files and texts, the page's
// TOML editor. Pots come back normalised (pot_map_normalise).
std::expected<ConfigWithNotices, ConfigError> config_from_toml_text(std::string_view text);
std::expected<Config, ConfigError> config_from_toml_text_quiet(std::string_view text);

// The unit's stricter reading (used by the built-in simulator): refuses dotted keys and a shift key
// without `shift_preset`, migrates only `usb.midi_thru`, normalises nothing.
std::expected<Config, ConfigError> config_parse_as_device(std::string_view text);
std::expected<Config, ConfigError> config_from_toml_text_strict(std::string_view text);

// The checks common to every reading: parse, no NUL, schema_version 1.
std::expected<forms::TomlValue, ConfigError> config_text_to_value(std::string_view text);
// A text anywhere in the tree (a value or a key) that holds a NUL, which the unit cannot keep:
// refused as every whole text is (E02), naming the first such field ("preset[0].name").
std::optional<ConfigError> config_value_nul_check(const forms::TomlValue& value);
// The same for a configuration that came another way than a text (the page's JSON).
std::optional<ConfigError> config_nul_check(const Config& config);
// The 1-based number of the first line that sets a dotted key.
std::optional<std::size_t> config_text_find_dotted_key(std::string_view text);
// A key table under `preset` with mode "shift" and no `shift_preset`.
bool config_value_find_bare_shift(const forms::TomlValue& root);

struct PresetFileInspection {
    bool is_preset_file = false;
    std::size_t presets = 0;
    bool operator==(const PresetFileInspection&) const = default;
};
PresetFileInspection preset_file_inspect(std::string_view text);
// None when the text can be loaded as one preset, else the sentence that says where to load it.
std::optional<std::string> preset_text_check_single(std::string_view text);

// The part of the unit's configuration capacity that stays free for its own changes.
inline constexpr std::size_t config_capacity_reserve = 1024;
// The H02 notice when the compact text is longer than the capacity less the reserve (capacity 0:
// unknown, no notice).
std::optional<ValidationIssue> config_size_notice(std::size_t text_length, std::size_t capacity);

}  // namespace orvane
