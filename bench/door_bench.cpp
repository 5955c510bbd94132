// Commands through the serve door on 127.0.0.1, from a keep-alive client as a browser is one
// (it asks for brotli or gzip and acknowledges late), beside the same call without compression
// from a client that acknowledges every segment at once; and one command on a new connection
// while 500 idle or slow clients are connected, or beside a hostile local process without the
// token (trickling bodies, many ranges, a churn of one-byte connections, heads one byte per
// packet, slow readers of page files), beside the same on an idle door; the descriptors the program
// holds under a churn of connections, and its memory after rounds of large calls. Beside a crowd
// that shares nothing with the token holder: token calls on new and kept connections beside 390 and
// 1,000 connections that never read, beside heads of thousands of tiny fields (and heads of the same
// size in one line), beside the token holder's own bodies trickling in (and the page's index beside
// them); a call whose head carries a 50 KB cookie; a 15 MiB user_data_set; the resident memory after
// 140 large answers. The program's real command table runs on one built-in simulated unit with the
// full configuration.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_records.hpp"
#include "bench_sections.hpp"
#include "config/factory/factory.hpp"
#include "config/text/text.hpp"
#include "context/app_context.hpp"
#include "context/asset_table.hpp"
#include "shell/bridge.hpp"
#include "shell/runtime.hpp"
#include "shell/serve/serve_door.hpp"
#include "state/app_state.hpp"
#include "state/sessions.hpp"
#include "inspect/texts.hpp"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

Config door_bench_config() {
    std::ifstream in(ORVANE_SOURCE_DIR "/tests/fixtures/config/full.toml", std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (auto c = config_from_toml_text_quiet(text.str())) return *c;
    }
    Config c = config_factory_default_build();
    bench_palette_and_calibration(c);
    return c;
}

struct DoorRig {
    AppContext ctx = app_context_build();
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime;
    ShellBridge bridge{ctx, states, runtime};
    ServeDoor door{bridge, AssetTable::embedded()};

    // The page's lists live here (user_data_get, user_data_set).
    std::filesystem::path data_dir =
        std::filesystem::temp_directory_path() / ("orvane-bench-door-data-" + std::to_string(::getpid()));

    DoorRig() {
        std::filesystem::remove_all(data_dir);
        std::filesystem::create_directories(data_dir / "library");
        {
            auto s = state.lock();
            transport_simulator_attach(*s);
            Config c = door_bench_config();
            s->stored = c;
            s->working = c;
            s->data_dir = data_dir;
        }
        if (!door.start(0)) std::abort();
    }
};

DoorRig& rig() {
    static DoorRig* r = new DoorRig();  // lives to the end: the door's threads outlast the benchmarks
    return *r;
}

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One keep-alive connection that sends a request and reads its whole answer; connects again
// when the door ended the connection, as a browser does.
class DoorClient {
public:
    DoorClient(std::uint16_t port, bool quick_ack) : port_(port), quick_ack_(quick_ack) {}
    ~DoorClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    DoorClient(const DoorClient&) = delete;
    DoorClient& operator=(const DoorClient&) = delete;

    // The answer's status, or 0 when the connection failed.
    int call(const std::string& request, std::string* body = nullptr) {
        if (fd_ < 0) {
            fd_ = connect_loopback(port_);
            ++connects_;
            // A call left unanswered this long counts as failed rather than hanging the bench.
            const timeval wait{10, 0};
            if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        }
        if (fd_ < 0) return 0;
        for (std::string_view rest = request; !rest.empty();) {
            const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) return 0;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        std::string got;
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        bool closing = false;
        for (;;) {
            if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
                head_end += 4;
                std::string head = got.substr(0, head_end);
                std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
                const auto at = head.find("content-length:");
                if (at != std::string::npos) length = std::stoull(head.substr(at + 15));
                closing = head.find("connection: close") != std::string::npos;
            }
            if (head_end != std::string::npos && got.size() >= head_end + length) break;
            if (quick_ack_) {
                const int on = 1;
                ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            }
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(fd_);
                fd_ = -1;
                return 0;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        if (body) *body = got.substr(head_end, length);
        if (closing) {
            ::close(fd_);
            fd_ = -1;
        }
        return std::atoi(got.c_str() + 9);
    }

    // Connections opened so far (the first, and one each time the door had ended the last).
    std::size_t connects() const { return connects_; }

private:
    std::uint16_t port_;
    bool quick_ack_;
    int fd_ = -1;
    std::size_t connects_ = 0;
};

std::string command_request(const std::string& name, const std::string& body, bool compressed,
                            const std::string& extra = {}) {
    auto& d = rig().door;
    std::string r = "POST /ipc/" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(d.port()) +
                    "\r\nAuthorization: Bearer " + d.token() + "\r\nContent-Type: application/json\r\n" + extra;
    if (compressed) r += "Accept-Encoding: br, gzip\r\n";
    return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The configuration as the page sends it back (the program's own answer to config_get), in two
// versions that differ in one key's note, so that each call in turn is an edit.
const std::vector<std::string>& config_set_bodies() {
    static const std::vector<std::string> bodies = [] {
        DoorClient c(rig().door.port(), true);
        std::string answer;
        if (c.call(command_request("config_get", "{}", false), &answer) != 200) std::abort();
        std::vector<std::string> out;
        for (int n = 0; n < 2; ++n) {
            Json args = Json::object();
            args["config"] = Json::parse(answer)["config"];
            args["config"]["preset"][2]["key"][5]["note"] = 40 + n;
            out.push_back(args.dump());
        }
        return out;
    }();
    return bodies;
}

// Each call timed on its own; the median and the 95th percentile beside the mean.
void timed_calls(benchmark::State& st, const std::function<int()>& one) {
    std::vector<double> us;
    for (auto _ : st) {
        const auto t = Clock::now();
        const int status = one();
        const double s = std::chrono::duration<double>(Clock::now() - t).count();
        if (status != 200) {
            st.SkipWithError("the door did not answer 200");
            break;
        }
        st.SetIterationTime(s);
        us.push_back(s * 1e6);
    }
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    st.counters["p50_us"] = us[us.size() / 2];
    st.counters["p95_us"] = us[std::min(us.size() - 1, us.size() * 95 / 100)];
}

// Calls on one keep-alive connection, the bodies sent in turn.
void keep_alive_calls(benchmark::State& st, const std::string& name, const std::vector<std::string>& bodies,
                      bool browser) {
    DoorClient client(rig().door.port(), !browser);
    std::vector<std::string> requests;
    for (const auto& body : bodies) requests.push_back(command_request(name, body, browser));
    std::string answer;
    std::size_t turn = 0;
    timed_calls(st, [&] { return client.call(requests[turn++ % requests.size()], &answer); });
    st.counters["answer_bytes"] = static_cast<double>(answer.size());
}

void BM_DoorCheapestBrowser(benchmark::State& st) { keep_alive_calls(st, "firmware_status", {"{}"}, true); }
void BM_DoorCheapestQuickAck(benchmark::State& st) { keep_alive_calls(st, "firmware_status", {"{}"}, false); }
void BM_DoorConfigSetBrowser(benchmark::State& st) { keep_alive_calls(st, "config_set", config_set_bodies(), true); }
void BM_DoorConfigSetQuickAck(benchmark::State& st) { keep_alive_calls(st, "config_set", config_set_bodies(), false); }
BENCHMARK(BM_DoorCheapestBrowser)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DoorCheapestQuickAck)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DoorConfigSetBrowser)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DoorConfigSetQuickAck)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// 250 clients that connect and send nothing, and 250 that send their request's head one byte a
// second; one that the door closes is opened again, so 500 stay connected.
class SlowCrowd {
public:
    explicit SlowCrowd(std::uint16_t port) : port_(port) {
        rlimit r{};
        if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 4096) {
            r.rlim_cur = std::min<rlim_t>(r.rlim_max, 4096);
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
        fds_.resize(500, -1);
        for (std::size_t i = 0; i < fds_.size(); ++i) open(i);
        thread_ = std::thread([this] {
            while (!stop_) {
                for (std::size_t i = 0; i < fds_.size(); ++i) {
                    pollfd p{fds_[i], POLLIN, 0};
                    if (fds_[i] < 0 || ::poll(&p, 1, 0) != 0) {
                        if (fds_[i] >= 0) ::close(fds_[i]);
                        open(i);
                    } else if (i % 2 == 1) {
                        ::send(fds_[i], "x", 1, MSG_NOSIGNAL);
                    }
                }
                for (int t = 0; t < 10 && !stop_; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~SlowCrowd() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }

private:
    void open(std::size_t i) {
        fds_[i] = connect_loopback(port_);
        if (fds_[i] >= 0 && i % 2 == 1) {
            const std::string head = "POST /ipc/firmware_status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-";
            ::send(fds_[i], head.data(), head.size(), MSG_NOSIGNAL);
        }
    }

    std::uint16_t port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void new_connection_calls(benchmark::State& st, bool crowd) {
    const auto port = rig().door.port();
    std::unique_ptr<SlowCrowd> slow;
    if (crowd) {
        slow = std::make_unique<SlowCrowd>(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const std::string request = command_request("firmware_status", "{}", false);
    timed_calls(st, [&] {
        DoorClient client(port, true);
        return client.call(request);
    });
}

void BM_DoorCommandIdleDoor(benchmark::State& st) { new_connection_calls(st, false); }
void BM_DoorCommandBeside500SlowClients(benchmark::State& st) { new_connection_calls(st, true); }
BENCHMARK(BM_DoorCommandIdleDoor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_DoorCommandBeside500SlowClients)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// A hostile local process without the token, on a thread of its own until it is stopped.
class Attack {
public:
    explicit Attack(std::function<void(const std::atomic<bool>&)> run) : thread_([this, run] { run(stop_); }) {
        rlimit r{};
        if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 4096) {
            r.rlim_cur = std::min<rlim_t>(r.rlim_max, 4096);
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
    }
    ~Attack() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Whether the door has ended the connection (what it answered is left unread).
bool door_closed(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return fd < 0 || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)));
}

// `count` connections that never read, each opened again (and `start` sent) once the door has closed
// it; every `gap` each open one is given `more`, when there is more.
void keep_sending(const std::atomic<bool>& stop, std::size_t count, const std::string& start, const std::string& more,
                  std::chrono::milliseconds gap) {
    const auto port = rig().door.port();
    std::vector<int> fds(count, -1);
    auto next_more = Clock::now();
    while (!stop) {
        const bool trickle = !more.empty() && Clock::now() >= next_more;
        if (trickle) next_more = Clock::now() + gap;
        for (int& fd : fds) {
            if (door_closed(fd)) {
                if (fd >= 0) ::close(fd);
                fd = connect_loopback(port);
                if (fd >= 0) ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
            } else if (trickle) {
                ::send(fd, more.data(), more.size(), MSG_NOSIGNAL);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

// One command (or `request`) on a new connection while the attack runs, or on one kept connection
// (`kept`: how often the door ended it is counted): each call timed, failed calls counted.
void calls_beside(benchmark::State& st, std::function<void(const std::atomic<bool>&)> attack, std::string request = {},
                  bool kept = false) {
    const auto port = rig().door.port();
    Attack running(std::move(attack));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (request.empty()) request = command_request("firmware_status", "{}", false);
    DoorClient kept_client(port, true);
    std::vector<double> us;
    std::size_t failed = 0;
    for (auto _ : st) {
        const auto t = Clock::now();
        int status;
        if (kept) {
            status = kept_client.call(request);
        } else {
            DoorClient client(port, true);
            status = client.call(request);
        }
        const double s = std::chrono::duration<double>(Clock::now() - t).count();
        st.SetIterationTime(s);
        if (status != 200) ++failed;
        us.push_back(s * 1e6);
        // A kept connection waits between its calls as a page's does.
        if (kept) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(us.begin(), us.end());
    st.counters["p50_us"] = us[us.size() / 2];
    st.counters["p95_us"] = us[std::min(us.size() - 1, us.size() * 95 / 100)];
    st.counters["failed"] = static_cast<double>(failed);
    if (kept) st.counters["kept_closed"] = static_cast<double>(kept_client.connects() - 1);
}

// 200 tokenless requests that post a body to a page file without a length, one byte every 3 s.
void BM_DoorCommandBeside200TricklingBodies(benchmark::State& st) {
    const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rig().door.port()) + "\r\n\r\n";
    calls_beside(st, [head](const std::atomic<bool>& stop) {
        keep_sending(stop, 200, head, "x", std::chrono::milliseconds(3000));
    });
}

// 20 clients that ask for the largest page file in 2,700 ranges and never read the answer.
void BM_DoorCommandBeside20ManyRangeClients(benchmark::State& st) {
    std::string_view largest;
    std::size_t largest_size = 0;
    for (auto path : AssetTable::embedded().paths()) {
        const auto stored = AssetTable::embedded().stream(path);
        if (stored && stored->size() > largest_size) {
            largest = path;
            largest_size = stored->size();
        }
    }
    std::string request = "GET " + std::string(largest) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(rig().door.port()) + "\r\nRange: bytes=0-";
    for (int i = 1; i < 2700; ++i) request += ",0-";
    request += "\r\n\r\n";
    calls_beside(st, [request](const std::atomic<bool>& stop) {
        keep_sending(stop, 20, request, {}, std::chrono::milliseconds(0));
    });
    st.counters["file_bytes"] = static_cast<double>(largest_size);
}

// Descriptors this process has open right now.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// New connections, each sending one byte, as fast as `threads` threads open them; each keeps its
// newest 1,024. Beside the calls: the most descriptors the program (the door's side) held at once.
void one_byte_churn(benchmark::State& st, std::size_t threads) {
    const auto port = rig().door.port();
    std::atomic<std::size_t> opened{0}, attacker_fds{0}, door_fds_max{0};
    const std::size_t before = open_descriptors();
    const auto began = Clock::now();
    calls_beside(st, [port, threads, before, &opened, &attacker_fds, &door_fds_max](const std::atomic<bool>& stop) {
        std::vector<std::thread> churners;
        for (std::size_t t = 0; t < threads; ++t)
            churners.emplace_back([&, t] {
                std::deque<int> fds;
                while (!stop) {
                    const int fd = connect_loopback(port);
                    if (fd < 0) continue;
                    ::send(fd, "P", 1, MSG_NOSIGNAL);
                    ++opened;
                    fds.push_back(fd);
                    ++attacker_fds;
                    if (fds.size() > 1024) {
                        ::close(fds.front());
                        fds.pop_front();
                        --attacker_fds;
                    }
                    if (t == 0 && opened % 256 == 0) {
                        const std::size_t all = open_descriptors(), theirs = attacker_fds + 1 + before;
                        const std::size_t door = all > theirs ? all - theirs : 0;
                        if (door > door_fds_max) door_fds_max = door;
                    }
                }
                for (int fd : fds) ::close(fd);
                attacker_fds -= fds.size();
            });
        for (auto& c : churners) c.join();
    });
    st.counters["churn_per_s"] = static_cast<double>(opened) / std::chrono::duration<double>(Clock::now() - began).count();
    st.counters["door_fds_max"] = static_cast<double>(door_fds_max);
}

void BM_DoorCommandBesideOneByteChurn(benchmark::State& st) { one_byte_churn(st, 1); }
void BM_DoorCommandBesideThreeOneByteChurns(benchmark::State& st) { one_byte_churn(st, 3); }

// The largest page file's path.
std::string largest_page_file() {
    std::string_view largest;
    std::size_t largest_size = 0;
    for (auto path : AssetTable::embedded().paths()) {
        const auto stored = AssetTable::embedded().stream(path);
        if (stored && stored->size() > largest_size) {
            largest = path;
            largest_size = stored->size();
        }
    }
    return std::string(largest);
}

// 140 tokenless connections that each ask for the largest page file 40 times at once and read
// 1 MiB of the answers every 4 s, each opened again once the door has closed it.
void BM_DoorCommandBeside140SlowReaders(benchmark::State& st) {
    const auto port = rig().door.port();
    std::string one = "GET " + largest_page_file() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::string request;
    for (int i = 0; i < 40; ++i) request += one;
    std::atomic<std::size_t> ended{0};
    calls_beside(st, [port, request, &ended](const std::atomic<bool>& stop) {
        std::vector<int> fds(140, -1);
        auto next_read = Clock::now();
        std::vector<char> buf(1u << 20);
        while (!stop) {
            const bool bite = Clock::now() >= next_read;
            if (bite) next_read = Clock::now() + std::chrono::seconds(4);
            for (int& fd : fds) {
                if (fd >= 0 && bite) {
                    std::size_t got = 0;
                    while (got < buf.size()) {
                        const ssize_t n = ::recv(fd, buf.data(), buf.size() - got, MSG_DONTWAIT);
                        if (n <= 0) break;
                        got += static_cast<std::size_t>(n);
                    }
                }
                if (fd >= 0 && door_closed(fd)) {
                    ::close(fd);
                    fd = -1;
                    ++ended;
                }
                if (fd < 0) {
                    fd = connect_loopback(port);
                    if (fd >= 0) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    });
    st.counters["ended_by_door"] = static_cast<double>(ended);
}

// The program's resident memory in MB.
double resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// 40 calls with 15 MiB of arguments each at once, in rounds: the resident memory once they are
// answered, beside before the first.
void BM_DoorResidentAfter40LargeCalls(benchmark::State& st) {
    const auto port = rig().door.port();
    std::string args = "{\"values\":[0";
    while (args.size() < (15u << 20) - 4) args += ",0";
    args += "]}";
    const std::string request = command_request("firmware_status", args, false);
    const double before = resident_mb();
    double after = before;
    std::size_t failed = 0;
    for (auto _ : st) {
        const auto t = Clock::now();
        std::vector<std::thread> calls;
        std::atomic<std::size_t> bad{0};
        for (int i = 0; i < 40; ++i)
            calls.emplace_back([&] {
                DoorClient client(port, true);
                if (client.call(request) == 0) ++bad;
            });
        for (auto& c : calls) c.join();
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t).count());
        failed += bad;
        after = resident_mb();
    }
    // And a moment later: the door may give the memory back once the last large call has left.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    st.counters["rss_mb_before"] = before;
    st.counters["rss_mb_after"] = after;
    st.counters["rss_mb_2s_after"] = resident_mb();
    st.counters["unanswered"] = static_cast<double>(failed);
}

// The CPU time the door's head-reading thread has used so far, in seconds.
double heads_thread_seconds() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "serve-heads") continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stod(field);  // user and system time
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return 0;
}

// Eight connections whose request heads come one byte per packet, about 140 KB/s in all, each
// opened again when the door closes it (a head has a short time to arrive whole).
void BM_DoorCommandBesideOneBytePackets(benchmark::State& st) {
    const auto port = rig().door.port();
    std::atomic<std::size_t> sent{0};
    const double cpu_before = heads_thread_seconds();
    const auto began = Clock::now();
    calls_beside(st, [port, &sent](const std::atomic<bool>& stop) {
        const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Long: ";
        std::vector<int> fds(8, -1);
        auto next = Clock::now();
        while (!stop) {
            for (int& fd : fds) {
                if (door_closed(fd)) {
                    if (fd >= 0) ::close(fd);
                    fd = connect_loopback(port);
                    const int on = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    for (char c : start) ::send(fd, &c, 1, MSG_NOSIGNAL);
                }
                for (int i = 0; i < 25; ++i) ::send(fd, "a", 1, MSG_NOSIGNAL);
                sent += 25;
            }
            next += std::chrono::microseconds(1430);  // 200 bytes in each
            std::this_thread::sleep_until(next);
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    });
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    st.counters["bytes_per_s"] = static_cast<double>(sent) / wall;
    st.counters["heads_thread_cpu_pct"] = 100 * (heads_thread_seconds() - cpu_before) / wall;
}


// The page's key, as the page loaded with the token receives it in its cookie ("name=value").
std::string page_key_cookie() {
    const auto port = rig().door.port();
    const int fd = connect_loopback(port);
    const std::string ask = "GET /?token=" + rig().door.token() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n";
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    const auto at = got.find("Set-Cookie: ");
    if (at == std::string::npos) std::abort();
    return got.substr(at + 12, got.find(';', at) - at - 12);
}

// 300 connections that carry the page's key (as a server on another local port may learn it),
// each asking for the largest page file 40 times over (far more than a connection's buffers hold)
// and never reading; each opened again once the door has closed it.
void BM_DoorCommandBeside300KeyHoldingNeverReaders(benchmark::State& st) {
    const std::string one = "GET " + largest_page_file() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(rig().door.port()) + "\r\nCookie: " + page_key_cookie() + "\r\n\r\n";
    std::string request;
    for (int i = 0; i < 40; ++i) request += one;
    calls_beside(st, [request](const std::atomic<bool>& stop) {
        keep_sending(stop, 300, request, {}, std::chrono::milliseconds(0));
    });
}

// The token holder's own large answers: 140 connections that each ask for the inspection history
// of a log of 2,000 records (about 7 MB an answer) and read it whole, again and again, through the
// door. Beside them one small call on a new connection.
void BM_DoorCommandBeside140LargeAnswers(benchmark::State& st) {
    namespace fs = std::filesystem;
    const fs::path logs = fs::temp_directory_path() / ("orvane-bench-door-history-" + std::to_string(::getpid()));
    fs::remove_all(logs);
    fs::create_directories(logs);
    {
        std::ofstream out(logs / inspect_texts::kJsonFileName, std::ios::binary);
        for (std::size_t i = 0; i < 2000; ++i) out << inspection_json_text(bench_record(i)) << '\n';
    }
    {
        auto s = rig().state.lock();
        s->inspections_dir = logs;
    }
    const std::string history = command_request("inspect_history", "{}", false);
    std::atomic<std::size_t> answered{0}, failed{0};
    std::atomic<double> answer_bytes{0};
    calls_beside(st, [&](const std::atomic<bool>& stop) {
        std::vector<std::thread> readers;
        for (int i = 0; i < 140; ++i)
            readers.emplace_back([&] {
                DoorClient client(rig().door.port(), true);
                std::string body;
                while (!stop) {
                    if (client.call(history, &body) == 200) {
                        ++answered;
                        answer_bytes = static_cast<double>(body.size());
                    } else {
                        ++failed;
                    }
                }
            });
        for (auto& r : readers) r.join();
    });
    st.counters["large_answered"] = static_cast<double>(answered);
    st.counters["large_failed"] = static_cast<double>(failed);
    st.counters["large_answer_bytes"] = answer_bytes.load();
    fs::remove_all(logs);
}


// `count` tokenless connections (with the page's key when `key`) that each ask for the largest page
// file 40 times at once and never read, each opened again once the door has closed it.
std::function<void(const std::atomic<bool>&)> never_readers(std::size_t count, bool key) {
    std::string one = "GET " + largest_page_file() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rig().door.port()) + "\r\n";
    if (key) one += "Cookie: " + page_key_cookie() + "\r\n";
    one += "\r\n";
    std::string request;
    for (int i = 0; i < 40; ++i) request += one;
    return [count, request](const std::atomic<bool>& stop) {
        keep_sending(stop, count, request, {}, std::chrono::milliseconds(0));
    };
}

void BM_DoorCommandBeside390NeverReaders(benchmark::State& st) { calls_beside(st, never_readers(390, false)); }
void BM_DoorCommandBeside1000KeyHoldingNeverReaders(benchmark::State& st) { calls_beside(st, never_readers(1000, true)); }
void BM_DoorKeptCallsBeside390NeverReaders(benchmark::State& st) {
    calls_beside(st, never_readers(390, false), {}, true);
}

// `count` tokenless clients that each send a head of about 64 KB (`fill` makes the lines after the
// host: thousands of tiny fields, or one long one) and read what is answered, again and again; the
// share of one core the door's head-reading thread used beside the calls.
void heads_beside(benchmark::State& st, std::size_t count, const std::string& fill) {
    const auto port = rig().door.port();
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n" + fill + "\r\n";
    const double cpu_before = heads_thread_seconds();
    const auto began = Clock::now();
    std::atomic<std::size_t> heads{0};
    calls_beside(st, [port, count, head, &heads](const std::atomic<bool>& stop) {
        std::vector<int> fds(count, -1);
        char buf[65536];
        while (!stop) {
            for (int& fd : fds) {
                if (fd >= 0) {
                    ssize_t n;
                    while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                    }
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                if (fd < 0) {
                    fd = connect_loopback(port);
                    if (fd >= 0 && ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0) ++heads;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    });
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    st.counters["heads_per_s"] = static_cast<double>(heads) / wall;
    st.counters["heads_thread_cpu_pct"] = 100 * (heads_thread_seconds() - cpu_before) / wall;
}

std::string tiny_fields(std::size_t bytes) {
    std::string out;
    while (out.size() + 5 <= bytes) out += "a:b\r\n";
    return out;
}

void BM_DoorCommandBeside128ManyFieldHeads(benchmark::State& st) { heads_beside(st, 128, tiny_fields(65000)); }
void BM_DoorCommandBeside128OneLineHeads(benchmark::State& st) {
    heads_beside(st, 128, "X-Fill: " + std::string(65000 - 10, 'f') + "\r\n");
}

// 200 token calls whose 1,000-byte bodies come one byte every 2 s, each opened again once the door
// has ended it; beside them a small call, or the page's index, on a new connection.
std::function<void(const std::atomic<bool>&)> trickling_token_bodies() {
    const std::string head = "POST /ipc/firmware_status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rig().door.port()) +
                             "\r\nAuthorization: Bearer " + rig().door.token() +
                             "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{}";
    return [head](const std::atomic<bool>& stop) { keep_sending(stop, 200, head, " ", std::chrono::milliseconds(2000)); };
}

void BM_DoorCommandBeside200TricklingTokenBodies(benchmark::State& st) { calls_beside(st, trickling_token_bodies()); }
void BM_DoorPageIndexBeside200TricklingTokenBodies(benchmark::State& st) {
    calls_beside(st, trickling_token_bodies(),
                 "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rig().door.port()) + "\r\nConnection: close\r\n\r\n");
}

// A small call on a kept connection whose head carries a cookie of 50 KB (a browser sends 127.0.0.1
// the cookies of every local port), the head sent whole.
void BM_DoorCommandWith50KBCookie(benchmark::State& st) {
    DoorClient client(rig().door.port(), true);
    const std::string request =
        command_request("firmware_status", "{}", false, "Cookie: other=" + std::string(50000, 'c') + "\r\n");
    timed_calls(st, [&] { return client.call(request); });
}

// One user_data_set of a 15 MiB list after another, on a kept connection.
void BM_DoorUserDataSet15MiB(benchmark::State& st) {
    std::string list = "[0";
    while (list.size() < (15u << 20) - 2) list += ",0";
    list += "]";
    Json args = Json::object();
    args["key"] = "bench-large-set";
    args["value"] = list;
    const std::string request = command_request("user_data_set", args.dump(), false);
    DoorClient client(rig().door.port(), true);
    timed_calls(st, [&] { return client.call(request); });
    st.counters["body_mib"] = static_cast<double>(request.size()) / (1u << 20);
}

// 140 user_data_get of a 7.7 MB list at once, each read at about 1 MB/s: the resident memory before,
// at its highest while they are written, and 5 s after the last was read whole.
void BM_DoorResidentAfter140LargeAnswers(benchmark::State& st) {
    {
        std::string list = "[\"" + std::string(64, 'r') + "\"";
        while (list.size() < 7'700'000) list += ",\"" + std::string(64, 'r') + "\"";
        list += "]";
        std::ofstream(rig().data_dir / "library" / "bench-large-get.json", std::ios::binary) << list;
    }
    const auto port = rig().door.port();
    const std::string request = command_request("user_data_get", R"({"key":"bench-large-get"})", false);
    const double before = resident_mb();
    double peak = before, after = before;
    std::size_t whole = 0, other = 0;
    for (auto _ : st) {
        const auto t = Clock::now();
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak, resident_mb());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::vector<std::thread> readers;
        std::atomic<std::size_t> good{0}, bad{0};
        for (int i = 0; i < 140; ++i)
            readers.emplace_back([&] {
                const int fd = connect_loopback(port);
                if (fd < 0) return void(++bad);
                const int small = 65536;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                // Only the head is kept and the rest counted: the memory measured is the door's.
                std::string head;
                std::size_t taken = 0, whole = std::string::npos;
                std::vector<char> buf(100'000);
                while (taken < whole) {
                    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
                    if (n <= 0) break;
                    taken += static_cast<std::size_t>(n);
                    if (whole == std::string::npos) {
                        head.append(buf.data(), static_cast<std::size_t>(n));
                        const auto end = head.find("\r\n\r\n");
                        const auto at = head.find("Content-Length: ");
                        if (end != std::string::npos && at != std::string::npos)
                            whole = end + 4 + std::stoull(head.substr(at + 16));
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                ::close(fd);
                if (head.starts_with("HTTP/1.1 200") && taken == whole && taken > 7'000'000) ++good;
                else ++bad;
            });
        for (auto& r : readers) r.join();
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t).count());
        std::this_thread::sleep_for(std::chrono::seconds(5));
        done = true;
        sampler.join();
        after = resident_mb();
        whole += good;
        other += bad;
    }
    st.counters["rss_mb_before"] = before;
    st.counters["rss_mb_peak"] = peak;
    st.counters["rss_mb_5s_after"] = after;
    st.counters["answered_whole"] = static_cast<double>(whole);
    st.counters["not_whole"] = static_cast<double>(other);
}

BENCHMARK(BM_DoorCommandBeside200TricklingBodies)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_DoorCommandBeside20ManyRangeClients)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_DoorCommandBesideOneByteChurn)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_DoorCommandBesideThreeOneByteChurns)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_DoorCommandBeside140SlowReaders)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_DoorResidentAfter40LargeCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DoorCommandBesideOneBytePackets)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_DoorCommandBeside300KeyHoldingNeverReaders)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_DoorCommandBeside140LargeAnswers)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

BENCHMARK(BM_DoorCommandBeside390NeverReaders)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_DoorCommandBeside1000KeyHoldingNeverReaders)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_DoorKeptCallsBeside390NeverReaders)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_DoorCommandBeside128ManyFieldHeads)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_DoorCommandBeside128OneLineHeads)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_DoorCommandBeside200TricklingTokenBodies)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_DoorPageIndexBeside200TricklingTokenBodies)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_DoorCommandWith50KBCookie)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_DoorUserDataSet15MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DoorResidentAfter140LargeAnswers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace orvane
