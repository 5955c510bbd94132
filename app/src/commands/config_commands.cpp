#include "commands/config_view.hpp"
#include "dispatch/command_table.hpp"

namespace orvane {

namespace {

CommandResult view_reply(std::expected<ConfigState, AppError> view) {
    if (!view) return std::unexpected(std::move(view.error()));
    return config_state_to_json(*view);
}

}  // namespace

void register_config_commands(CommandTable& table) {
    table.add(command(
        RunMode::Now, "config_get", [](AppState& s) -> CommandResult { return view_reply(config_get(s)); },
        state_param));
    table.add(command(
        RunMode::Now, "config_set",
        [](AppState& s, Config config) -> CommandResult { return view_reply(config_set(s, std::move(config))); },
        state_param, key<Config>("config")));
    table.add(command(
        RunMode::Now, "config_set_toml",
        [](AppState& s, std::string toml) -> CommandResult { return view_reply(config_set_toml(s, toml)); },
        state_param, key<std::string>("toml")));
    table.add(command(
        RunMode::Now, "config_factory_default",
        [](AppState& s) -> CommandResult { return view_reply(config_factory_default(s)); }, state_param));
    table.add(command(
        RunMode::Now, "edit_pending",
        [](AppState& s, bool pending) -> CommandResult {
            edit_pending(s, pending);
            return Json(nullptr);
        },
        state_param, key<bool>("pending")));
    table.add(command(
        RunMode::Now, "config_load_file",
        [](AppState& s, std::string path) -> CommandResult { return view_reply(config_load_file(s, path)); },
        state_param, key<std::string>("path")));
    table.add(command(
        RunMode::Now, "config_load_text",
        [](AppState& s, std::string toml) -> CommandResult { return view_reply(config_load_text(s, toml)); },
        state_param, key<std::string>("toml")));
    table.add(command(
        RunMode::Now, "config_save_file",
        [](AppState& s, std::string path) -> std::expected<void, AppError> { return config_save_file(s, path); },
        state_param, key<std::string>("path")));
}

}  // namespace orvane
