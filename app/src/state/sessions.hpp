#pragma once
// One session per unit: the selected unit's in the selected fields of AppStateInner, every other
// unit's in `parked`. Attaching, parking, selecting, closing, disconnecting, keeping a session
// whose unit left with unwritten edits ("stale:") and taking those edits back when it returns,
// the check that protects the page's edits when the selection moved, unit names and the device
// list. Every operation runs with the state lock held by its caller; parking and closing send
// requests to the unit, so their callers hold the device-I/O lock as well.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors.hpp"
#include "state/app_state.hpp"

namespace orvane {

inline constexpr std::string_view kUsbIdPrefix = "usb:";
inline constexpr std::string_view kSocketIdPrefix = "socket:";
inline constexpr std::string_view kSimIdPrefix = "sim:";
inline constexpr std::string_view kStaleIdPrefix = "stale:";
inline constexpr std::string_view kVirtualId = "virtual";

// "SIM" and n zero-filled to 13 digits: the serial of the n-th built-in simulator.
std::string simulator_serial(std::uint32_t n);
bool session_id_is_stale(std::string_view id);

// Attaching a transport to the empty selected slots (the caller parked or closed the selected
// session first). On failure nothing changes; on success `link` starts afresh and `selected_id`
// names the unit.
std::expected<void, AppError> transport_hid_attach_first(AppStateInner& s);
std::expected<void, AppError> transport_hid_attach_path(AppStateInner& s, std::string_view path);
std::expected<void, AppError> transport_socket_attach(AppStateInner& s, std::string_view address);
// A new built-in simulator; answers its id. Cannot fail.
std::string transport_simulator_attach(AppStateInner& s);
// The built-in simulated unit of that id coming back from its restart, when one is on its way.
bool transport_simulator_return(AppStateInner& s, std::string_view id);

// Moves the selected session to the end of `parked`; answers its id, or none when nothing was
// selected.
std::optional<std::string> session_park(AppStateInner& s);
// Makes a parked session the selected one (parking the current one). A "stale:" id is never
// selected.
std::expected<void, AppError> session_select(AppStateInner& s, std::string_view id);
// Ends the selected unit's connection and forgets its unit data.
void device_close(AppStateInner& s);
// The same for a unit that restarts (after a write that changed its USB identity, or a reboot): a
// built-in simulated unit is kept with what its flash holds until its id is connected again.
void device_close_restarting(AppStateInner& s);
// Disconnects the unit with that id; an unknown id is ignored.
void session_disconnect(AppStateInner& s, std::string_view id);
// A unit went away: a clean session is disconnected (false), one with unwritten edits is kept
// under its "stale:" id (true).
std::expected<bool, AppError> session_unplug(AppStateInner& s, std::string_view id);
std::expected<void, AppError> session_mark_stale(AppStateInner& s, std::string_view id);
// After the selected unit's stored configuration was read: takes back the edits of a stale
// session of the same serial; true when it did.
bool session_adopt_stale(AppStateInner& s);

// Whether a configuration was loaded or made while no unit is selected: nothing stores it, and
// selecting or connecting a unit replaces it with that unit's.
bool unitless_edits(const AppStateInner& s);

// Whether the selected session or a parked one has this id.
bool session_id_known(const AppStateInner& s, std::string_view id);

// The parts of one session, selected or parked, found by id: where a command that released the
// state lock puts its results. Pointers into the state, valid while the lock is held and the
// sessions are not moved; `working` and `stored` are null when the selected session has none.
struct SessionSlots {
    bool selected = false;
    std::string id;
    std::string serial;
    Config* working = nullptr;
    Config* stored = nullptr;
    std::vector<ValidationIssue>* notices = nullptr;
    DeviceLink* link = nullptr;
    PendingOutput* output = nullptr;
    EventQueue* events = nullptr;
};
std::optional<SessionSlots> session_find(AppStateInner& s, std::string_view id);

// `edit_owner_id` := the selected id.
void selection_mark(AppStateInner& s);
// Whether the page's edits still belong to the selected unit ("stale:" and its id count as one).
std::expected<void, AppError> selection_check(const AppStateInner& s);

// The user's name for the serial when it holds a visible character, else the fallback when it
// does, else the serial; returned as stored, not trimmed.
std::string device_name_lookup(const AppStateInner& s, std::string_view serial, std::string_view fallback);

struct DeviceListEntry {
    std::string id;
    std::string serial;
    std::string name;
    std::string transport;
    bool simulated = false;
    std::uint8_t active_preset = 1;
    bool dirty = false;
    std::vector<std::uint8_t> changed_presets;
    bool selected = false;
    std::string tag;

    bool operator==(const DeviceListEntry&) const = default;
};

// The selected unit's row first (when it has a link), then the parked ones in list order.
std::vector<DeviceListEntry> devices_list_build(const AppStateInner& s);

// Each session's tag, in the list's order: the place of its serial among all the sessions'
// serials, from 1 (equal serials share one). Cheap: no configuration is compared.
struct DeviceTag {
    std::string id;
    std::string tag;
    bool selected = false;
};
std::vector<DeviceTag> device_tags(const AppStateInner& s);
nlohmann::ordered_json device_list_entry_to_json(const DeviceListEntry& e);

}  // namespace orvane
