/*
 * Holds the user-facing wording as compile-time templates, so that the same failure reads the same
 * wherever it is raised. A {} marks a slot filled by the code that uses the text, so the number
 * and order of slots are part of what callers depend on. Texts without a slot can be copied as
 * they stand, as config_read_chunk and config_read_finish do.
 */
#pragma once
// Every text of the device link that reaches a user, in one place.
#include <string_view>

namespace orvane::device_texts {

inline constexpr std::string_view kNotFound = "no ORVANE found on USB";
inline constexpr std::string_view kTransport = "transport failed: {}";
inline constexpr std::string_view kTimeout = "the device did not answer in time";
inline constexpr std::string_view kMalformed = "malformed report: {}";
// The 0x belongs to the template, so the first value has to be bare hex digits: 1a gives 0x1a.
inline constexpr std::string_view kStatus = "the device answered command 0x{} with {}: {}";
// The command asked for comes first, the one the report carries second; swapped values would still
// read well but mislead.
inline constexpr std::string_view kWrongReply = "the device answered command 0x{} with a report for 0x{}";
inline constexpr std::string_view kTooShort = "the device sent a response too short for command 0x{}";

inline constexpr std::string_view kConfirmCancelled = "Cancelled on ORVANE";
// The 30 s is plain wording, not taken from a constant, so a change of that limit needs an edit
// here too.
inline constexpr std::string_view kConfirmTimedOut = "No answer on ORVANE within 30 s";
inline constexpr std::string_view kConfirmWithdrawn = "The question on ORVANE was withdrawn";
inline constexpr std::string_view kConfirmNotConfirmed = "Not confirmed on ORVANE";

inline constexpr std::string_view kReadStopped = "the device stopped sending before the end of the file";
// Given on a CRC-32 mismatch of the finished text, hence the advice to read again from the start.
inline constexpr std::string_view kReadChanged = "config.toml changed while it was being read; read it again";

// The required size fills the first slot, the size found the second.
inline constexpr std::string_view kBitmapSize = "an OLED bitmap is {} bytes, not {}";
inline constexpr std::string_view kCaptureStopped = "the capture stopped at {} of {} conversions";

// Raw HID. The part after "hidapi error: " is the library's own text.
inline constexpr std::string_view kHidInitFailed = "Failed to initialize hidapi";
inline constexpr std::string_view kHidError = "hidapi error: {}";
inline constexpr std::string_view kHidNoErrorText = "(could not get error message)";
inline constexpr std::string_view kHidNonBlocking = "Can not set blocking mode to '{}'";
inline constexpr std::string_view kHidNonBlockingMode = "not blocking";

// Socket to the external firmware simulator. "{}" at the head is the address's display form.
inline constexpr std::string_view kSimAddressEmpty = "simulator address is empty";
inline constexpr std::string_view kSimBadAddress = "bad address: {}";
inline constexpr std::string_view kSimBadPort = "bad port: {}";
inline constexpr std::string_view kSimFailure = "{}: {}";
inline constexpr std::string_view kSimResolvesToNothing = "address resolves to nothing";
// With the address [::1]:52490 this reads "[::1]:52490: connection closed".
inline constexpr std::string_view kSimConnectionClosed = "{}: connection closed";
inline constexpr std::string_view kSimShortWrite = "failed to write whole buffer";
inline constexpr std::string_view kSimShortRead = "failed to fill whole buffer";
inline constexpr std::string_view kSimBadLength = "bad message length {}";

// Starting the external firmware simulator program.
inline constexpr std::string_view kSimNotInstalled =
    "The firmware simulator (orvane-sim) is not installed; the built-in simulator is used instead";
inline constexpr std::string_view kSimCouldNotStart = "could not start {}: {}";
inline constexpr std::string_view kSimNotListening = "the firmware simulator did not start listening";
// A finished exit text fits in the brackets, for instance "exit code: 1" made from kExitCode.
inline constexpr std::string_view kSimExitedAtStart = "the firmware simulator exited at start ({})";
inline constexpr std::string_view kExitCode = "exit code: {}";
inline constexpr std::string_view kExitCodeHex = "exit code: 0x{}";
inline constexpr std::string_view kExitSignal = "signal: {} ({})";

}  // namespace orvane::device_texts
