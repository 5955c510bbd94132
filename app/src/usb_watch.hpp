#pragma once
// The USB watch: notices units arriving on and leaving raw HID without any action of the user.
// Each scan lists the controller's interfaces (through the HID seam of the state, so tests run it
// on simulated units), unplugs the sessions whose unit left or whose link was lost (a session with
// unwritten edits is kept as "stale:"), takes up new units as parked sessions and decides whether
// one of them becomes the selected unit. A unit that cannot be taken up is retried after 1, 2, 4,
// then every 5 s. The page reads the outcome with device_watch.
#include <string>
#include <string_view>

#include "config/text/text.hpp"
#include "device/hid_transport.hpp"
#include "errors.hpp"
#include "state/app_state.hpp"

namespace orvane {

// The pause between scans.
inline constexpr Duration kWatchScanPause = std::chrono::milliseconds(500);

// Delay before the next attempt after `earlier_failures` failed ones.
Duration watch_retry_delay(std::uint32_t earlier_failures);

// What a take-up read from a new unit.
struct TakenUp {
    DeviceLink link{nullptr};
    DeviceCapabilities caps;
    std::string serial;
    ConfigWithNotices config;
};

// Opens a listed unit and reads its limits, identity and stored configuration, switching its event
// reports on. Needs no lock: the unit is not in the state yet.
std::expected<TakenUp, AppError> unit_take_up(const HidCandidate& candidate, Clock& clock, HidLibrary& hid);

// One scan. Takes the device-I/O lock only while taking up a unit, the state lock briefly.
void usb_watch_scan(AppState& state);

// Marks the watch running and starts the detached "usb-watch" thread, which scans, then pauses on
// the state's clock, for the life of the program. Stops the program when the thread cannot start.
void usb_watch_start(AppState state);

// Queues a notice for the page, dropping the oldest of 16 first.
void watch_notice_push(AppStateInner& s, std::string kind, std::string name, std::string previous);
// The name a notice shows for a unit: the user's name for its serial, the configured device name,
// the serial, or "ORVANE" when all are empty.
std::string unit_display_name(const AppStateInner& s, std::string_view id);

// {running, scanned, pending, failures, notices}; takes the notices out. Under the state lock.
// The notices are those `page` has not read yet.
Json device_watch_status(AppStateInner& s, std::string_view page);

}  // namespace orvane
