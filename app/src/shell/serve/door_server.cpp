#include "shell/serve/door_server.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace orvane {

namespace http = boost::beast::http;
using boost::beast::error_code;

// Named rather than anonymous: the door's own types are members of its reactor.
namespace door_detail {

using SteadyClock = std::chrono::steady_clock;

// Headers whose second copy could mean something else to another reader than to us.
constexpr std::string_view kSingleHeaders[] = {"Host", "Origin", "Authorization", "Content-Length", "Transfer-Encoding",
                                               "Range", "Expect", "Cookie", "X-Orvane-Page"};

// The door's own refusals, as the client reads them.
constexpr const char* kRepeatedHeaderText = "a header that may appear once is repeated";
constexpr const char* kMalformedHeadText = "the request's head is malformed";
constexpr const char* kAmbiguousLengthText = "the request's length is malformed";
constexpr const char* kTargetTooLongText = "the request's target is too long";
constexpr const char* kHeadTooLargeText = "the request's head is too large";
constexpr const char* kDoorFaultText = "the door could not answer this request";

// The longest request line read (CRLF included): a longer target is refused once judged.
constexpr std::size_t kRequestLineBytes = 8192;

// A body at least this large counts as large; so many are held at once.
constexpr std::size_t kLargeBody = 1u << 20;
constexpr std::size_t kLargeBodiesAtOnce = 4;
constexpr std::size_t kBodyBlock = 1u << 20;

// A connection whose head came in part is not looked at again for this long, so that a head sent
// one byte per packet costs a read per pause rather than one per byte.
constexpr auto kPartialHeadPause = std::chrono::milliseconds(20);

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" as its byte; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += plus_is_space && c == '+' ? ' ' : c;
    }
    return out;
}

// The one byte range of a `Range` the door understands ("bytes=" and one range of decimal
// positions); none for anything else, which the answer then ignores.
std::optional<DoorRange> parse_one_range(std::string_view value) {
    if (!value.starts_with("bytes=")) return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view digits) -> std::optional<std::int64_t> {
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        return static_cast<std::int64_t>(std::stoll(std::string(digits)));
    };
    const std::string_view a = value.substr(0, dash), b = value.substr(dash + 1);
    if (a.empty()) {
        const auto last = number(b);
        if (!last || *last == 0) return std::nullopt;
        return DoorRange{-1, *last};
    }
    const auto first = number(a);
    if (!first) return std::nullopt;
    if (b.empty()) return DoorRange{*first, -1};
    const auto last = number(b);
    if (!last || *last < *first) return std::nullopt;
    return DoorRange{*first, *last};
}

// Few large bodies are held at once, and when the last of them is done the memory they took goes
// back to the system: a burst of large calls leaves the program no larger than before it.
class LargeBodies {
public:
    void enter() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return held_ < kLargeBodiesAtOnce; });
        ++held_;
    }
    void leave() {
        bool last;
        {
            std::lock_guard lock(mutex_);
            last = --held_ == 0;
        }
        room_.notify_one();
        if (last) ::malloc_trim(0);
    }

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::size_t held_ = 0;
};

struct LargeHold {
    std::shared_ptr<LargeBodies> bodies;
    explicit LargeHold(std::shared_ptr<LargeBodies> b) : bodies(std::move(b)) { bodies->enter(); }
    ~LargeHold() { bodies->leave(); }
};

// A command's body as the parser hands it over: kept in blocks while its length is unknown (a
// chunked body), so that it never takes more than it holds; told when it becomes large.
struct BlockBody {
    struct value_type {
        std::vector<std::string> blocks;
        std::size_t size = 0;
        std::function<void()> on_large;
        std::string take() {
            if (blocks.size() == 1) return std::move(blocks.front());
            std::string all;
            all.reserve(size);
            for (auto& b : blocks) {
                all += b;
                std::string().swap(b);
            }
            return all;
        }
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
            ec = {};
            if (length && *length > 0) body_.blocks.emplace_back().reserve(static_cast<std::size_t>(*length));
        }
        template <class Buffers>
        std::size_t put(const Buffers& buffers, error_code& ec) {
            ec = {};
            std::size_t taken = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
                const boost::asio::const_buffer b = *it;
                add(static_cast<const char*>(b.data()), b.size());
                taken += b.size();
            }
            return taken;
        }
        void finish(error_code& ec) { ec = {}; }

    private:
        void add(const char* data, std::size_t n) {
            const bool was_small = body_.size < kLargeBody;
            body_.size += n;
            if (was_small && body_.size >= kLargeBody && body_.on_large) body_.on_large();
            while (n > 0) {
                if (body_.blocks.empty() || body_.blocks.back().size() == body_.blocks.back().capacity())
                    body_.blocks.emplace_back().reserve(kBodyBlock);
                auto& b = body_.blocks.back();
                const std::size_t part = std::min(n, b.capacity() - b.size());
                b.append(data, part);
                data += part;
                n -= part;
            }
        }
        value_type& body_;
    };
};

// Beast's request parser, refusing what it would otherwise take in: a folded header line (its
// value is joined outside the bytes handed in) and trailer fields (read, then dropped).
class RequestParser final : public http::request_parser<BlockBody> {
public:
    RequestParser(std::size_t header_bytes) {
        eager(false);
        header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(header_bytes, std::numeric_limits<std::uint32_t>::max())));
        body_limit(boost::none);  // judged with the head; capped once the body is let in
    }
    std::size_t feed(std::string_view in, error_code& ec) {
        begin_ = in.data();
        end_ = in.data() + in.size();
        return put(boost::asio::const_buffer(in.data(), in.size()), ec);
    }
    std::size_t head_bytes = 0;  // consumed by the parser up to the end of its head

private:
    void on_field_impl(http::field name, boost::beast::string_view name_string, boost::beast::string_view value,
                       error_code& ec) override {
        ec = {};
        if (!value.empty() && (value.data() < begin_ || value.data() + value.size() > end_)) {
            ec = http::error::bad_value;
            return;
        }
        if (is_header_done()) return;
        get().insert(name, name_string, value);
    }
    const char* begin_ = nullptr;
    const char* end_ = nullptr;
};

std::string reason_of(int status) {
    const auto text = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    if (!text.empty() && text != "<unknown-status>") return std::string(text);
    return status < 500 ? "Client Error" : "Server Error";
}

// An answer on its way out: its head, then its body; `at` bytes of both sent so far.
struct Outgoing {
    std::string head;
    std::string body;
    std::shared_ptr<const std::string> shared;  // the body, when it is shared: `count` bytes from `from`
    std::size_t from = 0, count = 0;
    std::size_t at = 0;
    std::string_view payload() const { return shared ? std::string_view(*shared).substr(from, count) : std::string_view(body); }
    std::size_t size() const { return head.size() + payload().size(); }
};

Outgoing wire(DoorAnswer& answer, bool head_only, bool closing) {
    Outgoing out;
    out.head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_of(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) {
        if (iequals(name, "Connection") || iequals(name, "Keep-Alive") || iequals(name, "Content-Length")) continue;
        out.head += name + ": " + value + "\r\n";
    }
    if (closing) out.head += "Connection: close\r\n";
    const std::string_view payload = answer.payload();
    out.head += "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n";
    if (head_only) return out;
    if (answer.shared) {
        out.from = static_cast<std::size_t>(payload.data() - answer.shared->data());
        out.count = payload.size();
        out.shared = std::move(answer.shared);
    } else {
        out.body = std::move(answer.body);
    }
    return out;
}

bool wait_ready(int sock, short events, std::chrono::milliseconds wait) {
    if (wait.count() <= 0) return false;
    pollfd p{sock, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(wait.count(), std::numeric_limits<int>::max())));
        if (r >= 0) return r > 0;
        if (errno != EINTR) return false;
    }
}

std::string peer_of(int sock) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    return text;
}

// Workers started as requests need them, up to a maximum; they stay until the server stops.
class GrowingPool {
public:
    explicit GrowingPool(std::size_t max_workers) : max_(std::max<std::size_t>(1, max_workers)) {}
    ~GrowingPool() { shutdown(); }

    void enqueue(std::move_only_function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            jobs_.push_back(std::move(job));
            if (idle_ < jobs_.size() && workers_.size() < max_) workers_.emplace_back([this] { work(); });
        }
        cv_.notify_one();
    }

    void shutdown() {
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
    std::deque<std::move_only_function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace door_detail

using namespace door_detail;

std::string DoorRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return {};
}

bool DoorRequest::has_header(std::string_view name) const { return header_count(name) > 0; }

std::size_t DoorRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

std::optional<std::string> DoorRequest::param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        const auto eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq), true) != name) continue;
        return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    }
    return std::nullopt;
}

bool DoorRequest::accepts_encoding(std::string_view coding) const {
    const std::string all = header("Accept-Encoding");
    std::string_view list = all;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        const auto semi = item.find(';');
        const std::string_view name = trim(item.substr(0, semi));
        const std::string_view params = semi == std::string_view::npos ? std::string_view{} : trim(item.substr(semi + 1));
        if (!iequals(name, coding)) continue;
        // "q=0" (also "q=0.0", "q=0.000") refuses the coding.
        if (params.starts_with("q=") || params.starts_with("Q=")) {
            const std::string_view q = params.substr(2);
            return !(q.starts_with('0') && q.find_first_not_of("0.", 0) == std::string_view::npos);
        }
        return true;
    }
    return false;
}

namespace door_detail {
// A connection as it passes between the watching thread and a worker.
struct Served {
    int sock = -1;
    std::string peer;
    std::unique_ptr<RequestParser> parser;  // the request being read
    std::string in;                         // read, not yet taken by the parser
    std::size_t served = 0;                 // requests answered on it before
    bool trusted = false;                   // it has sent a request with the door's token
};
}  // namespace door_detail

class DoorServer::Reactor : public std::enable_shared_from_this<DoorServer::Reactor> {
public:
    Reactor(DoorServer& server, const DoorServerLimits& limits)
        : server_(server), limits_(limits), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          workers_(limits.max_workers), large_(std::make_shared<LargeBodies>()) {}
    ~Reactor() {
        cut();
        if (wake_ >= 0) ::close(wake_);
    }

    void start() {
        thread_ = std::thread([this] { run(); });
    }

    // From the accepting thread. It waits while accepted connections wait to be admitted, so a
    // flood stays in the system's listen queue rather than in descriptors of ours.
    void adopt(int sock) {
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

    // From any thread: the answer to the request a worker took, to be written.
    void answer(Served conn, Outgoing out, bool close_after, bool token) {
        {
            std::lock_guard lock(mutex_);
            if (!cut_) {
                returned_.push_back({std::move(conn), std::move(out), close_after, token});
                wake();
                return;
            }
            busy_.erase(conn.sock);
            forget(conn.peer);
        }
        ::shutdown(conn.sock, SHUT_RDWR);
        ::close(conn.sock);
    }

    // Ends every connection: those being served are shut down, the waiting ones closed.
    void cut() {
        {
            std::lock_guard lock(mutex_);
            cut_ = true;
            for (int s : busy_) ::shutdown(s, SHUT_RDWR);
            wake();
        }
        room_.notify_all();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
        workers_.shutdown();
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

    const DoorServerLimits& limits() const { return limits_; }
    const std::shared_ptr<LargeBodies>& large() const { return large_; }

private:
    enum class Phase { draining, idle, head, queued, writing };

    // A connection the watching thread holds.
    struct Waiting {
        Waiting(Served c, Phase p, SteadyClock::time_point until, SteadyClock::time_point from)
            : conn(std::move(c)), phase(p), deadline(until), since(from) {}
        Served conn;
        Phase phase;
        SteadyClock::time_point deadline;
        SteadyClock::time_point since;         // without a complete head since then
        SteadyClock::time_point rest_until{};  // not polled before then (a part of a head came)
        bool looked = false;                   // what it had sent has been read since it was admitted
        bool done = false;                     // handed to a worker or closed
        // queued: the request judged, waiting for a worker of its share
        std::optional<DoorRequest> request;
        DoorVerdict verdict;
        // writing
        Outgoing out;
        bool close_after = false;
        std::optional<SteadyClock::time_point> answer_until;
        SteadyClock::time_point stall_until{};
    };
    struct Returned {
        Served conn;
        Outgoing out;
        bool close_after;
        bool token;
    };

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    void forget(const std::string& peer) {
        auto it = per_peer_.find(peer);
        if (it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
        --total_;
    }

    void unpark_front() {
        parked_.pop_front();
        {
            std::lock_guard lock(mutex_);
            --parked_count_;
        }
        room_.notify_all();
    }

    void run() {
        pthread_setname_np(pthread_self(), "serve-heads");
        std::vector<pollfd> fds;
        for (;;) {
            std::vector<int> fresh;
            std::vector<Returned> back;
            {
                std::lock_guard lock(mutex_);
                if (cut_) break;
                fresh.swap(incoming_);
                admitting_ = fresh.size();
                back.swap(returned_);
            }
            auto now = SteadyClock::now();
            for (auto& r : back) {
                Waiting w(std::move(r.conn), Phase::writing, now, now);
                w.out = std::move(r.out);
                w.close_after = r.close_after;
                if (!r.token) w.answer_until = now + limits_.answer;
                waiting_.push_back(std::move(w));
                begin_writing(waiting_.back(), now);
            }
            // Those that waited for a place first, oldest first; then the new ones.
            while (!parked_.empty() && admit(parked_.front().sock, parked_.front().peer, now, false)) unpark_front();
            while (!parked_.empty() && now - parked_.front().since >= limits_.idle) {
                ::close(parked_.front().sock);
                unpark_front();
            }
            for (int sock : fresh) {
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
                const bool resting = w.rest_until > now && w.phase != Phase::writing;
                const short events = w.phase == Phase::writing ? POLLOUT : POLLIN;
                fds.push_back({resting || queued ? -1 : w.conn.sock, events, 0});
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
            // Entries added while handling these (none: writing and heads stay in their place).
            const std::size_t polled = waiting_.size();
            for (std::size_t i = 0; i < polled; ++i) {
                auto& w = waiting_[i];
                if (w.done) continue;
                if (fds[i + 1].revents) {
                    if (w.phase == Phase::writing) write_more(w, now);
                    else receive(w, now);
                }
                if (fds[i + 1].fd >= 0) w.looked = true;
                if (!w.done && now >= w.deadline) {
                    if (w.phase != Phase::writing) {
                        close(w);
                        continue;
                    }
                    // The system tells of room for more only once much of it is free: a client
                    // that reads steadily but slowly has taken something since, which it can be
                    // given now. Only one that took nothing is stalled.
                    if (!w.answer_until || now < *w.answer_until) {
                        const std::size_t before = w.out.at;
                        write_more(w, now);
                        if (w.done || w.phase != Phase::writing || w.out.at > before) continue;
                    }
                    abandon(w);
                }
            }
            std::erase_if(waiting_, [](const Waiting& w) { return w.done; });
        }
        std::lock_guard lock(mutex_);
        for (auto& w : waiting_)
            if (!w.done) close_locked(w);
        for (auto& r : returned_) {
            busy_.erase(r.conn.sock);
            forget(r.conn.peer);
            ::close(r.conn.sock);
        }
        for (int sock : incoming_) ::close(sock);
        for (const auto& p : parked_) ::close(p.sock);
        parked_.clear();
        parked_count_ = 0;
        waiting_.clear();
        returned_.clear();
        incoming_.clear();
    }

    // A new connection, when there is room for it. At the cap, what the waiting connections have
    // sent is read first (a complete head is judged and frees its place), then the ones that
    // have been longest without a complete head are closed: draining ones first, those that have
    // sent the token only when no other is left.
    // When every place is held by a connection being served, the newcomer is neither read nor
    // refused: it waits (false), and accepting stops once a few wait so.
    bool admit(int sock, std::string& peer, SteadyClock::time_point now, bool fresh) {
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
                        Served conn;
                        conn.sock = sock;
                        conn.peer = std::move(peer);
                        conn.parser = std::make_unique<RequestParser>(limits_.header_bytes);
                        waiting_.emplace_back(std::move(conn), Phase::idle, now + limits_.idle, now);
                        return true;
                    }
                    Waiting* victim = nullptr;
                    for (auto& w : waiting_) {
                        if (w.done || w.phase == Phase::writing || (peer_full && w.conn.peer != peer)) continue;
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
        const std::size_t count = waiting_.size();
        fds.reserve(count);
        for (const auto& w : waiting_) {
            const bool readable = !w.done && w.phase != Phase::queued && w.phase != Phase::writing;
            fds.push_back({readable ? w.conn.sock : -1, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 0) < 0) fds.assign(fds.size(), pollfd{-1, 0, 0});
        for (std::size_t i = 0; i < count; ++i) {
            if (fds[i].revents && !waiting_[i].done && fds[i].fd >= 0) receive(waiting_[i], now);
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
        w.conn.in.append(block, static_cast<std::size_t>(n));
        read_head(w, now);
        if (!w.done && w.phase == Phase::head) w.rest_until = now + kPartialHeadPause;
    }

    // Feeds what was read to the connection's parser; a complete head (or one that cannot be read)
    // is judged.
    void read_head(Waiting& w, SteadyClock::time_point now) {
        auto& p = *w.conn.parser;
        error_code ec;
        while (!w.conn.in.empty()) {
            const std::size_t n = p.feed(w.conn.in, ec);
            w.conn.in.erase(0, n);
            p.head_bytes += n;
            if (ec || p.is_header_done()) break;
        }
        if (ec == http::error::need_more || (!ec && !p.is_header_done())) {
            // Within the head's budget, whatever Beast counts of it.
            if (p.head_bytes + w.conn.in.size() > limits_.header_bytes)
                judge(w, DoorRequest::Fault{431, kHeadTooLargeText}, now);
            return;
        }
        if (ec) return judge(w, fault_of(ec, p), now);
        if (p.head_bytes > limits_.header_bytes) return judge(w, DoorRequest::Fault{431, kHeadTooLargeText}, now);
        judge(w, std::nullopt, now);
    }

    static DoorRequest::Fault fault_of(const error_code& ec, const RequestParser& p) {
        if (ec == http::error::header_limit) return {431, kHeadTooLargeText};
        const auto& m = p.get();
        const bool coding = m.find(http::field::transfer_encoding) != m.end();
        if (ec == http::error::multiple_content_length) return {400, kRepeatedHeaderText};
        // A second coding after one, or a coding after a length.
        if (ec == http::error::bad_transfer_encoding) return {400, coding ? kRepeatedHeaderText : kAmbiguousLengthText};
        if (ec == http::error::bad_content_length) return {400, kAmbiguousLengthText};
        return {400, kMalformedHeadText};
    }

    static DoorRequest request_of(const RequestParser& p) {
        const auto& m = p.get();
        DoorRequest r;
        r.method = std::string(m.method_string());
        r.target = std::string(m.target());
        r.version = static_cast<int>(m.version());
        for (const auto& f : m) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        const auto query = r.target.find('?');
        r.path = percent_decode(std::string_view(r.target).substr(0, query), false);
        if (query != std::string::npos) r.query = r.target.substr(query + 1);
        return r;
    }

    void judge(Waiting& w, std::optional<DoorRequest::Fault> fault, SteadyClock::time_point now) {
        DoorRequest req = request_of(*w.conn.parser);
        if (!fault)
            for (auto name : kSingleHeaders)
                if (req.header_count(name) > 1) fault = DoorRequest::Fault{400, kRepeatedHeaderText};
        req.fault = fault;
        DoorVerdict verdict;
        try {
            verdict = server_.judge_ ? server_.judge_(req) : DoorVerdict{};
        } catch (...) {
            verdict.refusal = plain_refusal(500, kDoorFaultText);
        }
        const bool head_only = req.method == "HEAD";
        if (!verdict.refusal && req.fault) verdict.refusal = plain_refusal(req.fault->status, req.fault->text);
        // The request line: method, target and version with their spaces and CRLF.
        if (!verdict.refusal && req.method.size() + req.target.size() + std::string_view("HTTP/1.1").size() + 4 >
                                    kRequestLineBytes)
            verdict.refusal = plain_refusal(414, kTargetTooLongText);
        w.conn.trusted = w.conn.trusted || verdict.trusted;
        if (verdict.refusal) return refuse(w, *verdict.refusal, head_only, now);
        if (const auto range = req.header("Range"); !range.empty()) req.range = parse_one_range(range);
        if (!verdict.token) {
            // A request without the door's token takes a worker only while fewer than their share
            // serve such requests; until then it waits here, where the cap may still close it.
            std::lock_guard lock(mutex_);
            if (tokenless_busy_ >= tokenless_share()) {
                w.phase = Phase::queued;
                w.deadline = now + limits_.idle;
                w.request = std::move(req);
                w.verdict = std::move(verdict);
                return;
            }
            ++tokenless_busy_;
        }
        hand_over(w, std::move(req), std::move(verdict));
    }

    // Answers from here; the connection ends once the answer is written.
    void refuse(Waiting& w, DoorAnswer answer, bool head_only, SteadyClock::time_point now) {
        {
            std::lock_guard lock(mutex_);
            busy_.insert(w.conn.sock);
        }
        w.conn.in.clear();
        w.out = wire(answer, head_only, true);
        w.close_after = true;
        w.phase = Phase::writing;
        w.answer_until = now + limits_.answer;
        begin_writing(w, now);
    }

    std::size_t tokenless_share() const { return std::max<std::size_t>(1, limits_.tokenless_workers); }

    void hand_over(Waiting& w, DoorRequest req, DoorVerdict verdict) {
        {
            std::lock_guard lock(mutex_);
            busy_.insert(w.conn.sock);
        }
        w.done = true;
        auto self = shared_from_this();
        workers_.enqueue([self, conn = std::move(w.conn), req = std::move(req), verdict = std::move(verdict)]() mutable {
            const bool token = verdict.token;
            self->serve(std::move(conn), std::move(req), std::move(verdict));
            if (!token) self->tokenless_done();
        });
    }

    void tokenless_done() {
        std::lock_guard lock(mutex_);
        --tokenless_busy_;
        wake();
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
            DoorRequest req = std::move(*w->request);
            w->request.reset();
            hand_over(*w, std::move(req), std::move(w->verdict));
        }
    }

    void begin_writing(Waiting& w, SteadyClock::time_point now) {
        w.stall_until = now + limits_.write;
        w.deadline = w.answer_until ? std::min(*w.answer_until, w.stall_until) : w.stall_until;
        write_more(w, now);
    }

    // Sends what the client takes now, head and body in one send.
    void write_more(Waiting& w, SteadyClock::time_point now) {
        auto& out = w.out;
        const std::string_view body = out.payload();
        while (out.at < out.head.size() + body.size()) {
            iovec parts[2];
            int count = 0;
            if (out.at < out.head.size()) {
                parts[count++] = {out.head.data() + out.at, out.head.size() - out.at};
                if (!body.empty()) parts[count++] = {const_cast<char*>(body.data()), body.size()};
            } else {
                const std::size_t at = out.at - out.head.size();
                parts[count++] = {const_cast<char*>(body.data()) + at, body.size() - at};
            }
            msghdr msg{};
            msg.msg_iov = parts;
            msg.msg_iovlen = static_cast<std::size_t>(count);
            const ssize_t n = ::sendmsg(w.conn.sock, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return abandon(w);
            out.at += static_cast<std::size_t>(n);
            w.stall_until = now + limits_.write;
            w.deadline = w.answer_until ? std::min(*w.answer_until, w.stall_until) : w.stall_until;
        }
        finish_answer(w, now);
    }

    void finish_answer(Waiting& w, SteadyClock::time_point now) {
        {
            std::lock_guard lock(mutex_);
            busy_.erase(w.conn.sock);
            if (parked_count_ > 0) wake();
        }
        w.out = Outgoing{};
        w.answer_until.reset();
        ++w.conn.served;
        if (w.close_after) {
            // Stop sending; what the client still sends is read and dropped for a moment, so that
            // closing does not reset the connection before the client has read the answer.
            ::shutdown(w.conn.sock, SHUT_WR);
            w.conn.in.clear();
            w.phase = Phase::draining;
            w.deadline = now + limits_.linger;
            return;
        }
        w.conn.parser = std::make_unique<RequestParser>(limits_.header_bytes);
        w.since = now;
        w.looked = false;
        if (w.conn.in.empty()) {
            w.phase = Phase::idle;
            w.deadline = now + limits_.idle;
            return;
        }
        w.phase = Phase::head;
        w.deadline = now + limits_.headers;
        read_head(w, now);
    }

    // The connection ends without the rest of its answer, which the system then drops rather than
    // keep sending to a client that does not read it.
    void abandon(Waiting& w) {
        const linger drop{1, 0};
        ::setsockopt(w.conn.sock, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
        close(w);
    }

    void close(Waiting& w) {
        std::lock_guard lock(mutex_);
        close_locked(w);
    }

    void close_locked(Waiting& w) {
        forget(w.conn.peer);
        busy_.erase(w.conn.sock);
        ::close(w.conn.sock);
        w.done = true;
        if (parked_count_ > 0) wake();
    }

public:
    // On a worker: reads the request's body when it has one, then has the handler answer it.
    void serve(Served conn, DoorRequest req, DoorVerdict verdict);

private:
    DoorServer& server_;
    const DoorServerLimits limits_;
    const int wake_;
    GrowingPool workers_;
    std::shared_ptr<LargeBodies> large_;
    // Connections accepted but not yet admitted, at most.
    static constexpr std::size_t kAcceptAhead = 32;

    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t tokenless_busy_ = 0;
    std::size_t parked_count_ = 0;
    std::size_t admitting_ = 0;  // taken from `incoming_`, being admitted
    std::vector<int> incoming_;
    std::vector<Returned> returned_;
    std::set<int> busy_;  // served: by a worker, or its answer being written
    std::map<std::string, std::size_t> per_peer_;
    std::size_t total_ = 0;
    bool cut_ = false;
    std::deque<Waiting> waiting_;  // the watching thread's own
    struct Parked {
        int sock;
        std::string peer;
        SteadyClock::time_point since;
    };
    std::deque<Parked> parked_;  // the watching thread's own: accepted, waiting for a place
    std::thread thread_;
};

struct DoorReply::State {
    std::shared_ptr<DoorServer::Reactor> reactor;
    Served conn;
    bool head_only = false;
    bool token = false;
    bool last = false;  // the connection's last request
    std::atomic<bool> answered{false};

    void send(DoorAnswer answer) {
        if (answered.exchange(true)) return;
        const bool closing = answer.close || answer.status >= 400 || last;
        Outgoing out = wire(answer, head_only, closing);
        reactor->answer(std::move(conn), std::move(out), closing, token);
    }
    ~State() {
        // A handler that never answered: the client is not left waiting.
        if (!answered) send(plain_refusal(500, kDoorFaultText));
    }
};

void DoorReply::operator()(DoorAnswer answer) const { state_->send(std::move(answer)); }

void DoorServer::Reactor::serve(Served conn, DoorRequest req, DoorVerdict verdict) {
    auto& p = *conn.parser;
    if (verdict.body && !p.is_done()) {
        // A client that waits for "100 Continue" is invited only now that its head was let in.
        if (iequals(req.header("Expect"), "100-continue")) {
            constexpr std::string_view go = "HTTP/1.1 100 Continue\r\n\r\n";
            if (wait_ready(conn.sock, POLLOUT, limits_.write)) (void)!::send(conn.sock, go.data(), go.size(), MSG_NOSIGNAL);
        }
        const auto length = p.content_length();
        if (length && *length >= kLargeBody) req.hold = std::make_shared<LargeHold>(large_);
        p.get().body().on_large = [&] {
            if (!req.hold) req.hold = std::make_shared<LargeHold>(large_);
        };
        p.eager(true);
        p.body_limit(limits_.max_body);
        const auto until = SteadyClock::now() + limits_.body;
        std::size_t used = conn.in.size();
        req.body_read = DoorRequest::BodyRead::malformed;
        for (;;) {
            error_code ec;
            while (!conn.in.empty() && !p.is_done()) {
                const std::size_t n = p.feed(conn.in, ec);
                conn.in.erase(0, n);
                if (ec) break;
            }
            if (ec == http::error::body_limit) {
                req.body_read = DoorRequest::BodyRead::too_large;
                break;
            }
            if (ec && ec != http::error::need_more) break;
            if (p.is_done()) {
                req.body_read = DoorRequest::BodyRead::complete;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
            if (!wait_ready(conn.sock, POLLIN, std::min(left, limits_.read_gap))) break;
            const std::size_t room = limits_.body_bytes == 0 ? std::numeric_limits<std::size_t>::max()
                                                             : limits_.body_bytes - std::min(limits_.body_bytes, used);
            if (room == 0) break;
            char block[65536];
            const ssize_t n = ::recv(conn.sock, block, std::min(room, sizeof block), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            used += static_cast<std::size_t>(n);
            conn.in.append(block, static_cast<std::size_t>(n));
        }
        p.get().body().on_large = nullptr;
        if (req.body_read == DoorRequest::BodyRead::complete) req.body = p.get().body().take();
        else conn.in.clear();
    }
    auto state = std::make_shared<DoorReply::State>();
    state->reactor = shared_from_this();
    state->head_only = req.method == "HEAD";
    state->token = verdict.token;
    // A body left unread, or one that could not be read, is not taken for the next request.
    state->last = conn.served + 1 >= limits_.max_requests || !p.keep_alive() || !p.is_done() ||
                  req.body_read != DoorRequest::BodyRead::complete;
    state->conn = std::move(conn);
    DoorReply reply(state);
    try {
        if (server_.handler_) server_.handler_(std::move(req), reply);
    } catch (...) {
        reply(plain_refusal(500, kDoorFaultText));
    }
}

DoorServer::DoorServer(DoorServerLimits limits) : limits_(limits), stop_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // Large blocks (a call's body, its arguments, an answer) come from the system and go back to it
    // when freed. With the allocator's sliding threshold they would be carved from the heaps of the
    // many threads that touch them, and a burst of large calls would leave the program larger.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBody));
    reactor_ = std::make_shared<Reactor>(*this, limits_);
    reactor_->start();
}

DoorServer::~DoorServer() {
    halt();
    if (listener_ >= 0) ::close(listener_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

int DoorServer::bind_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    // Room for a burst of connections: with a short queue the system drops their first packets and
    // the clients retry a second later.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    listener_ = fd;
    return ntohs(a.sin_port);
}

void DoorServer::listen_after_bind() {
    pthread_setname_np(pthread_self(), "serve-accept");
    running_ = true;
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (!fds[0].revents) continue;
        const int sock = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) {
            // Out of descriptors: wait a moment for some to come free rather than spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        reactor_->adopt(sock);
    }
    running_ = false;
}

bool DoorServer::is_running() const { return running_.load(); }

void DoorServer::stop() {
    const std::uint64_t one = 1;
    if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
}

void DoorServer::cut_connections() { halt(); }

void DoorServer::halt() {
    if (reactor_) reactor_->cut();
}

std::size_t DoorServer::open_connections() const { return reactor_->open(); }
std::size_t DoorServer::serving() const { return reactor_->serving(); }
std::size_t DoorServer::held_connections() const { return reactor_->held(); }

DoorAnswer plain_refusal(int status, std::string_view text) {
    DoorAnswer a;
    a.status = status;
    a.set_content(std::string(text), "text/plain");
    a.close = true;
    return a;
}

}  // namespace orvane
