#include "dispatch/dispatcher.hpp"

#include <memory>

#include "state/app_state.hpp"

namespace orvane {

namespace {
// A body that throws still answers its request, and the thread it ran on keeps serving. One that
// finds the shared state broken answers with an error record before the program stops.
void run_answered(const CommandEntry& entry, CommandRequest& request) {
    const std::function<void()> last_words = [&request] {
        if (!request.responder.answered())
            request.responder.reject(app_error_serialize(app_error_failed(std::string(kStatePoisonedText))));
    };
    StopLastWords guard(last_words);
    try {
        entry.run(request);
    } catch (...) {
        request.responder.reject(Json(command_fault_text(entry.name)));
    }
}
}  // namespace

bool command_dispatch(CommandRequest&& request, const CommandTable& table) {
    // Every name is 6 to 22 characters long; anything else is unknown without a lookup.
    if (request.name.size() < 6 || request.name.size() > 22) return false;
    const CommandEntry* entry = table.find(request.name);
    if (!entry) return false;
    const auto files_of = [&] {
        // A failure to name them leaves the body to refuse.
        std::vector<std::filesystem::path> files;
        try {
            files = entry->files(request);
        } catch (...) {
            files.clear();
        }
        return files;
    };
    if (entry->mode == RunMode::Task && request.app) {
        std::vector<std::filesystem::path> files;
        if (entry->files) files = files_of();
        auto shared = std::make_shared<CommandRequest>(std::move(request));
        AppHandle* app = shared->app;
        if (!entry->files) {
            app->spawn([entry, shared] { run_answered(*entry, *shared); });
            return true;
        }
        // A task on files takes its place among the commands on them now and holds them while it
        // runs on the pool.
        app->in_file_order(
            std::move(files),
            [entry, shared, app] { app->spawn_holding([entry, shared] { run_answered(*entry, *shared); }); },
            entry->reads_only);
        return true;
    }
    if (entry->files && request.app) {
        // A command on files takes its place among the commands on them now, in call order, and
        // runs once the earlier ones are done.
        auto files = files_of();
        auto shared = std::make_shared<CommandRequest>(std::move(request));
        AppHandle* app = shared->app;
        app->in_file_order(std::move(files), [entry, shared] { run_answered(*entry, *shared); }, entry->reads_only);
        return true;
    }
    run_answered(*entry, request);
    return true;
}

}  // namespace orvane
