#include "dispatch/command_table.hpp"
#include "files/file_order.hpp"
#include "files/user_files.hpp"

namespace orvane {

namespace {

namespace fs = std::filesystem;

// A text file or list may be tens of MiB: its path is checked on the command thread, in call
// order, and the disk is read or written beside it. Reads and writes of these files keep their
// call order among themselves (one lane), so a list written and then read answers what was written;
// one of at most kSmallJobBytes goes as a small job, which never waits behind long ones.
template <class R>
using Beside = std::expected<BesideRead<R>, AppError>;

Beside<CommandResult> text_file_read_beside(AppState& s, std::string path) {
    auto checked = user_file_check(s, fs::path(path), FileAccess::Open);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const bool small = beside_file_small(*checked);
    return BesideRead<CommandResult>{[checked = std::move(*checked)]() -> CommandResult {
        auto text = file_read_text(checked, kChosenFileCap);
        if (!text) return std::unexpected(std::move(text.error()));
        return Json(std::move(*text));
    }, {}, small};
}

Beside<std::expected<void, AppError>> text_file_write_beside(AppState& s, std::string path, std::string text) {
    auto checked = user_file_check(s, fs::path(path), FileAccess::Save);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const bool small = text.size() <= kSmallJobBytes;
    return BesideRead<std::expected<void, AppError>>{
        [&s, checked = std::move(*checked), text = std::make_shared<const std::string>(std::move(text))] {
            return user_file_write(s, checked, *text);
        }, {}, small};
}

Beside<CommandResult> user_data_get_beside(AppState& s, std::string list) {
    auto path = user_list_path(s, list);
    if (!path) return std::unexpected(std::move(path.error()));
    const bool small = beside_file_small(*path);
    return BesideRead<CommandResult>{[path = std::move(*path), list = std::move(list)]() -> CommandResult {
        auto text = user_list_read(path, list);
        if (!text) return std::unexpected(std::move(text.error()));
        return *text ? Json(std::move(**text)) : Json(nullptr);
    }, {}, small};
}

Beside<std::expected<void, AppError>> user_data_set_beside(AppState& s, std::string list, std::string value) {
    auto path = user_list_path(s, list);
    if (!path) return std::unexpected(std::move(path.error()));
    const bool small = value.size() <= kSmallJobBytes;
    return BesideRead<std::expected<void, AppError>>{
        [path = std::move(*path), value = std::make_shared<const std::string>(std::move(value))] {
            return file_write_atomic(path, *value);
        }, {}, small};
}

}  // namespace

void register_file_commands(CommandTable& table) {
    table.add(reading(command(RunMode::Now, "text_file_read", text_file_read_beside, state_param, key<std::string>("path")), path_argument_file("text_file_read", "path")));
    table.add(touching(command(RunMode::Now, "text_file_write", text_file_write_beside, state_param, key<std::string>("path"),
                      key<std::string>("text")), path_argument_file("text_file_write", "path")));
    table.add(reading(command(RunMode::Now, "user_data_get", user_data_get_beside, state_param, key<std::string>("key")), list_argument_file("user_data_get", "key")));
    table.add(touching(command(RunMode::Now, "user_data_set", user_data_set_beside, state_param, key<std::string>("key"),
                      key<std::string>("value")), list_argument_file("user_data_set", "key")));
}

}  // namespace orvane
