/*
 * Recognises white space by its UTF-8 bytes, one character at a time from the front. The
 * visibility test and the trimming both advance by the length that white_space_length reports,
 * where 0 means a visible character or the end.
 */
#include "state/white_space.hpp"

namespace orvane {

std::size_t white_space_length(std::string_view text) {
    // Reads past the end as 0, which matches no byte tested below, so a sequence cut short is not
    // white space.
    auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned c = at(0);
    if (text.empty()) return 0;
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 ||
                                       at(2) == 0xAF))
        return 3;                                                // U+2000..200A, U+2028, U+2029, U+202F
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

bool has_visible_character(std::string_view text) {
    while (!text.empty()) {
        const auto n = white_space_length(text);
        if (n == 0) return true;
        text.remove_prefix(n);
    }
    return false;
}

std::string_view text_trim_white(std::string_view text) {
    while (const auto n = white_space_length(text)) text.remove_prefix(n);
    // Forward scan: the end of the last character that is not white space.
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto n = white_space_length(text.substr(i));
        if (n != 0) {
            i += n;
            continue;
        }
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;  // continuation bytes
        // Moves only after a visible character, so inner spaces are kept and trailing ones
        // dropped: "a b " ends at 1, then at 3.
        end = i;
    }
    return text.substr(0, end);
}

}  // namespace orvane
