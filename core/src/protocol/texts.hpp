#pragma once
// Every text of the protocol layer that reaches a user, in one place.
#include <array>
#include <string_view>

namespace orvane::protocol_texts {

// Frame errors: filled with the number found, then the limit.
inline constexpr std::string_view kPayloadTooLong = "payload is {} bytes; at most {} fit in a report";
inline constexpr std::string_view kBadReportLength = "report is {} bytes; expected {}";
inline constexpr std::string_view kHeaderTooLong = "header says {} payload bytes; at most {} fit in a report";

// Reply status codes 0..11: the name (also the display form) and the message.
inline constexpr std::array<std::string_view, 12> kStatusNames = {
    "Ok",         "UnknownCmd", "BadLength",  "BadState",     "CrcMismatch", "Busy",
    "Validation", "OutOfRange", "FlashError", "NotSupported", "Pending",     "RateLimited",
};
inline constexpr std::array<std::string_view, 12> kStatusMessages = {
    "ok",
    "the device does not know this command",
    "payload length out of range",
    "the device cannot accept this command in its current state",
    "the transferred bytes did not match their CRC32",
    "the unit is in the middle of another transfer (another window or tool is writing its file); try "
    "again when it is done",
    "the configuration failed validation on the device",
    "an argument was out of range",
    "the device could not write flash",
    "this device build does not have that feature",
    "waiting for the right button on ORVANE",
    "too many writes in a row; wait a minute and write again",
};
// Where a refused configuration broke a rule: message, line, rule code.
inline constexpr std::string_view kValidationSuffix = "{} (line {}, rule {})";

// Firmware image checks.
inline constexpr std::string_view kUf2NotUf2 = "not a UF2 image";
inline constexpr std::string_view kUf2NotRp2040 = "not an image for the RP2040";
inline constexpr std::string_view kUf2OutsideFlash = "writes outside the firmware's part of the flash";
inline constexpr std::string_view kUf2NotOrvane = "not ORVANE firmware";

}  // namespace orvane::protocol_texts
