#pragma once
// White space in UTF-8 text as the user's names and labels treat it: ASCII tab to carriage return,
// space, and the Unicode spaces (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
#include <cstddef>
#include <string_view>

namespace orvane {

// The length in bytes of a white-space character at the start of `text`, 0 when it starts with
// another character (or is empty).
std::size_t white_space_length(std::string_view text);

// Whether the text holds a character that is not white space.
bool has_visible_character(std::string_view text);

// The text without white space at either end.
std::string_view text_trim_white(std::string_view text);

}  // namespace orvane
