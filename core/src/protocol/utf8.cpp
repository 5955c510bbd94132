/*
 * Walks bytes one step at a time, with utf8_step judging the sequence at each position and giving
 * the length to advance. The check stops at the first bad step and reports its offset, while the
 * lossy decoding puts a replacement character there and goes on. The in-place form runs the check
 * first and decodes only when it finds a fault.
 */
#include "protocol/utf8.hpp"

#include "common/utf8_step.hpp"

namespace orvane {
namespace {

Utf8Step step_at(ByteView b, std::size_t at) { return utf8_step(b.data(), b.size(), at); }

}  // namespace

std::optional<Utf8Fault> utf8_check(ByteView bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Utf8Step s = step_at(bytes, at);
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
        const Utf8Step s = step_at(bytes, at);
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
    // The decoded string is complete before it is assigned, so the view into the old text stays
    // valid while it is read.
    if (utf8_check(bytes)) text = utf8_lossy(bytes);
}

}  // namespace orvane
