#include "app/launch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace orvane {

namespace {

// The program's file: a name with a slash as it stands, else the first executable match on PATH.
std::expected<std::string, int> program_find(const std::string& program) {
    if (program.empty()) return std::unexpected(ENOENT);
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    int failure = ENOENT;
    while (true) {
        const auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (errno == EACCES) failure = EACCES;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::unexpected(failure);
}

}  // namespace

std::expected<void, SystemFailure> program_start_detached(const std::string& program,
                                                         const std::vector<std::string>& args) {
    auto file = program_find(program);
    if (!file) return std::unexpected(system_failure_from_errno(file.error()));
    // Everything the children need is prepared before forking: after fork only plain system calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(system_failure_from_errno(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(system_failure_from_errno(e));
    }
    if (child == 0) {
        // The middle process ends at once, so the program is adopted by init and never left as a
        // zombie of ours; the pipe closes on a successful exec and carries errno on a failed one.
        ::close(report[0]);
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int e = errno;
                (void)!::write(report[1], &e, sizeof e);
            }
            ::_exit(0);
        }
        ::setsid();
        // The program gets none of ours beyond the standard three (sockets, units, files).
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(file->c_str(), argv.data(), environ);
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int e = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof e)) return std::unexpected(system_failure_from_errno(e));
    return {};
}

}  // namespace orvane
