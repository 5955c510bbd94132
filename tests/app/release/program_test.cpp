/*
 * Checks that the running program finds its own file and that a restart starts a program in place
 * of the process; restarts that may succeed run in a forked child, whose exit status tells the
 * outcome.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "release/program.hpp"

namespace orvane::release {
namespace {

TEST(RunningProgram, IsThisTestsOwnFile) {
    auto path = running_program_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "test_app_release");
}

// Runs program_restart in a child; answers the child's exit status.
int restart_in_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        program_restart(program, args);
        ::_exit(99);  // the start failed
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // No exit status is -1, so a child ended by a signal cannot match an expected code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramRestart, StartsTheProgramAgainWithoutThisProcesssDescriptors) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // not close-on-exec: a lock or socket of the old run
    // The shell exits with 3 if it still has the descriptor and 7 if not; 99 would mean it never
    // started.
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(fds[1]) + " && exit 3 || exit 7";
    EXPECT_EQ(restart_in_child("/bin/sh", {"sh", "-c", probe}), 7) << "the descriptor does not reach the new run";
    EXPECT_EQ(restart_in_child("/bin/sh", {"sh", "-c", "exit 0"}), 0);
    EXPECT_EQ(restart_in_child("/nonexistent/orvane-yarro", {"orvane-yarro"}), 99);
    EXPECT_EQ(program_restart("/bin/sh", {}), "no program arguments were given");
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace orvane::release
