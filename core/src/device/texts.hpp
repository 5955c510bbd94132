#pragma once
// Every text of the device link that reaches a user, in one place.
#include <string_view>

namespace orvane::device_texts {

inline constexpr std::string_view kNotFound = "no ORVANE found on USB";
inline constexpr std::string_view kTransport = "transport failed: {}";
inline constexpr std::string_view kTimeout = "the device did not answer in time";
inline constexpr std::string_view kMalformed = "malformed report: {}";
inline constexpr std::string_view kStatus = "the device answered command 0x{} with {}: {}";
inline constexpr std::string_view kWrongReply = "the device answered command 0x{} with a report for 0x{}";
inline constexpr std::string_view kTooShort = "the device sent a response too short for command 0x{}";

inline constexpr std::string_view kConfirmCancelled = "Cancelled on ORVANE";
inline constexpr std::string_view kConfirmTimedOut = "No answer on ORVANE within 30 s";
inline constexpr std::string_view kConfirmWithdrawn = "The question on ORVANE was withdrawn";
inline constexpr std::string_view kConfirmNotConfirmed = "Not confirmed on ORVANE";

inline constexpr std::string_view kReadStopped = "the device stopped sending before the end of the file";
inline constexpr std::string_view kReadChanged = "config.toml changed while it was being read; read it again";

inline constexpr std::string_view kBitmapSize = "an OLED bitmap is {} bytes, not {}";
inline constexpr std::string_view kCaptureStopped = "the capture stopped at {} of {} conversions";

}  // namespace orvane::device_texts
