// The inspection commands of the bench and the moving of a simulated unit's controls.
#include "commands/bench_commands.hpp"

#include <algorithm>
#include <memory>

#include "commands/device_io.hpp"
#include "common/text_format.hpp"
#include "device/panel.hpp"
#include "inspect/log.hpp"
#include "inspect/run.hpp"
#include "inspect/verdict.hpp"
#include "protocol/commands.hpp"
#include "state/pending_output.hpp"

namespace orvane {

namespace {

AppError no_inspection() { return app_error::NoInspection{}; }

template <class T>
std::expected<T, AppError> device_result(std::expected<T, DeviceError> r) {
    if (!r) return std::unexpected(app_error_device(std::move(r.error())));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
}

std::filesystem::path inspections_folder(const AppStateInner& s) {
    return inspection_dir_resolve(s.inspections_dir, s.data_dir);
}

// A failure of the logs as the system's, or with its own reason (a log that is not a regular file).
SystemFailure log_failure(const InspectionFileError& e) {
    if (!e.detail.empty()) return system_failure_of_kind(FailureKind::Other, e.detail);
    return system_failure_from(e.code);
}

// The log's tally, taken out of the state for a read or append with the state lock released.
std::shared_ptr<InspectionTally> tally_take(AppStateInner& s) {
    std::shared_ptr<InspectionTally> tally = std::move(s.inspection_tally);
    s.inspection_tally.reset();
    return tally ? tally : std::make_shared<InspectionTally>();
}

Json control_results_to_json(const std::vector<ControlResult>& results) {
    Json out = Json::array();
    for (const ControlResult& r : results) out.push_back(forms::to_json(r));
    return out;
}

// Sends a request whose answer and failure do not matter.
void send_ignoring(DeviceLink& link, std::uint8_t command, Bytes payload = {}) {
    (void)device_request(link, command, std::move(payload));
}

}  // namespace

Json inspection_start_to_json(const InspectionStart& r) {
    Json j = Json::object();
    j["version"] = device_identity_to_json(r.version);
    j["capabilities"] = device_capabilities_to_json(r.capabilities);
    j["status"] = device_status_to_json(r.status);
    j["description"] = connection_info_to_json(r.description);
    j["led_budget"] = r.led_budget;
    j["limits"] = forms::to_json(r.limits);
    j["keys"] = forms::to_json(r.keys);
    j["control_events"] = r.control_events;
    j["previous"] = r.previous;
    j["dir"] = r.dir;
    return j;
}

Json control_trace_view_to_json(const ControlTraceView& r) {
    Json j = Json::object();
    j["snapshot"] = calibration_poll_to_json(r.snapshot);
    j["controls"] = control_results_to_json(r.controls);
    j["travelled"] = r.travelled;
    return j;
}

Json control_mark_result_to_json(const ControlMarkResult& r) {
    Json j = Json::object();
    j["point"] = r.point;
    j["marked"] = r.marked;
    j["values"] = r.values;
    return j;
}

Json calibration_poll_to_json(const CalibrationPoll& p) {
    Json j = Json::object();
    j["target"] = p.target;
    j["mask"] = p.mask;
    j["samples_ok"] = p.samples_ok;
    j["marked"] = p.marked;
    j["raw"] = p.raw;
    j["observed_min"] = p.observed_min;
    j["observed_max"] = p.observed_max;
    return j;
}

std::expected<InspectionStart, AppError> inspect_begin(AppState& state) {
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    DeviceLink& link = *s->link;
    const ConnectionInfo description = link.transport->transport_describe();
    auto identity = device_result(device_identity_read(link));
    if (!identity) return std::unexpected(std::move(identity.error()));
    auto caps = device_result(device_capabilities_read(link));
    if (!caps) return std::unexpected(std::move(caps.error()));
    auto status = device_result(device_status_read(link));
    if (!status) return std::unexpected(std::move(status.error()));

    InspectionStart report;
    report.description = description;
    const auto subscribed = device_events_subscribe(link, true);
    report.control_events = subscribed && *subscribed;
    s->caps = *caps;
    report.led_budget = led_budget_json(*s, *status);

    // Whatever the unit reported before the new run began goes to the old run (or none) and the
    // page's queue, not to the new tally.
    device_events_drain(*s);
    auto run = std::make_shared<InspectionRun>(inspection_run_new(caps->adc_max, caps->oled_softkeys));
    run->serial = identity->serial;
    report.keys = inspection_key_tally_view(*run);
    report.limits = run->limits;
    s->inspection = std::move(run);

    const std::filesystem::path folder = inspections_folder(*s);
    report.dir = path_display(folder);
    report.version = std::move(*identity);
    report.capabilities = *caps;
    report.status = std::move(*status);
    // The unit's earlier records, counted with the state lock released (the log may be long).
    auto tally = tally_take(*s);
    s.unlock();
    const auto earlier = inspection_attempts_count(folder, *tally, report.version.serial);
    report.previous = earlier ? *earlier : 0;
    s.lock();
    s->inspection_tally = std::move(tally);
    return report;
}

std::expected<InspectionKeyTally, AppError> inspect_keys(AppState& state) {
    auto s = state.lock();
    device_events_drain(*s);
    if (!s->inspection) return std::unexpected(no_inspection());
    return inspection_key_tally_view(*s->inspection);
}

std::expected<void, AppError> inspect_controls_open(AppState& state, std::uint8_t target, std::uint8_t mask) {
    auto io = state.lock_io();
    auto s = state.lock();
    const std::uint8_t count = inspection_control_count(s->caps, target);
    if (!s->inspection) return std::unexpected(no_inspection());
    InspectionRun& run = *s->inspection;
    if (run.controls_open) {
        // A restarted step: the capture the unit still runs for the earlier one ends first.
        if (!s->link) return std::unexpected(app_error_not_connected());
        send_ignoring(*s->link, cmd::CAL_STOP, {0});
        inspection_controls_closed(run);
    }
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto started = device_result(calibration_capture_start(*s->link, target, mask));
    if (!started) return std::unexpected(std::move(started.error()));
    inspection_controls_opened(run, target, mask, count);
    return {};
}

std::expected<ControlTraceView, AppError> inspect_controls_poll(AppState& state) {
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto poll = device_result(calibration_capture_poll(*s->link));
    if (!poll) return std::unexpected(std::move(poll.error()));
    if (!s->inspection) return std::unexpected(no_inspection());
    InspectionRun& run = *s->inspection;
    inspection_poll_append(run, *poll);
    ControlTraceView view;
    view.controls = inspection_control_results(run);
    view.travelled = inspection_travelled(run, poll->target);
    view.snapshot = std::move(*poll);
    return view;
}

std::expected<ControlMarkResult, AppError> inspect_controls_mark(AppState& state, std::uint8_t point) {
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto mark = device_result(calibration_capture_mark(*s->link, point));
    if (!mark) return std::unexpected(std::move(mark.error()));
    // The unit has taken the mark by now, run or not.
    if (!s->inspection) return std::unexpected(no_inspection());
    InspectionRun& run = *s->inspection;
    const std::uint8_t kind = run.controls_open ? run.controls_target : 0;
    inspection_controls_mark_apply(run, kind, mark->values, point);
    return ControlMarkResult{point, mark->marked, std::move(mark->values)};
}

std::expected<std::uint8_t, AppError> inspect_controls_close(AppState& state, bool save) {
    auto io = state.lock_io();
    auto s = state.lock();
    // Both checks come before the stop: a stop with the save flag makes the unit store a
    // calibration, and a call that fails must not leave one the program never read back.
    if (!s->link) return std::unexpected(app_error_not_connected());
    if (!s->inspection) return std::unexpected(no_inspection());
    auto stopped = calibration_capture_stop(*s->link, save);
    inspection_controls_closed(*s->inspection);
    if (!stopped) return std::unexpected(app_error_device(std::move(stopped.error())));
    if (!save) return *stopped;
    const std::string id = s->selected_id.value_or(std::string());
    s.unlock();
    if (auto adopted = calibration_read_back(state, id); !adopted) return std::unexpected(std::move(adopted.error()));
    return *stopped;
}

namespace {

// Whether the panel has the control, by the page's kinds: 0 fader and 1 pot (1 to 4), 2 key (0 to
// 23, then the softkeys as 24 and 25), 3 softkey (0 and 1).
bool panel_has_control(std::uint8_t kind, std::uint8_t index) {
    switch (kind) {
        case 0:
        case 1: return index >= 1 && index <= 4;
        case 2: return index <= 25;
        case 3: return index <= 1;
        default: return false;
    }
}

// "fader 2"; `kinds` is how many of fader, pot, key and softkey the command knows.
std::string control_name(std::uint8_t kind, std::uint8_t index, std::size_t kinds) {
    static constexpr std::string_view kKinds[] = {"fader", "pot", "key", "softkey"};
    if (kind < kinds) return text_format("{} {}", kKinds[kind], index);
    return text_format("control of kind {}", kind);
}

// The refusal of a control move: a simulated unit that lacks the control says so; anything else
// cannot move controls at all.
AppError control_refusal(DeviceLink& link, bool exists, std::string name, std::string_view otherwise) {
    const ConnectionInfo info = link.transport->transport_describe();
    if (!exists && (info.simulated || info.transport == "socket"))
        return app_error_failed(text_format(kNoSuchControlText, name));
    return app_error_failed(std::string(otherwise));
}

}  // namespace

std::expected<void, AppError> inspect_place(AppState& state, std::uint8_t target, std::uint8_t index,
                                            std::uint16_t raw) {
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    if (!s->link->transport->transport_place_control(target, index, raw))
        return std::unexpected(control_refusal(*s->link, target <= 1 && panel_has_control(target, index),
                                               control_name(target, index, 2), kPlaceRefusedText));
    return {};
}

std::expected<void, AppError> simulate_control(AppState& state, std::uint8_t kind, std::uint8_t index,
                                               std::uint16_t value) {
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    if (!s->link->transport->transport_simulate_control(kind, index, value))
        return std::unexpected(
            control_refusal(*s->link, panel_has_control(kind, index), control_name(kind, index, 4), kSimulateRefusedText));
    return {};
}

void inspect_end(AppState& state, bool save_calibration) {
    auto s = state.lock();
    if (s->link) {
        if (s->inspection && s->inspection->controls_open)
            (void)calibration_capture_stop(*s->link, save_calibration);
        send_ignoring(*s->link, cmd::LED_RELEASE);
        send_ignoring(*s->link, cmd::OLED_RELEASE);
    }
    pending_output_reset(s->output);
    s->leds_held = false;
    s->inspection.reset();
}

std::expected<InspectionSaved, AppError> inspect_save(AppState& state, const RecordDraft& draft) {
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    DeviceLink& link = *s->link;
    const ConnectionInfo connection = link.transport->transport_describe();
    auto identity = device_result(device_identity_read(link));
    if (!identity) return std::unexpected(std::move(identity.error()));
    auto status = device_result(device_status_read(link));
    if (!status) return std::unexpected(std::move(status.error()));
    if (!s->inspection) return std::unexpected(no_inspection());
    const InspectionRun& run = *s->inspection;

    InspectionRecord record = inspection_record_new(draft, *identity, connection, *status, inspection_key_result(run),
                                                    inspection_control_results(run));
    const std::uint8_t faders = s->caps ? s->caps->faders : 0;
    const std::uint8_t pots = s->caps ? s->caps->pots : 0;
    inspection_record_finalize(record, faders, pots);

    // The lines are appended and the attempt counted with the state lock released.
    const std::filesystem::path folder = inspections_folder(*s);
    auto tally = tally_take(*s);
    s.unlock();
    auto saved = inspection_record_append(folder, std::move(record), *tally);
    s.lock();
    s->inspection_tally = std::move(tally);
    if (!saved)
        return std::unexpected(app_error_file(FileOp::Write, folder, log_failure(saved.error())));
    s->written_files.insert(std::filesystem::path(saved->csv_path));
    return std::move(*saved);
}

std::string inspect_dir_get(AppState& state) {
    auto s = state.lock();
    return path_display(inspections_folder(*s));
}

std::expected<std::vector<InspectionRecord>, AppError> inspect_history(AppState& state,
                                                                      const std::optional<std::string>& serial) {
    std::filesystem::path folder;
    {
        auto s = state.lock();
        folder = inspections_folder(*s);
    }
    // The log may be long: read without the state lock, so every other command goes on meanwhile.
    auto records = serial ? inspection_history_read(folder, *serial) : inspection_records_read(folder);
    if (!records) return std::unexpected(app_error_failed(records.error().text()));
    std::reverse(records->begin(), records->end());
    return std::move(*records);
}

}  // namespace orvane
