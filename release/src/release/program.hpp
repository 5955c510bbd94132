#pragma once
// The running program's own file, and starting it again in this process.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::release {

// The program file of this process, resolved at the time of the call. Read it at start: once an
// update replaced the file, the link names the old, deleted one.
std::expected<std::filesystem::path, std::string> running_program_path();

// Replaces this process with `program`, run with `args` (args[0] included). No descriptor of this
// process reaches the new one, so its locks and sockets are free for the new start. Returns only
// on failure, with the reason.
std::string program_restart(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace orvane::release
