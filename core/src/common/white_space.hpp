#pragma once
// White space as the settings' checks count it: ASCII blanks and the Unicode White_Space
// characters beyond ASCII, in UTF-8. Every look-ahead is bounded by the text: a character cut
// short by the end of the text is not white space.
#include <array>
#include <cstddef>
#include <string_view>

namespace orvane {

inline constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

inline constexpr bool ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white-space character `text` starts with (front) or ends with (back); 0 for none.
inline std::size_t white_space_length(std::string_view text, bool front = true) {
    if (text.empty()) return 0;
    if (ascii_white_space(front ? text.front() : text.back())) return 1;
    for (const std::string_view space : kWideSpaces)
        if (front ? text.starts_with(space) : text.ends_with(space)) return space.size();
    return 0;
}

inline std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = white_space_length(text, true)) text.remove_prefix(n);
    while (const std::size_t n = white_space_length(text, false)) text.remove_suffix(n);
    return text;
}

}  // namespace orvane
