/*
 * Builds callables that work out, from a command request, which files the command concerns. Each
 * builder captures its arguments by value and resolves nothing until the callable runs, so the
 * answer follows the request and state of that moment. An empty list stands for no file, also when
 * an argument or the state is absent.
 */
#include "files/file_order.hpp"

#include "files/user_files.hpp"
#include "state/app_state.hpp"

namespace orvane {

FilesOf path_argument_file(std::string name, std::string key) {
    return [name = std::move(name), key = std::move(key)](const CommandRequest& req) -> std::vector<std::filesystem::path> {
        auto path = command_arg_decode<std::string>(req, name, key);
        if (!path || path->empty()) return {};
        return {std::filesystem::path(*path)};
    };
}

FilesOf list_argument_file(std::string name, std::string key) {
    return [name = std::move(name), key = std::move(key)](const CommandRequest& req) -> std::vector<std::filesystem::path> {
        auto list = command_arg_decode<std::string>(req, name, key);
        if (!list || !req.states || !req.states->app_state) return {};
        auto path = user_list_path(*req.states->app_state, *list);
        if (!path) return {};
        return {std::move(*path)};
    };
}

FilesOf stored_file(StoredFile which) {
    return [which](const CommandRequest& req) -> std::vector<std::filesystem::path> {
        if (!req.states || !req.states->app_state) return {};
        // The guard lives until the lambda returns, so the path is copied into the result while
        // the state is still locked.
        auto s = req.states->app_state->lock();
        const std::optional<std::filesystem::path>& path = which == StoredFile::Mapping   ? s->mapping_path
                                                           : which == StoredFile::Devices ? s->devices_path
                                                                                          : s->session_path;
        if (!path) return {};
        return {*path};
    };
}

FilesOf files_both(FilesOf first, FilesOf second) {
    return [first = std::move(first), second = std::move(second)](const CommandRequest& req) {
        auto files = first(req);
        // Keeps the first's files ahead of the second's and drops no duplicates: a file named by
        // both appears twice.
        for (auto& f : second(req)) files.push_back(std::move(f));
        return files;
    };
}

}  // namespace orvane
