// Connecting, selecting, listing, naming and dropping units.

#include "common/text_format.hpp"

#include "commands/device_commands.hpp"
#include "commands/device_io.hpp"
#include "config/text/text.hpp"
#include "device/hid_transport.hpp"
#include "device/panel.hpp"
#include "device/sim_launch.hpp"
#include "files/unit_memory.hpp"
#include "state/osc_report.hpp"
#include "state/sessions.hpp"

namespace orvane {

namespace {


bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Targets that name a unit the program may already know.
bool known_target_form(std::string_view target) {
    return (starts_with(target, kUsbIdPrefix) && target.size() >= kUsbIdPrefix.size()) ||
           (starts_with(target, kSocketIdPrefix) && target.size() >= kSocketIdPrefix.size()) || target == kVirtualId;
}

// Starts the external simulator program and waits until it listens (up to about 5 s): called
// with the state lock released, so the pump, the lights and every other command go on meanwhile.
std::expected<ExternalSimulator, std::string> virtual_launch(StateGuard& s) {
    // Both are taken before unlocking, because the state may not be read through the guard
    // afterwards. The lock is held again on return, also after a failed launch, but other commands
    // may have changed the state in between.
    const std::optional<std::filesystem::path> data_dir = s->data_dir;
    Clock& clock = *s->clock;
    s.unlock();
    auto started = simulator_program_launch(data_dir, clock);
    s.lock();
    return started;
}

// The started external simulator program, or the built-in simulator when it could not be started.
std::expected<void, AppError> virtual_attach(AppStateInner& s, std::expected<ExternalSimulator, std::string> started) {
    // A failed launch is not an error for the caller: its text goes to the log and the built-in
    // simulator takes over.
    if (!started) {
        bridge_log_push(s, text_format("virtual   {}", started.error()));
        transport_simulator_attach(s);
    } else {
        bridge_log_push(s, text_format("virtual   {} on 127.0.0.1:{}", started->program().string(), started->port()));
        // Read before the simulator is moved into the shared pointer, as the port is needed
        // afterwards for attaching.
        const std::uint16_t port = started->port();
        s.sim_process.reset();  // a program held before ends first
        s.sim_process = std::make_shared<ExternalSimulator>(std::move(*started));
        if (auto ok = transport_socket_attach(s, text_format("127.0.0.1:{}", port)); !ok) return ok;
    }
    // Set after attaching, so that the unit is known by the virtual id whichever simulator
    // answered. connect_undo looks for this id when it decides whether to end the program.
    s.selected_id = std::string(kVirtualId);
    return {};
}

// A failed new connection: the half-attached unit is closed and the previous one selected again.
void connect_undo(AppStateInner& s, const std::optional<std::string>& previous) {
    // An id equal to the previous one is left open, so only the new connection is closed.
    if (s.selected_id && s.selected_id != previous) {
        if (*s.selected_id == kVirtualId) s.sim_process.reset();
        device_close(s);
    }
    // Only tried when nothing is selected and the earlier session is still known. The result is
    // dropped because the caller already has the first failure to report.
    if (previous && !s.selected_id && session_id_known(s, *previous)) (void)session_select(s, *previous);
    osc_bridge_sync(s);
}

// The known unit becomes the selected one; its stored copy is read again.
std::expected<Json, AppError> select_and_resync(AppState& state, StateGuard& s, std::string_view id,
                                                bool subscribe) {
    // Expects the caller to hold the I/O lock as well as the state lock. The I/O lock stays held
    // across the gap below.
    if (auto ok = session_select(*s, id); !ok) return std::unexpected(std::move(ok.error()));
    if (subscribe && s->link) (void)device_events_subscribe(*s->link, true);
    session_serial_remember(*s);
    s->edit_owner_id = s->selected_id;
    // The resync takes the application state itself, so the guard is released for it and taken
    // again before the bridge and the record are touched. On a failed resync the function returns
    // with the guard released.
    s.unlock();
    if (auto ok = device_config_resync(state); !ok) return std::unexpected(std::move(ok.error()));
    s.lock();
    osc_bridge_sync(*s);
    return connection_record_read(*s);
}

}  // namespace

std::expected<Json, AppError> connect(AppState& state, const std::string& target) {
    // The I/O lock comes before the state lock, as in disconnect and device_select. Taking them
    // the other way round in one place could deadlock.
    auto io = state.lock_io();
    auto s = state.lock();
    // A known unit is only selected again. A target of the right form without a session goes on to
    // a new connection.
    if (known_target_form(target) && session_id_known(*s, target)) return select_and_resync(state, s, target, false);

    // Noted before parking, so that connect_undo knows which unit to return to.
    const std::optional<std::string> previous = s->selected_id;
    session_park(*s);
    s.unlock();
    s.lock();

    // Wrapped in a lambda so that each early return passes the one place below that undoes a
    // half-made connection.
    auto attempt = [&]() -> std::expected<Json, AppError> {
        if (transport_simulator_return(*s, target)) {
            // The built-in unit that restarted comes back as it was stored.
        } else if (target == kVirtualId) {
            auto started = virtual_launch(s);
            if (auto ok = virtual_attach(*s, std::move(started)); !ok) return std::unexpected(std::move(ok.error()));
        } else if (target == "simulator") {
            transport_simulator_attach(*s);
        } else if (starts_with(target, kSocketIdPrefix)) {
            if (auto ok = transport_socket_attach(*s, std::string_view(target).substr(kSocketIdPrefix.size())); !ok)
                return std::unexpected(std::move(ok.error()));
        } else if (starts_with(target, kUsbIdPrefix)) {
            if (auto ok = transport_hid_attach_path(*s, std::string_view(target).substr(kUsbIdPrefix.size())); !ok)
                return std::unexpected(std::move(ok.error()));
        } else if (auto ok = transport_hid_attach_first(*s); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
        // The new session gets an engine modelled on that of the first parked session; without
        // parked sessions the engine is left as it is.
        if (!s->parked.empty()) s->engine = session_engine_new_like(s->parked.front().engine);

        if (!s->link) return std::unexpected(app_error_not_connected());
        // Capabilities and identity wait in local values. The session's capabilities, serial
        // number and configurations are filled only after the last read and the parse have
        // succeeded.
        auto caps = device_capabilities_read(*s->link);
        if (!caps) return std::unexpected(app_error_device(std::move(caps.error())));
        auto identity = device_identity_read(*s->link);
        if (!identity) return std::unexpected(app_error_device(std::move(identity.error())));
        (void)device_events_subscribe(*s->link, true);
        // Reading the configuration is done without the state lock. It is taken again before the
        // result is looked at, since connect_undo needs it on failure too.
        s.unlock();
        auto text = device_config_read(state);
        s.lock();
        if (!text) return std::unexpected(std::move(text.error()));
        auto read = config_from_toml_text(*text);
        if (!read) return std::unexpected(app_error_config(std::move(read.error())));

        s->caps = *caps;
        s->serial = identity->serial;
        // The working copy is made first because the next line moves the configuration away. Both
        // start out equal.
        s->working = read->config;
        s->stored = std::move(read->config);
        s->notices = std::move(read->notices);
        // Runs on the filled session; the answer is kept until the record exists and then added to
        // it.
        const bool adopted = session_adopt_stale(*s);
        session_serial_remember(*s);
        selection_mark(*s);
        osc_bridge_sync(*s);
        auto report = connection_record_read(*s);
        if (!report) return report;
        (*report)["adopted_edits"] = adopted;
        return report;
    };
    auto report = attempt();
    if (!report) connect_undo(*s, previous);
    return report;
}

std::expected<Json, AppError> connection_get(AppState& state) {
    auto s = state.lock();
    // Not a pure read: the selected unit becomes the owner of edits before the record is built.
    s->edit_owner_id = s->selected_id;
    session_serial_remember_first(*s);
    return connection_record_read(*s);
}

std::expected<Json, AppError> hid_list(AppState& state) {
    // Only the pointer is fetched under the lock, so listing the devices does not hold up other
    // commands.
    HidLibrary* library = nullptr;
    {
        auto s = state.lock();
        library = s->hid;
    }
    auto list = hid_candidates_list(*library);
    if (!list) return std::unexpected(app_error_device(std::move(list.error())));
    // Made as an array from the start, so that finding no device gives an empty list and not null.
    Json rows = Json::array();
    for (const auto& c : *list) {
        Json row = Json::object();
        row["path"] = c.path;
        row["product"] = hid_candidate_product_text(c);
        row["serial"] = c.serial;
        rows.push_back(std::move(row));
    }
    return rows;
}

void disconnect(AppState& state, const std::optional<std::string>& id) {
    auto io = state.lock_io();
    auto s = state.lock();
    // Without an id the selected unit is meant. If none is selected either, device_close is called
    // on the state directly.
    const std::optional<std::string> which = id ? id : s->selected_id;
    if (!which)
        device_close(*s);
    else
        session_disconnect(*s, *which);
    osc_bridge_sync(*s);
}

std::expected<Json, AppError> device_select(AppState& state, const std::string& id) {
    auto io = state.lock_io();
    auto s = state.lock();
    // Unlike the short path in connect, this one asks for the device's events again.
    return select_and_resync(state, s, id, true);
}

Json devices_list(AppState& state) {
    auto s = state.lock();
    Json list = Json::array();
    for (const auto& e : devices_list_build(*s)) list.push_back(device_list_entry_to_json(e));
    return list;
}

std::expected<void, AppError> device_rename(AppState& state, const std::string& serial, const std::string& name) {
    auto s = state.lock();
    return device_name_store(*s, serial, name);
}

void device_rescan(AppState& state) {
    auto s = state.lock();
    const TimePoint now = s->clock->now();
    // The failures stay recorded; only their waiting time ends, so each is due for a retry at
    // once.
    for (auto& [id, entry] : s->watch_failures) entry.retry_at = now;
}

std::expected<bool, AppError> device_unplugged(AppState& state, const std::string& id) {
    auto s = state.lock();
    auto kept = session_unplug(*s, id);
    if (!kept) return kept;
    // Reached for true and false alike; only an error skips the sync.
    osc_bridge_sync(*s);
    return kept;
}

}  // namespace orvane
