#pragma once
// Updating the selected unit's firmware on a thread of its own ("firmware-update"), one update at a
// time: over the unit's raw-HID link (begin, 55-byte chunks, commit), or by rebooting it into the
// RP2040 boot loader and copying the image onto the boot loader's drive. The update meets the rest
// of the program only in the state, under the state lock, which it takes once per step and never
// holds while it sleeps or waits for a drive or a unit; it never takes the device-I/O lock. Its
// waits run on the state's clock, so tests run them in simulated time.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "protocol/bytes.hpp"
#include "state/app_state.hpp"

namespace orvane {

inline constexpr std::size_t kFirmwareChunk = 55;
inline constexpr std::uint32_t kCapBootsel = 0x20;  // can reboot into BOOTSEL
inline constexpr std::uint32_t kCapFirmwareHid = 0x40;  // takes firmware over raw HID
// An image file larger than this is refused before it is read.
inline constexpr std::uintmax_t kFirmwareFileCap = 32u << 20;

inline constexpr Duration kReturnPoll = std::chrono::milliseconds(400);
inline constexpr std::uint64_t kReturnLimitS = 30;
inline constexpr Duration kConfirmPoll = std::chrono::milliseconds(100);
inline constexpr std::uint64_t kConfirmLimitS = 35;
inline constexpr Duration kDrivePoll = std::chrono::milliseconds(400);
inline constexpr std::uint64_t kDriveLimitS = 120;
inline constexpr std::uint64_t kDriveGoneLimitS = 120;

// What the update thread works on.
struct FirmwareJob {
    AppState state;
    Bytes image;
    std::string name;  // a file path (firmware_start) or a plain name (firmware_start_image)
    FirmwareMethod method = FirmwareMethod::Hid;
    std::string version_before;
    std::string expected_serial;  // the serial of the identity read at the start
};

// Starts a detached thread that runs the body; the failure text is the system's reason.
using FirmwareThreadStart = std::function<std::expected<void, std::string>(std::function<void()> body)>;
// The real one: a std::thread named "firmware-update".
std::expected<void, std::string> firmware_thread_spawn(std::function<void()> body);

// The check of every image before an update: a UF2 image the unit can take, else the refusal
// naming the image.
std::expected<void, AppError> firmware_image_check(const Bytes& image, std::string_view name);

// Checks the image, checks the selected unit under the state lock, reads its identity, marks the
// update running and starts its thread. A refusal leaves the status record as it was.
std::expected<void, AppError> firmware_update_start(AppState& state, Bytes image, std::string name,
                                                    FirmwareMethod method,
                                                    const FirmwareThreadStart& spawn = firmware_thread_spawn);

// The thread's body: runs the method, then marks the end in the status record.
void firmware_update_thread(FirmwareJob job);

// The two methods; each answers the firmware version read at the end.
std::expected<std::string, AppError> firmware_update_hid(FirmwareJob& job);
std::expected<std::string, AppError> firmware_update_bootsel(FirmwareJob& job);

// Waits up to 30 s for the unit with the expected serial to come back on USB (parked already, or
// taken up from the HID listing) and makes it the selected unit. Phase "waiting_device".
std::expected<void, AppError> firmware_unit_return_wait(AppState& state, const std::string& expected_serial);

// Reads the selected unit's firmware version; the update's own re-enumeration events are dropped
// from the queues first. Phase "verifying".
std::expected<std::string, AppError> firmware_version_verify(AppState& state);

// The bytes of an image file as `firmware_start` reads them (a regular file of at most 32 MiB).
std::expected<Bytes, AppError> firmware_file_read(const std::string& path);
// The name an image from the page goes by: the last component of `name`.
std::string firmware_image_name(const std::string& name);
// `firmware_check`: the file read and its image checked as an update from it would, and nothing
// started; the page asks it before asking to throw unwritten edits away.
std::expected<void, AppError> firmware_check_file(const std::string& path);

// `firmware_start`: reads the file (a regular .uf2 file of at most 32 MiB) and starts the update.
std::expected<void, AppError> firmware_start_file(AppState& state, const std::string& path, FirmwareMethod method,
                                                  const FirmwareThreadStart& spawn = firmware_thread_spawn);
// `firmware_start_image`: the image named by the last component of `name`.
std::expected<void, AppError> firmware_start_bytes(AppState& state, const std::string& name, Bytes image,
                                                   FirmwareMethod method,
                                                   const FirmwareThreadStart& spawn = firmware_thread_spawn);

}  // namespace orvane
