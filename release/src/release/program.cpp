/*
 * Finds the running program's file through /proc and replaces the process image with execv, which
 * keeps the process id. Descriptors are marked close-on-exec rather than closed, so they go only
 * when the new image takes over; after a failed start the caller still has them open.
 */
#include "release/program.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvane::release {

namespace {

// Marks every descriptor above the standard three close-on-exec.
void descriptors_close_on_exec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return;
    // The directory stream's own descriptor is in the listing too; it is skipped because closedir
    // ends it below.
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd < 3 || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(d);
}

}  // namespace

std::expected<std::filesystem::path, std::string> running_program_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("the running program could not be found: " + ec.message());
    return path;
}

std::string program_restart(const std::filesystem::path& program, const std::vector<std::string>& args) {
    if (args.empty()) return "no program arguments were given";
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers borrow from `args`, which must stay unchanged until execv; the null entry after
    // them ends the list.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    descriptors_close_on_exec();
    ::execv(program.c_str(), argv.data());
    return program.string() + " could not be started: " + std::strerror(errno);
}

}  // namespace orvane::release
