#pragma once
// The conversations with units that several commands share: the chunked read and write of the
// unit's configuration text (the state lock taken again for every step, so the page's polls, the
// pump and the USB watch go on during a transfer), the re-reading of the stored copy after a
// selection, and the JSON forms of the unit's records. The callers of the transfers hold the
// device-I/O lock and not the state lock.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/records/config.hpp"
#include "device/info.hpp"
#include "device/transport.hpp"
#include "errors.hpp"
#include "state/app_state.hpp"
#include "state/unit_events.hpp"

namespace orvane {

// Pause between the steps of a transfer, while no lock is held.
inline constexpr Duration kTransferStepPause = std::chrono::microseconds(100);

// The unit's configuration text, read chunk by chunk from the selected unit. A change of the
// selection between chunks ends it with NotConnected.
std::expected<std::string, AppError> device_config_read(AppState& state);

// Writes a configuration text to the selected unit; true when the unit announced that it leaves
// the bus and comes back. A change of the selection between steps ends it with NotConnected and
// sends nothing more.
std::expected<bool, AppError> device_config_write(AppState& state, const std::string& text);

// Reads the selected unit's stored configuration again and rebases the edits on it; nothing to do
// without a link or for a "stale:" session.
std::expected<void, AppError> device_config_resync(AppState& state);

// The stored copy of the selected session becomes `stored`; the edits are rebased on it (or the
// working copy becomes a copy of it when there were no edits to keep). Answers the old stored copy.
std::optional<Config> stored_config_replace(AppStateInner& s, Config stored, std::vector<ValidationIssue> notices);

// The link of the session with that id: the selected one (NotConnected without a link), else a
// parked one, else NoSuchDevice.
std::expected<DeviceLink*, AppError> session_link_find(AppStateInner& s, std::string_view id);
// The selected id, then the parked ids in list order.
std::vector<std::string> sessions_collect(const AppStateInner& s);

// Reads the unit's status and takes its active preset over into the session's copies.
std::expected<DeviceStatus, AppError> status_first(DeviceLink& link, Config* stored, Config* working);

// Validates, writes as compact text and checks the size against the capacity (0: no limit).
std::expected<std::string, AppError> config_text_prepare(const Config& config, const ValidationLimits& limits,
                                                         std::size_t capacity);

// The LED current budget: null unless the stored copy exists and the status carries both the USB-C
// level and the unit's budget.
Json led_budget_json(const AppStateInner& s, const DeviceStatus& status);

// The unit records as the page receives them.
Json connection_info_to_json(const ConnectionInfo& info);
Json device_identity_to_json(const DeviceIdentity& id);
Json device_capabilities_to_json(const DeviceCapabilities& caps);
Json device_status_to_json(const DeviceStatus& status);
Json panel_view_to_json(const PanelView& view);

// The connection report of the selected unit (version, capabilities and status read again);
// stores the capabilities. Under the state lock.
std::expected<Json, AppError> connection_record_read(AppStateInner& s);

}  // namespace orvane
