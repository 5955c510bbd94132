/*
 * Answers the OSC page's commands on the mapping, the bridge and its logs. A new mapping, whether
 * sent as JSON, typed as TOML or loaded from a file, is parsed first, then stored, then installed,
 * and the answer is the full view from mapping_state_build. That function expects the state lock
 * to be held by its caller, so change and answer form one step that no other request can split.
 * Pages find out about each other's changes by comparing revisions, and mapping_set refuses an
 * edit made on an older one when the page names it.
 */
#include "commands/osc_commands.hpp"

#include "commands/command_groups.hpp"
#include "commands/config_view.hpp"
#include "config/rules/validate.hpp"
#include "disk/file_io.hpp"
#include "dispatch/command_table.hpp"
#include "files/file_order.hpp"
#include "files/file_checks.hpp"
#include "files/user_files.hpp"
#include "osc/validate/mapping_validate.hpp"
#include "state/mapping_store.hpp"
#include "state/osc_report.hpp"
#include "state/osc_storage.hpp"
#include "state/value_memo.hpp"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The lines of the log this page has not read yet, as an answer.
Json lines_answer(PageLog<std::string>& log, std::string_view page, TimePoint now) {
    // Taking moves this page's reading position on, so the same lines are not answered to it
    // twice.
    Json out = Json::array();
    for (auto& l : log.take(page, now)) out.push_back(std::move(l));
    return out;
}

// Passes the error on unchanged and turns the view into the answer type of the command table.
CommandResult view_reply(std::expected<nlohmann::ordered_json, AppError> view) {
    if (!view) return std::unexpected(std::move(view.error()));
    return std::move(*view);
}

// The key path goes along with the message, so the page can tell which entry of the text is at
// fault.
AppError toml_error(const MappingTextError& e) { return app_error_mapping_text(e.message, e.key_path); }

}  // namespace

std::expected<nlohmann::ordered_json, AppError> mapping_state_build(AppStateInner& s) {
    // The bridge is brought in line before anything is read, so the report and the mapping in one
    // answer belong to the same moment.
    const OscBridgeReport osc = osc_bridge_sync(s);
    // A copy of the set in force; text, report and revision below are all made from it and so
    // agree with each other.
    const MappingSet mapping = session_engine_ensure(s).set;
    const ValidationReport report = mapping_validate(mapping);
    const auto& path = s.mapping_path;
    if (path) s.written_files.insert(*path);
    auto toml = mapping_text(mapping);
    if (!toml) return std::unexpected(AppError(app_error::SettingsUnwritable{toml.error()}));

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["mapping"] = mapping_set_to_json_value(mapping);
    out["toml"] = std::move(*toml);
    out["report"] = validation_report_to_json(report);
    out["path"] = path ? nlohmann::ordered_json(path_display(*path)) : nlohmann::ordered_json(nullptr);
    // The notice is handed out once: the exchange empties it, and the next view has null there. It
    // is taken after the text was made, so a failure to write the text does not lose it.
    auto notice = std::exchange(s.mapping_notice, std::nullopt);
    out["notice"] = notice ? nlohmann::ordered_json(*notice) : nlohmann::ordered_json(nullptr);
    out["osc"] = osc_bridge_report_to_json(osc);
    out["revision"] = mapping_revision(mapping);
    return out;
}

std::string mapping_revision(const MappingSet& mapping) {
    // One memo for the whole process. The callers here reach it with the state lock held; a new
    // caller should do the same.
    static ValueMemo<MappingSet> memo;
    // The fingerprint is taken from the JSON form, so two TOML texts that differ only in layout or
    // comments give the same revision once parsed.
    return memo.get(mapping, [](const MappingSet& m) { return config_revision_of_json(mapping_set_to_json(m)); });
}

std::expected<nlohmann::ordered_json, AppError> mapping_get(AppState& state) {
    auto s = state.lock();
    return mapping_state_build(*s);
}

// The comparison, the store and the install share one lock. If pages A and B both read revision r1
// and A stores first, the mapping moves to r2, and B's edit with base r1 is refused instead of
// wiping out A's.
std::expected<nlohmann::ordered_json, AppError> mapping_set(AppState& state, MappingSet mapping,
                                                            std::optional<std::string> base) {
    auto s = state.lock();
    // A mapping made on an older revision would undo what another page changed since.
    if (base && *base != mapping_revision(session_engine_ensure(*s).set))
        return std::unexpected(app_error_mapping_outdated());
    // Stored first: a mapping that could not be stored is not put in force, so what the program
    // shows is what the next start finds.
    if (auto saved = mapping_save(*s, mapping); !saved) return std::unexpected(std::move(saved.error()));
    // The mapping is moved away here; the view below reads it back from the engine.
    mapping_install_all(*s, std::move(mapping));
    return mapping_state_build(*s);
}

// Parsed before the lock is taken, so a text with errors changes nothing. No base is passed, so
// the typed text replaces the mapping whatever revision is in force.
std::expected<nlohmann::ordered_json, AppError> mapping_set_toml(AppState& state, const std::string& toml) {
    auto set = mapping_from_toml(toml);
    if (!set) return std::unexpected(toml_error(set.error()));
    return mapping_set(state, std::move(*set));
}

Json mapping_revision_get(AppState& state) {
    auto s = state.lock();
    Json out = Json::object();
    out["revision"] = mapping_revision(session_engine_ensure(*s).set);
    return out;
}

// The file is read and parsed without the lock held here. Any failure up to and including the
// store leaves the mapping in force as it was.
std::expected<nlohmann::ordered_json, AppError> mapping_load_file(AppState& state, const std::string& path) {
    auto read = user_file_read(state, fs::path(path), kSettingsFileCap);
    if (!read) return std::unexpected(std::move(read.error()));
    auto set = mapping_from_toml(read->second);
    if (!set) return std::unexpected(toml_error(set.error()));
    auto s = state.lock();
    // The loaded content becomes the mapping in force and is stored where it always is; the file
    // itself is only read.
    if (auto saved = mapping_save(*s, *set); !saved) return std::unexpected(std::move(saved.error()));
    mapping_install_all(*s, std::move(*set));
    // The path is remembered only after the content was accepted and stored, so a file that did
    // not parse is not entered here.
    file_known_insert(s->chosen_files, s->written_files, read->first);
    return mapping_state_build(*s);
}

// Writes a copy of the mapping in force to the chosen file. The mapping and the path it is
// normally stored under stay the same.
std::expected<nlohmann::ordered_json, AppError> mapping_save_file(AppState& state, const std::string& path) {
    auto s = state.lock();
    // The write and the record below use the path this check returns, not the argument as it came
    // in. A refused path ends the command before any text is made.
    auto checked = file_chosen_check(s->chosen_files, fs::path(path), FileAccess::Save);
    if (!checked) return std::unexpected(checked.error());
    auto text = mapping_text(session_engine_ensure(*s).set);
    if (!text) return std::unexpected(AppError(app_error::SettingsUnwritable{text.error()}));
    // Recorded in written_files only after the write succeeded; a failed write leaves the list
    // alone.
    if (auto written = file_write_atomic(*checked, *text, FileMode::Private); !written) return std::unexpected(std::move(written.error()));
    s->written_files.insert(*checked);
    return mapping_state_build(*s);
}

// Reports the bridge without syncing it first, unlike the mapping view.
nlohmann::ordered_json osc_state(AppState& state) {
    auto s = state.lock();
    return osc_bridge_report_to_json(osc_report_build(*s));
}

nlohmann::ordered_json osc_poll(AppState& state, std::string_view page) {
    auto s = state.lock();
    // One time for both logs, so the two reads count as the same poll.
    const TimePoint now = s->clock->now();
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["accepted"] = lines_answer(s->osc_accepted, page, now);
    out["rejected"] = lines_answer(s->osc_rejected, page, now);
    return out;
}

std::expected<void, AppError> osc_test_target(AppState& state, const std::optional<std::string>& name) {
    auto s = state.lock();
    return osc_target_test_send(*s, name);
}

Json bridge_log(AppState& state, std::string_view page) {
    auto s = state.lock();
    return lines_answer(s->bridge_log, page, s->clock->now());
}

// Lets a command take a MappingSet as an argument. Only the message of a decoding error is passed
// on, as argument errors are plain strings.
std::expected<MappingSet, std::string> ArgReader<MappingSet>::read(const nlohmann::json& v) {
    auto set = mapping_set_from_json(v);
    if (!set) return std::unexpected(std::move(set.error().message));
    return std::move(*set);
}

void register_osc_commands(CommandTable& table) {
    // What reads or stores the mapping names its file in the data folder, like any other reader or
    // writer of it: a read after a store still waiting for the file answers what was stored.
    table.add(reading(command(RunMode::Now, "mapping_get",
                              [](AppState& s) -> CommandResult { return view_reply(mapping_get(s)); }, state_param),
                      stored_file(StoredFile::Mapping)));
    // Declared as touching the mapping's file, not just reading it, because the command stores the
    // mapping there. A new command that calls mapping_save needs the same declaration.
    table.add(touching(command(
        RunMode::Now, "mapping_set",
        [](AppState& s, MappingSet m, std::optional<std::string> base) -> CommandResult {
            return view_reply(mapping_set(s, std::move(m), std::move(base)));
        },
        state_param, key<MappingSet>("mapping"), key<std::optional<std::string>>("base")),
        stored_file(StoredFile::Mapping)));
    table.add(command(RunMode::Now, "mapping_revision",
                      [](AppState& s) -> CommandResult { return mapping_revision_get(s); }, state_param));
    table.add(touching(command(
        RunMode::Now, "mapping_set_toml",
        [](AppState& s, std::string toml) -> CommandResult { return view_reply(mapping_set_toml(s, toml)); },
        state_param, key<std::string>("toml")), stored_file(StoredFile::Mapping)));
    // Two files are named: the one the page points to and the mapping's own, which the loaded
    // content is stored in.
    table.add(touching(command(
        RunMode::Now, "mapping_load_file",
        [](AppState& s, std::string path) -> CommandResult { return view_reply(mapping_load_file(s, path)); },
        state_param, key<std::string>("path")),
        files_both(path_argument_file("mapping_load_file", "path"), stored_file(StoredFile::Mapping))));
    table.add(touching(command(
        RunMode::Now, "mapping_save_file",
        [](AppState& s, std::string path) -> CommandResult { return view_reply(mapping_save_file(s, path)); },
        state_param, key<std::string>("path")),
        files_both(path_argument_file("mapping_save_file", "path"), stored_file(StoredFile::Mapping))));
    table.add(command(RunMode::Now, "osc_state",
                      [](AppState& s) -> CommandResult { return osc_state(s); }, state_param));
    table.add(command(RunMode::Now, "osc_poll",
                      [](AppState& s, std::string page) -> CommandResult { return osc_poll(s, page); }, state_param,
                      page_param));
    table.add(command(
        RunMode::Now, "osc_test_target",
        [](AppState& s, std::optional<std::string> name) -> CommandResult {
            if (auto r = osc_test_target(s, name); !r) return std::unexpected(std::move(r.error()));
            return Json(nullptr);
        },
        state_param, key<std::optional<std::string>>("name")));
    table.add(command(RunMode::Now, "bridge_log",
                      [](AppState& s, std::string page) -> CommandResult { return bridge_log(s, page); }, state_param,
                      page_param));
    // Takes no state and has no addresses to offer; the answer is null.
    table.add(command(RunMode::Now, "osc_listen_addresses", []() -> CommandResult { return Json(nullptr); }));
}

}  // namespace orvane
