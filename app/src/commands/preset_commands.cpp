/*
 * Moves presets between the working configuration, preset files and texts, the built-in templates
 * and the parked sessions. The loads read and check their text before taking the state lock; under
 * it they check the selection and the working configuration, and only then replace presets, their
 * notices and their OSC bindings. The saves that write a file build its text under the lock and
 * write it after letting the lock go. Slot numbers given to the commands count from 1 and are
 * clamped, while the preset list and the notice paths count from 0.
 */
#include "commands/preset_commands.hpp"

#include "commands/preset_notices.hpp"
#include "common/text_format.hpp"
#include "config/factory/factory.hpp"
#include "config/text/compact.hpp"
#include "config/text/text.hpp"
#include "dispatch/command_table.hpp"
#include "files/file_order.hpp"
#include "files/file_checks.hpp"
#include "files/user_files.hpp"
#include "osc/mapping/preset_bindings.hpp"
#include "presets/templates.hpp"
#include "state/mapping_store.hpp"
#include "state/osc_report.hpp"
#include "state/sessions.hpp"

namespace orvane {

namespace fs = std::filesystem;

namespace {

namespace texts {
// Each code goes out beside its message in one coded error. The {} marks are filled in order, so a
// changed text must keep their number and sequence.
constexpr std::string_view kWholeCode = "preset_file_whole";
constexpr std::string_view kWholeMessage = "This is a file of the whole configuration. Load it under Whole configuration.";
constexpr std::string_view kManyCode = "preset_file_many";
constexpr std::string_view kManyMessage = "This file holds {} presets; load it with All presets.";
constexpr std::string_view kManyDetail = "{} holds {} presets; a preset file holds one";
constexpr std::string_view kCountCode = "presets_file_count";
constexpr std::string_view kCountMessage = "This file holds {} presets; Yarro loads 1 to {}.";
constexpr std::string_view kNoTemplate = "no starting point called `{}`";
constexpr std::string_view kKeptBack = "{} OSC messages in the file were kept for other presets and were not loaded";
constexpr std::string_view kNotSaved = "The OSC messages were loaded but could not be saved. {}";
// Bounds the slot clamp, the filling of short lists and the largest presets file that loads. The
// number 8 in the refusal text comes from here as well.
constexpr std::size_t kPresetSlots = 8;
// The three kinds load_check accepts, compared exactly, case included.
constexpr std::string_view kCheckPreset = "preset";
constexpr std::string_view kCheckPresets = "presets";
constexpr std::string_view kCheckConfiguration = "configuration";
constexpr std::string_view kCheckKind = "no file kind called `{}`";
}  // namespace texts


// Gives a configuration all eight presets: an empty list takes the factory presets, and a short one
// (a partial list loaded from a file or sent by the page) is completed from them, so every slot
// the commands touch exists.
void presets_complete(Config& config) {
    // With three presets loaded, indexes 3 to 7 are appended from the factory list and the three
    // stay as they are. A full list returns before the factory configuration is built.
    if (config.preset.size() >= texts::kPresetSlots) return;
    std::vector<Preset> factory = config_factory_default_build().preset;
    for (std::size_t i = config.preset.size(); i < factory.size(); ++i) config.preset.push_back(std::move(factory[i]));
}

// Whether the text reads as TOML whose top level names more than a preset file's keys.
bool is_whole_configuration(std::string_view text) {
    // Text that cannot be checked gives false, so the syntax error is reported by the parser that
    // runs before or after this test.
    const auto check = preset_text_check_single(text);
    return check && *check == config_texts::whole_configuration;
}

// The count is carried as a parameter as well as inside the message. The detail adds the file's
// name, which the message leaves out.
AppError many_presets(std::string_view name, std::size_t count) {
    const std::string n = std::to_string(count);
    app_error::Coded e{std::string(texts::kManyCode), text_fill(texts::kManyMessage, {n}), {{"count", n}},
                       text_fill(texts::kManyDetail, {name, n})};
    return AppError(std::move(e));
}

// Reached with 0 or with more than 8: nine presets give "This file holds 9 presets; Yarro loads 1
// to 8." No name is known here, so there is no detail.
AppError presets_count(std::size_t count) {
    const std::string n = std::to_string(count);
    const std::string max = std::to_string(texts::kPresetSlots);
    app_error::Coded e{std::string(texts::kCountCode), text_fill(texts::kCountMessage, {n, max}),
                       {{"count", n}, {"max", max}}, std::nullopt};
    return AppError(std::move(e));
}

// Puts one preset into slot i of the working configuration, its notices replacing the slot's, and
// merges its bindings for the slot. The caller holds the lock and checked the selection and the
// working configuration.
void preset_take(AppStateInner& s, std::size_t i, Preset preset, const Notices& slot_notices,
                 std::vector<Binding> bindings) {
    // Must come first: index i may lie beyond a short list until it is completed.
    presets_complete(*s.working);
    s.working->preset[i] = std::move(preset);
    // Dropping comes before adding, or the new notices would be removed with the old ones. The
    // added ones must already carry the path of slot i, since others are filtered out; an empty
    // list just clears the slot.
    notices_drop_preset(s.notices, i);
    notices_add_preset(s.notices, slot_notices, i);
    // The mapping counts slots from 1, so index 2 becomes slot 3. The bridge is synced only when
    // at least one binding was added, and its result does not affect the load.
    if (mapping_bindings_merge(s, std::move(bindings), static_cast<std::uint8_t>(i + 1)) > 0) (void)osc_bridge_sync(s);
}

}  // namespace

// Callers subtract 1 from the result to get an index; because 0 becomes 1, that never wraps
// around. 0 gives index 0 and 200 gives index 7.
std::uint8_t preset_slot_clamp(std::uint8_t n) {
    if (n == 0) return 1;
    return n > texts::kPresetSlots ? static_cast<std::uint8_t>(texts::kPresetSlots) : n;
}

std::expected<std::string, AppError> preset_file_text_build(AppStateInner& s, std::uint8_t n, bool with_osc) {
    n = preset_slot_clamp(n);
    if (!s.working) return std::unexpected(app_error_not_connected());
    // Works on a separate list, so saving does not fill up the working configuration. If the list
    // is still too short for n, the whole list is swapped for the factory one: slot 5 of a
    // three-preset list is saved as factory preset 5.
    std::vector<Preset> presets = presets_or_factory(*s.working);
    if (presets.size() < n) presets = config_factory_default_build().preset;
    PresetFile file;
    file.preset = {presets[n - 1]};
    // Without an engine the file is written without bindings rather than refused.
    if (with_osc && s.engine) file.binding = mapping_bindings_for_preset(s.engine->set, n);
    auto text = preset_file_to_toml_text(file, file.preset);
    if (!text) return std::unexpected(app_error_config(std::move(text.error())));
    return std::move(*text);
}

std::expected<PresetFileWithNotices, AppError> preset_file_parse(std::string_view text) {
    // The loop removes repeated marks too, each three bytes long, before the parser sees the text.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    auto parsed = forms::toml_parse(text);
    if (!parsed) {
        // A line of 0 means the parser gave no place, so the message is passed on alone instead of
        // with line and column.
        const forms::TextError& e = parsed.error();
        return std::unexpected(AppError(app_error::Toml{
            e.line > 0 ? text_fill(config_texts::syntax_place, {e.message, std::to_string(e.line), std::to_string(e.column)})
                       : e.message}));
    }
    // Has to run before the conversion below, which moves the parsed value away.
    if (auto nul = config_value_nul_check(*parsed)) return std::unexpected(app_error_config(std::move(*nul)));
    auto file = preset_file_from_toml_value(std::move(*parsed));
    if (!file) return std::unexpected(AppError(app_error::Toml{file.error().text()}));
    return std::move(*file);
}

std::size_t mapping_bindings_merge(AppStateInner& s, std::vector<Binding> bindings, std::optional<std::uint8_t> slot) {
    // A file without bindings leaves the mapping, its saved copy and the notice as they were, and
    // does not create an engine.
    if (bindings.empty()) return 0;
    // The merge works on a copy, which is then installed for the sessions in one step.
    MappingSet merged = session_engine_ensure(s).set;
    const PresetBindingsMerge result = mapping_merge_preset_bindings(merged, std::move(bindings), slot);
    mapping_install_all(s, std::move(merged));
    if (result.left_out > 0) s.mapping_notice = text_fill(texts::kKeptBack, {std::to_string(result.left_out)});
    // The set is fetched from the engine again because the merged copy was moved away. A failed
    // save does not undo the merge, and its notice replaces the one about bindings kept back.
    if (auto saved = mapping_save(s, session_engine_ensure(s).set); !saved) s.mapping_notice = text_fill(texts::kNotSaved, {app_error_fmt(saved.error())});
    return result.added;
}

std::expected<void, AppError> preset_save_file(AppState& state, std::uint8_t n, const std::string& path, bool with_osc) {
    fs::path target;
    std::string text;
    {
        // The lock covers the path check and the building of the text only. Both results are moved
        // out of the block so that the file is written without holding it.
        auto s = state.lock();
        auto checked = file_chosen_check(s->chosen_files, fs::path(path), FileAccess::Save);
        if (!checked) return std::unexpected(checked.error());
        auto built = preset_file_text_build(*s, n, with_osc);
        if (!built) return std::unexpected(built.error());
        target = std::move(*checked);
        text = std::move(*built);
    }
    return user_file_write(state, target, text);
}

std::expected<std::string, AppError> preset_save_text(AppState& state, std::uint8_t n, bool with_osc) {
    auto s = state.lock();
    return preset_file_text_build(*s, n, with_osc);
}

namespace {

// A file of one preset, read as loading it into a slot reads it: a whole configuration or several
// presets are refused.
std::expected<PresetFileWithNotices, AppError> preset_single_read(std::string_view text, std::string_view name) {
    // Asked before parsing, so that a whole configuration gets the message saying where to load it
    // and not a parser's error.
    if (is_whole_configuration(text))
        return std::unexpected(app_error_coded(std::string(texts::kWholeCode), std::string(texts::kWholeMessage)));
    auto read = preset_file_parse(text);
    if (!read) return std::unexpected(read.error());
    // Zero presets are refused here as well, which is what lets the caller take the front one
    // without checking.
    if (read->file.preset.size() != 1) return std::unexpected(many_presets(name, read->file.preset.size()));
    return read;
}

}  // namespace

std::expected<ConfigState, AppError> preset_load_text(AppState& state, std::uint8_t n, std::string_view text,
                                                      std::string_view name) {
    // Parsing needs no state, so it is done before the lock, and a bad text is refused with
    // nothing touched.
    auto read = preset_single_read(text, name);
    if (!read) return std::unexpected(read.error());

    auto s = state.lock();
    if (auto same = selection_check(*s); !same) return std::unexpected(same.error());
    // Nothing changes without a unit: neither the preset nor the mapping.
    if (!s->working) return std::unexpected(app_error_not_connected());
    const std::size_t i = preset_slot_clamp(n) - 1;
    // In a file of one preset the notices are written for index 0. For slot 3 they are renamed
    // from "preset[0]." to "preset[2]." so that preset_take accepts them.
    preset_take(*s, i, std::move(read->file.preset.front()), issues_rename_preset(read->notices, 0, i),
                std::move(read->file.binding));
    return config_state_build(*s);
}

std::expected<ConfigState, AppError> preset_load_file(AppState& state, std::uint8_t n, const std::string& path) {
    // The file is read completely before preset_load_text takes the lock. The path goes along as
    // the name used in a refusal.
    auto file = user_file_read(state, fs::path(path), kSettingsFileCap);
    if (!file) return std::unexpected(file.error());
    return preset_load_text(state, n, file->second, path);
}

std::expected<void, AppError> presets_save_file(AppState& state, const std::string& path, bool with_device,
                                                bool with_osc) {
    fs::path target;
    std::string text;
    {
        auto s = state.lock();
        auto checked = file_chosen_check(s->chosen_files, fs::path(path), FileAccess::Save);
        if (!checked) return std::unexpected(checked.error());
        if (!s->working) return std::unexpected(app_error_not_connected());
        std::expected<std::string, ConfigError> built;
        // With the device part the whole working configuration is written and with_osc has no
        // effect. Otherwise the text is a presets file, and its bindings are those of the entire
        // mapping, not of one slot.
        if (with_device) {
            built = config_to_compact_toml_text(*s->working);
        } else {
            PresetFile file;
            file.preset = presets_or_factory(*s->working);
            if (with_osc && s->engine) file.binding = s->engine->set.binding;
            built = preset_file_to_toml_text(file, file.preset);
        }
        if (!built) return std::unexpected(app_error_config(std::move(built.error())));
        target = std::move(*checked);
        text = std::move(*built);
    }
    return user_file_write(state, target, text);
}

namespace {

// The presets of a file of presets, or of a whole configuration's presets alone, as loading them
// into the first slots reads them.
struct PresetsRead {
    std::vector<Preset> presets;
    Notices notices;
    std::vector<Binding> bindings;
};

std::expected<PresetsRead, AppError> presets_read(std::string_view text) {
    PresetsRead out;
    // The reverse order of preset_single_read: the text is first tried as a presets file, and only
    // a failure leads to the whole-configuration test. If that fails too, the first parser's error
    // is the one returned.
    if (auto read = preset_file_parse(text)) {
        out.presets = std::move(read->file.preset);
        out.notices = std::move(read->notices);
        out.bindings = std::move(read->file.binding);
    } else if (is_whole_configuration(text)) {
        auto whole = config_from_toml_text(text);
        if (!whole) return std::unexpected(app_error_config(std::move(whole.error())));
        // Only the presets and notices are taken; the other settings are dropped and the bindings
        // stay empty, so the mapping is not changed by such a file.
        out.presets = std::move(whole->config.preset);
        out.notices = std::move(whole->notices);
    } else {
        return std::unexpected(read.error());
    }
    const std::size_t k = out.presets.size();
    // Keeps the loading loop inside the eight slots that presets_complete provides.
    if (k == 0 || k > texts::kPresetSlots) return std::unexpected(presets_count(k));
    return out;
}

}  // namespace

std::expected<ConfigState, AppError> presets_load_file(AppState& state, const std::string& path) {
    auto file = user_file_read(state, fs::path(path), kSettingsFileCap);
    if (!file) return std::unexpected(file.error());
    auto read = presets_read(file->second);
    if (!read) return std::unexpected(read.error());
    std::vector<Preset>& presets = read->presets;
    const Notices& notices = read->notices;
    std::vector<Binding>& bindings = read->bindings;
    const std::size_t k = presets.size();

    auto s = state.lock();
    if (auto same = selection_check(*s); !same) return std::unexpected(same.error());
    if (!s->working) return std::unexpected(app_error_not_connected());
    presets_complete(*s->working);
    // File index and slot index are the same, so the notices need no renaming, and those outside
    // the loaded presets are not copied. A file of three presets replaces slots 1 to 3 and leaves
    // 4 to 8 alone.
    for (std::size_t j = 0; j < k; ++j) {
        s->working->preset[j] = std::move(presets[j]);
        notices_drop_preset(s->notices, j);
        notices_add_preset(s->notices, notices, j);
    }
    // No slot is given, since the bindings belong to several presets and are not to be moved to a
    // single one.
    if (mapping_bindings_merge(*s, std::move(bindings), std::nullopt) > 0) (void)osc_bridge_sync(*s);
    return config_state_build(*s);
}

std::expected<void, AppError> load_check(AppState& state, const std::string& kind, const std::optional<std::string>& path,
                                        const std::optional<std::string>& text) {
    // The kind is settled before anything is read, so an unknown one is refused without opening
    // the file.
    const bool single = kind == texts::kCheckPreset;
    if (!single && kind != texts::kCheckPresets && kind != texts::kCheckConfiguration)
        return std::unexpected(app_error_failed(text_fill(texts::kCheckKind, {kind})));
    const std::string name = path.value_or(std::string());
    std::string read_text;
    // A given text wins over the path, which then serves only as the name in a refusal. Without a
    // text the path is read as a file.
    if (text) {
        read_text = *text;
    } else {
        auto file = user_file_read(state, fs::path(name), kSettingsFileCap);
        if (!file) return std::unexpected(file.error());
        read_text = std::move(file->second);
    }
    // These are the functions the preset loads themselves use, so check and load refuse the same
    // texts. What they return is thrown away.
    if (single) {
        if (auto read = preset_single_read(read_text, name); !read) return std::unexpected(read.error());
    } else if (kind == texts::kCheckPresets) {
        if (auto read = presets_read(read_text); !read) return std::unexpected(read.error());
    } else if (auto read = config_text_parse_checked(read_text); !read) {
        return std::unexpected(read.error());
    }
    return {};
}

std::expected<std::uint64_t, AppError> preset_apply_all(AppState& state, std::uint8_t n) {
    auto s = state.lock();
    if (auto same = selection_check(*s); !same) return std::unexpected(same.error());
    if (!s->working) return std::unexpected(app_error_not_connected());
    const std::size_t i = preset_slot_clamp(n) - 1;
    // The source is held in a local list, so the reference into it stays valid while the sessions
    // are changed. A list too short for the slot is replaced by the factory one, as when saving.
    std::vector<Preset> presets = presets_or_factory(*s->working);
    if (presets.size() <= i) presets = config_factory_default_build().preset;
    const Preset& source = presets[i];
    const Notices slot_notices = issues_for_preset_collect(s->notices, i);
    std::uint64_t changed = 0;
    // Only parked sessions are written; the selected one is the source. The answer is their
    // number, 0 when no other session exists. Bindings are not copied here.
    for (ParkedSession& p : s->parked) {
        presets_complete(p.working);
        p.working.preset[i] = source;
        notices_drop_preset(p.notices, i);
        // The slot is the same in each session, so the collected notices already have the right
        // paths.
        p.notices.insert(p.notices.end(), slot_notices.begin(), slot_notices.end());
        ++changed;
    }
    return changed;
}

std::expected<ConfigState, AppError> preset_library_load(AppState& state, std::uint8_t n, const std::string& id) {
    // The template is built before the lock is taken, so an unknown id is refused without looking
    // at the state.
    auto built = preset_template_build(id);
    if (!built) return std::unexpected(app_error_failed(text_fill(texts::kNoTemplate, {id})));
    auto s = state.lock();
    if (auto same = selection_check(*s); !same) return std::unexpected(same.error());
    if (!s->working) return std::unexpected(app_error_not_connected());
    const std::size_t i = preset_slot_clamp(n) - 1;
    // The empty notice list clears what the slot's former preset had left behind.
    preset_take(*s, i, std::move(built->preset), {}, std::move(built->binding));
    return config_state_build(*s);
}

void register_preset_commands(CommandTable& table) {
    // A preset's text carries its bindings from the stored mapping: the saves read its file too.
    table.add(touching(command(
        RunMode::Now, "preset_save_file",
        [](AppState& s, std::uint8_t n, std::string path, bool with_osc) { return preset_save_file(s, n, path, with_osc); },
        state_param, key<std::uint8_t>("n"), key<std::string>("path"), key<bool>("withOsc")),
        files_both(path_argument_file("preset_save_file", "path"), stored_file(StoredFile::Mapping))));
    table.add(reading(command(
        RunMode::Now, "preset_save_text",
        [](AppState& s, std::uint8_t n, bool with_osc) -> CommandResult {
            auto text = preset_save_text(s, n, with_osc);
            if (!text) return std::unexpected(std::move(text.error()));
            return Json(std::move(*text));
        },
        state_param, key<std::uint8_t>("n"), key<bool>("withOsc")), stored_file(StoredFile::Mapping)));
    table.add(touching(command(
        RunMode::Now, "preset_load_file",
        [](AppState& s, std::uint8_t n, std::string path) { return preset_load_file(s, n, path); },
        state_param, key<std::uint8_t>("n"), key<std::string>("path")),
        files_both(path_argument_file("preset_load_file", "path"), stored_file(StoredFile::Mapping))));
    // A preset's bindings go into the stored mapping: the loads name its file too.
    table.add(touching(command(
        RunMode::Now, "preset_load_text",
        [](AppState& s, std::uint8_t n, std::string text, std::string name) {
            return preset_load_text(s, n, text, name);
        },
        state_param, key<std::uint8_t>("n"), key<std::string>("text"), key<std::string>("name")),
        stored_file(StoredFile::Mapping)));
    table.add(touching(command(
        RunMode::Now, "presets_save_file",
        [](AppState& s, std::string path, bool with_device, bool with_osc) {
            return presets_save_file(s, path, with_device, with_osc);
        },
        state_param, key<std::string>("path"), key<bool>("withDevice"), key<bool>("withOsc")),
        files_both(path_argument_file("presets_save_file", "path"), stored_file(StoredFile::Mapping))));
    table.add(touching(command(
        RunMode::Now, "presets_load_file",
        [](AppState& s, std::string path) { return presets_load_file(s, path); }, state_param,
        key<std::string>("path")),
        files_both(path_argument_file("presets_load_file", "path"), stored_file(StoredFile::Mapping))));
    // Names only the file behind the path, because the check does not use the stored mapping. Both
    // path and text may be missing from the call.
    table.add(reading(command(
        RunMode::Now, "load_check",
        [](AppState& s, std::string kind, std::optional<std::string> path, std::optional<std::string> text) {
            return load_check(s, kind, path, text);
        },
        state_param, key<std::string>("kind"), key<std::optional<std::string>>("path"),
        key<std::optional<std::string>>("text")), path_argument_file("load_check", "path")));
    // Added without a file declaration: it copies between sessions in memory and neither reads nor
    // writes a file.
    table.add(command(
        RunMode::Now, "preset_apply_all",
        [](AppState& s, std::uint8_t n) -> CommandResult {
            auto count = preset_apply_all(s, n);
            if (!count) return std::unexpected(std::move(count.error()));
            return Json(*count);
        },
        state_param, key<std::uint8_t>("n")));
    table.add(touching(command(
        RunMode::Now, "preset_library_load",
        [](AppState& s, std::uint8_t n, std::string id) { return preset_library_load(s, n, id); },
        state_param, key<std::uint8_t>("n"), key<std::string>("id")), stored_file(StoredFile::Mapping)));
}

}  // namespace orvane
