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

// The mapping view: {mapping, toml, report, path, notice, osc}. Brings the bridge in line first.
std::expected<nlohmann::ordered_json, AppError> mapping_state_build(AppStateInner& s);

std::expected<nlohmann::ordered_json, AppError> mapping_get(AppState& state);
std::expected<nlohmann::ordered_json, AppError> mapping_set(AppState& state, MappingSet mapping);
std::expected<nlohmann::ordered_json, AppError> mapping_set_toml(AppState& state, const std::string& toml);
std::expected<nlohmann::ordered_json, AppError> mapping_load_file(AppState& state, const std::string& path);
std::expected<nlohmann::ordered_json, AppError> mapping_save_file(AppState& state, const std::string& path);

nlohmann::ordered_json osc_state(AppState& state);
nlohmann::ordered_json osc_poll(AppState& state);
std::expected<void, AppError> osc_test_target(AppState& state, const std::optional<std::string>& name);
// The log's lines, oldest first; the log is left empty.
nlohmann::ordered_json bridge_log(AppState& state);

template <>
struct ArgReader<MappingSet> {
    static std::expected<MappingSet, std::string> read(const nlohmann::json& v);
};

}  // namespace orvane
