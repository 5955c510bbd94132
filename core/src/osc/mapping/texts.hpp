#pragma once
// The stable texts of the OSC mapping's readers, in one place. The page's error record picks its
// code by these phrases, so their wording does not change.
#include <string_view>

namespace orvane::mapping_texts {

// Binding sources.
inline constexpr std::string_view source_not_control = "source `{}` is not a control";
inline constexpr std::string_view source_shift_layer =
    "source `{}` names a SHIFT layer, which no longer exists; bind the key in another preset";
inline constexpr std::string_view source_not_number = "`{}` is not a number";
inline constexpr std::string_view source_outside = "`{}` is outside 1 to {}";

// One-entry tables (the ArgSpec of a message and the table form of an enumeration).
inline constexpr std::string_view one_entry_none = "wanted exactly 1 element, found 0 elements";
inline constexpr std::string_view one_entry_many = "wanted exactly 1 element, more than 1 element";
inline constexpr std::string_view one_entry_empty_section = "expected table with exactly 1 entry, found empty table";
inline constexpr std::string_view string_or_table = "wanted string or table";

// What the readers say they expected.
inline constexpr std::string_view expecting_string_only = "string only";
inline constexpr std::string_view expecting_string_or_map = "string or map";
inline constexpr std::string_view expecting_map_single_key = "map with a single key";
inline constexpr std::string_view expecting_newtype = "newtype variant";
inline constexpr std::string_view found_unit_variant = "unit variant";
inline constexpr std::string_view expecting_finite_f32 = "a finite f32";

// A target's host with a NUL in it.
inline constexpr std::string_view host_holds_nul = "a string holds a NUL (\\u0000), which no host name holds";

// The key under which the file's reader presents a date-time in place of a table.
inline constexpr std::string_view datetime_key = "$__toml_private_datetime";

// The whole file.
inline constexpr std::string_view parse_error_place = "TOML parse error at line {}, column {}";

}  // namespace orvane::mapping_texts
