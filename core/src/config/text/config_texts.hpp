/*
 * Message constants whose `{}` places are filled in order, so the arguments a caller passes must
 * match the number and order of the places in the text.
 */
#pragma once
// The stable texts of reading configuration text, in one place. A header of their own so the
// migrations can word their notices without standing on the reading that calls them.
#include <string_view>

namespace orvane {

namespace config_texts {
inline constexpr std::string_view parse_failed = "config.toml could not be parsed: {}";
inline constexpr std::string_view serialise_failed = "config.toml could not be serialised: {}";
// The version found comes first, the expected one second.
inline constexpr std::string_view unsupported_version = "schema_version {} is not supported (expected {})";
inline constexpr std::string_view missing_version = "config.toml has no schema_version";
// The doubled backslash makes the message show the escape as text instead of containing a NUL.
inline constexpr std::string_view holds_nul = "a string holds a NUL (\\u0000), which the device cannot keep (E02)";
inline constexpr std::string_view holds_nul_at = "{}\nin `{}`";
inline constexpr std::string_view bare_shift = "shift needs shift_preset";
inline constexpr std::string_view dotted_key = "line {}: a dotted key; the device reads every table from its own [header] (E03)";
inline constexpr std::string_view syntax_place = "{} at line {}, column {}";
// The migration appends this sentence to each of its SHIFT notices, which is why the three texts
// below end in a space.
inline constexpr std::string_view shift_layer_gone =
    "The SHIFT layer is gone from the firmware; move its assignments to another preset.";
inline constexpr std::string_view shift_mode_read_as_none = "`mode = \"shift\"` was read as `none`; the key now does nothing. ";
inline constexpr std::string_view shift_table_dropped = "`[preset.key.shift]` was dropped. ";
// Filled with `shift_idle`, it names that key between the backquotes.
inline constexpr std::string_view shift_colour_dropped = "`{}` was dropped: LEDs have no SHIFT colours any more. ";
inline constexpr std::string_view whole_configuration = "This is a file of the whole configuration. Load it under Whole configuration.";
inline constexpr std::string_view many_presets = "This file holds {} presets. Load it under All presets.";
// Four numbers in this order: the size reached, the capacity, the part kept free and the resulting
// maximum.
inline constexpr std::string_view too_large =
    "The settings come to {} bytes; the device keeps {}, of which {} stay free for its own calibration and panel "
    "changes, so at most {}. Remove extra messages, key colours or feedback rules, or reset presets you do not use.";
}  // namespace config_texts

}  // namespace orvane
