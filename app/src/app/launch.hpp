#pragma once
// Starting a desktop program (the file manager, the browser) without waiting for it: the program is
// found on PATH and started with an argument list, never through a shell, in a process of its own
// that the program does not have to reap.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "errors.hpp"

namespace orvane {

// The program that opens folders and web addresses with the user's chosen application.
inline constexpr const char* kDesktopOpener = "xdg-open";

// Starts `program` (a name looked up on PATH, or a path) with `args`. Answers once the program
// runs, or the failure to start it (not found, not executable). Does not wait for it to end.
std::expected<void, SystemFailure> program_start_detached(const std::string& program,
                                                         const std::vector<std::string>& args);

}  // namespace orvane
