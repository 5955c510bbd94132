#pragma once
// The program's start and end around the window: fixing the paths of the data folder and reading
// the files kept there, starting the background threads, the guard that keeps the window open
// over unwritten edits, and handing the units' lights back at exit.
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "state/app_state.hpp"

namespace orvane {

inline constexpr std::string_view kMappingFileName = "osc-mapping.toml";
inline constexpr std::string_view kInspectionsFolder = "inspections";

// The data folder's own paths in the state (all unset without a data folder), the unit names and
// the last unit's serial read from their files, the OSC mapping loaded. Takes the state lock.
void app_setup_paths(AppState& state, const std::optional<std::filesystem::path>& data_dir);

// The background threads the program runs beside the window. The USB watch and the OSC pump start
// here; a failure to start either stops the program.
std::expected<void, std::string> app_setup_threads(AppState& state);

// The setup step, once, after the window exists: paths and files, then the threads. Stops the
// program when a thread cannot be started.
void app_setup(AppState& state, const std::optional<std::filesystem::path>& data_dir);

// Starts the thread "usb-watch" over the state and its device-I/O lock.
std::expected<void, std::string> usb_watch_thread_start(AppState& state);
// Starts the thread "osc-pump" over the state.
std::expected<void, std::string> osc_pump_thread_start(AppState& state);

// Whether closing or quitting must be refused and asked about: not after the user confirmed
// quitting; else while the page reports unwritten edits, any unit's session is dirty, or a
// configuration made with no unit attached would be lost.
bool quit_guard_pending(AppState& state);

// Hands the units' lights back to their firmware once per process: the selected unit gets
// LED_RELEASE and OLED_RELEASE, each parked unit whose LEDs the host holds gets LED_RELEASE.
// Answers and failures are dropped; a poisoned state lock does not stop it.
void units_release_at_exit(AppState& state);
// The same with the flag that makes it run once passed in (the one above uses the process's).
void units_release_at_exit(AppState& state, std::atomic<bool>& released);

}  // namespace orvane
