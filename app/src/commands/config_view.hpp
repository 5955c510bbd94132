#pragma once
// The configuration the page edits: the working copy of the selected unit's session. Its view
// (ConfigState) is what every configuration and preset command answers: the copy, its compact text,
// its validation report with the session's notices and the size judgement, how it differs from the
// unit's stored copy, and the OSC bridge. The commands here set, load, reset and save the working
// copy without talking to the unit.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/records/config.hpp"
#include "config/rules/validate.hpp"
#include "dispatch/arg_decode.hpp"
#include "errors.hpp"
#include "state/app_state.hpp"
#include "state/osc_report.hpp"

namespace orvane {

struct ConfigState {
    Config config;
    std::string toml;
    ValidationReport report;
    bool dirty = true;
    std::vector<std::uint8_t> changed_presets;
    bool changed_global = true;
    // Writing would restart the unit: the USB identity it presents (keyboard on or off, MIDI port
    // name, keyboard layout) differs from its stored copy's. Unknown, so false, without one.
    bool changed_usb = false;
    OscBridgeReport osc;
};

// The working copy's revision: a fingerprint (16 hex digits) of its JSON text as the answers write
// it. Every page that edits the copy names the revision its edit was made on; equal revisions mean
// equal copies, so a whole copy sent on the current revision is exactly the change its page made.
std::string config_revision(const Config& config);
std::string config_revision_of_json(std::string_view json);

// {config, toml, report, dirty, changed_presets, changed_global, changed_usb, osc, revision} in that
// order.
Json config_state_to_json(const ConfigState& state);
// The answer's text: the text of config_state_to_json(state).dump(), written without building the
// value (the view of a full configuration is some 160 KB); throws as that dump() would.
void json_answer_write(std::string& out, const ConfigState& state);

// The limits the validation compares against: the unit's, each zero (and an unknown unit) taking
// the fallback 4095, 4, 4, 8.
ValidationLimits config_limits_of(const AppStateInner& s);
// The unit's configuration capacity for the size judgement; 0 (no limit) while it is unknown.
std::size_t config_capacity_of(const AppStateInner& s);

// The view of the selected session: NotConnected without a working copy, Config when the compact
// text cannot be made. Under the state lock.
std::expected<ConfigState, AppError> config_state_build(const AppStateInner& s);

// A configuration read from a file or a text, or the factory default, becomes the working copy:
// after the selection check, with the unit's calibration kept (from the stored copy, else the
// working one), its notices replacing the session's; the OSC bridge follows. Under the state lock.
std::expected<ConfigState, AppError> config_apply_loaded(AppStateInner& s, Config config,
                                                         std::vector<ValidationIssue> notices);

// The configuration's presets, or the eight factory presets when it holds none.
std::vector<Preset> presets_or_factory(const Config& config);

// The command bodies.
std::expected<ConfigState, AppError> config_get(AppState& state);
// With a base revision, the copy is taken only while the working copy is still at that revision
// (else "config_outdated", nothing changed): the page merges its change onto the current copy and
// sends it again. Without one, the copy replaces the working copy as it stands.
std::expected<ConfigState, AppError> config_set(AppState& state, Config config,
                                                std::optional<std::string> base = std::nullopt);
// {revision, id, written, mapping}: the working copy's revision, the selected unit's id, the
// revision of the unit's stored copy (each null without one) and the OSC mapping's revision, for the
// pages' polls: a write by another page changes the third, a mapping set by one the last.
std::expected<Json, AppError> config_revision_get(AppState& state);
std::expected<ConfigState, AppError> config_set_toml(AppState& state, const std::string& toml);
std::expected<ConfigState, AppError> config_load_file(AppState& state, const std::string& path);
std::expected<ConfigState, AppError> config_load_text(AppState& state, const std::string& toml);
std::expected<ConfigState, AppError> config_factory_default(AppState& state);
std::expected<void, AppError> config_save_file(AppState& state, const std::string& path);
void edit_pending(AppState& state, bool pending);

// The `config` argument: the record's own JSON reader.
template <>
struct ArgReader<Config> {
    static std::expected<Config, std::string> read(const nlohmann::json& v);
};

}  // namespace orvane
