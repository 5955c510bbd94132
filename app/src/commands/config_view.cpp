#include "commands/config_view.hpp"

#include "commands/osc_commands.hpp"
#include "commands/preset_notices.hpp"
#include "config/factory/factory.hpp"
#include "config/text/compact.hpp"
#include "config/text/compare.hpp"
#include "config/text/text.hpp"
#include "files/file_checks.hpp"
#include "files/user_files.hpp"
#include "state/mapping_store.hpp"
#include "state/sessions.hpp"
#include "state/value_memo.hpp"

namespace orvane {

namespace fs = std::filesystem;

std::string config_revision_of_json(std::string_view json) {
    // FNV-1a, 64 bits: a fingerprint, not a guard against a forger (the pages are the user's own).
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : json) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kDigits[h & 0xf];
    return out;
}

std::string config_revision(const Config& config) {
    static ValueMemo<Config> memo;
    return memo.get(config, [](const Config& c) {
        std::string json;
        forms::json_append(json, c);
        return config_revision_of_json(json);
    });
}

Json config_state_to_json(const ConfigState& state) {
    Json out = Json::object();
    out["config"] = forms::to_json(state.config);
    out["toml"] = state.toml;
    out["report"] = validation_report_to_json(state.report);
    out["dirty"] = state.dirty;
    Json changed = Json::array();
    for (auto n : state.changed_presets) changed.push_back(n);
    out["changed_presets"] = std::move(changed);
    out["changed_global"] = state.changed_global;
    out["changed_usb"] = state.changed_usb;
    out["osc"] = osc_bridge_report_to_json(state.osc);
    out["revision"] = config_revision(state.config);
    return out;
}

void json_answer_write(std::string& out, const ConfigState& state) {
    // The compact text is about half of the answer, and the configuration most of the rest.
    out.reserve(out.size() + 2 * state.toml.size() + (16u << 10));
    out += "{\"config\":";
    const std::size_t config_at = out.size();
    forms::json_append(out, state.config);
    const std::string revision = config_revision_of_json(std::string_view(out).substr(config_at));
    out += ",\"toml\":";
    forms::json_write_string(out, state.toml);
    out += ",\"report\":";
    forms::json_write_value(out, validation_report_to_json(state.report));
    out += ",\"dirty\":";
    out += state.dirty ? "true" : "false";
    out += ",\"changed_presets\":[";
    for (std::size_t i = 0; i < state.changed_presets.size(); ++i) {
        if (i > 0) out.push_back(',');
        forms::json_write_unsigned(out, state.changed_presets[i]);
    }
    out += "],\"changed_global\":";
    out += state.changed_global ? "true" : "false";
    out += ",\"changed_usb\":";
    out += state.changed_usb ? "true" : "false";
    out += ",\"osc\":";
    forms::json_write_value(out, osc_bridge_report_to_json(state.osc));
    out += ",\"revision\":";
    forms::json_write_string(out, revision);
    out.push_back('}');
}

ValidationLimits config_limits_of(const AppStateInner& s) {
    if (!s.caps) return ValidationLimits{};
    return validation_limits_from(s.caps->adc_max, s.caps->faders, s.caps->pots, s.caps->presets);
}

std::size_t config_capacity_of(const AppStateInner& s) { return s.caps ? s.caps->config_max_bytes : 0; }

namespace {

// Every field but the presets, compared where they stand (no copies of the two configurations).
bool config_eq_but_presets(const Config& a, const Config& b) {
    return forms::each_field<Config>([&](auto, const auto& f) { return f.key == "preset" || a.*(f.member) == b.*(f.member); });
}

// What the unit presents on USB; a change of it re-enumerates the unit when written.
bool usb_identity_equal(const UsbSection& a, const UsbSection& b) {
    return a.keyboard_enabled == b.keyboard_enabled && a.name == b.name && a.keyboard_layout == b.keyboard_layout;
}

}  // namespace

std::expected<ConfigState, AppError> config_state_build(const AppStateInner& s) {
    if (!s.working) return std::unexpected(AppError(app_error::NotConnected{}));
    ConfigState view;
    view.config = *s.working;
    view.report = config_validate(view.config, config_limits_of(s));
    view.report.warnings.insert(view.report.warnings.end(), s.notices.begin(), s.notices.end());

    auto text = config_to_compact_toml_text(view.config);
    if (!text) return std::unexpected(app_error_config(std::move(text.error())));
    view.toml = std::move(*text);
    // The same judgement that refuses a write to the unit.
    if (auto notice = config_size_notice(view.toml.size(), config_capacity_of(s)))
        view.report.errors.push_back(std::move(*notice));

    if (!s.stored) {
        view.dirty = true;
        view.changed_presets = {1, 2, 3, 4, 5, 6, 7, 8};
        view.changed_global = true;
    } else {
        view.changed_presets = presets_changed_collect(*s.stored, view.config);
        view.changed_global = !config_eq_but_presets(*s.stored, view.config);
        view.changed_usb = view.changed_global && !usb_identity_equal(s.stored->usb, view.config.usb);
        view.dirty = view.changed_global || !presets_equal(s.stored->preset, view.config.preset);
    }
    view.osc = osc_report_build(s);
    return view;
}

std::expected<ConfigState, AppError> config_apply_loaded(AppStateInner& s, Config config,
                                                         std::vector<ValidationIssue> notices) {
    if (auto same = selection_check(s); !same) return std::unexpected(same.error());
    // Loading a file or the factory default never changes the unit's calibration.
    if (s.stored) config_calibration_replace(config, *s.stored);
    else if (s.working) config_calibration_replace(config, *s.working);
    s.working = std::move(config);
    s.notices = std::move(notices);
    (void)osc_bridge_sync(s);
    return config_state_build(s);
}

std::vector<Preset> presets_or_factory(const Config& config) {
    if (!config.preset.empty()) return config.preset;
    return config_factory_default_build().preset;
}

std::expected<ConfigState, AppError> config_get(AppState& state) {
    auto s = state.lock();
    return config_state_build(*s);
}

std::expected<ConfigState, AppError> config_set(AppState& state, Config config, std::optional<std::string> base) {
    // The page's JSON passes the same check as every configuration text: a NUL would block every
    // later write to the unit and every reading of a saved file.
    if (auto nul = config_nul_check(config)) return std::unexpected(app_error_config_sent(std::move(*nul)));
    auto s = state.lock();
    if (auto same = selection_check(*s); !same) return std::unexpected(same.error());
    // A copy made on an older revision would undo what another page changed since.
    if (base && s->working && *base != config_revision(*s->working)) return std::unexpected(app_error_config_outdated());
    // The bridge follows the working copy's OSC section alone: an edit anywhere else (most edits of
    // the page) leaves it as it stands, with its sockets and resolutions.
    const bool osc_kept = s->working && s->working->osc == config.osc;
    s->working = std::move(config);
    if (!osc_kept) (void)osc_bridge_sync(*s);
    return config_state_build(*s);
}

std::expected<Json, AppError> config_revision_get(AppState& state) {
    auto s = state.lock();
    if (!s->working) return std::unexpected(AppError(app_error::NotConnected{}));
    Json out = Json::object();
    out["revision"] = config_revision(*s->working);
    out["id"] = s->selected_id ? Json(*s->selected_id) : Json(nullptr);
    out["written"] = s->stored ? Json(config_revision(*s->stored)) : Json(nullptr);
    // The OSC mapping's revision too, so that a quiet page looks at both in one call.
    out["mapping"] = mapping_revision(session_engine_ensure(*s).set);
    return out;
}

std::expected<ConfigState, AppError> config_set_toml(AppState& state, const std::string& toml) {
    auto s = state.lock();
    if (auto same = selection_check(*s); !same) return std::unexpected(same.error());
    auto read = config_from_toml_text(toml);
    if (!read) return std::unexpected(app_error_config_text_sent(std::move(read.error())));
    s->working = std::move(read->config);
    s->notices = std::move(read->notices);
    (void)osc_bridge_sync(*s);
    return config_state_build(*s);
}

std::expected<ConfigState, AppError> config_load_text(AppState& state, const std::string& toml) {
    auto read = config_text_parse_checked(toml);  // before the lock: reading a text may take a while
    if (!read) return std::unexpected(read.error());
    auto s = state.lock();
    return config_apply_loaded(*s, std::move(read->config), std::move(read->notices));
}

std::expected<ConfigState, AppError> config_load_file(AppState& state, const std::string& path) {
    auto file = user_file_read(state, fs::path(path), kSettingsFileCap);
    if (!file) return std::unexpected(file.error());
    return config_load_text(state, file->second);
}

std::expected<ConfigState, AppError> config_factory_default(AppState& state) {
    auto s = state.lock();
    return config_apply_loaded(*s, config_factory_default_build(), {});
}

std::expected<void, AppError> config_save_file(AppState& state, const std::string& path) {
    fs::path target;
    std::string text;
    {
        auto s = state.lock();
        auto checked = file_chosen_check(s->chosen_files, fs::path(path), FileAccess::Save);
        if (!checked) return std::unexpected(checked.error());
        if (!s->working) return std::unexpected(AppError(app_error::NotConnected{}));
        auto compact = config_to_compact_toml_text(*s->working);
        if (!compact) return std::unexpected(app_error_config(std::move(compact.error())));
        target = std::move(*checked);
        text = std::move(*compact);
    }
    return user_file_write(state, target, text);
}

void edit_pending(AppState& state, bool pending) {
    auto s = state.lock();
    s->edits_pending = pending;
}

std::expected<Config, std::string> ArgReader<Config>::read(const nlohmann::json& v) {
    auto config = config_from_json(v);
    if (!config) return std::unexpected(std::move(config.error().message));
    return std::move(*config);
}

}  // namespace orvane
