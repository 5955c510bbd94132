/*
 * Binds the names of the configuration commands to their functions, pairing each argument with the
 * key it is read from, and adds them to the given table. The entries hold no logic of their own:
 * each lambda hands its arguments on and returns the function's answer. All of them run as
 * RunMode::Now.
 */
#include "commands/config_view.hpp"
#include "dispatch/command_table.hpp"
#include "files/file_order.hpp"

namespace orvane {

void register_config_commands(CommandTable& table) {
    table.add(command(
        RunMode::Now, "config_get", [](AppState& s) { return config_get(s); },
        state_param));
    table.add(command(
        RunMode::Now, "config_set",
        [](AppState& s, Config config, std::optional<std::string> base) {
            return config_set(s, std::move(config), std::move(base));
        },
        state_param, key<Config>("config"), key<std::optional<std::string>>("base")));
    table.add(command(
        RunMode::Now, "config_revision", [](AppState& s) { return config_revision_get(s); }, state_param));
    table.add(command(
        RunMode::Now, "config_set_toml",
        [](AppState& s, std::string toml) { return config_set_toml(s, toml); },
        state_param, key<std::string>("toml")));
    table.add(command(
        RunMode::Now, "config_factory_default",
        [](AppState& s) { return config_factory_default(s); }, state_param));
    // `edit_pending` gives no result to pass on, so the lambda answers a JSON null itself.
    table.add(command(
        RunMode::Now, "edit_pending",
        [](AppState& s, bool pending) -> CommandResult {
            edit_pending(s, pending);
            return Json(nullptr);
        },
        state_param, key<bool>("pending")));
    // The command's name and the key "path" are each spelled twice, in the entry and in
    // `path_argument_file`; a rename has to change both.
    table.add(touching(command(
        RunMode::Now, "config_load_file",
        [](AppState& s, std::string path) { return config_load_file(s, path); },
        state_param, key<std::string>("path")), path_argument_file("config_load_file", "path")));
    table.add(command(
        RunMode::Now, "config_load_text",
        [](AppState& s, std::string toml) { return config_load_text(s, toml); },
        state_param, key<std::string>("toml")));
    table.add(touching(command(
        RunMode::Now, "config_save_file",
        [](AppState& s, std::string path) -> std::expected<void, AppError> { return config_save_file(s, path); },
        state_param, key<std::string>("path")), path_argument_file("config_save_file", "path")));
}

}  // namespace orvane
