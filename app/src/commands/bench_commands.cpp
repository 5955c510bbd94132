// The inspection commands of the bench and the moving of a simulated unit's controls.
#include "commands/bench_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "commands/device_io.hpp"
#include "disk/work_cut.hpp"
#include "dispatch/arg_decode.hpp"
#include "common/text_format.hpp"
#include "device/panel.hpp"
#include "inspect/log.hpp"
#include "inspect/run.hpp"
#include "inspect/texts.hpp"
#include "inspect/verdict.hpp"
#include "protocol/commands.hpp"
#include "state/pending_output.hpp"

namespace orvane {

namespace {

AppError no_inspection() { return app_error::NoInspection{}; }

// Turns a device error into the application's error so that callers can return it unchanged. A
// void result has no value to move out, hence the compile-time branch.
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
    // A detail text means the log code found the reason itself, so it is shown in place of the
    // system's text for the code.
    if (!e.detail.empty()) return system_failure_of_kind(FailureKind::Other, e.detail);
    return system_failure_from(e.code);
}

// Whether the log's work ended because the program cut it short as it was closing.
bool cut_short(const InspectionFileError& e) { return e.code == std::errc::operation_canceled; }

// A failed save: a refusal with its own code, else a write error on the folder whose text names
// the file concerned (its kind, and so the code, stays the system's).
AppError save_failure(const std::filesystem::path& folder, const InspectionFileError& e) {
    // Checked first because a cancelled write is the program closing and must not be shown as a
    // fault of the disk or the log.
    if (cut_short(e)) return app_error_cut_short();
    const std::string detail = text_format(kLogFileFailure, path_display(e.path), e.text());
    switch (e.refusal) {
        case InspectionRefusal::RecordTooLong:
            // The shift turns bytes into whole MiB for the message: 16777216 >> 20 is 16.
            return app_error_coded(std::string(kRecordTooLongCode),
                                   text_format(kRecordTooLongMessage, kInspectionLineCap >> 20), detail);
        case InspectionRefusal::RecordUnreadable:
            return app_error_coded(std::string(kRecordUnreadableCode), std::string(kRecordUnreadableMessage), detail);
        case InspectionRefusal::LogFull: {
            const std::string name = path_file_label(e.path);
            const std::string cap = std::to_string(kInspectionLogCap >> 20);
            // The name and the cap go along as separate parameters as well as inside the finished
            // message, so the receiver can use them without parsing the text.
            return app_error::Coded{std::string(kLogFullCode), text_format(kLogFullMessage, name, cap),
                                    {{"name", name}, {"cap_mib", cap}}, detail};
        }
        case InspectionRefusal::None: break;
    }
    SystemFailure failure = log_failure(e);
    // The error below names the folder. When another path failed, its file label is worked into
    // the text, while the kind is taken from the original failure so that the error's class does
    // not change.
    if (e.path != folder) {
        const FailureKind kind = failure_kind(failure);
        failure = system_failure_of_kind(kind, text_format(kLogFileFailure, path_file_label(e.path),
                                                           system_failure_text(failure)));
    }
    return app_error_file(FileOp::Write, folder, std::move(failure));
}

// The log's tally, taken out of the state for a read or append with the state lock released.
std::shared_ptr<InspectionTally> tally_take(AppStateInner& s) {
    // Leaves the state without a tally, so the caller must put it back when done. A second taker
    // in the meantime would get a new empty one, and whichever came back last would stay; the
    // command table prevents that by ordering the commands on the log's files. The result is never
    // null.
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

// Expects a finished report: previous is filled in only by inspect_begin_count, after the unit has
// been read.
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

// Also forms the snapshot part of control_trace_view_to_json, so a change of field here shows in
// both answers.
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

// Does the part of a start that needs the unit, with the state lock held throughout. Identity,
// capabilities and status are all read before anything in the state changes, so a failed read
// leaves the earlier run in place.
std::expected<InspectionBeginning, AppError> inspect_begin_start(AppState& state) {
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
    // A unit that refuses the subscription, or fails to answer it, does not stop the inspection;
    // the report just says that control events are not available.
    report.control_events = subscribed && *subscribed;
    // Stored before the next line because led_budget_json is given the whole state and should find
    // the capabilities just read.
    s->caps = *caps;
    report.led_budget = led_budget_json(*s, *status);

    // Whatever the unit reported before the new run began goes to the old run (or none) and the
    // page's queue, not to the new tally.
    device_events_drain(*s);
    // The limits of the run follow from this unit's converter maximum and whether it has OLED
    // softkeys, so a run cannot be carried over to another unit.
    auto run = std::make_shared<InspectionRun>(inspection_run_new(caps->adc_max, caps->oled_softkeys));
    run->serial = identity->serial;
    report.keys = inspection_key_tally_view(*run);
    report.limits = run->limits;
    // Replaces any earlier run, finished or not; from here on drained events count for the new
    // one.
    s->inspection = std::move(run);

    const std::filesystem::path folder = inspections_folder(*s);
    report.dir = path_display(folder);
    // identity is moved from here, so the serial had to be copied into the run before.
    report.version = std::move(*identity);
    report.capabilities = *caps;
    report.status = std::move(*status);
    return InspectionBeginning{std::move(report), folder};
}

// Finishes a start by counting the unit's earlier records in the log. The folder comes from the
// first half, so the count looks in the same place that the report names, even if the state's
// paths change in between.
std::expected<InspectionStart, AppError> inspect_begin_count(AppState& state, InspectionBeginning begun) {
    // The unit's earlier records, counted with the state lock released (the log may be long).
    std::shared_ptr<InspectionTally> tally;
    {
        auto s = state.lock();
        tally = tally_take(*s);
    }
    const auto earlier = inspection_attempts_count(begun.folder, *tally, begun.report.version.serial, work_cut());
    // The tally goes back before the result is looked at, so what it has gathered is kept after a
    // failed count too. The lock is held for this one statement only.
    state.lock()->inspection_tally = std::move(tally);
    // A count cut short at exit is no count (a log that cannot be read counts none).
    if (!earlier && cut_short(earlier.error())) return std::unexpected(app_error_cut_short());
    // An unreadable log gives 0 and does not fail the start, because the run can go on without its
    // history.
    begun.report.previous = earlier ? *earlier : 0;
    return std::move(begun.report);
}

// Runs both halves one after the other on the calling thread; the command table calls them
// separately so that the count does not hold up other commands.
std::expected<InspectionStart, AppError> inspect_begin(AppState& state) {
    auto begun = inspect_begin_start(state);
    if (!begun) return std::unexpected(std::move(begun.error()));
    return inspect_begin_count(state, std::move(*begun));
}

std::expected<InspectionKeyTally, AppError> inspect_keys(AppState& state) {
    auto s = state.lock();
    // Draining comes first so that the tally includes key events still waiting, and so that they
    // are taken off the link even when no run exists and the call then fails.
    device_events_drain(*s);
    if (!s->inspection) return std::unexpected(no_inspection());
    return inspection_key_tally_view(*s->inspection);
}

// Opens the capture on the unit first and in the run second, so the run is marked open only when
// the unit really started.
std::expected<void, AppError> inspect_controls_open(AppState& state, std::uint8_t target, std::uint8_t mask) {
    // The I/O lock is taken before the state lock, here and in inspect_controls_close. Taking them
    // the other way round in one place could deadlock two commands against each other.
    auto io = state.lock_io();
    auto s = state.lock();
    const std::uint8_t count = inspection_control_count(s->caps, target);
    if (!s->inspection) return std::unexpected(no_inspection());
    InspectionRun& run = *s->inspection;
    if (run.controls_open) {
        // A restarted step: the capture the unit still runs for the earlier one ends first.
        if (!s->link) return std::unexpected(app_error_not_connected());
        send_ignoring(*s->link, cmd::CAL_STOP, {0});
        // Marked closed before the new start is tried, so if that start fails the run does not
        // claim a capture that has ended.
        inspection_controls_closed(run);
    }
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto started = device_result(calibration_capture_start(*s->link, target, mask));
    if (!started) return std::unexpected(std::move(started.error()));
    inspection_controls_opened(run, target, mask, count);
    return {};
}

// Takes one sample from the unit and returns the judgement over all samples so far. The unit is
// asked before the run is checked, so a missing run is reported only after a successful poll.
std::expected<ControlTraceView, AppError> inspect_controls_poll(AppState& state) {
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto poll = device_result(calibration_capture_poll(*s->link));
    if (!poll) return std::unexpected(std::move(poll.error()));
    if (!s->inspection) return std::unexpected(no_inspection());
    InspectionRun& run = *s->inspection;
    // The sample is added before the results are worked out, so the view already includes it.
    inspection_poll_append(run, *poll);
    ControlTraceView view;
    view.controls = inspection_control_results(run);
    view.travelled = inspection_travelled(run, poll->target);
    // Moved last, because poll->target is still needed for the line above.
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
    // With no capture open in the run, the mark is applied as target 0.
    const std::uint8_t kind = run.controls_open ? run.controls_target : 0;
    inspection_controls_mark_apply(run, kind, mark->values, point);
    // The members are initialised from left to right, and values is moved last, after the run has
    // used it.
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
    // The run is closed whether or not the unit acknowledged the stop, so a failed stop does not
    // leave the run's step open.
    inspection_controls_closed(*s->inspection);
    if (!stopped) return std::unexpected(app_error_device(std::move(stopped.error())));
    // Without saving, the unit's calibration needs no reading back, and the result byte is the
    // whole answer.
    if (!save) return *stopped;
    const std::string id = s->selected_id.value_or(std::string());
    // The read-back is given the AppState and not the lock held here, so the state lock is let go
    // first. The I/O lock stays held until the return, which keeps other holders of that lock from
    // talking to the unit between the stop and the read-back. The selected id was copied while the
    // state was still locked.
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
        // Faders and pots count from 1 while keys and softkeys count from 0, so index 0 is refused
        // here but is the first key below.
        case 1: return index >= 1 && index <= 4;
        case 2: return index <= 25;
        case 3: return index <= 1;
        default: return false;
    }
}

// "fader 2"; `kinds` is how many of fader, pot, key and softkey the command knows.
std::string control_name(std::uint8_t kind, std::uint8_t index, std::size_t kinds) {
    // The order must match the kind numbers of panel_has_control. With kinds = 2, kind 1 and index
    // 3 give "pot 3", while kind 2 gives "control of kind 2", since a caller that knows two kinds
    // has no name for a third.
    static constexpr std::string_view kKinds[] = {"fader", "pot", "key", "softkey"};
    if (kind < kinds) return text_format("{} {}", kKinds[kind], index);
    return text_format("control of kind {}", kind);
}

// The refusal of a control move: a simulated unit that lacks the control says so; anything else
// cannot move controls at all.
AppError control_refusal(DeviceLink& link, bool exists, std::string name, std::string_view otherwise) {
    // Called only after the transport has refused. A missing control is named only where the link
    // is simulated or a socket; in other cases the caller's general text is used, because there
    // the cause is not the index.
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
    // The transport decides, and the panel check only picks the wording of a refusal. Only faders
    // and pots can be placed, so target 2 with index 3 counts as missing although the panel has a
    // key 3.
    if (!s->link->transport->transport_place_control(target, index, raw))
        return std::unexpected(control_refusal(*s->link, target <= 1 && panel_has_control(target, index),
                                               control_name(target, index, 2), kPlaceRefusedText));
    return {};
}

std::expected<void, AppError> simulate_control(AppState& state, std::uint8_t kind, std::uint8_t index,
                                               std::uint16_t value) {
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    // All four kinds are known here, so a refused kind 3 with index 2 is reported as "softkey 2"
    // on a simulated unit.
    if (!s->link->transport->transport_simulate_control(kind, index, value))
        return std::unexpected(
            control_refusal(*s->link, panel_has_control(kind, index), control_name(kind, index, 4), kSimulateRefusedText));
    return {};
}

// Ends the run whatever state things are in: without a link the unit's part is skipped and the
// program's own state is still cleared. An open capture is stopped before the lights are released,
// and the failures of these requests are dropped.
void inspect_end(AppState& state, bool save_calibration) {
    auto s = state.lock();
    if (s->link) {
        if (s->inspection && s->inspection->controls_open)
            (void)calibration_capture_stop(*s->link, save_calibration);
        send_ignoring(*s->link, cmd::LED_RELEASE);
        send_ignoring(*s->link, cmd::OLED_RELEASE);
    }
    // The pending output and the held flag are cleared together with the release, so the state
    // does not go on claiming lights that the unit's firmware has back.
    pending_output_reset(s->output);
    s->leds_held = false;
    s->inspection.reset();
}

namespace {

// Digits at `at` read as a number within [low, high].
bool digits_within(std::string_view s, std::size_t at, std::size_t count, int low, int high, int& out) {
    // Checks the length itself, so callers may pass a position near or past the end. out may be
    // left half-built when the result is false.
    if (at + count > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        // For "07" this gives 0 and then 7, which lies within 1 to 12; leading zeros need no
        // special case.
        out = out * 10 + (s[i] - '0');
    }
    return out >= low && out <= high;
}

bool rfc3339_time(std::string_view s) {
    int year, month, day, hour, minute, second, oh, om;
    // Twenty characters is the shortest valid form, 19 for date and time plus a Z. The size test
    // comes before s[4] is read, and it also covers the fixed positions after it and s[19] below.
    // Second 60 is let through for leap seconds.
    if (!digits_within(s, 0, 4, 0, 9999, year) || s.size() < 20 || s[4] != '-' ||
        !digits_within(s, 5, 2, 1, 12, month) || s[7] != '-' || !digits_within(s, 8, 2, 1, 31, day) ||
        (s[10] != 'T' && s[10] != 't') || !digits_within(s, 11, 2, 0, 23, hour) || s[13] != ':' ||
        !digits_within(s, 14, 2, 0, 59, minute) || s[16] != ':' || !digits_within(s, 17, 2, 0, 60, second))
        return false;
    // Every fourth year is a leap year, except full centuries not divisible by 400: 2000 is one,
    // 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The table gives February 29 days, so the 29th in an ordinary year needs the second test.
    if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
    std::size_t at = 19;
    if (s[at] == '.') {
        const std::size_t digits_from = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        // A dot must be followed by at least one digit; any number of them is accepted.
        if (at == digits_from) return false;
    }
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
    // An offset is exactly six characters and must end the text: "+02:00" after whole seconds
    // starts at 19, so the size must be 25. Trailing characters are refused, as they are after a
    // Z.
    return at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && digits_within(s, at + 1, 2, 0, 23, oh) &&
           s[at + 3] == ':' && digits_within(s, at + 4, 2, 0, 59, om);
}

}  // namespace

// Returns the first reason for refusing a draft, or nothing when it is acceptable. The NUL checks
// come first and name the field concerned; for a step they name the kind of field but not which
// step. Of the two times, only started_at has its form checked.
std::optional<std::string> record_draft_refusal(const RecordDraft& draft) {
    const auto nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    const std::pair<std::string_view, const std::string*> texts[] = {{"started_at", &draft.started_at},
                                                                     {"finished_at", &draft.finished_at},
                                                                     {"verdict", &draft.verdict},
                                                                     {"notes", &draft.notes}};
    for (const auto& [name, text] : texts)
        if (nul(*text)) return text_format(kDraftNulText, name);
    for (const StepResult& step : draft.steps) {
        if (nul(step.id)) return text_format(kDraftNulText, "steps.id");
        if (nul(step.detail)) return text_format(kDraftNulText, "steps.detail");
    }
    if (!rfc3339_time(draft.started_at))
        return text_format(kDraftStartText, describe_json_value(nlohmann::json(draft.started_at)));
    return std::nullopt;
}

// Builds the whole record under the state lock and changes nothing in the state. The identity and
// status are read from the unit anew, so the record describes the unit attached at the time of
// saving.
std::expected<InspectionSaveJob, AppError> inspect_save_prepare(AppState& state, const RecordDraft& draft) {
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    DeviceLink& link = *s->link;
    const ConnectionInfo connection = link.transport->transport_describe();
    auto identity = device_result(device_identity_read(link));
    if (!identity) return std::unexpected(std::move(identity.error()));
    auto status = device_result(device_status_read(link));
    if (!status) return std::unexpected(std::move(status.error()));
    if (!s->inspection) return std::unexpected(no_inspection());
    // This reference is good only while the lock is held; the job returned below owns its record
    // and keeps no tie to the run.
    const InspectionRun& run = *s->inspection;

    InspectionRecord record = inspection_record_new(draft, *identity, connection, *status, inspection_key_result(run),
                                                    inspection_control_results(run));
    // Without known capabilities both counts are 0.
    const std::uint8_t faders = s->caps ? s->caps->faders : 0;
    const std::uint8_t pots = s->caps ? s->caps->pots : 0;
    inspection_record_finalize(record, faders, pots);
    return InspectionSaveJob{inspections_folder(*s), std::move(record)};
}

// Writes a prepared record. The state lock is taken twice, briefly, and is free during the disk
// work, so a slow disk does not block the other commands.
std::expected<InspectionSaved, AppError> inspect_save_store(AppState& state, InspectionSaveJob job) {
    // The lines are appended and the attempt counted with the state lock released.
    std::shared_ptr<InspectionTally> tally;
    {
        auto s = state.lock();
        tally = tally_take(*s);
    }
    auto saved = inspection_record_append(job.folder, std::move(job.record), *tally, std::chrono::system_clock::now(),
                                          work_cut());
    auto s = state.lock();
    // Put back before the failure check, as in inspect_begin_count, so a failed save does not lose
    // the tally.
    s->inspection_tally = std::move(tally);
    if (!saved) return std::unexpected(save_failure(job.folder, saved.error()));
    // Reached only after a successful append, so written_files gains the CSV path of files that
    // were really written.
    s->written_files.insert(std::filesystem::path(saved->csv_path));
    return std::move(*saved);
}

std::expected<InspectionSaved, AppError> inspect_save(AppState& state, const RecordDraft& draft) {
    auto job = inspect_save_prepare(state, draft);
    if (!job) return std::unexpected(std::move(job.error()));
    return inspect_save_store(state, std::move(*job));
}

std::string inspect_dir_get(AppState& state) {
    auto s = state.lock();
    return path_display(inspections_folder(*s));
}

// Copies the folder under the lock and opens the log after releasing it. A null pointer in a
// successful answer stands for no log, which inspect_history_read turns into an empty list.
std::expected<std::shared_ptr<const InspectionLogFile>, AppError> inspect_history_open(AppState& state) {
    std::filesystem::path folder;
    {
        auto s = state.lock();
        folder = inspections_folder(*s);
    }
    auto log = inspection_log_open(folder);
    if (!log) return std::unexpected(app_error_failed(log.error().text()));
    return std::move(*log);
}

std::expected<std::vector<InspectionRecord>, AppError> inspect_history_read(
    const std::shared_ptr<const InspectionLogFile>& log, const std::optional<std::string>& serial) {
    if (!log) return std::vector<InspectionRecord>{};
    auto records =
        inspection_log_read(*log, serial ? std::optional<std::string_view>(*serial) : std::nullopt, work_cut());
    // Tested before the general failure so that closing the program is not reported as an
    // unreadable log.
    if (!records && cut_short(records.error())) return std::unexpected(app_error_cut_short());
    if (!records) return std::unexpected(app_error_failed(records.error().text()));
    return std::move(*records);
}

// Names both files of the log, so that commands ordered by this list wait for each other whichever
// of the two they touch.
std::vector<std::filesystem::path> inspection_log_files(AppState& state) {
    std::filesystem::path folder;
    {
        auto s = state.lock();
        folder = inspections_folder(*s);
    }
    return {folder / std::string(inspect_texts::kJsonFileName), folder / std::string(inspect_texts::kCsvFileName)};
}

// Identifies one question to one state of the log: device, inode, size and modification time, then
// the serial asked for. An append changes the size, so a later request gets a different key. fstat
// works on the open file, so the key describes the file that will be read, even if the name has
// since been given to another.
std::string inspection_history_key(const InspectionLogFile& log, const std::optional<std::string>& serial) {
    struct stat st {};
    if (::fstat(log.fd(), &st) != 0) return {};
    return text_format("{}:{}:{}:{}.{}\n{}{}", static_cast<unsigned long long>(st.st_dev),
                       static_cast<unsigned long long>(st.st_ino), log.size(),
                       static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec),
                       serial ? "=" : "*", serial.value_or(std::string()));
}

}  // namespace orvane
