#include "shell/serve/door_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace orvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

class ConnectionStream;

// What a handler learns of the request its worker serves, and what it tells of it.
struct RequestNotes {
    ConnectionStream* stream = nullptr;
    bool close_after = false;
    bool judged = false;  // the door's own judgment of the head has passed it
    bool trusted = false;
    std::string accept_encoding;
    httplib::Ranges ranges;
};
thread_local RequestNotes* t_request = nullptr;

// A chunk-size line or a trailer field is short.
constexpr std::size_t kChunkLineBytes = 4096;

// Headers whose second copy could mean something else to another reader than to us.
constexpr const char* kSingleHeaders[] = {"Host", "Origin", "Authorization", "Content-Length", "Transfer-Encoding",
                                          "Range", "Expect", "Cookie"};

// The door's own refusals, as the client reads them.
constexpr const char* kRepeatedHeaderText = "a header that may appear once is repeated";
constexpr const char* kMalformedHeadText = "the request's head is malformed";
constexpr const char* kAmbiguousLengthText = "the request's length is malformed";
constexpr const char* kTargetTooLongText = "the request's target is too long";

// The library refuses longer request lines (CRLF included) by itself: the door refuses them
// first, once judged.
constexpr std::size_t kRequestLineBytes = 8192;

// A request's head as the door reads it: strictly (every line ends in CRLF, a field's name is
// followed by its colon at once), or not at all.
struct RequestHead {
    std::string method, target, version;
    httplib::Headers headers;
};

bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// `text` ends with the CRLF of its last field line (the empty line not included).
std::optional<RequestHead> parse_head(std::string_view text) {
    RequestHead head;
    bool first = true;
    while (!text.empty()) {
        const auto end = text.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 2);
        if (line.find_first_of("\r\n") != std::string_view::npos || line.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (first) {
            first = false;
            const auto a = line.find(' ');
            const auto b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            if (a == 0 || b == std::string_view::npos || b == a + 1 || line.find(' ', b + 1) != std::string_view::npos)
                return std::nullopt;
            head.method = line.substr(0, a);
            head.target = line.substr(a + 1, b - a - 1);
            head.version = line.substr(b + 1);
            if (!std::all_of(head.method.begin(), head.method.end(), [](unsigned char c) { return is_token_char(c); }) ||
                (head.version != "HTTP/1.1" && head.version != "HTTP/1.0") ||
                std::any_of(head.target.begin(), head.target.end(), [](unsigned char c) { return c < 0x21 || c == 0x7F; }))
                return std::nullopt;
            continue;
        }
        const auto colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); })) return std::nullopt;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }))
            return std::nullopt;
        head.headers.emplace(std::string(name), std::string(value));
    }
    if (first) return std::nullopt;
    return head;
}

// The one byte range of a `Range` the door understands ("bytes=" and one range of decimal
// positions); none for anything else, which the answer then ignores.
std::optional<httplib::Range> parse_one_range(std::string_view value) {
    if (!value.starts_with("bytes=")) return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view digits) -> std::optional<ssize_t> {
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        return static_cast<ssize_t>(std::stoll(std::string(digits)));
    };
    const std::string_view a = value.substr(0, dash), b = value.substr(dash + 1);
    if (a.empty()) {
        const auto last = number(b);
        if (!last || *last == 0) return std::nullopt;
        return httplib::Range{-1, *last};
    }
    const auto first = number(a);
    if (!first) return std::nullopt;
    if (b.empty()) return httplib::Range{*first, -1};
    const auto last = number(b);
    if (!last || *last < *first) return std::nullopt;
    return httplib::Range{*first, *last};
}

// The request as the handlers read it, from its head alone.
httplib::Request request_of(const RequestHead& head) {
    httplib::Request req;
    req.method = head.method;
    req.target = head.target;
    req.version = head.version;
    req.headers = head.headers;
    const auto query = head.target.find('?');
    req.path = httplib::detail::decode_url(head.target.substr(0, query), false);
    if (query != std::string::npos) httplib::detail::parse_query_text(head.target.substr(query + 1), req.params);
    return req;
}

const char* reason_of(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        default: return status < 500 ? "Client Error" : "Internal Server Error";
    }
}

// A refusal as it leaves: its status, its own headers, its body, and the connection's end.
std::string refusal_text(const httplib::Response& res, bool head_only) {
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason_of(res.status) + "\r\n";
    for (const auto& [name, value] : res.headers) {
        if (name == "Connection" || name == "Keep-Alive" || name == "Content-Length") continue;
        out += name + ": " + value + "\r\n";
    }
    out += "Connection: close\r\nContent-Length: " + std::to_string(res.body.size()) + "\r\n\r\n";
    if (!head_only) out += res.body;
    return out;
}

// A connection whose head came in part is looked at again only after this pause: a browser sends
// its head in one packet, and a head sent a byte per packet then costs a wake-up per pause, not
// per byte.
constexpr std::chrono::milliseconds kPartialHeadPause{2};

// Answers of up to this size leave in one send.
constexpr std::size_t kWriteBatch = 256u << 10;

// Waits until the socket is ready for `events` or the time is up.
bool wait_ready(socket_t sock, short events, std::chrono::milliseconds wait) {
    if (wait.count() <= 0) return false;
    pollfd p{sock, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(wait.count(), std::numeric_limits<int>::max())));
        if (r >= 0) return r > 0;
        if (errno != EINTR) return false;
    }
}

void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                       : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

// One connection's socket as httplib reads and writes it, under the budget of the request part
// being read: a deadline for the whole part, a longest pause, and a number of bytes. Reading starts
// with what was read ahead; what is written is held until the request is done or the stream reads
// again, so an answer's head and body leave together.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(socket_t sock, const DoorServerLimits& limits, std::string ahead)
        : sock_(sock), limits_(limits), buffer_(std::move(ahead)) {}

    void begin_headers() { begin(limits_.headers, limits_.headers, limits_.header_bytes); }
    void begin_body() { begin(limits_.body, limits_.read_gap, limits_.body_bytes); }

    bool is_readable() const override {
        return flush() && (pos_ < buffer_.size() || wait_ready(sock_, POLLIN, read_wait()));
    }
    bool is_writable() const override { return wait_ready(sock_, POLLOUT, limits_.write); }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) return 0;
        if (pos_ < buffer_.size()) return take(ptr, size);
        if (!flush() || !wait_ready(sock_, POLLIN, read_wait())) return -1;
        const std::size_t left = budget_ == 0 ? std::numeric_limits<std::size_t>::max() : budget_ - std::min(budget_, used_);
        if (left == 0) return -1;
        if (size >= kReadBlock) {
            const ssize_t n = receive(ptr, std::min(size, left));
            if (n > 0) used_ += static_cast<std::size_t>(n);
            return n;
        }
        buffer_.resize(kReadBlock);
        const ssize_t n = receive(buffer_.data(), std::min(kReadBlock, left));
        buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        pos_ = 0;
        if (n <= 0) return n;
        used_ += static_cast<std::size_t>(n);
        return take(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override {
        // One answer has a deadline as a whole: a client that reads slowly holds its worker no longer.
        if (!answer_until_) answer_until_ = SteadyClock::now() + limits_.answer;
        out_.append(ptr, size);
        if (out_.size() >= kWriteBatch && !flush()) return -1;
        return static_cast<ssize_t>(size);
    }

    // Sends what is held; false when the client does not take it in time.
    bool flush() const {
        std::size_t at = 0;
        while (at < out_.size()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*answer_until_ - SteadyClock::now());
            if (!wait_ready(sock_, POLLOUT, std::min(left, limits_.write))) break;
            const ssize_t n = ::send(sock_, out_.data() + at, out_.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        const bool sent = at == out_.size();
        out_.clear();
        return sent;
    }

    // What was read beyond the request just served (the next one's start).
    std::string rest() const { return buffer_.substr(std::min(pos_, buffer_.size())); }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    static constexpr std::size_t kReadBlock = 4096;

    void begin(std::chrono::milliseconds total, std::chrono::milliseconds gap, std::size_t budget) {
        deadline_ = SteadyClock::now() + total;
        gap_ = gap;
        budget_ = budget;
        used_ = 0;
    }

    std::chrono::milliseconds read_wait() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now());
        return std::min(left, gap_);
    }

    ssize_t take(char* ptr, std::size_t size) {
        const std::size_t n = std::min(size, buffer_.size() - pos_);
        std::copy_n(buffer_.data() + pos_, n, ptr);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t receive(char* into, std::size_t size) {
        for (;;) {
            const ssize_t n = ::recv(sock_, into, size, 0);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    socket_t sock_;
    const DoorServerLimits& limits_;
    SteadyClock::time_point deadline_ = SteadyClock::now();
    std::chrono::milliseconds gap_{0};
    std::size_t budget_ = 0;
    std::size_t used_ = 0;
    std::string buffer_;
    std::size_t pos_ = 0;
    mutable std::string out_;
    std::optional<SteadyClock::time_point> answer_until_;
};

// httplib hands each accepted connection over at once: the reactor takes it from there.
class HandOver final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {}
};

// Workers started as requests need them, up to a maximum; they stay until the server stops.
class GrowingPool final : public httplib::TaskQueue {
public:
    explicit GrowingPool(std::size_t max_workers) : max_(std::max<std::size_t>(1, max_workers)) {}
    ~GrowingPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (idle_ < jobs_.size() && workers_.size() < max_) workers_.emplace_back([this] { work(); });
        }
        cv_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_)
            if (w.joinable()) w.join();
    }

private:
    void work() {
        pthread_setname_np(pthread_self(), "serve-door");
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;  // stopping, and every request handed over was served
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A connection that failed is closed by its own job; the worker serves on.
            }
            job = nullptr;
            lock.lock();
        }
    }

    const std::size_t max_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

std::string peer_of(socket_t sock) {
    std::string ip;
    int port = 0;
    address_of(sock, true, ip, port);
    return ip;
}

}  // namespace

// A connection handed to a worker: its socket, and what was read ahead (the request's head at least).
struct DoorServer::Served {
    socket_t sock;
    std::string peer;
    std::string ahead;
    std::size_t served = 0;  // requests answered on it before
    bool trusted = false;    // it has sent a request with the door's token
};

// A connection that waits for its next request, sends its head, or is drained before closing.
struct DoorServer::Waiting {
    enum class Phase { draining, idle, head, queued };
    Served conn;
    Phase phase;
    SteadyClock::time_point deadline;
    SteadyClock::time_point since;  // without a complete head since then
    SteadyClock::time_point rest_until{};  // not polled before then (a part of a head came)
    bool looked = false;            // what it had sent has been read since it was admitted
    bool done = false;              // handed to a worker or closed
};

class DoorServer::Reactor {
public:
    Reactor(DoorServer& server, const DoorServerLimits& limits)
        : server_(server), limits_(limits), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Reactor() {
        cut();
        if (wake_ >= 0) ::close(wake_);
    }

    // From httplib's accepting thread. It waits while accepted connections wait to be admitted,
    // so a flood stays in the system's listen queue rather than in descriptors of ours.
    void adopt(socket_t sock) {
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return cut_ || incoming_.size() + admitting_ + parked_count_ < kAcceptAhead; });
            if (!cut_) {
                incoming_.push_back(sock);
                wake();
                return;
            }
        }
        ::close(sock);
    }

    // From a worker: a request without the door's token has been served.
    void tokenless_done() {
        std::lock_guard lock(mutex_);
        --tokenless_busy_;
        wake();
    }

    // From a worker: the connection waits for its next request, or is drained and closed.
    void give_back(Served conn, bool draining) {
        {
            std::lock_guard lock(mutex_);
            busy_.erase(conn.sock);
            if (!cut_) {
                returned_.push_back({std::move(conn), draining});
                wake();
                return;
            }
            forget(conn.peer);
        }
        ::shutdown(conn.sock, SHUT_RDWR);
        ::close(conn.sock);
    }

    // From a worker: the connection ends; `abandoned` when its answer could not be written, whose
    // rest the system then drops rather than keep sending to a client that does not read it.
    void end(const Served& conn, bool abandoned) {
        if (abandoned) {
            const linger drop{1, 0};
            ::setsockopt(conn.sock, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
        }
        {
            // Forgotten before it is closed, so a cut never reaches a number the system gave out again.
            std::lock_guard lock(mutex_);
            busy_.erase(conn.sock);
            forget(conn.peer);
            if (parked_count_ > 0) wake();  // a place came free
        }
        ::shutdown(conn.sock, SHUT_RDWR);
        ::close(conn.sock);
    }

    bool is_cut() const {
        std::lock_guard lock(mutex_);
        return cut_;
    }

    // Ends every connection: those being served are shut down, the waiting ones closed.
    void cut() {
        {
            std::lock_guard lock(mutex_);
            cut_ = true;
            for (socket_t s : busy_) ::shutdown(s, SHUT_RDWR);
            wake();
        }
        room_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    std::size_t open() const {
        std::lock_guard lock(mutex_);
        return total_;
    }

    std::size_t serving() const {
        std::lock_guard lock(mutex_);
        return busy_.size();
    }

    std::size_t held() const {
        std::lock_guard lock(mutex_);
        return total_ + incoming_.size() + admitting_ + parked_count_;
    }

private:
    using Phase = Waiting::Phase;

    void unpark_front() {
        parked_.pop_front();
        {
            std::lock_guard lock(mutex_);
            --parked_count_;
        }
        room_.notify_all();
    }

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    void forget(const std::string& peer) {
        auto it = per_peer_.find(peer);
        if (it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
        --total_;
    }

    void run() {
        pthread_setname_np(pthread_self(), "serve-heads");
        std::vector<pollfd> fds;
        for (;;) {
            std::vector<socket_t> fresh;
            std::vector<std::pair<Served, bool>> back;
            {
                std::lock_guard lock(mutex_);
                if (cut_) break;
                fresh.swap(incoming_);
                admitting_ = fresh.size();
                back.swap(returned_);
            }
            auto now = SteadyClock::now();
            for (auto& [conn, draining] : back) {
                const Phase phase = draining ? Phase::draining : conn.ahead.empty() ? Phase::idle : Phase::head;
                const auto limit = draining ? limits_.linger : phase == Phase::idle ? limits_.idle : limits_.headers;
                waiting_.push_back({std::move(conn), phase, now + limit, now});
                if (phase == Phase::head) check_head(waiting_.back());
            }
            // Those that waited for a place first, oldest first; then the new ones.
            while (!parked_.empty() && admit(parked_.front().sock, parked_.front().peer, now, false)) unpark_front();
            while (!parked_.empty() && now - parked_.front().since >= limits_.idle) {
                ::close(parked_.front().sock);
                unpark_front();
            }
            for (socket_t sock : fresh) {
                const int on = 1;
                ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                std::string peer = peer_of(sock);
                if (!parked_.empty() || !admit(sock, peer, now, true)) {
                    parked_.push_back({sock, std::move(peer), now});
                    std::lock_guard lock(mutex_);
                    --admitting_;
                    ++parked_count_;
                }
            }
            {
                std::lock_guard lock(mutex_);
                admitting_ = 0;
            }
            room_.notify_all();
            start_queued();
            std::erase_if(waiting_, [](const Waiting& w) { return w.done; });

            fds.assign(1, pollfd{wake_, POLLIN, 0});
            auto until = now + std::chrono::hours(1);
            if (!parked_.empty()) until = std::min(until, parked_.front().since + limits_.idle);
            for (const auto& w : waiting_) {
                const bool queued = w.phase == Phase::queued;
                const bool resting = w.rest_until > now;
                fds.push_back({resting || queued ? -1 : w.conn.sock, POLLIN, 0});
                until = std::min(until, resting && !queued ? std::min(w.deadline, w.rest_until) : w.deadline);
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            if (::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 3600000))) < 0 &&
                errno != EINTR)
                break;
            if (fds[0].revents) {
                std::uint64_t n;
                (void)!::read(wake_, &n, sizeof n);
            }
            now = SteadyClock::now();
            for (std::size_t i = 0; i < waiting_.size(); ++i) {
                auto& w = waiting_[i];
                if (fds[i + 1].revents) receive(w, now);
                if (fds[i + 1].fd >= 0) w.looked = true;
                if (!w.done && now >= w.deadline) close(w);
            }
            std::erase_if(waiting_, [](const Waiting& w) { return w.done; });
        }
        std::lock_guard lock(mutex_);
        for (auto& w : waiting_)
            if (!w.done) close_locked(w);
        for (auto& [conn, draining] : returned_) {
            forget(conn.peer);
            ::close(conn.sock);
        }
        for (socket_t sock : incoming_) ::close(sock);
        for (const auto& p : parked_) ::close(p.sock);
        parked_.clear();
        parked_count_ = 0;
        waiting_.clear();
        returned_.clear();
        incoming_.clear();
    }

    // A new connection, when there is room for it. At the cap, what the waiting connections have
    // sent is read first (a complete head takes a worker and frees its place), then the ones that
    // have been longest without a complete head are closed: draining ones first, those that have
    // sent the token only when no other is left.
    // When every place is held by a connection being served, the newcomer is neither read nor
    // refused: it waits (false), and accepting stops once a few wait so.
    bool admit(socket_t sock, std::string& peer, SteadyClock::time_point now, bool fresh) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                for (;;) {
                    const auto it = per_peer_.find(peer);
                    const bool peer_full = it != per_peer_.end() && it->second >= limits_.max_per_peer;
                    if (!peer_full && total_ < limits_.max_connections) {
                        ++per_peer_[peer];
                        ++total_;
                        if (fresh) --admitting_;
                        waiting_.push_back({Served{sock, std::move(peer), {}, 0}, Phase::idle, now + limits_.idle, now});
                        return true;
                    }
                    Waiting* victim = nullptr;
                    for (auto& w : waiting_) {
                        if (w.done || (peer_full && w.conn.peer != peer)) continue;
                        if (!victim || std::tuple(rank(w), w.since) < std::tuple(rank(*victim), victim->since)) victim = &w;
                    }
                    if (!victim) return false;
                    if (!victim->looked && victim->phase != Phase::draining) break;
                    close_locked(*victim);
                }
            }
            read_pending(now);
        }
    }

    // Closed first at the cap: draining, then those that never completed a request, then those
    // that did, then those that sent the token.
    static int rank(const Waiting& w) {
        return w.phase == Phase::draining ? 0 : w.conn.trusted ? 3 : w.conn.served > 0 ? 2 : 1;
    }

    // Takes in what every waiting connection has sent by now.
    void read_pending(SteadyClock::time_point now) {
        std::vector<pollfd> fds;
        fds.reserve(waiting_.size());
        for (const auto& w : waiting_) fds.push_back({w.done ? -1 : w.conn.sock, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 0) < 0) fds.assign(fds.size(), pollfd{-1, 0, 0});
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents && !waiting_[i].done && waiting_[i].phase != Phase::queued) receive(waiting_[i], now);
            waiting_[i].looked = true;
        }
    }

    // Takes what has arrived in one read, however it came in packets.
    void receive(Waiting& w, SteadyClock::time_point now) {
        char block[16384];
        const ssize_t n = ::recv(w.conn.sock, block, sizeof block, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) return close(w);
        if (w.phase == Phase::draining) return;
        if (w.phase == Phase::idle) {
            w.phase = Phase::head;
            w.deadline = now + limits_.headers;
        }
        const std::size_t before = w.conn.ahead.size();
        w.conn.ahead.append(block, static_cast<std::size_t>(n));
        check_head(w, before);
        if (!w.done) w.rest_until = now + kPartialHeadPause;
    }

    // Hands the connection to a worker once its head is complete; closes it when the head is too
    // long. The head's end is looked for only where new bytes could complete it.
    void check_head(Waiting& w, std::size_t known = 0) {
        const auto end = w.conn.ahead.find("\r\n\r\n", known < 3 ? 0 : known - 3);
        if (end == std::string::npos) {
            if (w.conn.ahead.size() > limits_.header_bytes) close(w);
            return;
        }
        if (end + 4 > limits_.header_bytes) return close(w);
        // A request without the door's token takes a worker only while fewer than their share
        // serve such requests; until then it waits here, where the cap may still close it.
        const bool tokenless = !w.conn.trusted && !server_.carries_token(std::string_view(w.conn.ahead).substr(0, end + 2));
        if (tokenless) {
            std::lock_guard lock(mutex_);
            if (tokenless_busy_ >= tokenless_share()) {
                w.phase = Phase::queued;
                w.deadline = SteadyClock::now() + limits_.idle;
                return;
            }
            ++tokenless_busy_;
        }
        hand_over(w, tokenless);
    }

    std::size_t tokenless_share() const { return std::max<std::size_t>(1, limits_.tokenless_workers); }

    void hand_over(Waiting& w, bool tokenless) {
        {
            std::lock_guard lock(mutex_);
            busy_.insert(w.conn.sock);
        }
        w.done = true;
        server_.workers_->enqueue([this, tokenless, conn = std::move(w.conn)]() mutable {
            server_.serve(std::move(conn));
            if (tokenless) tokenless_done();
        });
    }

    // Queued tokenless requests, oldest first, as workers of their share come free.
    void start_queued() {
        std::vector<Waiting*> queued;
        for (auto& w : waiting_)
            if (!w.done && w.phase == Phase::queued) queued.push_back(&w);
        std::sort(queued.begin(), queued.end(), [](const Waiting* a, const Waiting* b) { return a->since < b->since; });
        for (Waiting* w : queued) {
            {
                std::lock_guard lock(mutex_);
                if (tokenless_busy_ >= tokenless_share()) return;
                ++tokenless_busy_;
            }
            hand_over(*w, true);
        }
    }

    void close(Waiting& w) {
        std::lock_guard lock(mutex_);
        close_locked(w);
    }

    void close_locked(Waiting& w) {
        forget(w.conn.peer);
        ::close(w.conn.sock);
        w.done = true;
    }

    DoorServer& server_;
    const DoorServerLimits& limits_;
    const int wake_;
    // Connections accepted but not yet admitted, at most.
    static constexpr std::size_t kAcceptAhead = 32;

    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t tokenless_busy_ = 0;
    std::size_t parked_count_ = 0;
    std::size_t admitting_ = 0;  // taken from `incoming_`, being admitted
    std::vector<socket_t> incoming_;
    std::vector<std::pair<Served, bool>> returned_;
    std::set<socket_t> busy_;
    std::map<std::string, std::size_t> per_peer_;
    std::size_t total_ = 0;
    bool cut_ = false;
    std::vector<Waiting> waiting_;  // the reactor thread's own
    struct Parked {
        socket_t sock;
        std::string peer;
        SteadyClock::time_point since;
    };
    std::deque<Parked> parked_;  // the reactor thread's own: accepted, waiting for a place
    std::thread thread_;
};

DoorServer::DoorServer(DoorServerLimits limits) : limits_(limits) {
    new_task_queue = [] { return new HandOver(); };
    set_keep_alive_max_count(limits_.max_requests);
    set_keep_alive_timeout(std::max<time_t>(1, std::chrono::ceil<std::chrono::seconds>(limits_.idle).count()));
    httplib::Server::set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return judge_head(req, res); });
    // A client that waits for "100 Continue" before its body is judged first: a refused one is
    // answered at once and never invited to send it.
    set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (judge_head(req, res) != HandlerResponse::Handled) return 100;
        if (res.status < 200 || res.status == 417) res.status = 400;
        return res.status;
    });
    // After any error answer the connection ends: what follows a request that was refused is
    // not read as a request of its own.
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status < 400) return;
        res.headers.erase("Keep-Alive");
        if (res.get_header_value("Connection") != "close") {
            res.headers.erase("Connection");
            res.set_header("Connection", "close");
        }
        close_after_answer();
    });
    workers_ = std::make_unique<GrowingPool>(limits_.max_workers);
    reactor_ = std::make_unique<Reactor>(*this, limits_);
}

DoorServer::~DoorServer() { halt(); }

int DoorServer::bind_loopback(int port) {
    const int bound = port == 0 ? bind_to_any_port("127.0.0.1") : (bind_to_port("127.0.0.1", port) ? port : -1);
    // The library listens with a queue of 5: a burst of connections would have the system drop
    // their first packets and the clients retry a second later. Listening again widens the queue.
    if (bound > 0) ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

void DoorServer::close_after_answer() {
    if (t_request) t_request->close_after = true;
}

bool DoorServer::accepts_encoding(std::string_view coding) {
    if (!t_request) return false;
    std::string_view list = t_request->accept_encoding;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        const auto semi = item.find(';');
        std::string_view name = item.substr(0, semi);
        std::string_view params = semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1);
        auto trim = [](std::string_view v) {
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            return v;
        };
        name = trim(name);
        params = trim(params);
        if (name.size() != coding.size() ||
            !std::equal(name.begin(), name.end(), coding.begin(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
            continue;
        // "q=0" (also "q=0.0", "q=0.000") refuses the coding.
        if (params.starts_with("q=") || params.starts_with("Q=")) {
            const std::string_view q = params.substr(2);
            return !(q.starts_with('0') && q.find_first_not_of("0.", 0) == std::string_view::npos);
        }
        return true;
    }
    return false;
}

DoorServer& DoorServer::set_pre_routing_handler(HandlerWithResponse handler) {
    pre_routing_ = std::move(handler);
    return *this;
}

httplib::Server::HandlerResponse DoorServer::judge_head(const httplib::Request& req, httplib::Response& res) const {
    if (t_request && t_request->judged) return HandlerResponse::Unhandled;
    return pre_routing_ ? pre_routing_(req, res) : HandlerResponse::Unhandled;
}

bool DoorServer::carries_token(std::string_view head_text) const {
    const auto head = parse_head(head_text);
    return head && token_check_ && token_check_(request_of(*head));
}

std::optional<std::string> DoorServer::prejudge(std::string& ahead) const {
    httplib::Response res;
    auto refuse = [&](int status, const char* text) {
        res.status = status;
        res.set_content(text, "text/plain");
        return refusal_text(res, false);
    };
    const auto end = ahead.find("\r\n\r\n");
    if (end == std::string::npos) return refuse(400, kMalformedHeadText);
    auto head = parse_head(std::string_view(ahead).substr(0, end + 2));
    if (!head) return refuse(400, kMalformedHeadText);
    for (const char* name : kSingleHeaders)
        if (head->headers.count(name) > 1) return refuse(400, kRepeatedHeaderText);

    // Host, Origin, token and method first, whatever else the head holds.
    const httplib::Request req = request_of(*head);
    if (pre_routing_ && pre_routing_(req, res) == HandlerResponse::Handled) {
        if (res.status < 400) res.status = 400;
        return refusal_text(res, req.method == "HEAD");
    }
    // A length beside a coding reads differently to different readers.
    if (req.has_header("Content-Length") && req.has_header("Transfer-Encoding")) return refuse(400, kAmbiguousLengthText);
    if (head->method.size() + head->target.size() + head->version.size() + 4 > kRequestLineBytes)
        return refuse(414, kTargetTooLongText);

    // The door applies ranges itself: the library never sees one, so never answers one.
    if (const auto range = head->headers.find("Range"); range != head->headers.end()) {
        if (t_request)
            if (auto one = parse_one_range(range->second)) t_request->ranges = {*one};
        head->headers.erase(range);
    }
    std::string clean = head->method + " " + head->target + " " + head->version + "\r\n";
    for (const auto& [name, value] : head->headers) clean += name + ": " + value + "\r\n";
    clean += "\r\n";
    clean.append(ahead, end + 4);
    ahead = std::move(clean);
    if (t_request) t_request->judged = true;
    return std::nullopt;
}

void DoorServer::mark_trusted() {
    if (t_request) t_request->trusted = true;
}

httplib::Ranges DoorServer::requested_ranges() { return t_request ? t_request->ranges : httplib::Ranges{}; }

DoorServer::BodyRead DoorServer::read_body(const httplib::Request& req,
                                           const std::function<bool(const char*, std::size_t)>& sink) {
    if (!t_request || !t_request->stream) return BodyRead::malformed;
    auto& stream = *t_request->stream;
    char block[65536];
    // Exactly `n` bytes, to the sink when there is one.
    auto take = [&](std::uint64_t n, bool keep) {
        while (n > 0) {
            const ssize_t got = stream.read(block, static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof block)));
            if (got <= 0) return BodyRead::malformed;
            if (keep && !sink(block, static_cast<std::size_t>(got))) return BodyRead::stopped;
            n -= static_cast<std::uint64_t>(got);
        }
        return BodyRead::complete;
    };
    if (!req.has_header("Transfer-Encoding")) {
        const std::string length = req.get_header_value("Content-Length");
        if (length.empty() || length.size() > 19 || length.find_first_not_of("0123456789") != std::string::npos)
            return BodyRead::malformed;
        return take(std::stoull(length), true);
    }
    // One line ending in CRLF, without it; none when it is longer than a chunk line may be.
    auto line = [&]() -> std::optional<std::string> {
        std::string text;
        char c;
        while (text.size() <= kChunkLineBytes) {
            if (stream.read(&c, 1) != 1) return std::nullopt;
            text += c;
            if (text.ends_with("\r\n")) {
                text.resize(text.size() - 2);
                return text;
            }
        }
        return std::nullopt;
    };
    for (;;) {
        const auto size_line = line();
        if (!size_line) return BodyRead::malformed;
        // Hex digits, then perhaps extensions (ignored).
        const std::string_view text = *size_line;
        const std::size_t digits = std::min(text.find_first_not_of("0123456789abcdefABCDEF"), text.size());
        if (digits == 0 || digits > 15) return BodyRead::malformed;
        const std::string_view rest = text.substr(digits);
        const std::size_t ext = rest.find_first_not_of(" \t");
        if (ext != std::string_view::npos && rest[ext] != ';') return BodyRead::malformed;
        const std::uint64_t size = std::stoull(std::string(text.substr(0, digits)), nullptr, 16);
        if (size == 0) break;
        if (const auto r = take(size, true); r != BodyRead::complete) return r;
        char end[2];
        if (stream.read(end, 1) != 1 || stream.read(end + 1, 1) != 1 || end[0] != '\r' || end[1] != '\n')
            return BodyRead::malformed;
    }
    // Trailer fields (name, colon, value), each dropped, up to the empty line.
    for (;;) {
        const auto field = line();
        if (!field) return BodyRead::malformed;
        if (field->empty()) return BodyRead::complete;
        const std::size_t colon = field->find(':');
        if (colon == 0 || colon == std::string::npos ||
            field->find_first_of(" \t") < colon)
            return BodyRead::malformed;
    }
}

void DoorServer::cut_connections() { halt(); }

void DoorServer::halt() {
    if (reactor_) reactor_->cut();
    if (workers_) workers_->shutdown();
}

std::size_t DoorServer::open_connections() const { return reactor_->open(); }

std::size_t DoorServer::serving() const { return reactor_->serving(); }
std::size_t DoorServer::held_connections() const { return reactor_->held(); }

bool DoorServer::process_and_close_socket(socket_t sock) {
    reactor_->adopt(sock);
    return true;
}

void DoorServer::serve(Served conn) {
    bool ok = false;
    bool connection_closed = false;
    RequestNotes notes;
    try {
        t_request = &notes;
        // The door judges the head before the library reads it: a refused request is answered
        // here, and nothing it sent after its head is ever read as a request.
        const auto refusal = prejudge(conn.ahead);
        ConnectionStream stream(conn.sock, limits_, refusal ? std::string() : std::move(conn.ahead));
        notes.stream = &stream;
        stream.begin_headers();
        if (refusal) {
            stream.write(refusal->data(), refusal->size());
            ok = stream.flush();
            notes.close_after = true;
            conn.ahead.clear();
        } else {
            const bool last = conn.served + 1 >= limits_.max_requests;
            ok = !reactor_->is_cut() &&
                 process_request(stream, last, connection_closed, [&stream, &notes](httplib::Request& req) {
                     stream.begin_body();
                     // Taken out of the library's sight, so that it compresses nothing.
                     notes.accept_encoding = req.get_header_value("Accept-Encoding");
                     req.headers.erase("Accept-Encoding");
                     req.ranges.clear();
                 });
            ok = stream.flush() && ok;
            connection_closed = connection_closed || last;
            conn.ahead = stream.rest();
        }
    } catch (...) {
        ok = false;
    }
    t_request = nullptr;
    ++conn.served;
    conn.trusted = conn.trusted || notes.trusted;
    if (notes.close_after) {
        // Stop sending; what the client still sends is read and dropped for a moment, so that
        // closing does not reset the connection before the client has read the answer.
        ::shutdown(conn.sock, SHUT_WR);
        reactor_->give_back(std::move(conn), true);
    } else if (ok && !connection_closed) {
        reactor_->give_back(std::move(conn), false);
    } else {
        reactor_->end(conn, !ok);
    }
}

}  // namespace orvane
