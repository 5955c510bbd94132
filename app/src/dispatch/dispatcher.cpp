#include "dispatch/dispatcher.hpp"

#include <memory>

namespace orvane {

bool command_dispatch(CommandRequest&& request, const CommandTable& table) {
    // Every name is 6 to 22 characters long; anything else is unknown without a lookup.
    if (request.name.size() < 6 || request.name.size() > 22) return false;
    const CommandEntry* entry = table.find(request.name);
    if (!entry) return false;
    if (entry->mode == RunMode::Task && request.app) {
        auto shared = std::make_shared<CommandRequest>(std::move(request));
        shared->app->spawn([entry, shared] { entry->run(*shared); });
        return true;
    }
    entry->run(request);
    return true;
}

}  // namespace orvane
