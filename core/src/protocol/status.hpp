#pragma once
// The status byte of an answer.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"

namespace orvane {

enum class ReplyStatus : std::uint8_t {
    Ok = 0,
    UnknownCmd = 1,
    BadLength = 2,
    BadState = 3,
    CrcMismatch = 4,
    Busy = 5,
    Validation = 6,
    OutOfRange = 7,
    FlashError = 8,
    NotSupported = 9,
    Pending = 10,
    RateLimited = 11,
};

inline constexpr std::uint8_t kLastStatusCode = 11;

inline constexpr std::uint8_t status_code(ReplyStatus s) { return static_cast<std::uint8_t>(s); }

// Codes above 11 are not codes of their own: they count as UnknownCmd.
inline constexpr std::uint8_t status_code_known(std::uint8_t code) {
    return code > kLastStatusCode ? status_code(ReplyStatus::UnknownCmd) : code;
}

// The status's name, which is also how it displays.
std::string_view reply_status_name(std::uint8_t code);

// The message of the status; a Validation answer carrying line and rule gets them appended.
std::string reply_status_message(std::uint8_t code, ByteView payload);

}  // namespace orvane
