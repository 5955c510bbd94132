#include "protocol/utf8.hpp"

namespace orvane {
namespace {

// Length of the valid sequence starting at `at`, or the length of its maximal invalid subpart
// (at least 1) with `valid` false. `truncated` tells that the input ended inside the sequence.
struct Step {
    std::size_t len;
    bool valid;
    bool truncated;
};

Step step_at(ByteView b, std::size_t at) {
    const std::uint8_t c = b[at];
    if (c < 0x80) return {1, true, false};
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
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
        if (at + i >= b.size()) return {i, false, true};
        const std::uint8_t n = b[at + i];
        const std::uint8_t min = i == 1 ? lo : 0x80;
        const std::uint8_t max = i == 1 ? hi : 0xBF;
        if (n < min || n > max) return {i, false, false};
    }
    return {need, true, false};
}

}  // namespace

std::optional<Utf8Fault> utf8_check(ByteView bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Step s = step_at(bytes, at);
        if (!s.valid) {
            Utf8Fault fault{at, std::nullopt};
            if (!s.truncated) fault.error_len = s.len;
            return fault;
        }
        at += s.len;
    }
    return std::nullopt;
}

std::string utf8_fault_text(const Utf8Fault& fault) {
    if (fault.error_len) {
        return "invalid utf-8 sequence of " + std::to_string(*fault.error_len) + " bytes from index " +
               std::to_string(fault.valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
}

std::string utf8_lossy(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Step s = step_at(bytes, at);
        if (s.valid) {
            out.append(reinterpret_cast<const char*>(bytes.data() + at), s.len);
        } else {
            out += "\xEF\xBF\xBD";
        }
        at += s.len;
    }
    return out;
}

std::string utf8_lossy(std::string_view text) {
    return utf8_lossy(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void utf8_make_valid(std::string& text) {
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (utf8_check(bytes)) text = utf8_lossy(bytes);
}

}  // namespace orvane
