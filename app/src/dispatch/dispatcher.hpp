#pragma once
#include "dispatch/command_request.hpp"
#include "dispatch/command_table.hpp"

namespace orvane {

// Runs one request of the page: true when the name is a command (answered, or a task started that
// will answer it); false for an unknown name, which the shell rejects itself.
// The request is taken over only when the name is a command.
bool command_dispatch(CommandRequest&& request, const CommandTable& table);

}  // namespace orvane
