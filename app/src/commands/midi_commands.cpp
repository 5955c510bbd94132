/*
 * Serves the MIDI monitor and the MIDI output commands. Opened inputs are kept in the shared
 * state, and each gathers its own rows until a poll, an open or a close moves them into one log,
 * from which each page takes its rows by name. Finding, opening and closing ports happens outside
 * the state lock where the code can arrange it, so midi_open has to look at the list again after
 * opening. midi_send stands apart: it opens an output for one message and touches no shared state.
 */
#include "commands/midi_commands.hpp"

#include <algorithm>
#include <memory>

#include "device/sim_launch.hpp"
#include "dispatch/command_table.hpp"
#include "midi/midi_out.hpp"
#include "midi/ports.hpp"
#include "state/osc_report.hpp"

namespace orvane {

namespace {

Json names_json(const std::vector<std::string>& names) {
    Json list = Json::array();
    for (const auto& n : names) list.push_back(n);
    return list;
}

}  // namespace

std::vector<std::string> midi_ports() { return midi_input_port_names(midi_backend()); }
std::vector<std::string> midi_out_ports() { return midi_output_port_names(midi_backend()); }

namespace {

// What the inputs received moves into the pages' log, merged by time (rows of the same time keep
// port order, then arrival order). Under the state lock.
void midi_rows_collect(AppStateInner& s) {
    // Rows are gathered from every input before any is pushed, because the log keeps the order of
    // pushing and the merge has to come first.
    std::vector<MidiMonitorRow> rows;
    for (const auto& input : s.midi_inputs) {
        if (!input) continue;
        for (auto& row : input->take_rows()) rows.push_back(std::move(row));
    }
    // Stability is what keeps the port order for equal times. With rows at 5 and 9 ms from the
    // first input and 5 and 7 ms from the second, the result is 5 (first), 5 (second), 7, 9. Only
    // this batch is sorted; rows pushed earlier stay ahead of it.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MidiMonitorRow& a, const MidiMonitorRow& b) { return a.timestamp_ms < b.timestamp_ms; });
    for (auto& row : rows) s.midi_rows.push(std::move(row));
}

// The page hears the inputs from when it opens one: what came before (say, while it had none open
// and another page had) is not what it listens for.
void midi_rows_restart(AppStateInner& s, std::string_view page) {
    // Collect first: rows still waiting in the inputs then enter the log before the page's
    // starting point is set. The other way round they would reach this page as new ones.
    midi_rows_collect(s);
    s.midi_rows.restart(page, s.clock->now());
}

}  // namespace

std::expected<void, AppError> midi_open(AppState& state, const std::string& port, std::string_view page) {
    {
        auto s = state.lock();
        // A port that is already open is not opened twice; the page only gets a new starting
        // point. Ports are told apart by name.
        for (const auto& input : s->midi_inputs) {
            if (input && input->name() == port) {
                midi_rows_restart(*s, page);
                return {};
            }
        }
    }
    // Opening may take a while (the access starts its own thread): not under the state lock.
    auto opened = midi_input_open(midi_backend(), port);
    if (!opened) return std::unexpected(app_error_midi(opened.error()));
    auto input = std::make_shared<MidiInputPort>(std::move(*opened));

    // The list may have changed while the lock was free. If two requests open the same port
    // together, both can pass the first check, and this second one lets only one of them add its
    // input.
    auto s = state.lock();
    const bool already = std::any_of(s->midi_inputs.begin(), s->midi_inputs.end(),
                                     [&](const auto& in) { return in && in->name() == port; });
    midi_rows_restart(*s, page);
    if (already) {
        // Unlocked before the surplus port is dropped, so that closing it does not hold up the
        // other requests.
        s.unlock();
        input.reset();  // another request opened it meanwhile; the first one stays
        return {};
    }
    s->midi_inputs.push_back(std::move(input));
    return {};
}

// Closes the named input, or all of them when no port is given. A name that is not open closes
// nothing and is no error.
void midi_close(AppState& state, const std::optional<std::string>& port) {
    // Declared outside the locked block, so the inputs taken from the list outlive the lock and
    // are released after it.
    std::vector<std::shared_ptr<MidiInputPort>> closing;
    {
        auto s = state.lock();
        // What the closing inputs received is still for the pages that listen.
        midi_rows_collect(*s);
        auto& inputs = s->midi_inputs;
        // Kept inputs move to the front. With A, B and C open and port B, A and C stay in their
        // order and B goes to closing. Without a port the test fails for each entry, so the whole
        // list goes; empty entries go in either case.
        const auto keep = std::stable_partition(inputs.begin(), inputs.end(), [&](const auto& in) {
            return in && port && in->name() != *port;
        });
        closing.assign(std::make_move_iterator(keep), std::make_move_iterator(inputs.end()));
        inputs.erase(keep, inputs.end());
    }
    closing.clear();  // the ports close here, once no poll can reach them
}

std::vector<std::string> midi_opened(AppState& state) {
    auto s = state.lock();
    std::vector<std::string> names;
    for (const auto& input : s->midi_inputs) {
        if (input) names.push_back(input->name());
    }
    return names;
}

// Collects what the inputs hold, then takes this page's share. The JSON is built after the lock is
// released, from rows the page now owns.
Json midi_poll(AppState& state, std::string_view page) {
    std::vector<MidiMonitorRow> rows;
    {
        auto s = state.lock();
        midi_rows_collect(*s);
        rows = s->midi_rows.take(page, s->clock->now());
    }
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(midi_monitor_row_to_json(row));
    return list;
}

// The bytes are checked before the port is opened, so a malformed message never reaches the port
// access. The output lives only for this call.
std::expected<void, AppError> midi_send(const std::string& port, const std::vector<std::uint8_t>& bytes) {
    if (auto checked = midi_bytes_check(bytes); !checked) return std::unexpected(app_error_midi(checked.error()));
    auto output = midi_output_open(midi_backend(), port);
    if (!output) return std::unexpected(app_error_midi(output.error()));
    if (auto sent = midi_output_send(*output, bytes); !sent) return std::unexpected(app_error_midi(sent.error()));
    return {};
}

std::string midi_out_select(AppState& state, std::string port) {
    auto s = state.lock();
    AppStateInner& inner = *s;
    // The choice, the open output and the failure mark are handed over together for
    // midi_out_choose to work on, and its log lines go to the bridge log. All of this runs under
    // the state lock, which the callback relies on when it writes to inner.
    return midi_out_choose({inner.midi_out_choice, inner.midi_out, inner.midi_out_failed}, midi_backend(),
                           std::move(port), [&inner](std::string line) { bridge_log_push(inner, std::move(line)); });
}

Json midi_out_state(AppState& state) {
    Json out = Json::object();
    {
        auto s = state.lock();
        out["choice"] = s->midi_out_choice;
        // Null here means no output is open, which can be so even while a choice is set.
        out["open"] = s->midi_out ? Json(s->midi_out->name) : Json(nullptr);
    }
    out["virtual_supported"] = false;
    // Looked up after the lock is released, as it needs nothing from the state.
    out["plays_midi"] = simulator_program_find().has_value();
    return out;
}

void register_midi_commands(CommandTable& table) {
    table.add(command(RunMode::Task, "midi_ports", []() -> CommandResult { return names_json(midi_ports()); }));
    table.add(command(RunMode::Task, "midi_out_ports", []() -> CommandResult { return names_json(midi_out_ports()); }));
    table.add(command(
        RunMode::Task, "midi_open",
        [](AppState& s, std::string port, std::string page) -> std::expected<void, AppError> {
            return midi_open(s, port, page);
        },
        state_param, key<std::string>("port"), page_param));
    table.add(command(
        RunMode::Now, "midi_close",
        [](AppState& s, std::optional<std::string> port) -> CommandResult {
            midi_close(s, port);
            // Closing cannot fail, so the answer is a plain null.
            return Json(nullptr);
        },
        state_param, key<std::optional<std::string>>("port")));
    table.add(command(
        RunMode::Now, "midi_opened", [](AppState& s) -> CommandResult { return names_json(midi_opened(s)); },
        state_param));
    table.add(command(
        RunMode::Now, "midi_poll", [](AppState& s, std::string page) -> CommandResult { return midi_poll(s, page); },
        state_param, page_param));
    table.add(command(
        RunMode::Task, "midi_send",
        [](std::string port, std::vector<std::uint8_t> bytes) -> std::expected<void, AppError> {
            return midi_send(port, bytes);
        },
        key<std::string>("port"), key<std::vector<std::uint8_t>>("bytes")));
    table.add(command(
        RunMode::Now, "midi_out_select",
        [](AppState& s, std::string port) -> CommandResult { return Json(midi_out_select(s, std::move(port))); },
        state_param, key<std::string>("port")));
    table.add(command(
        RunMode::Now, "midi_out_state", [](AppState& s) -> CommandResult { return midi_out_state(s); }, state_param));
}

}  // namespace orvane
