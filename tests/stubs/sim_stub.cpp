// Stands in for the external firmware simulator in the launcher's tests. It writes what it was
// given (arguments, standard streams, parent-death signal, process ids) to the file named by
// ORVANE_SIM_STUB_REPORT, then behaves as ORVANE_SIM_STUB_MODE says:
//   listen:<ms>  listens on 127.0.0.1 at --port after <ms> milliseconds and accepts for ever
//   listen-when:<path>  the same once the file <path> exists (checked every 10 ms)
//   exit:<code>  exits with the code at once
//   signal:<n>   ends itself with the signal
//   never        never listens; it also starts a child process that lives for ever
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string link_of(const char* path) {
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
}

[[noreturn]] void forever() {
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode_text = std::getenv("ORVANE_SIM_STUB_MODE");
    const char* report = std::getenv("ORVANE_SIM_STUB_REPORT");
    const std::string mode = mode_text ? mode_text : "never";
    int port = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
    }

    pid_t child = 0;
    if (mode == "never") {
        child = ::fork();
        if (child == 0) forever();
    }

    if (report != nullptr) {
        const std::string partial = std::string(report) + ".partial";
        {
            std::ofstream out(partial);
            for (int i = 1; i < argc; ++i) out << "arg " << argv[i] << '\n';
            out << "pid " << ::getpid() << '\n';
            out << "pgid " << ::getpgid(0) << '\n';
            int signal = 0;
            ::prctl(PR_GET_PDEATHSIG, &signal);
            out << "pdeathsig " << signal << '\n';
            out << "stdin " << link_of("/proc/self/fd/0") << '\n';
            out << "stdout " << link_of("/proc/self/fd/1") << '\n';
            out << "stderr " << link_of("/proc/self/fd/2") << '\n';
            if (child > 0) out << "child " << child << '\n';
        }
        std::rename(partial.c_str(), report);
    }

    if (mode.starts_with("exit:")) return std::atoi(mode.c_str() + 5);
    if (mode.starts_with("signal:")) {
        ::raise(std::atoi(mode.c_str() + 7));
        forever();
    }
    if (mode.starts_with("listen:") || mode.starts_with("listen-when:")) {
        if (mode.starts_with("listen:")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str() + 7)));
        } else {
            const std::filesystem::path signal = mode.substr(12);
            std::error_code ec;
            while (!std::filesystem::exists(signal, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(s, 8) < 0) return 99;
        std::vector<int> held;
        for (;;) {
            const int c = ::accept(s, nullptr, nullptr);
            if (c >= 0) held.push_back(c);
        }
    }
    forever();
}
