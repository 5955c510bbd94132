#pragma once
// The record of the running or last firmware update as the page reads it, the names of its phases
// and methods, and the small steps the update thread takes on it (each under the state lock).
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "state/app_state.hpp"

namespace orvane {

namespace firmware_phase {
inline constexpr std::string_view kReading = "reading";
inline constexpr std::string_view kTransferring = "transferring";
inline constexpr std::string_view kCommitting = "committing";
inline constexpr std::string_view kRebooting = "rebooting";
inline constexpr std::string_view kConfirm = "confirm";
inline constexpr std::string_view kWaitingVolume = "waiting_volume";
inline constexpr std::string_view kCopying = "copying";
inline constexpr std::string_view kWaitingDevice = "waiting_device";
inline constexpr std::string_view kVerifying = "verifying";
inline constexpr std::string_view kDone = "done";
}  // namespace firmware_phase

// "hid" or "bootsel".
std::string_view firmware_method_name(FirmwareMethod method);
std::optional<FirmwareMethod> firmware_method_parse(std::string_view text);

// {running, done, ok, method, phase, waited_s, failed_in, sent, total, message, version_before,
// version_after}; absent values are null.
Json firmware_status_to_json(const FirmwareStatus& status);

// A new phase (noted in the record's list of phases passed).
void firmware_phase_set(AppStateInner& s, std::string_view phase);
// The start: phase "reading", the counts and texts cleared, running.
void firmware_status_begin(AppStateInner& s, FirmwareMethod method, std::string version_before, std::uint64_t total);
// The good end: done, ok, phase "done", the version read; the message when it did not change.
void firmware_update_finish(AppStateInner& s, std::string version_after);
// The failed end: done, not ok, failed in the current phase, the error's text as message.
void firmware_update_fail(AppStateInner& s, const AppError& error);

}  // namespace orvane
