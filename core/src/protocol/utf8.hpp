#pragma once
// UTF-8 checks for texts that come from outside (units, peers, the system): texts that are shown
// get replacement characters where they arrive, a whole configuration text is refused with a
// description of the first fault.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"

namespace orvane {

struct Utf8Fault {
    std::size_t valid_up_to = 0;           // bytes before the first bad sequence
    std::optional<std::size_t> error_len;  // none: the input ends inside a sequence
};

// The first fault of the bytes, or none when they are valid UTF-8.
std::optional<Utf8Fault> utf8_check(ByteView bytes);

// "invalid utf-8 sequence of 1 bytes from index 5" / "incomplete utf-8 byte sequence from index 5"
std::string utf8_fault_text(const Utf8Fault& fault);

// Decodes the bytes, putting U+FFFD in place of each maximal invalid subpart.
std::string utf8_lossy(ByteView bytes);
std::string utf8_lossy(std::string_view text);
// The same in place; a valid text is left as it is (and not copied).
void utf8_make_valid(std::string& text);

}  // namespace orvane
