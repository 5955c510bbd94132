#pragma once
// The command bodies that talk to units: writing and reading configurations, connecting,
// selecting and dropping units, status, display, events, reboot, live preview, lights and display
// content. The conversations hold the device-I/O lock for the whole command and the state lock
// only as they need it; results go to the session that was selected when the command began, found
// again by its id, or are dropped when it is gone.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/config_view.hpp"
#include "device/panel.hpp"
#include "errors.hpp"
#include "state/app_state.hpp"

namespace orvane {

// Zero-based slot of a preset number: 0 for 0, n - 1 for 1..8, 7 above.
std::size_t preset_slot_index(std::uint8_t n);

struct CommitResult {
    bool reenumerating = false;
};
Json commit_result_to_json(const CommitResult& r);

std::expected<CommitResult, AppError> config_commit(AppState& state);
std::expected<CommitResult, AppError> config_commit_slot(AppState& state, std::uint8_t n);
std::expected<std::vector<std::string>, AppError> commit_all(AppState& state);

std::expected<ConfigState, AppError> config_reload(AppState& state);
std::expected<ConfigState, AppError> config_read_slot(AppState& state, std::uint8_t n);
// {draft, before, after}.
std::expected<Json, AppError> config_follow_stored(AppState& state);

// The connection report.
std::expected<Json, AppError> connect(AppState& state, const std::string& target);
std::expected<Json, AppError> connection_get(AppState& state);
std::expected<Json, AppError> hid_list(AppState& state);

std::expected<Json, AppError> device_status(AppState& state);
std::expected<Json, AppError> device_display(AppState& state);
// The selected unit's events this page has not read yet (`page` as its door names it).
Json poll_events(AppState& state, std::string_view page = {});
std::expected<void, AppError> reboot(AppState& state, bool bootsel);

// {"status": "live" | "unsupported" | "invalid" | "too_large", ...}.
std::expected<Json, AppError> preview_push(AppState& state, std::uint8_t preset);
std::expected<void, AppError> preview_stop(AppState& state);

void disconnect(AppState& state, const std::optional<std::string>& id);
std::expected<Json, AppError> device_select(AppState& state, const std::string& id);
Json devices_list(AppState& state);
std::expected<void, AppError> device_rename(AppState& state, const std::string& serial, const std::string& name);
void device_rescan(AppState& state);
std::expected<bool, AppError> device_unplugged(AppState& state, const std::string& id);

std::expected<void, AppError> led_set(AppState& state, const std::vector<LedEntry>& leds);
std::expected<void, AppError> led_release(AppState& state);
std::expected<Json, AppError> led_budget_get(AppState& state);
std::expected<void, AppError> oled_text(AppState& state, std::uint8_t line, std::uint8_t col, std::uint8_t flags,
                                        const std::string& text);
std::expected<void, AppError> oled_softkey(AppState& state, std::uint8_t index, const std::string& text);
std::expected<void, AppError> oled_bitmap(AppState& state, const std::vector<std::uint8_t>& frame);
std::expected<void, AppError> oled_release(AppState& state);

}  // namespace orvane
