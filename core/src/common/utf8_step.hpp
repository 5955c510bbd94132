#pragma once
// The one rule for a UTF-8 sequence (well-formed bytes as Unicode defines them: no overlong forms,
// no surrogates, nothing past U+10FFFF), shared by every reader and writer of text.
#include <cstddef>
#include <cstdint>

namespace orvane {

struct Utf8Step {
    std::size_t len;  // the valid sequence's length, else its maximal invalid subpart's (at least 1)
    bool valid;
    bool truncated;   // the bytes end inside the sequence
};

// The sequence that starts at `at` (which must be inside the `size` bytes).
inline Utf8Step utf8_step(const std::uint8_t* b, std::size_t size, std::size_t at) {
    const std::uint8_t c = b[at];
    if (c < 0x80) return {1, true, false};
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false, false};
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (at + i >= size) return {i, false, true};
        const std::uint8_t n = b[at + i];
        const std::uint8_t min = i == 1 ? lo : 0x80;
        const std::uint8_t max = i == 1 ? hi : 0xBF;
        if (n < min || n > max) return {i, false, false};
    }
    return {need, true, false};
}

}  // namespace orvane
