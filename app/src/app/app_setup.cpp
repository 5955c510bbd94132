/*
 * Fills the program's state from the data folder and then starts the USB watch and the OSC pump,
 * in that order, so both threads begin on a state whose paths and files are already loaded. Later
 * the same state answers whether quitting would lose edits, and at exit its links are used to give
 * the lights back. The path setup and the quit check each hold the state lock throughout; the
 * release takes it through lock_at_exit.
 */
#include "app/app_setup.hpp"

#include <cstdio>
#include <cstdlib>

#include "device/link.hpp"
#include "errors.hpp"
#include "files/unit_memory.hpp"
#include "protocol/commands.hpp"
#include "state/osc_storage.hpp"
#include "state/pending_output.hpp"
#include "state/sessions.hpp"
#include "pump/pump.hpp"
#include "usb_watch.hpp"

namespace orvane {

namespace {
std::atomic<bool> g_units_released{false};
}  // namespace

void app_setup_paths(AppState& state, const std::optional<std::filesystem::path>& data_dir) {
    const std::optional<std::filesystem::path> mapping =
        data_dir ? std::optional(*data_dir / kMappingFileName) : std::nullopt;
    auto s = state.lock();
    // All paths are cleared first, so a call without a data folder leaves none standing from an
    // earlier call.
    s->data_dir.reset();
    s->devices_path.reset();
    s->inspections_dir.reset();
    s->mapping_path.reset();
    s->mapping_broken.reset();
    s->session_path.reset();
    if (mapping) {
        const auto folder = mapping->parent_path();
        s->devices_path = folder / kDevicesFileName;
        s->data_dir = folder;
        s->inspections_dir = folder / kInspectionsFolder;
        s->mapping_path = mapping;
    }
    mapping_load_at_start(*s);
    devices_file_load(*s);
    if (s->data_dir) {
        s->session_path = *s->data_dir / kSessionFileName;
        // A session file that yields nothing leaves last_selected_serial as it was.
        if (auto session = session_file_load(*s->session_path)) s->last_selected_serial = session->last_selected_serial;
    }
}

std::expected<void, std::string> usb_watch_thread_start(AppState& state) {
    usb_watch_start(state);
    return {};
}
std::expected<void, std::string> osc_pump_thread_start(AppState& state) {
    pump_thread_start(state);
    return {};
}

std::expected<void, std::string> app_setup_threads(AppState& state) {
    if (auto r = usb_watch_thread_start(state); !r) return r;
    return osc_pump_thread_start(state);
}

void app_setup(AppState& state, const std::optional<std::filesystem::path>& data_dir) {
    app_setup_paths(state, data_dir);
    if (auto r = app_setup_threads(state); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        std::abort();
    }
}

bool quit_guard_pending(AppState& state) {
    auto s = state.lock();
    if (s->quit_allowed) return false;
    if (s->edits_pending || unitless_edits(*s)) return true;
    for (const auto& row : devices_list_build(*s))
        if (row.dirty) return true;
    return false;
}

void units_release_at_exit(AppState& state, std::atomic<bool>& released) {
    // exchange sets the flag and returns its old value in one step, so if two exit paths arrive
    // together, one sends the releases and the other returns at once.
    if (released.exchange(true)) return;
    auto s = state.lock_at_exit();
    if (s->link) {
        (void)device_request(*s->link, cmd::LED_RELEASE, {});
        (void)device_request(*s->link, cmd::OLED_RELEASE, {});
    }
    for (auto& p : s->parked)
        if (led_output_any_set(p.output)) (void)device_request(p.link, cmd::LED_RELEASE, {});
}

void units_release_at_exit(AppState& state) { units_release_at_exit(state, g_units_released); }

}  // namespace orvane
