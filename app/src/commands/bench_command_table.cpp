// The bench, calibration, ADC capture and OSC statistics commands, as entries of the command table.
#include "commands/bench_commands.hpp"
#include "commands/command_groups.hpp"
#include "dispatch/command_table.hpp"

namespace orvane {

// The page's inspection draft, read by the record's own reader.
template <>
struct ArgReader<RecordDraft> {
    // Refuses a draft while the arguments are decoded, so the inspect_save handler runs only with
    // texts free of NUL characters and a well-formed start time. A malformed JSON value and a
    // refused draft both come back as a plain message.
    static std::expected<RecordDraft, std::string> read(const nlohmann::json& v) {
        auto draft = record_draft_from_json(v);
        if (!draft) return draft;
        if (auto refusal = record_draft_refusal(*draft)) return std::unexpected(std::move(*refusal));
        return draft;
    }
};

namespace {

// Each reply record through its own writer.
Json reply_json(const InspectionStart& r) { return inspection_start_to_json(r); }
Json reply_json(const InspectionKeyTally& r) { return forms::to_json(r); }
Json reply_json(const ControlTraceView& r) { return control_trace_view_to_json(r); }
Json reply_json(const ControlMarkResult& r) { return control_mark_result_to_json(r); }
Json reply_json(const InspectionSaved& r) { return forms::to_json(r); }
Json reply_json(const CalibrationPoll& r) { return calibration_poll_to_json(r); }
Json reply_json(const AdcReport& r) { return adc_report_to_json(r); }
// Serves commands whose result is the unit's single result byte, such as inspect_controls_close;
// the page gets it as a number.
Json reply_json(std::uint8_t result_byte) { return Json(result_byte); }

}  // namespace

// The history's answer, newest first, written record by record rather than built as one value.
struct InspectionHistoryAnswer {
    std::vector<InspectionRecord> records;  // oldest first, as the log holds them
};

// Walks the records backwards, so a log holding A, B, C gives [C,B,A], and no records give [].
// Only one record's JSON value exists at a time, which keeps memory down for a long history.
void json_answer_write(std::string& out, const InspectionHistoryAnswer& answer) {
    out += '[';
    for (auto it = answer.records.rbegin(); it != answer.records.rend(); ++it) {
        if (it != answer.records.rbegin()) out += ',';
        out += forms::to_json(*it).dump();
    }
    out += ']';
}

namespace {

// The outer error is a failure found on the command thread, before any work beside it is handed
// over. R carries the outcome of that later work, including its own failure.
template <class R>
using Beside = std::expected<BesideRead<R>, AppError>;

// Passes an error through and turns a value into JSON with the reply_json overload for T, so a new
// result type needs an overload above before it can be used here.
template <class T>
CommandResult bench_reply_of(std::expected<T, AppError> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return reply_json(*r);
}

// Saves and histories keep call order on the log's files with every command on them.
std::vector<std::filesystem::path> inspection_log_files_of(const CommandRequest& req) {
    // A request without an application state names no files and so is not ordered against the log
    // commands.
    if (!req.states || !req.states->app_state) return {};
    return inspection_log_files(*req.states->app_state);
}

}  // namespace

// Binds each command name to a handler and to the readers of its arguments. The readers stand in
// the order of the handler's parameters, state_param first, and each key is the name the page must
// send, so swapping two keys of the same type would compile and mix up the values.
void register_bench_commands(CommandTable& table) {
    using U8 = std::uint8_t;
    using U16 = std::uint16_t;

    // Conversations that hold the device-I/O lock, or wait between requests: tasks of the pool.
    table.add(command(
        RunMode::Task, "calibration_start",
        [](AppState& s, U8 target, U8 mask) { return nothing(calibration_start(s, target, mask)); }, state_param,
        key<U8>("target"), key<U8>("mask")));
    // The unit's result byte or report comes back through bench_reply_of; handlers without a value
    // to return go through nothing instead.
    table.add(command(
        RunMode::Task, "calibration_stop", [](AppState& s, bool save) { return bench_reply_of(calibration_stop(s, save)); },
        state_param, key<bool>("save")));
    table.add(command(
        RunMode::Task, "adc_capture", [](AppState& s, U16 count) { return bench_reply_of(adc_capture(s, count)); },
        state_param, key<U16>("count")));
    table.add(command(
        RunMode::Task, "inspect_controls_open",
        [](AppState& s, U8 target, U8 mask) { return nothing(inspect_controls_open(s, target, mask)); }, state_param,
        key<U8>("target"), key<U8>("mask")));
    table.add(command(
        RunMode::Task, "inspect_controls_close",
        [](AppState& s, bool save) { return bench_reply_of(inspect_controls_close(s, save)); }, state_param,
        key<bool>("save")));

    // Short ones under the state lock alone.
    table.add(command(RunMode::Now, "calibration_poll", [](AppState& s) { return bench_reply_of(calibration_poll(s)); },
                      state_param));
    // The commands that read or write the bench log give their answer beside the command thread,
    // in call order with every command on the log's files: the log's length holds no other command.
    table.add(touching(command(
        RunMode::Now, "inspect_begin",
        [](AppState& s) -> Beside<CommandResult> {
            // The unit is questioned and the new run set up here, on the command thread; only the
            // count of earlier records goes into the closure. A failure at this point ends the
            // command before the log is touched.
            auto begun = inspect_begin_start(s);
            if (!begun) return std::unexpected(std::move(begun.error()));
            // The closure keeps a reference to the state, which must outlive it, and owns the
            // begun report. It moves that report out when it runs, so it is mutable and good for
            // one run.
            return BesideRead<CommandResult>{[&s, begun = std::move(*begun)]() mutable -> CommandResult {
                return bench_reply_of(inspect_begin_count(s, std::move(begun)));
            }};
        },
        state_param), inspection_log_files_of));
    table.add(command(RunMode::Now, "inspect_keys", [](AppState& s) { return bench_reply_of(inspect_keys(s)); },
                      state_param));
    table.add(command(RunMode::Now, "inspect_controls_poll",
                      [](AppState& s) { return bench_reply_of(inspect_controls_poll(s)); }, state_param));
    table.add(command(
        RunMode::Now, "inspect_controls_mark", [](AppState& s, U8 point) { return bench_reply_of(inspect_controls_mark(s, point)); },
        state_param, key<U8>("point")));
    table.add(command(
        RunMode::Now, "inspect_place",
        [](AppState& s, U8 target, U8 index, U16 raw) { return nothing(inspect_place(s, target, index, raw)); },
        state_param, key<U8>("target"), key<U8>("index"), key<U16>("raw")));
    table.add(command(
        RunMode::Now, "simulate_control",
        [](AppState& s, U8 kind, U8 index, U16 value) { return nothing(simulate_control(s, kind, index, value)); },
        state_param, key<U8>("kind"), key<U8>("index"), key<U16>("value")));
    table.add(touching(command(
        RunMode::Now, "inspect_save",
        [](AppState& s, RecordDraft draft) -> Beside<CommandResult> {
            // The record is completed from the unit and the current run now, so changes to the run
            // after this point do not reach the record being saved. Only writing it to the log is
            // left for the closure.
            auto job = inspect_save_prepare(s, draft);
            if (!job) return std::unexpected(std::move(job.error()));
            return BesideRead<CommandResult>{[&s, job = std::move(*job)]() mutable -> CommandResult {
                return bench_reply_of(inspect_save_store(s, std::move(job)));
            }};
        },
        state_param, key<RecordDraft>("record")), inspection_log_files_of));
    // inspect_end returns nothing and has no failure to report, so the answer is always null. Its
    // flag arrives as "saveCalibration", unlike the "save" of the other commands.
    table.add(command(
        RunMode::Now, "inspect_end",
        [](AppState& s, bool save) -> CommandResult {
            inspect_end(s, save);
            return Json(nullptr);
        },
        state_param, key<bool>("saveCalibration")));
    table.add(command(
        RunMode::Now, "inspect_dir_get", [](AppState& s) -> CommandResult { return Json(inspect_dir_get(s)); },
        state_param));
    table.add(reading(command(
        RunMode::Now, "inspect_history",
        [](AppState& s, std::optional<std::string> serial)
            -> std::expected<BesideRead<std::expected<InspectionHistoryAnswer, AppError>>, AppError> {
            auto log = inspect_history_open(s);
            if (!log) return std::unexpected(std::move(log.error()));
            // The key must be built before the closure below takes log and serial by move. Without
            // a log there is no file to describe, and the string stays empty.
            std::string share = *log ? inspection_history_key(**log, serial) : std::string();
            return BesideRead<std::expected<InspectionHistoryAnswer, AppError>>{
                [log = std::move(*log), serial = std::move(serial)]() -> std::expected<InspectionHistoryAnswer, AppError> {
                    auto records = inspect_history_read(log, serial);
                    if (!records) return std::unexpected(std::move(records.error()));
                    // The records stay in log order here; json_answer_write reverses them as it
                    // writes.
                    return InspectionHistoryAnswer{std::move(*records)};
                },
                std::move(share)};
        },
        state_param, key<std::optional<std::string>>("serial")), inspection_log_files_of));
    table.add(command(RunMode::Now, "osc_stats", [](AppState& s) -> CommandResult { return osc_stats(s); },
                      state_param));
    // Resetting yields no value, so the answer is null; the page reads fresh figures with
    // osc_stats.
    table.add(command(
        RunMode::Now, "osc_stats_reset",
        [](AppState& s) -> CommandResult {
            osc_stats_reset(s);
            return Json(nullptr);
        },
        state_param));
}

}  // namespace orvane
