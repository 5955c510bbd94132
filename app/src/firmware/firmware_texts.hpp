#pragma once
// The texts of the firmware update: refusals of the start (error records) and failures of the
// update (its status record). "{}" marks where a value goes, in order.
#include <string_view>

namespace orvane::firmware_texts {

inline constexpr std::string_view kImageRefused = "{} is {}";  // image name, the UF2 check's reason
inline constexpr std::string_view kCannotRead = "Cannot read {}: {}";  // path, reason
inline constexpr std::string_view kAlreadyRunning = "A firmware update is already running";
inline constexpr std::string_view kNoBootsel = "This device cannot reboot into BOOTSEL";
inline constexpr std::string_view kNoRawHid = "This device does not accept firmware over Raw HID";
inline constexpr std::string_view kVirtualDevice = "The Virtual device runs the firmware of this Yarro";
inline constexpr std::string_view kStandinRefused =
    "The built-in image of this build is a stand-in and cannot be written to a unit.";
inline constexpr std::string_view kThreadNotStarted = "Cannot start the update thread: {}";  // reason

inline constexpr std::string_view kVersionUnchanged = "Version unchanged after update";
inline constexpr std::string_view kNotBack = "The device did not come back within {} s: {}";  // 30, last error
inline constexpr std::string_view kTakenByWatch = "taken up by the USB watch";
inline constexpr std::string_view kSimulatorRejected = "The simulator rejected the image";
inline constexpr std::string_view kDriveMissing = "The {} drive did not appear within {} s";  // label, 120
inline constexpr std::string_view kCannotCopy = "Cannot copy to {}: {}";  // target path, reason

// Reasons of a refused image file, in the place of the system's reason.
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kFileTooLarge = "larger than 32 MiB, so not a firmware image of this unit";

}  // namespace orvane::firmware_texts
