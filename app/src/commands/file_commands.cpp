#include "dispatch/command_table.hpp"
#include "files/user_files.hpp"

namespace orvane {

void register_file_commands(CommandTable& table) {
    table.add(command(
        RunMode::Now, "text_file_read",
        [](AppState& s, std::string path) -> CommandResult {
            auto text = text_file_read(s, path);
            if (!text) return std::unexpected(std::move(text.error()));
            return Json(std::move(*text));
        },
        state_param, key<std::string>("path")));
    table.add(command(
        RunMode::Now, "text_file_write",
        [](AppState& s, std::string path, std::string text) -> std::expected<void, AppError> {
            return text_file_write(s, path, text);
        },
        state_param, key<std::string>("path"), key<std::string>("text")));
    table.add(command(
        RunMode::Now, "user_data_get",
        [](AppState& s, std::string list) -> CommandResult {
            auto text = user_data_get(s, list);
            if (!text) return std::unexpected(std::move(text.error()));
            return *text ? Json(std::move(**text)) : Json(nullptr);
        },
        state_param, key<std::string>("key")));
    table.add(command(
        RunMode::Now, "user_data_set",
        [](AppState& s, std::string list, std::string value) -> std::expected<void, AppError> {
            return user_data_set(s, list, value);
        },
        state_param, key<std::string>("key"), key<std::string>("value")));
}

}  // namespace orvane
