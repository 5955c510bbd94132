#pragma once
// The page's commands for the OSC tab: the mapping (read, replace, load from and save to a file),
// the bridge's state, the incoming lines, the test send and the bridge log. Each takes the state
// lock alone; none talks to a unit.
#include <expected>
#include <optional>
#include <string>

#include "dispatch/arg_decode.hpp"
#include "errors.hpp"
#include "osc/mapping/mapping_set.hpp"
#include "state/app_state.hpp"

namespace orvane {

// The mapping view: {mapping, toml, report, path, notice, osc, revision}. Brings the bridge in
// line first.
std::expected<nlohmann::ordered_json, AppError> mapping_state_build(AppStateInner& s);

// The mapping's revision, as the working copy has one (config_revision): a fingerprint of its JSON
// text. Every page that edits the mapping names the revision its edit was made on.
std::string mapping_revision(const MappingSet& mapping);

std::expected<nlohmann::ordered_json, AppError> mapping_get(AppState& state);
// With a base revision, the mapping is taken only while the one in force is still at that revision
// (else "mapping_outdated", nothing changed): the page carries its change over onto the current
// mapping and sends it again. Without one, the mapping replaces the one in force as it stands.
std::expected<nlohmann::ordered_json, AppError> mapping_set(AppState& state, MappingSet mapping,
                                                            std::optional<std::string> base = std::nullopt);
// {revision}: the revision of the mapping in force, for the pages' polls.
Json mapping_revision_get(AppState& state);
std::expected<nlohmann::ordered_json, AppError> mapping_set_toml(AppState& state, const std::string& toml);
std::expected<nlohmann::ordered_json, AppError> mapping_load_file(AppState& state, const std::string& path);
std::expected<nlohmann::ordered_json, AppError> mapping_save_file(AppState& state, const std::string& path);

nlohmann::ordered_json osc_state(AppState& state);
// The incoming lines this page has not read yet: {accepted, rejected}.
nlohmann::ordered_json osc_poll(AppState& state, std::string_view page = {});
std::expected<void, AppError> osc_test_target(AppState& state, const std::optional<std::string>& name);
// The log's lines this page has not read yet, oldest first.
nlohmann::ordered_json bridge_log(AppState& state, std::string_view page = {});

template <>
struct ArgReader<MappingSet> {
    static std::expected<MappingSet, std::string> read(const nlohmann::json& v);
};

}  // namespace orvane
