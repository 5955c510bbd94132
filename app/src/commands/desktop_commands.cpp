/*
 * Carries out what the page asks of the desktop: picking a file, showing a written file's folder,
 * opening a web page, and answering the quit question. Paths are checked against lists in the
 * locked state: a pick goes through chosen_files, a reveal through written_files. The lock is not
 * held while a dialog waits or while the opener is started. The registration at the end binds
 * these functions to command names, with the two dialogs as RunMode::Task because they wait for
 * the user, and the others as RunMode::Now.
 */
#include "commands/desktop_commands.hpp"

#include "app/launch.hpp"
#include "dispatch/command_table.hpp"
#include "files/file_order.hpp"
#include "files/file_checks.hpp"
#include "files/user_files.hpp"

namespace orvane {

AppError reveal_failed_error(const SystemFailure& failure) {
    return app_error_coded("reveal_failed", "The folder could not be shown.", system_failure_text(failure));
}

// Unlike the folder error, this one also carries the address, as the parameter "url".
AppError browser_failed_error(std::string_view url, const SystemFailure& failure) {
    return app_error::Coded{"browser_failed", "The browser could not be opened.", {{"url", std::string(url)}},
                            system_failure_text(failure)};
}

std::expected<std::optional<std::string>, AppError> file_pick(AppHandle& app, AppState& state, bool save,
                                                              const std::string& title, const std::string& name) {
    FileDialogRequest request;
    request.save = save;
    request.title = title;
    // An open has no name to propose; its command passes an empty one, which is not used.
    if (save) request.name = save_name_suggest(name);
    request.filter_name = "TOML";
    request.extensions = {"toml"};
    // The dialog waits for the user without any lock held.
    auto answer = app.file_dialog(request);
    if (!answer) {
        if (answer.error().unavailable) return std::unexpected(app_error_failed(answer.error().text));
        return std::unexpected(file_not_chosen_error(answer.error().text));
    }
    // Cancelling is a success with an empty optional, not an error; picked() turns it into null
    // for the page.
    if (!*answer) return std::optional<std::string>();
    // Taken only once the user has answered, and held to the return, since the check works on the
    // shared chosen_files. The page gets the path as the check returned it, not the dialog's raw
    // answer.
    auto s = state.lock();
    auto accepted = file_choice_accept(s->chosen_files, std::filesystem::path(**answer),
                                       save ? FileAccess::Save : FileAccess::Open);
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    return std::optional<std::string>(path_display(*accepted));
}

Json file_access_report(const AppHandle& app) {
    Json j = Json::object();
    j["dialogs"] = app.file_dialogs_present();
    j["max_bytes"] = kPageFileMaxBytes;
    return j;
}

std::expected<void, AppError> reveal_path(AppState& state, const std::string& path) {
    // Declared outside the block so that it outlives the lock, which ends before the opener is
    // started.
    std::filesystem::path checked;
    {
        auto s = state.lock();
        auto r = reveal_path_check(s->written_files, std::filesystem::path(path));
        if (!r) return std::unexpected(std::move(r.error()));
        checked = std::move(*r);
    }
    // The file manager opens the file's folder; the path is one the program wrote, so absolute,
    // and it travels as one argument.
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(checked, ec).parent_path();
    // On failure absolute() returns an empty path, whose parent is empty too, so the folder comes
    // from the checked path instead.
    if (ec) folder = checked.parent_path();
    if (auto r = program_start_detached(kDesktopOpener, {folder.string()}); !r)
        return std::unexpected(reveal_failed_error(r.error()));
    return {};
}

std::expected<void, AppError> browser_open_url(std::string_view url) {
    if (auto r = program_start_detached(kDesktopOpener, {std::string(url)}); !r)
        return std::unexpected(browser_failed_error(url, r.error()));
    return {};
}

void quit_confirmed(AppHandle& app, AppState& state) {
    // The flag is set before the exit is requested, and the temporary lock ends with this
    // statement, so request_exit runs without it.
    state.lock()->quit_allowed = true;
    app.request_exit(0);
}

void quit_cancelled(AppState& state) { (void)state.lock(); }

namespace {
// Three outcomes for the page: an error, the path as a string, or null after a cancel.
CommandResult picked(std::expected<std::optional<std::string>, AppError> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return *r ? Json(std::move(**r)) : Json(nullptr);
}

// The lambda copies the view, not its characters, so url must outlive the table; the constants
// passed below are string literals and do.
CommandEntry link_command(std::string_view name, std::string_view url) {
    return command(RunMode::Now, name, [url]() -> std::expected<void, AppError> { return browser_open_url(url); });
}
}  // namespace

void register_desktop_commands(CommandTable& table) {
    table.add(command(
        RunMode::Task, "file_pick_open",
        [](AppHandle& app, AppState& s, std::string title) { return picked(file_pick(app, s, false, title, {})); },
        app_param, state_param, key<std::string>("title")));
    table.add(command(
        RunMode::Task, "file_pick_save",
        [](AppHandle& app, AppState& s, std::string title, std::string name) {
            return picked(file_pick(app, s, true, title, name));
        },
        app_param, state_param, key<std::string>("title"), key<std::string>("name")));
    table.add(command(
        RunMode::Now, "file_access_get",
        [](AppHandle& app) -> CommandResult { return file_access_report(app); }, app_param));
    // The command name and the "path" key are repeated as plain strings in path_argument_file, so
    // a rename has to change both places.
    table.add(touching(command(
        RunMode::Now, "reveal_path",
        [](AppState& s, std::string path) -> std::expected<void, AppError> { return reveal_path(s, path); },
        state_param, key<std::string>("path")), path_argument_file("reveal_path", "path")));
    table.add(link_command("open_manual", kManualUrl));
    table.add(link_command("open_community", kCommunityUrl));
    table.add(link_command("open_product", kProductUrl));
    table.add(link_command("open_download", kDownloadUrl));
    table.add(command(
        RunMode::Now, "quit_confirmed",
        [](AppHandle& app, AppState& s) -> std::expected<void, AppError> {
            quit_confirmed(app, s);
            return {};
        },
        app_param, state_param));
    table.add(command(
        RunMode::Now, "quit_cancelled",
        [](AppHandle&, AppState& s) -> std::expected<void, AppError> {
            quit_cancelled(s);
            return {};
        },
        app_param, state_param));
}

}  // namespace orvane
