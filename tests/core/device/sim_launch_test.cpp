/*
 * Checks how the simulator program is found, started, watched and ended, with a stub executable in
 * its place. `StubRun` points the launcher at the stub through environment variables and names a
 * report file; the stub writes its arguments, ids and streams there, and `read_report` and
 * `values` bring them back for comparison. `process_exists` and `no_child_left` then ask the
 * system whether processes are gone and reaped. Environment and children belong to the whole test
 * process, so these tests must not run side by side within one process.
 */
#include "device/sim_launch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of its own per test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "orvane-launch-XXXXXX").string();
        // `mkdtemp` writes the chosen name over the six X's, so it needs a buffer it may change,
        // not a constant string.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        // The overload with an error code does not throw when a removal fails, which matters in a
        // destructor.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets environment variables for the life of the object.
class Environment {
public:
    void set(const char* name, const std::string& value) {
        // Only the pointer is kept, so a name must outlive this object; the callers pass string
        // literals. A name set twice is unset twice, which does no harm.
        names_.push_back(name);
        ::setenv(name, value.c_str(), 1);
    }
    ~Environment() {
        for (const char* n : names_) ::unsetenv(n);
    }

private:
    std::vector<const char*> names_;
};

// The default permissions leave out execution, which the test of a program that cannot be started
// depends on.
void touch(const fs::path& p, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p) << "x";
    fs::permissions(p, perms);
}

// What the stub wrote about itself: each key with its values in order.
using Report = std::multimap<std::string, std::string>;
std::optional<Report> read_report(const fs::path& p) {
    std::ifstream in(p);
    if (!in) return std::nullopt;
    Report r;
    for (std::string line; std::getline(in, line);) {
        // Only the first space separates key and value, so "arg --serve" gives `arg` and
        // `--serve`, and a value may hold spaces itself. A line without a space becomes a key with
        // an empty value.
        const auto space = line.find(' ');
        r.emplace(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
    return r;
}
std::vector<std::string> values(const Report& r, const std::string& key) {
    std::vector<std::string> out;
    // A multimap keeps equal keys in the order they were inserted, so the arguments come back in
    // command-line order.
    for (auto [a, b] = r.equal_range(key); a != b; ++a) out.push_back(a->second);
    return out;
}

// Running, as opposed to gone or ended and waiting to be reaped by whoever adopted it.
bool process_exists(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The program name stands in parentheses and may itself hold spaces or a ')', so the search
    // runs from the end. The state letter is two characters after the last ')'; Z marks a process
    // that has ended but is not yet reaped.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// No child of this test process is left, running or unreaped.
bool no_child_left() {
    errno = 0;
    // With WNOHANG, `waitpid` gives 0 while a child is still running and a pid when it reaps an
    // ended one. Only -1 with ECHILD means there is no child at all.
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

bool accepts_connections(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Simulated time that waits, in real time, for the stub to have reported before it lets time run
// on; so the launcher's 5 s pass in an instant, yet after the stub is fully up.
class StubPacedClock final : public Clock {
public:
    explicit StubPacedClock(fs::path report) : report_(std::move(report)) {}
    TimePoint now() const override { return clock_.now(); }
    void sleep_for(Duration d) override {
        // Waits at most 1000 * 10 ms = 10 s of real time, so a stub that never reports cannot hang
        // the test. Once the report exists, a sleep only moves the simulated time.
        for (int i = 0; i < 1000 && !fs::exists(report_); ++i) std::this_thread::sleep_for(10ms);
        clock_.advance(d);
    }
    Duration elapsed() const { return clock_.elapsed(); }

private:
    fs::path report_;
    ManualClock clock_;
};

struct StubRun {
    TempFolder folder;
    Environment env;
    // Uses `folder`, so it must stay declared after it.
    fs::path report = folder.path() / "report.txt";

    explicit StubRun(const std::string& mode) {
        env.set("ORVANE_SIM", ORVANE_SIM_STUB);
        env.set("ORVANE_SIM_STUB_MODE", mode);
        env.set("ORVANE_SIM_STUB_REPORT", report.string());
    }
};

TEST(SimLaunch, FindsTheProgramByVariableThenBesideThisProgram) {
    TempFolder t;
    const fs::path file = t.path() / "my-sim";
    const fs::path folder = t.path() / "a-folder";
    const fs::path with = t.path() / "with";
    const fs::path without = t.path() / "without";
    touch(file);
    fs::create_directories(folder);
    fs::create_directories(with);
    fs::create_directories(without);
    touch(with / "orvane-sim");
    fs::create_directories(without / "orvane-sim");  // a folder of that name does not count

    struct Case {
        std::optional<std::string> variable;
        fs::path program_folder;
        std::optional<fs::path> found;
    };
    // The variable wins if it names a file. If it names a folder or nothing that exists, is empty
    // or is unset, the search goes on to `orvane-sim` in the program's folder, and an empty folder
    // path finds nothing. The files here are not executable and are found all the same: that
    // problem shows only at the start.
    const Case cases[] = {
        {file.string(), without, file},
        {file.string(), with, file},
        {folder.string(), with, with / "orvane-sim"},
        {(t.path() / "missing").string(), with, with / "orvane-sim"},
        {"", with, with / "orvane-sim"},
        {std::nullopt, with, with / "orvane-sim"},
        {folder.string(), without, std::nullopt},
        {std::nullopt, without, std::nullopt},
        {std::nullopt, fs::path(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(simulator_program_find(c.variable ? c.variable->c_str() : nullptr, c.program_folder), c.found)
            << c.variable.value_or("(unset)") << " / " << c.program_folder;
    }
}

// The flash file lies in the data folder; without one, the `--flash` pair is left out and the rest
// stays the same.
TEST(SimLaunch, CommandLine) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(simulator_command_line(fs::path("/data/yarro"), 52491),
              (Args{"--flash", "/data/yarro/virtual-flash.bin", "--serve", "--host", "127.0.0.1", "--port", "52491",
                    "--exit-with-parent"}));
    EXPECT_EQ(simulator_command_line(std::nullopt, 7),
              (Args{"--serve", "--host", "127.0.0.1", "--port", "7", "--exit-with-parent"}));
}

TEST(SimLaunch, ExitStatusTexts) {
    // Codes up to 0x7FFFFFFF are written in decimal; those with the top bit set are written in
    // hexadecimal.
    const std::pair<std::uint32_t, std::string> codes[] = {
        {0, "exit code: 0"},
        {3, "exit code: 3"},
        {255, "exit code: 255"},
        {0x7FFFFFFF, "exit code: 2147483647"},
        {0x80000001, "exit code: 0x80000001"},
        {0xC0000005, "exit code: 0xc0000005"},
    };
    for (const auto& [code, text] : codes) EXPECT_EQ(exit_code_text(code), text);
    EXPECT_EQ(exit_signal_text(SIGKILL), "signal: 9 (SIGKILL)");
    EXPECT_EQ(exit_signal_text(SIGTERM), "signal: 15 (SIGTERM)");
}

TEST(SimLaunch, ReadyOnceItListensWithTheWholeCommandLine) {
    StubRun run("listen:300");
    const fs::path data = run.folder.path() / "new" / "data";  // created by the launch

    auto sim = simulator_program_launch(data, SystemClock::instance());
    ASSERT_TRUE(sim) << sim.error();
    EXPECT_EQ(sim->program(), fs::path(ORVANE_SIM_STUB));
    EXPECT_TRUE(fs::is_directory(data));

    const auto report = read_report(run.report);
    ASSERT_TRUE(report);
    // The expected line is built from the port the launcher returned, so this also shows that the
    // stub was told that same port.
    EXPECT_EQ(values(*report, "arg"), simulator_command_line(data, sim->port()));
    EXPECT_EQ(values(*report, "pid"), std::vector<std::string>{std::to_string(sim->process())});
    // A group id equal to the process id means the stub leads a process group of its own, apart
    // from the test's.
    EXPECT_EQ(values(*report, "pgid"), std::vector<std::string>{std::to_string(sim->process())});
    // The parent-death signal makes the kernel kill the stub if its parent ends without cleaning
    // up.
    EXPECT_EQ(values(*report, "pdeathsig"), std::vector<std::string>{std::to_string(SIGKILL)});
    for (const char* stream : {"stdin", "stdout", "stderr"}) {
        EXPECT_EQ(values(*report, stream), std::vector<std::string>{"/dev/null"}) << stream;
    }
    EXPECT_TRUE(accepts_connections(sim->port()));

    // Copied now because `sim` is moved from in the block below, yet the pid is needed after that.
    const pid_t pid = sim->process();
    {
        ExternalSimulator moved = std::move(*sim);  // the owner may move; the process goes with it
        EXPECT_TRUE(process_exists(pid));
    }
    // `moved` has gone out of scope, and its destructor must have ended the process and reaped it
    // by the time it returns.
    EXPECT_FALSE(process_exists(pid));
    EXPECT_TRUE(no_child_left());
}

TEST(SimLaunch, AProgramThatEndsAtStartIsReportedWithItsStatus) {
    const std::pair<std::string, std::string> cases[] = {
        {"exit:3", "the firmware simulator exited at start (exit code: 3)"},
        {"exit:0", "the firmware simulator exited at start (exit code: 0)"},
        {"signal:15", "the firmware simulator exited at start (signal: 15 (SIGTERM))"},
    };
    for (const auto& [mode, text] : cases) {
        StubRun run(mode);
        // Runs on the system clock because the stub is a real process that needs real time to
        // start and end.
        const auto sim = simulator_program_launch(std::nullopt, SystemClock::instance());
        ASSERT_FALSE(sim) << mode;
        EXPECT_EQ(sim.error(), text);
        const auto report = read_report(run.report);
        ASSERT_TRUE(report) << mode;
        EXPECT_EQ(values(*report, "arg").front(), "--serve");  // no data folder, no flash file
        EXPECT_TRUE(no_child_left()) << mode;
    }
}

TEST(SimLaunch, AProgramThatNeverListensIsEndedAfterFiveSeconds) {
    StubRun run("never");
    // With a plain manual clock the 5 s could pass before the stub had written its report, and the
    // pids read below would be missing.
    StubPacedClock clock(run.report);

    const auto sim = simulator_program_launch(std::nullopt, clock);
    ASSERT_FALSE(sim);
    EXPECT_EQ(sim.error(), "the firmware simulator did not start listening");
    EXPECT_GE(clock.elapsed(), 5s);

    const auto report = read_report(run.report);
    ASSERT_TRUE(report);
    const auto pid = values(*report, "pid");
    const auto child = values(*report, "child");
    ASSERT_EQ(pid.size(), 1u);
    ASSERT_EQ(child.size(), 1u);
    // The launcher must have ended the stub before it returns, so this check does not wait.
    EXPECT_FALSE(process_exists(std::stoi(pid[0])));
    // What the simulator started went with it (a killed process may take a moment to stop).
    bool child_running = true;
    // The stub's child is not a child of this test and cannot be waited for with `waitpid`, so it
    // is polled for up to 200 * 10 ms = 2 s.
    for (int i = 0; i < 200 && child_running; ++i) {
        child_running = process_exists(std::stoi(child[0]));
        if (child_running) std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(child_running);
    EXPECT_TRUE(no_child_left());
}

TEST(SimLaunch, FailuresBeforeTheProgramRunsLeaveNothingBehind) {
    TempFolder t;
    const fs::path not_executable = t.path() / "orvane-sim";
    touch(not_executable);
    const fs::path blocker = t.path() / "a-file";
    touch(blocker);

    Environment env;
    env.set("ORVANE_SIM", not_executable.string());
    auto sim = simulator_program_launch(std::nullopt, SystemClock::instance());
    ASSERT_FALSE(sim);
    // The file is found, and only the attempt to run it fails. That error has to reach the caller
    // as text, with no process left behind.
    EXPECT_EQ(sim.error(), "could not start " + not_executable.string() + ": Permission denied");
    EXPECT_TRUE(no_child_left());

    // The data folder cannot be made below a file: nothing is started.
    env.set("ORVANE_SIM", ORVANE_SIM_STUB);
    sim = simulator_program_launch(blocker / "data", SystemClock::instance());
    ASSERT_FALSE(sim);
    EXPECT_EQ(sim.error(), "Not a directory");
    EXPECT_TRUE(no_child_left());
}

TEST(SimLaunch, NotInstalled) {
    ::unsetenv("ORVANE_SIM");
    // A precondition: the launcher also looks beside the running program, so an `orvane-sim` next
    // to this test binary would be found and started.
    ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "orvane-sim"));
    const auto sim = simulator_program_launch(std::nullopt, SystemClock::instance());
    ASSERT_FALSE(sim);
    EXPECT_EQ(sim.error(), "The firmware simulator (orvane-sim) is not installed; the built-in simulator is used instead");
}

}  // namespace
}  // namespace orvane
