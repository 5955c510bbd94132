#pragma once
#include <cstdint>
#include <string>

namespace orvane {

// A byte as two upper-case hexadecimal digits, as command bytes are shown ("0x" is the caller's).
inline std::string hex2(std::uint8_t v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[v >> 4], kDigits[v & 0xF]};
}

}  // namespace orvane
