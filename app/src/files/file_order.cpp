#include "files/file_order.hpp"

#include "files/user_files.hpp"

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

}  // namespace orvane
