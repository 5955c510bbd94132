#pragma once
// The shared state of the application: one record of all shared data (AppStateInner) behind the
// state lock, and the device-I/O lock, which guards no data and only keeps two conversations with
// units from interleaving. Lock order: the device-I/O lock, then the state lock; nothing takes the
// device-I/O lock while it holds the state lock.
//
// A thread that fails (an exception leaves its scope) while it holds the state lock leaves the data
// half-changed: the lock is then poisoned and every later attempt to take it stops the program,
// except the release of the units' lights at exit, which goes on with the data as it stands.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "config/records/config.hpp"
#include "config/rules/validation_issue.hpp"
#include "device/events.hpp"
#include "device/hid_enumerate.hpp"
#include "device/info.hpp"
#include "device/link.hpp"
#include "device/socket_transport.hpp"
#include "midi/monitor.hpp"
#include "osc/stats/traffic_stats.hpp"
#include "state/bounded_queue.hpp"
#include "state/page_log.hpp"
#include "state/pending_output.hpp"
#include "state/session_engine.hpp"

namespace orvane {

// Objects of other areas that the state only holds; each area defines its own and creates it with
// std::make_shared, so the state needs their names alone. An empty pointer is "none".
class OscBridge;         // the OSC/UDP bridge
class MidiInputPort;     // an open MIDI input with its monitor queue
class MidiOutputPort;    // an open MIDI output
struct InspectionRun;    // the running inspection of the selected unit
struct InspectionTally;  // the inspection log's records per serial, as last counted
class ExternalSimulator; // the external firmware simulator program; dropping it ends the process

// Queue sizes.
inline constexpr std::size_t kSessionEventCapacity = 1024;  // a session's unread unit events
// The unit's events kept for the pages: as many as a session holds unread, so a burst that reached
// the pages through the session's queue before reaches every page now too.
inline constexpr std::size_t kPageEventCapacity = kSessionEventCapacity;
inline constexpr std::size_t kWatchNoticeCapacity = 16;
inline constexpr std::size_t kBridgeLogCapacity = 300;
inline constexpr std::size_t kOscLinesCapacity = 300;  // accepted and rejected incoming lines, each
inline constexpr std::size_t kMidiRowsCapacity = 4096;  // the MIDI inputs' rows kept for the pages

using EventQueue = BoundedQueue<DeviceEvent>;

// A session of a unit that is not the selected one.
struct ParkedSession {
    std::string id;
    std::string serial;  // empty when the selected session had none
    Config working;
    Config stored;
    std::vector<ValidationIssue> notices;
    EventQueue events{kSessionEventCapacity};
    SessionEngine engine;
    DeviceLink link;
    PendingOutput output;
    std::optional<TimePoint> output_deadline;
    DeviceCapabilities capabilities;  // the fallback when the unit never reported its own
};

// What the user chose a path for in the program's dialogs.
enum class FileAccess : std::uint8_t { Open = 0, Save = 1 };

// One notice of the USB watch for the page: "gone", "kept" or "switched".
struct WatchNotice {
    std::string kind;
    std::string name;
    std::string previous;

    bool operator==(const WatchNotice&) const = default;
};

// A unit the USB watch could not take up.
struct WatchFailureEntry {
    std::string error;  // the error record's message
    std::string code;
    std::optional<std::string> detail;
    TimePoint retry_at{};
    std::uint32_t attempts = 1;

    bool operator==(const WatchFailureEntry&) const = default;
};

// A unit the pump announced on OSC as connected.
struct OscAnnounced {
    std::string host;
    std::uint16_t send_port = 0;
    std::string prefix;

    bool operator==(const OscAnnounced&) const = default;
};

enum class FirmwareMethod : std::uint8_t { Hid, Bootsel };

// The running or last firmware update.
struct FirmwareStatus {
    bool running = false;
    bool done = false;
    bool ok = false;
    std::optional<FirmwareMethod> method;
    std::string phase;
    std::uint64_t waited_s = 0;
    std::optional<std::string> failed_in;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    std::optional<std::string> message;
    std::optional<std::string> version_before;
    std::optional<std::string> version_after;
    // Every phase the update passed, in order; kept for tests and diagnosis, not sent to the page.
    std::vector<std::string> phases;

    bool operator==(const FirmwareStatus&) const = default;
};

// Where the firmware update looks for the boot loader's drive. None in the state means the
// machine's own places; tests point these at temporary folders.
struct DriveSearchRoots {
    std::vector<std::filesystem::path> folders;  // looked at first, in order
    std::filesystem::path mount_table;           // a file in the form of /proc/self/mounts; empty: none
    std::filesystem::path by_label;              // a folder of links named by volume label; empty: none
};

// Every piece of shared data. Reached only through a StateGuard.
struct AppStateInner {
    AppStateInner(Clock& c, HidLibrary& h) : clock(&c), hid(&h) {}

    // Where the program's waits, time-outs and USB listings come from; tests put their own here.
    Clock* clock;
    HidLibrary* hid;
    SocketTimings socket_timings;

    // The selected session. `link` and `selected_id` are set together and cleared together.
    std::optional<std::string> selected_id;
    std::optional<std::string> serial;
    std::optional<DeviceLink> link;
    std::optional<Config> working;
    std::optional<Config> stored;
    std::vector<ValidationIssue> notices;
    EventQueue events{kSessionEventCapacity};
    std::optional<SessionEngine> engine;
    PendingOutput output;
    std::optional<TimePoint> output_deadline;
    std::optional<DeviceCapabilities> caps;
    // The rest belongs to the selected unit only; parking clears it.
    bool leds_held = false;
    bool preview_live = false;
    std::optional<std::string> preview_text;
    std::optional<TimePoint> preview_keepalive_at;
    std::optional<std::uint8_t> preview_preset;
    std::shared_ptr<InspectionRun> inspection;

    // The other units, in the order they were parked.
    std::vector<ParkedSession> parked;

    // Coordination with the page.
    std::optional<std::string> edit_owner_id;
    bool edits_pending = false;
    bool quit_allowed = false;

    // Simulators.
    std::shared_ptr<ExternalSimulator> sim_process;
    std::uint32_t sim_count = 0;
    // Built-in simulated units that restarted, by id, until the same id is connected again: a real
    // unit keeps its flash across a restart, and so do they for as long as the program runs.
    std::map<std::string, std::unique_ptr<DeviceTransport>> sims_restarting;

    // Files and folders.
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> mapping_path;
    std::optional<std::filesystem::path> devices_path;
    std::optional<std::filesystem::path> session_path;
    std::optional<std::filesystem::path> inspections_dir;
    // Taken out while a command reads or appends to the log with the state lock released, and
    // put back after; none when nothing was counted yet.
    std::shared_ptr<InspectionTally> inspection_tally;
    std::optional<std::string> last_selected_serial;
    std::map<std::string, std::string> device_names;  // serial to the user's name
    bool devices_broken = false;  // the names file held what did not read and is not set aside yet
    std::map<std::filesystem::path, std::set<FileAccess>> chosen_files;
    std::set<std::filesystem::path> written_files;

    // USB watch.
    std::vector<std::string> watch_last_scan;
    // What the watch tells of the units (come, gone, renamed), read by each page on its own.
    PageLog<WatchNotice> watch_notices{kWatchNoticeCapacity};
    std::optional<std::string> watch_gone_serial;
    std::map<std::string, WatchFailureEntry> watch_failures;
    bool watch_running = false;
    bool watch_scanned = false;

    // OSC.
    std::shared_ptr<OscBridge> osc_bridge;
    std::optional<std::string> osc_bridge_error;
    // What the OSC page's monitor shows, read by each page on its own (see PageLog).
    PageLog<std::string> bridge_log{kBridgeLogCapacity};
    std::vector<std::string> bridge_errors_last;
    PageLog<std::string> osc_accepted{kOscLinesCapacity};
    PageLog<std::string> osc_rejected{kOscLinesCapacity};
    std::optional<TimePoint> osc_retry_at;
    // The traffic counts per unit (the pump counts, `osc_stats` reads); the rebind count lives in it.
    OscTrafficStats osc_traffic;
    std::map<std::string, OscAnnounced> osc_announced;
    std::optional<std::string> mapping_notice;
    // Why the mapping file could not be read at start, while it is not set aside yet.
    std::optional<std::string> mapping_broken;

    // The selected unit's events for the pages, each page reading its own: moved out of the session's
    // queue by the pump while the OSC bridge exists, else by the pages' event poll.
    PageLog<DeviceEvent> page_events{kPageEventCapacity};

    // MIDI.
    std::vector<std::shared_ptr<MidiInputPort>> midi_inputs;
    // What the open inputs received, for the pages' MIDI monitors, each page reading its own.
    PageLog<MidiMonitorRow> midi_rows{kMidiRowsCapacity};
    std::string midi_out_choice;  // empty: the program's own virtual port
    std::shared_ptr<MidiOutputPort> midi_out;
    bool midi_out_failed = false;

    // Firmware update.
    FirmwareStatus firmware;
    std::optional<DriveSearchRoots> drive_roots;
};

struct StateCell;

// Holds the state lock; gives the data. May release and take the lock again (a long transfer lets
// the page's polls and the pump run between its requests). Leaving the holder's scope by an
// exception poisons the lock.
class StateGuard {
public:
    StateGuard(StateGuard&& other) noexcept;
    StateGuard& operator=(StateGuard&&) = delete;
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;
    ~StateGuard();

    AppStateInner& operator*() const;
    AppStateInner* operator->() const;

    void unlock();
    // Takes the lock again; stops the program when it was poisoned meanwhile.
    void lock();
    bool owns_lock() const { return lock_.owns_lock(); }

private:
    friend class AppState;
    StateGuard(StateCell& cell, bool at_exit);
    void release();

    StateCell* cell_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_ = 0;
    bool at_exit_ = false;
};

// The one value every command, the setup step, the exit handlers and the program's threads reach
// the shared data through. Copies share the same data and locks.
class AppState {
public:
    // The system clock and the machine's HID library.
    AppState();
    AppState(Clock& clock, HidLibrary& hid);

    // The state lock. Stops the program when a thread failed while it held it.
    StateGuard lock() const;
    // The state lock for the release of the units at exit: goes on after a failure.
    StateGuard lock_at_exit() const;
    // The device-I/O lock. Take it before the state lock, never while holding it.
    std::unique_lock<std::mutex> lock_io() const;

    // Whether a thread failed while holding the state lock (takes the lock: not while holding it).
    bool poisoned() const;

private:
    std::shared_ptr<StateCell> cell_;
    std::shared_ptr<std::mutex> io_;
};

AppState app_state_new(Clock& clock = SystemClock::instance(), HidLibrary& hid = hid_system_library());

// While one lives, what its thread does last when it stops the program on a poisoned state lock
// (a command answers its request). Nested ones restore the outer one.
class StopLastWords {
public:
    explicit StopLastWords(const std::function<void()>& words);
    ~StopLastWords();
    StopLastWords(const StopLastWords&) = delete;
    StopLastWords& operator=(const StopLastWords&) = delete;

private:
    const std::function<void()>* previous_;
};

// What the program says when it stops on a poisoned state lock.
inline constexpr std::string_view kStatePoisonedText =
    "a thread failed while it held the shared state; stopping so that no half-changed data is used";

}  // namespace orvane
