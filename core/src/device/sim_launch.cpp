/*
 * Starts the simulator as a child process and hands back a record that owns it. Control runs from
 * finding the program, through choosing a port and building the arguments, to fork and exec, and
 * then to a loop that probes the port until something accepts. What the child needs is prepared in
 * a ChildPlan before the fork, and a close-on-exec pipe brings back its errno when exec fails. The
 * owning record is built right after the fork, so each later error return kills and reaps the
 * child through the destructor.
 */
#include "device/sim_launch.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/text_format.hpp"
#include "common/unique_fd.hpp"
#include "device/texts.hpp"

namespace orvane {

namespace t = device_texts;
namespace fs = std::filesystem;

namespace {

// Copied into a string at once, since a later strerror call may overwrite the text.
std::string system_text(int error) { return ::strerror(error); }

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port the system has just handed out on 127.0.0.1. Free now, not reserved.
std::expected<std::uint16_t, std::string> free_local_port() {
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) return std::unexpected(system_text(errno));
    // Port 0 lets the kernel choose; getsockname then writes the chosen port into the same
    // structure.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) < 0) {
        return std::unexpected(system_text(errno));
    }
    return ntohs(a.sin_port);
}

// One connection attempt to 127.0.0.1:port, closed again at once.
bool probe_connect(std::uint16_t port, Duration timeout) {
    // Non-blocking, so that connect returns at once and the poll below sets how long to wait.
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.get() < 0) return false;
    const sockaddr_in a = loopback(port);
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return true;
    if (errno != EINPROGRESS) return false;
    // Rounded up, so 0.4 ms waits 1 ms instead of becoming 0, which would not wait at all. The
    // lower bound keeps a negative value from meaning an endless wait to poll.
    const auto ms = std::clamp<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count(), 0, INT_MAX);
    pollfd p{s.get(), POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, static_cast<int>(ms));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    // A refused connection also wakes the poll; only SO_ERROR tells it from an established one.
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

// Everything the child needs, made before fork: after it only async-signal-safe calls are allowed.
struct ChildPlan {
    std::vector<std::string> args;
    // Pointers into args with a closing null, so args must stay unchanged once they are taken.
    std::vector<char*> argv;
    int null_fd = -1;
    int report_fd = -1;  // write end of the exec-failure pipe (close-on-exec)
    pid_t parent = 0;
    sigset_t no_signals{};
};

// Runs in the forked child and never returns: it becomes the simulator or ends with 127. It leaves
// through _exit, so the exit handlers and buffered output inherited from the parent are not run or
// written a second time.
[[noreturn]] void run_child(const ChildPlan& plan) {
    // Its own process group, so ending it also ends whatever it starts.
    ::setpgid(0, 0);
    // Ends with this program even when this program dies without cleaning up.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.parent) ::_exit(127);  // the parent died before the line above
    // exec keeps ignored signals and the signal mask: start the program clean.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    // The call fails for SIGKILL and SIGSTOP, whose handling cannot be changed, so its result is
    // ignored.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
    ::sigprocmask(SIG_SETMASK, &plan.no_signals, nullptr);
    // The copies made by dup2 lose the close-on-exec flag of null_fd and so stay open in the new
    // program.
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(plan.null_fd, fd) < 0) {
            const int e = errno;
            (void)!::write(plan.report_fd, &e, sizeof e);
            ::_exit(127);
        }
    }
    // No descriptor of this program reaches the simulator.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(plan.argv[0], plan.argv.data());
    // Reached only when execv failed. The close-on-exec mark takes effect on success alone, so the
    // pipe can still be written here.
    const int e = errno;
    (void)!::write(plan.report_fd, &e, sizeof e);
    ::_exit(127);
}

void kill_and_reap(pid_t pid) {
    // A record without a process holds -1, and kill(-1) would signal every process this one has
    // permission to signal.
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);  // the group, while the leader is not yet reaped
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waits without a time limit, which ends soon after SIGKILL; only an interrupted wait is
    // repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ExternalSimulator::ExternalSimulator(pid_t process, fs::path program, std::uint16_t port)
    : process_(process), program_(std::move(program)), port_(port) {}

// The source is left with -1, so exactly one record ends the process.
ExternalSimulator::ExternalSimulator(ExternalSimulator&& other) noexcept
    : process_(std::exchange(other.process_, -1)), program_(std::move(other.program_)), port_(other.port_) {}

ExternalSimulator& ExternalSimulator::operator=(ExternalSimulator&& other) noexcept {
    if (this != &other) {
        // The process held so far is ended first, or nobody would own it. On self-assignment this
        // would kill the very process to be kept, hence the check.
        end();
        process_ = std::exchange(other.process_, -1);
        program_ = std::move(other.program_);
        port_ = other.port_;
    }
    return *this;
}

ExternalSimulator::~ExternalSimulator() { end(); }

void ExternalSimulator::end() {
    kill_and_reap(process_);
    // Makes a second call harmless: once reaped, the number may belong to another process.
    process_ = -1;
}

std::optional<fs::path> simulator_program_find(const char* variable, const fs::path& program_folder) {
    std::error_code ec;
    if (variable != nullptr && *variable != '\0') {
        const fs::path named(variable);
        // With the error-code overload a missing or unreadable path is simply false and the search
        // goes on to the folder.
        if (fs::is_regular_file(named, ec)) return named;
    }
    if (!program_folder.empty()) {
        const fs::path beside = program_folder / kSimProgramName;
        if (fs::is_regular_file(beside, ec)) return beside;
    }
    return std::nullopt;
}

std::optional<fs::path> simulator_program_find() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the empty folder leaves the variable as the one place to look.
    return simulator_program_find(std::getenv(std::string(kSimProgramVariable).c_str()),
                                  ec ? fs::path() : self.parent_path());
}

std::vector<std::string> simulator_command_line(const std::optional<fs::path>& data_folder, std::uint16_t port) {
    std::vector<std::string> args;
    if (data_folder) {
        args.emplace_back("--flash");
        args.push_back((*data_folder / kSimFlashFile).string());
    }
    for (const char* a : {"--serve", "--host", "127.0.0.1", "--port"}) args.emplace_back(a);
    args.push_back(std::to_string(port));
    args.emplace_back("--exit-with-parent");
    return args;
}

std::string exit_code_text(std::uint32_t code) {
    if ((code & 0x80000000u) == 0) return text_format(t::kExitCode, code);
    // Eight hexadecimal digits and the closing null.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%x", code);
    return text_format(t::kExitCodeHex, std::string_view(hex));
}

std::string exit_signal_text(int signal) {
    // Gives "KILL" for 9, without the SIG prefix, and null for a number it does not know.
    const char* abbrev = ::sigabbrev_np(signal);
    return text_format(t::kExitSignal, signal, abbrev ? "SIG" + std::string(abbrev) : std::string("unknown"));
}

std::expected<ExternalSimulator, std::string> simulator_program_start(const fs::path& program,
                                                                      const std::optional<fs::path>& data_folder,
                                                                      Clock& clock, SimLaunchTimings timings) {
    const auto port = free_local_port();
    if (!port) return std::unexpected(port.error());
    if (data_folder) {
        std::error_code ec;
        // A folder that already exists is no error.
        fs::create_directories(*data_folder, ec);
        if (ec) return std::unexpected(ec.message());
    }
    auto could_not_start = [&](int error) {
        return std::unexpected(text_format(t::kSimCouldNotStart, program.string(), system_text(error)));
    };

    ChildPlan plan;
    plan.args.push_back(program.string());
    for (auto& a : simulator_command_line(data_folder, *port)) plan.args.push_back(std::move(a));
    // Taken only after the last string is in place: growing args could move the strings and leave
    // these pointers dangling.
    for (auto& a : plan.args) plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    plan.parent = ::getpid();
    sigemptyset(&plan.no_signals);

    UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0) return could_not_start(errno);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) < 0) return could_not_start(errno);
    UniqueFd report_read(pipe_fds[0]);
    UniqueFd report_write(pipe_fds[1]);
    plan.null_fd = null_fd.get();
    plan.report_fd = report_write.get();

    const pid_t pid = ::fork();
    if (pid < 0) return could_not_start(errno);
    if (pid == 0) run_child(plan);

    ::setpgid(pid, pid);  // also from here, so the group exists whichever side runs first
    ExternalSimulator simulator(pid, program, *port);  // from here on, every failure ends the process
    // While the parent holds its own write end, the read below could never reach end of file after
    // a successful exec.
    report_write.reset();
    int exec_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report_read.get(), &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    // A whole int is the child's errno. End of file means that no failure was reported.
    if (got == static_cast<ssize_t>(sizeof exec_error)) return could_not_start(exec_error);

    const TimePoint deadline = clock.now() + timings.deadline;
    for (;;) {
        // Checked before each probe. Returning here destroys the record and with it the process.
        if (clock.now() >= deadline) return std::unexpected(std::string(t::kSimNotListening));
        if (probe_connect(*port, timings.probe)) return simulator;
        // Looked at without reaping, so the process group stays valid for the kill that follows.
        siginfo_t info{};
        // With WNOHANG the call also succeeds when the child is still running; si_pid then stays
        // 0, so it has to be compared.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            // si_status holds the exit code or the signal number, depending on si_code.
            const std::string status = info.si_code == CLD_EXITED ? exit_code_text(static_cast<std::uint32_t>(info.si_status))
                                                                  : exit_signal_text(info.si_status);
            return std::unexpected(text_format(t::kSimExitedAtStart, status));
        }
        clock.sleep_for(timings.pause);
    }
}

std::expected<ExternalSimulator, std::string> simulator_program_launch(const std::optional<fs::path>& data_folder,
                                                                       Clock& clock, SimLaunchTimings timings) {
    const auto program = simulator_program_find();
    if (!program) return std::unexpected(std::string(t::kSimNotInstalled));
    return simulator_program_start(*program, data_folder, clock, timings);
}

}  // namespace orvane
