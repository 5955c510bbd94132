#pragma once
// The commands of the bench and of the unit's own measurements: the inspection run (begin, key
// tally, control traces, marks, records and their history, end), moving the controls of a
// simulated unit, the unit's calibration capture with the read-back of a saved calibration, the raw
// ADC capture with its noise analysis, and the OSC traffic statistics.
//
// Locks: the conversations that open or close a capture on the unit (`calibration_start`,
// `calibration_stop`, `inspect_controls_open`, `inspect_controls_close`) take the device-I/O lock
// first and hold it to the end; every other command here holds the state lock alone, device
// requests included, except `adc_capture`, which takes the state lock once per request and waits
// between requests with it released.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adc/analysis.hpp"
#include "config/records/config.hpp"
#include "config/rules/validation_issue.hpp"
#include "device/info.hpp"
#include "device/panel.hpp"
#include "inspect/run.hpp"
#include "errors.hpp"
#include "inspect/log.hpp"
#include "inspect/record.hpp"
#include "state/app_state.hpp"

namespace orvane {

// ---- Reply records ----

// The reply of `inspect_begin`.
struct InspectionStart {
    DeviceIdentity version;
    DeviceCapabilities capabilities;
    DeviceStatus status;
    ConnectionInfo description;
    Json led_budget;  // the LED budget record, or null when it is not known
    InspectionLimits limits;
    KeyTallyView keys;  // the new run's key view: the expected keys, all of them missing
    bool control_events = false;  // the unit echoed the subscription to control events
    std::uint64_t previous = 0;   // earlier records of the unit's serial
    std::string dir;              // the records folder
};
Json inspection_start_to_json(const InspectionStart& r);

// The reply of `inspect_keys`.
using InspectionKeyTally = KeyTallyView;

// The reply of `inspect_controls_poll`.
struct ControlTraceView {
    CalibrationPoll snapshot;
    std::vector<ControlResult> controls;  // one per trace, faders then pots, by index
    bool travelled = false;               // every trace of the polled kind went end to end
};
Json control_trace_view_to_json(const ControlTraceView& r);

// The reply of `inspect_controls_mark`.
struct ControlMarkResult {
    std::uint8_t point = 0;
    std::uint8_t marked = 0;  // the unit's answer byte: the points marked so far
    std::vector<std::uint16_t> values;
};
Json control_mark_result_to_json(const ControlMarkResult& r);

// The reply of `inspect_save`.
using InspectionSaved = InspectionSaveResult;

Json calibration_poll_to_json(const CalibrationPoll& poll);

// ---- Inspection ----

// `inspect_begin` in two parts, so a long log holds no other command: the unit is asked and the
// run begun on the command thread, then the unit's earlier records are counted beside it.
struct InspectionBeginning {
    InspectionStart report;        // all but `previous`
    std::filesystem::path folder;  // the records folder
};
std::expected<InspectionBeginning, AppError> inspect_begin_start(AppState& state);
// Cut short at exit (cut_short) rather than answered with a count of none.
std::expected<InspectionStart, AppError> inspect_begin_count(AppState& state, InspectionBeginning begun);
// Both parts, one after the other.
std::expected<InspectionStart, AppError> inspect_begin(AppState& state);
// The key view after the unit's pending events were drained into the run.
std::expected<InspectionKeyTally, AppError> inspect_keys(AppState& state);
std::expected<void, AppError> inspect_controls_open(AppState& state, std::uint8_t target, std::uint8_t mask);
std::expected<ControlTraceView, AppError> inspect_controls_poll(AppState& state);
std::expected<ControlMarkResult, AppError> inspect_controls_mark(AppState& state, std::uint8_t point);
// The unit's result byte of the stop. Checks the unit and the run before it sends anything.
std::expected<std::uint8_t, AppError> inspect_controls_close(AppState& state, bool save);
std::expected<void, AppError> inspect_place(AppState& state, std::uint8_t target, std::uint8_t index,
                                            std::uint16_t raw);
std::expected<void, AppError> simulate_control(AppState& state, std::uint8_t kind, std::uint8_t index,
                                               std::uint16_t value);
// Never fails: whatever the unit answers, the run is dropped and the lights are the unit's again.
void inspect_end(AppState& state, bool save_calibration);
// `inspect_save` in two parts: the record is completed on the command thread from the unit and
// the run, then stored beside it, where the log's tally (which may read the whole log) is made.
struct InspectionSaveJob {
    std::filesystem::path folder;
    InspectionRecord record;
};
std::expected<InspectionSaveJob, AppError> inspect_save_prepare(AppState& state, const RecordDraft& draft);
std::expected<InspectionSaved, AppError> inspect_save_store(AppState& state, InspectionSaveJob job);
// Both parts, one after the other.
std::expected<InspectionSaved, AppError> inspect_save(AppState& state, const RecordDraft& draft);
std::string inspect_dir_get(AppState& state);
// The inspection history in two parts: the log is opened as it stands (in call order, with the
// saves before it done), then read; both run beside the command thread, in order with the saves.
// Opening answers none when there is no log.
std::expected<std::shared_ptr<const InspectionLogFile>, AppError> inspect_history_open(AppState& state);
// The records of the opened log (of one serial when given), oldest first.
std::expected<std::vector<InspectionRecord>, AppError> inspect_history_read(
    const std::shared_ptr<const InspectionLogFile>& log, const std::optional<std::string>& serial);

// The bench log's files (its JSON lines and its CSV), for the call order of the commands on them.
std::vector<std::filesystem::path> inspection_log_files(AppState& state);
// What a history of the opened log answers is of: the file, its length and change time when it was
// opened, and the serial asked for. Histories of one key answer alike, so they may share one read.
std::string inspection_history_key(const InspectionLogFile& log, const std::optional<std::string>& serial);

// ---- Calibration and ADC capture ----

std::expected<void, AppError> calibration_start(AppState& state, std::uint8_t target, std::uint8_t mask);
std::expected<CalibrationPoll, AppError> calibration_poll(AppState& state);
// The unit's result byte of the stop; with `save` the unit's configuration is read back and its
// calibration adopted by the session the stop was sent to.
std::expected<std::uint8_t, AppError> calibration_stop(AppState& state, bool save);
// Takes a calibration just read from the unit into the session with that id: a session without a
// working copy takes the whole configuration and its notices, one with edits only the fader and pot
// calibration lists; the configuration becomes its stored copy. False when no such session exists.
bool calibration_adopt(AppStateInner& s, std::string_view id, const Config& read,
                       std::vector<ValidationIssue> notices);
// After a stop that saved: reads the unit's configuration back and adopts its calibration into
// the session with that id (not whichever unit is selected by then). Called without the state lock.
std::expected<void, AppError> calibration_read_back(AppState& state, const std::string& id);
// The noise analysis of a raw capture of `count` conversions (0: the unit's own number).
std::expected<AdcReport, AppError> adc_capture(AppState& state, std::uint16_t count);

// ---- OSC traffic statistics ----

// {units, rebinds, seconds} at the state's clock.
Json osc_stats(AppState& state);
void osc_stats_reset(AppState& state);

// The page's inspection draft as `inspect_save` takes it: no text holding a NUL, and a start that
// is a time (RFC 3339: 2026-12-17T09:40:00+01:00, seconds' fractions and Z allowed). Answers the
// reason of a refusal.
std::optional<std::string> record_draft_refusal(const RecordDraft& draft);
inline constexpr std::string_view kDraftNulText = "invalid value: `{}` holds a NUL (\\u0000)";
inline constexpr std::string_view kDraftStartText = "invalid value: `started_at` {}, expected a time like 2026-12-17T09:40:00+01:00";

// The refusals of a save that would store a record the log does not read back: nothing is written.
inline constexpr std::string_view kRecordTooLongCode = "inspection_record_too_long";
inline constexpr std::string_view kRecordTooLongMessage =
    "This record is too long to keep: the log reads records of up to {} MiB. Shorten the notes and save again.";
inline constexpr std::string_view kRecordUnreadableCode = "inspection_record_unreadable";
inline constexpr std::string_view kRecordUnreadableMessage = "This record would not read back from the log, so it was not kept.";
inline constexpr std::string_view kLogFullCode = "inspection_log_full";
inline constexpr std::string_view kLogFullMessage =
    "{} is full: the history reads it up to {} MiB. Move it out of the inspections folder to start a new log.";
// A failure of one of the two files, named in the failure's text.
inline constexpr std::string_view kLogFileFailure = "{}: {}";

// The refusals of a transport that cannot move controls.
inline constexpr std::string_view kPlaceRefusedText =
    "Controls can only be placed on a simulator; move the real ones.";
inline constexpr std::string_view kSimulateRefusedText =
    "Controls can only be simulated on the simulator; move the real ones.";
// A simulated unit asked to move a control its panel does not have: the control's name ("fader 0").
inline constexpr std::string_view kNoSuchControlText = "The simulator has no {}.";

}  // namespace orvane
