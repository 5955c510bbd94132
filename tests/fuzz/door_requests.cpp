// The serve door's reading of requests (its parser, the judgement of each head, bodies by length
// or chunked, pipelined requests) as a local process meets it: the bytes go to a door of its own
// over a real connection on 127.0.0.1, in pieces whose size the first byte names. "@TOKEN@" and
// "@PORT@" in the input stand for the door's token and port, so calls with the token are reached too.
// The door must answer only in whole HTTP answers, never reach a command without the token, and
// answer a plain call afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "context/asset_table.hpp"
#include "fuzz/fuzz.hpp"
#include "shell/serve/serve_door.hpp"
#include "state/app_state.hpp"

using namespace orvane;

namespace {

std::atomic<int> g_calls{0};

struct DoorRig {
    AppContext ctx = app_context_build();
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime{2};
    CommandTable table = [] {
        CommandTable t;
        t.add(command(RunMode::Now, "echo_number", [](AppState&, std::uint8_t n) -> CommandResult {
            ++g_calls;
            return Json(n);
        }, state_param, key<std::uint8_t>("n")));
        return t;
    }();
    ShellBridge bridge{ctx, states, runtime, table};
    ServeDoor door{bridge, AssetTable::embedded(), [] {
                       ServeDoorLimits limits;
                       limits.poll = std::chrono::milliseconds(50);
                       limits.server.idle = std::chrono::milliseconds(200);
                       limits.server.headers = std::chrono::milliseconds(300);
                       limits.server.read_gap = std::chrono::milliseconds(200);
                       limits.server.linger = std::chrono::milliseconds(50);
                       return limits;
                   }()};
    DoorRig() {
        if (!door.start(0)) std::abort();
    }
};

DoorRig& rig() {
    static DoorRig* r = new DoorRig();  // lives to the end: the door's threads outlast the inputs
    return *r;
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

// How an exchange went: all that came back, and how it ended.
struct Exchanged {
    std::string got;
    std::string how;  // "closed", "timed out", or why it could not connect
};

// Sends `request` in pieces of `piece` bytes, then ends the sending side; all that came back. A
// machine out of local ports (other programs' connections on loopback) is waited for, not blamed on
// the door.
Exchanged exchange(std::uint16_t port, const std::string& request, std::size_t piece) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    Exchanged out;
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return {{}, std::string("no socket: ") + std::strerror(errno)};
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
        const int error = errno;
        ::close(fd);
        fd = -1;
        out.how = std::string("could not connect: ") + std::strerror(error);
        if (error != EADDRNOTAVAIL) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (fd < 0) return out;
    for (std::size_t at = 0; at < request.size(); at += piece)
        if (::send(fd, request.data() + at, std::min(piece, request.size() - at), MSG_NOSIGNAL) <= 0) break;
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[65536];
    out.how = "timed out";
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            out.how = n == 0 ? "closed" : std::string("reset: ") + std::strerror(errno);
            break;
        }
        out.got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace

ORVANE_FUZZ_TARGET {
    if (size == 0 || size > (256u << 10)) return 0;
    auto& r = rig();
    const std::string port = std::to_string(r.door.port());
    std::string request(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool with_token = request.find("@TOKEN@") != std::string::npos;
    replace_all(request, "@TOKEN@", r.door.token());
    replace_all(request, "@PORT@", port);
    const std::size_t piece = data[0] == 0 ? request.size() + 1 : data[0];

    const int calls_before = g_calls;
    const std::string got = exchange(r.door.port(), request, piece).got;
    fuzz::check(got.empty() || got.starts_with("HTTP/1.1 "), "the door answered something that is no HTTP answer", got.substr(0, 400));
    if (!with_token) fuzz::check(g_calls == calls_before, "a command ran without the token", request.substr(0, 400));

    const std::string call = "POST /ipc/echo_number HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Bearer " +
                             r.door.token() + "\r\nConnection: close\r\nContent-Length: 7\r\n\r\n{\"n\":3}";
    const auto [after, how] = exchange(r.door.port(), call, call.size());
    // What the door holds then, for whoever reads the report.
    const std::string held = how + "; open " + std::to_string(r.door.open_connections()) + ", held " +
                             std::to_string(r.door.held_connections()) + ", serving " + std::to_string(r.door.serving()) +
                             ", polls " + std::to_string(r.door.waiting_polls()) + "; answered: " + after.substr(0, 400);
    fuzz::check(after.starts_with("HTTP/1.1 200") && after.ends_with("\r\n\r\n3"), "the door stopped answering a plain call",
                held);
    return 0;
}
