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
#include <mutex>
#include <set>
#include <thread>

namespace orvane {

namespace http = boost::beast::http;
using boost::beast::error_code;

// Named rather than anonymous: the door's own types are members of its reactor.
namespace door_detail {

using SteadyClock = std::chrono::steady_clock;

// The headers the door reads by name, in the order of `DoorRequest::noted`. The first nine may
// appear once: a second copy could mean something else to another reader than to us.
constexpr std::string_view kNotedNames[] = {"Host",   "Origin",        "Authorization", "Content-Length",
                                            "Transfer-Encoding", "Range", "Expect",   "Cookie",
                                            "X-Orvane-Page", "Content-Type", "Accept-Encoding", "Connection"};
constexpr std::size_t kSingleNames = 9;
static_assert(std::size(kNotedNames) == DoorRequest::kNotedNames);

// The door's own refusals, as the client reads them.
constexpr const char* kRepeatedHeaderText = "a header that may appear once is repeated";
constexpr const char* kMalformedHeadText = "the request's head is malformed";
constexpr const char* kAmbiguousLengthText = "the request's length is malformed";
constexpr const char* kTargetTooLongText = "the request's target is too long";
constexpr const char* kHeadTooLargeText = "the request's head is too large";
constexpr const char* kTooManyFieldsText = "the request's head has too many fields";
constexpr const char* kDoorFaultText = "the door could not answer this request";

// The longest request line read (CRLF included): a longer target is refused once judged.
constexpr std::size_t kRequestLineBytes = 8192;

// A body or an answer at least this large counts as large; so many large bodies are held at once.
constexpr std::size_t kLargeBody = 1u << 20;
constexpr std::size_t kLargeBodiesAtOnce = 4;
constexpr std::size_t kBodyBlock = 1u << 20;

// A head that came in part in a small read is not looked at again for this long, so that a head
// sent one byte per packet costs a read per pause rather than one per byte; a head whose bytes are
// there is read on at once.
constexpr auto kPartialHeadPause = std::chrono::milliseconds(20);
constexpr std::size_t kSmallRead = 1024;

// What one read takes, and what one connection's body or answer moves in one pass of the watching
// thread, so that one fast client does not hold it from the others.
constexpr std::size_t kReadBlock = 64u << 10;
constexpr std::size_t kBodyPass = 1u << 20;
constexpr std::size_t kWritePass = 4u << 20;

// A stranger's turn on the watching thread: so much read (four times as much written); and so many
// turns of theirs in one pass beside the token holder's work, however much of theirs is waiting.
constexpr std::size_t kStrangerTurn = 16u << 10;
constexpr std::size_t kStrangerTurns = 16;

// A connection whose answer has not moved for this long takes nothing of it: it is closed first at
// the cap.
constexpr auto kStalledWriter = std::chrono::milliseconds(100);

// The system's buffer for what a stranger has not taken of its answers yet. Left to itself the
// system grows it to megabytes for each connection that never reads, and filling those takes the
// watching thread's time and the system's memory; a browser reads a page file fast enough from this.
constexpr int kStrangerSendBuffer = 128 << 10;

// Once the last large body or answer has left, the memory they took goes back to the system this
// much later, unless another has begun meanwhile: back-to-back large calls reuse it.
constexpr auto kReturnMemoryAfter = std::chrono::seconds(1);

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

// The slot of one of the headers the door reads by name; -1 for another.
int noted_slot(std::string_view name) {
    if (name.size() < 4 || name.size() > 17) return -1;
    for (std::size_t i = 0; i < std::size(kNotedNames); ++i)
        if (iequals(name, kNotedNames[i])) return static_cast<int>(i);
    return -1;
}

// Large bodies held at once (a few) and large answers being written. When the last of them has
// left, the memory they took goes back to the system a moment later, on a thread of its own: the
// allocator keeps freed blocks for reuse, so a burst of large calls would otherwise leave the
// program larger.
class LargeWork {
public:
    // `wake`: the watching thread's wake-up, told when a body's place comes free.
    explicit LargeWork(int wake) : wake_(::dup(wake)), thread_([this] { run(); }) {}
    ~LargeWork() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
        if (wake_ >= 0) ::close(wake_);
    }
    LargeWork(const LargeWork&) = delete;
    LargeWork& operator=(const LargeWork&) = delete;

    bool try_enter_body() {
        std::lock_guard lock(mutex_);
        if (bodies_ >= kLargeBodiesAtOnce) return false;
        ++bodies_;
        ++generation_;
        return true;
    }
    void leave_body() {
        {
            std::lock_guard lock(mutex_);
            --bodies_;
            quiet_locked();
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    void answer_began() {
        std::lock_guard lock(mutex_);
        ++answers_;
        ++generation_;
    }
    void answer_ended() {
        std::lock_guard lock(mutex_);
        --answers_;
        quiet_locked();
    }

private:
    void quiet_locked() {
        if (bodies_ > 0 || answers_ > 0) return;
        return_at_ = SteadyClock::now() + kReturnMemoryAfter;
        return_generation_ = generation_;
        pending_ = true;
        cv_.notify_one();
    }
    void run() {
        pthread_setname_np(pthread_self(), "serve-memory");
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return stopping_ || pending_; });
            if (stopping_) return;
            if (cv_.wait_until(lock, return_at_, [&] { return stopping_; })) return;
            if (!pending_ || SteadyClock::now() < return_at_) continue;  // quiet again since: wait on
            pending_ = false;
            if (bodies_ > 0 || answers_ > 0 || generation_ != return_generation_) continue;
            lock.unlock();
            ::malloc_trim(0);
            lock.lock();
        }
    }

    const int wake_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t bodies_ = 0, answers_ = 0;
    std::uint64_t generation_ = 0, return_generation_ = 0;
    SteadyClock::time_point return_at_{};
    bool pending_ = false, stopping_ = false;
    std::thread thread_;
};

struct LargeHold {
    std::shared_ptr<LargeWork> work;  // its place was taken already
    explicit LargeHold(std::shared_ptr<LargeWork> w) : work(std::move(w)) {}
    ~LargeHold() { work->leave_body(); }
    LargeHold(const LargeHold&) = delete;
    LargeHold& operator=(const LargeHold&) = delete;
};

// A command's body as the parser hands it over: kept in blocks while its length is unknown (a
// chunked body), so that it never takes more than it holds.
struct BlockBody {
    struct value_type {
        std::vector<std::string> blocks;
        std::size_t size = 0;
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
            body_.size += n;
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

// Beast's request parser, the head taken in one pass as it meets each field (into the request the
// judge reads, never into a second table of fields), refusing what it would otherwise take in: a
// folded header line and more fields than the cap; trailer fields are counted, then dropped.
class RequestParser final : public http::request_parser<BlockBody> {
public:
    RequestParser(std::size_t header_bytes, std::size_t header_fields) : bytes_cap_(header_bytes), fields_cap_(header_fields) {
        eager(false);
        header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(header_bytes, std::numeric_limits<std::uint32_t>::max())));
        body_limit(boost::none);  // judged with the head; capped once the body is let in
    }
    std::size_t feed(std::string_view in, error_code& ec) {
        begin_ = in.data();
        end_ = in.data() + in.size();
        return put(boost::asio::const_buffer(in.data(), in.size()), ec);
    }

    DoorRequest request;            // the head as read so far
    std::size_t consumed = 0;       // bytes of the head the parser took
    std::size_t skipped = 0;        // bytes of empty lines before the request line
    bool repeated = false;          // a header that may appear once came again
    bool coding = false;            // a Transfer-Encoding came
    bool too_many_fields = false;   // of the head
    bool trailer_too_large = false;  // trailer fields over the head's budgets

    std::size_t head_bytes() const { return consumed + skipped; }

private:
    void on_request_impl(http::verb, boost::beast::string_view method, boost::beast::string_view target, int version,
                         error_code& ec) override {
        ec = {};
        request.method.assign(method.data(), method.size());
        request.target.assign(target.data(), target.size());
        request.version = version;
    }
    void on_field_impl(http::field name, boost::beast::string_view name_string, boost::beast::string_view value,
                       error_code& ec) override {
        ec = {};
        // A folded line: the parser joins its parts outside the bytes handed in, or, when its first
        // part is empty, begins the value on the next line, after a line break.
        const char* after_name = name_string.data() + name_string.size();
        const bool inside = value.data() >= after_name && value.data() + value.size() <= end_;
        if (!inside || std::find_if(after_name, value.data(), [](char c) { return c == '\r' || c == '\n'; }) != value.data()) {
            ec = http::error::bad_value;
            return;
        }
        if (is_header_done()) {
            // Held to the head's budgets; a trailer that came in part is measured as it waits.
            trailer_bytes_ += name_string.size() + value.size() + 4;
            if (++trailer_fields_ > fields_cap_ || trailer_bytes_ > bytes_cap_) {
                trailer_too_large = true;
                ec = http::error::header_limit;
            }
            return;
        }
        if (request.fields.size() >= fields_cap_) {
            too_many_fields = true;
            ec = http::error::header_limit;
            return;
        }
        if (name == http::field::transfer_encoding) coding = true;
        // One text for the whole head, as large as what was handed in.
        if (request.fields.empty()) {
            request.fields_text.reserve(std::min(static_cast<std::size_t>(end_ - begin_), bytes_cap_));
            request.fields.reserve(fields_cap_);
        }
        const int slot = slot_of(name, name_string);
        request.add_header(name_string, value, slot);
        if (slot >= 0 && static_cast<std::size_t>(slot) < kSingleNames && request.noted[static_cast<std::size_t>(slot)].count > 1)
            repeated = true;
    }

    // The place of a field among those the door reads by name, from the parser's own reading of it.
    static int slot_of(http::field name, boost::beast::string_view name_string) {
        switch (name) {
            case http::field::host: return 0;
            case http::field::origin: return 1;
            case http::field::authorization: return 2;
            case http::field::content_length: return 3;
            case http::field::transfer_encoding: return 4;
            case http::field::range: return 5;
            case http::field::expect: return 6;
            case http::field::cookie: return 7;
            case http::field::content_type: return 9;
            case http::field::accept_encoding: return 10;
            case http::field::connection: return 11;
            case http::field::unknown: return iequals(name_string, kNotedNames[8]) ? 8 : -1;
            default: return -1;
        }
    }

    const std::size_t bytes_cap_, fields_cap_;
    std::size_t trailer_fields_ = 0, trailer_bytes_ = 0;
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

// Workers started as requests need them, up to a maximum; they stay until the server stops.
class GrowingPool {
public:
    GrowingPool(std::size_t max_workers, const char* name) : max_(std::max<std::size_t>(1, max_workers)), name_(name) {}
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
        pthread_setname_np(pthread_self(), name_);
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
    const char* name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::move_only_function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace door_detail

using namespace door_detail;

void DoorRequest::add_header(std::string_view name, std::string_view value, int slot) {
    if (slot == kFindSlot) slot = noted_slot(name);
    if (slot >= 0) {
        auto& n = noted[static_cast<std::size_t>(slot)];
        if (n.count++ == 0) n.first = static_cast<std::uint32_t>(fields.size());
    }
    fields.push_back({static_cast<std::uint32_t>(fields_text.size()), static_cast<std::uint32_t>(name.size()),
                      static_cast<std::uint32_t>(value.size())});
    fields_text.append(name);
    fields_text.append(value);
}

std::string DoorRequest::header(std::string_view name) const {
    if (const int slot = noted_slot(name); slot >= 0) {
        const auto& n = noted[static_cast<std::size_t>(slot)];
        return n.count > 0 ? std::string(field_value(n.first)) : std::string();
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (iequals(field_name(i), name)) return std::string(field_value(i));
    return {};
}

bool DoorRequest::has_header(std::string_view name) const { return header_count(name) > 0; }

std::size_t DoorRequest::header_count(std::string_view name) const {
    if (const int slot = noted_slot(name); slot >= 0) return noted[static_cast<std::size_t>(slot)].count;
    std::size_t count = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) count += iequals(field_name(i), name);
    return count;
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
    std::unique_ptr<RequestParser> parser;  // the request being read
    std::string in;                         // read, not yet taken by the parser
    std::size_t served = 0;                 // requests answered on it before
    bool token = false;                     // it has sent a request with the door's token: the token holder's
    bool key = false;                       // it has sent one with the page's key
    bool send_bounded = false;              // its system buffer for answers is a stranger's
    SteadyClock::time_point admitted{};
};

// Appends what the socket has, up to `most` bytes, to `in`: the bytes read, 0 at its end, -1 when
// nothing is there (or it failed: `errno`).
ssize_t receive_into(int sock, std::string& in, std::size_t most) {
    const std::size_t had = in.size();
    ssize_t got = 0;
    // The size handed to the operation is not used: GCC 12's library may hand a larger one.
    in.resize_and_overwrite(had + most, [&](char* data, std::size_t) {
        got = ::recv(sock, data + had, most, MSG_DONTWAIT);
        return had + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    });
    return got;
}
}  // namespace door_detail

class DoorServer::Reactor : public std::enable_shared_from_this<DoorServer::Reactor> {
public:
    Reactor(DoorServer& server, const DoorServerLimits& limits)
        : server_(server), limits_(limits), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          calls_(limits.max_workers, "serve-calls"), files_(std::max<std::size_t>(1, limits.tokenless_workers), "serve-files"),
          large_(std::make_shared<LargeWork>(wake_)) {}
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
            forget(conn);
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
        calls_.shutdown();
        files_.shutdown();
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

private:
    enum class Phase { draining, idle, head, queued, body, writing };

    // A connection the watching thread holds.
    struct Waiting {
        Waiting(Served c, Phase p, SteadyClock::time_point until, SteadyClock::time_point now)
            : conn(std::move(c)), phase(p), deadline(until), progress(now) {}
        Served conn;
        Phase phase;
        SteadyClock::time_point deadline;
        SteadyClock::time_point progress;      // when it last sent or took something, or changed phase
        SteadyClock::time_point rest_until{};  // not polled before then (a part of a head came)
        bool looked = false;                   // what it had sent has been read since it was admitted
        std::uint64_t last_turn = 0;           // the pass of its last turn, a stranger's
        bool done = false;                     // handed to a worker or closed
        // queued (judged, waiting for a worker of its own), body (judged, its body being read)
        std::optional<DoorRequest> request;
        DoorVerdict verdict;
        // body
        SteadyClock::time_point body_until{};  // the whole body by then (once reading began)
        bool body_begun = false;               // its time runs (a large body waits for a place first)
        bool large_wait = false;               // waiting for a large body's place: not read meanwhile
        SteadyClock::time_point large_since{};
        std::size_t body_used = 0;             // bytes read for it, framing included
        // writing
        Outgoing out;
        bool close_after = false;
        bool large_answer = false;
        std::optional<SteadyClock::time_point> answer_until;
        SteadyClock::time_point stall_until{};
    };
    struct Returned {
        Served conn;
        Outgoing out;
        bool close_after;
        bool token;
    };
    struct Parked {
        int sock;
        SteadyClock::time_point since;
    };

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    std::unique_ptr<RequestParser> new_parser() const {
        return std::make_unique<RequestParser>(limits_.header_bytes, limits_.header_fields);
    }

    // Under the lock: a connection that is no more.
    void forget(const Served& conn) {
        --total_;
        if (!conn.token) --strangers_;
    }

    // The connection has sent a request with the token: it is the token holder's from now on.
    void make_token(Served& conn) {
        std::lock_guard lock(mutex_);
        if (conn.token) return;
        conn.token = true;
        --strangers_;
        if (parked_count_ > 0) wake();
    }

    std::size_t stranger_places() const {
        return std::min(limits_.max_connections, std::max<std::size_t>(1, limits_.tokenless_connections));
    }
    std::size_t files_share() const { return std::max<std::size_t>(1, limits_.tokenless_workers); }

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
            while (!parked_.empty() && admit(parked_.front().sock, now, false)) unpark_front();
            while (!parked_.empty() && now - parked_.front().since >= limits_.idle) {
                ::close(parked_.front().sock);
                unpark_front();
            }
            for (int sock : fresh) {
                const int on = 1;
                ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                if (!parked_.empty() || !admit(sock, now, true)) {
                    parked_.push_back({sock, now});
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
            resume_large(now);
            std::erase_if(waiting_, [](const Waiting& w) { return w.done; });

            fds.assign(1, pollfd{wake_, POLLIN, 0});
            auto until = now + std::chrono::hours(1);
            if (!parked_.empty()) until = std::min(until, parked_.front().since + limits_.idle);
            for (const auto& w : waiting_) {
                const bool unread = w.phase == Phase::queued || (w.phase == Phase::body && w.large_wait);
                const bool resting = w.phase == Phase::head && w.rest_until > now;
                const short events = w.phase == Phase::writing ? POLLOUT : POLLIN;
                fds.push_back({resting || unread ? -1 : w.conn.sock, events, 0});
                until = std::min(until, resting ? std::min(w.deadline, w.rest_until) : w.deadline);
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
            // Entries added while handling these (none: each stays in its place).
            // The watching thread's time by class: the token holder's connections are served at
            // once, the strangers' work in turns (`strangers_turns`).
            const std::size_t polled = waiting_.size();
            newcomers_.clear();
            turns_.clear();
            for (std::size_t i = 0; i < polled; ++i) {
                auto& w = waiting_[i];
                if (w.done) continue;
                if (fds[i + 1].revents) {
                    if (!w.conn.token) {
                        (first_bytes(w) ? newcomers_ : turns_).push_back(i);
                        continue;
                    }
                    serve_event(w, now);
                }
                if (fds[i + 1].fd >= 0) w.looked = true;
            }
            strangers_turns(now);            for (std::size_t i = 0; i < polled; ++i) {
                auto& w = waiting_[i];
                if (!w.done && now >= w.deadline) expire(w, now);
            }
            std::erase_if(waiting_, [](const Waiting& w) { return w.done; });
        }
        std::lock_guard lock(mutex_);
        for (auto& w : waiting_)
            if (!w.done) close_locked(w);
        for (auto& r : returned_) {
            busy_.erase(r.conn.sock);
            forget(r.conn);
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

    // The strangers' work of this pass: every new connection's first bytes (they may be the token
    // holder's next call; what one turn costs is bounded), then a few turns of the rest, the
    // longest since its last turn first; the others wait for the next pass.
    void strangers_turns(SteadyClock::time_point now) {
        ++pass_;
        auto turn = [&](std::size_t i) {
            auto& w = waiting_[i];
            if (w.done) return;
            w.last_turn = pass_;
            serve_event(w, now);
            w.looked = true;
        };
        for (std::size_t i : newcomers_) turn(i);
        const std::size_t turns = std::min(turns_.size(), kStrangerTurns);
        std::partial_sort(turns_.begin(), turns_.begin() + static_cast<std::ptrdiff_t>(turns), turns_.end(),
                          [&](std::size_t a, std::size_t b) { return waiting_[a].last_turn < waiting_[b].last_turn; });
        for (std::size_t t = 0; t < turns; ++t) turn(turns_[t]);
    }

    // A new connection that has sent nothing yet.
    static bool first_bytes(const Waiting& w) {
        return w.phase == Phase::idle && w.conn.served == 0 && w.conn.in.empty();
    }

    void serve_event(Waiting& w, SteadyClock::time_point now) {
        if (w.phase == Phase::writing) write_more(w, now);
        else receive(w, now);
    }

    // Its time has passed.
    void expire(Waiting& w, SteadyClock::time_point now) {
        if (w.phase == Phase::body) {
            if (!w.large_wait) end_body(w, DoorRequest::BodyRead::malformed, now);
            return;
        }
        if (w.phase != Phase::writing) return close(w);
        // The system tells of room for more only once much of it is free: a client that reads
        // steadily but slowly has taken something since, which it can be given now. Only one that
        // took nothing is stalled.
        if (!w.answer_until || now < *w.answer_until) {
            const std::size_t before = w.out.at;
            write_more(w, now);
            if (w.done || w.phase != Phase::writing || w.out.at > before) return;
        }
        abandon(w);
    }

    // A new connection, when there is a place for it: strangers (a new connection is one until it
    // sends the token) hold at most their share of the places. Otherwise one of theirs is closed,
    // never the token holder's (`rank`); none is closed before what it has sent has been read (a
    // complete head is judged, and a request with the token takes its connection out of the
    // strangers' share). When no stranger can be closed, the newcomer is neither read nor refused:
    // it waits (false), and accepting stops once a few wait so.
    bool admit(int sock, SteadyClock::time_point now, bool fresh) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                for (;;) {
                    if (strangers_ < stranger_places() && total_ < limits_.max_connections) {
                        ++total_;
                        ++strangers_;
                        if (fresh) --admitting_;
                        Served conn;
                        conn.sock = sock;
                        conn.parser = new_parser();
                        conn.admitted = now;
                        waiting_.emplace_back(std::move(conn), Phase::idle, now + limits_.idle, now);
                        return true;
                    }
                    Waiting* victim = nullptr;
                    int victim_rank = 0;
                    for (auto& w : waiting_) {
                        if (w.done || w.conn.token) continue;
                        const int r = rank(w, now);
                        if (!victim || r < victim_rank || (r == victim_rank && w.progress < victim->progress)) {
                            victim = &w;
                            victim_rank = r;
                        }
                    }
                    // Every place taken, the strangers within their share, none of theirs to close:
                    // the token holder holds more than its own places, and the one of its connections
                    // that has waited longest for a next request makes room.
                    if (!victim && strangers_ < stranger_places())
                        for (auto& w : waiting_)
                            if (!w.done && w.conn.token && w.phase == Phase::idle && (!victim || w.progress < victim->progress))
                                victim = &w;
                    if (!victim) return false;
                    if (!victim->looked && victim->phase != Phase::draining) break;
                    close_locked(*victim);
                }
            }
            read_pending(now);
        }
    }

    // Which stranger's connection is closed first at the cap: draining ones; those that take
    // nothing of their answer; those that never completed a request; those that did, without the
    // page's key and then with it; those whose request waits for a worker or whose answer moves;
    // last, new ones within their grace for a head.
    int rank(const Waiting& w, SteadyClock::time_point now) const {
        switch (w.phase) {
            case Phase::draining: return 0;
            case Phase::writing: return now - w.progress >= kStalledWriter ? 1 : 5;
            case Phase::queued:
            case Phase::body: return 5;
            case Phase::idle:
            case Phase::head: break;
        }
        if (w.conn.served == 0) return now - w.conn.admitted < limits_.head_grace ? 6 : 2;
        return w.conn.key ? 4 : 3;
    }

    // Takes in what every waiting connection has sent by now.
    void read_pending(SteadyClock::time_point now) {
        std::vector<pollfd> fds;
        const std::size_t count = waiting_.size();
        fds.reserve(count);
        for (const auto& w : waiting_) {
            const bool readable = !w.done && w.phase != Phase::queued && w.phase != Phase::writing &&
                                  !(w.phase == Phase::body && w.large_wait);
            fds.push_back({readable ? w.conn.sock : -1, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 0) < 0) fds.assign(fds.size(), pollfd{-1, 0, 0});
        for (std::size_t i = 0; i < count; ++i) {
            if (fds[i].revents && !waiting_[i].done && fds[i].fd >= 0) receive(waiting_[i], now);
            waiting_[i].looked = true;
        }
    }

    // Takes what has arrived.
    void receive(Waiting& w, SteadyClock::time_point now) {
        if (w.phase == Phase::body) return read_body(w, now);
        if (w.phase == Phase::draining) {
            char block[16384];
            for (std::size_t dropped = 0; dropped < (w.conn.token ? kBodyPass : kStrangerTurn);) {
                const ssize_t n = ::recv(w.conn.sock, block, sizeof block, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
                if (n <= 0) return close(w);
                dropped += static_cast<std::size_t>(n);
            }
            return;
        }
        // A head: all that is there, within its budget (a stranger's in turns).
        bool ended = false;
        std::size_t taken = 0, last = 0;
        const std::size_t turn = w.conn.token ? limits_.header_bytes + kReadBlock : kStrangerTurn;
        while (taken < turn) {
            const std::size_t want = std::min(kReadBlock, turn - taken);
            const ssize_t n = receive_into(w.conn.sock, w.conn.in, want);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            if (n <= 0) {
                ended = true;
                break;
            }
            last = static_cast<std::size_t>(n);
            taken += last;
            if (last < want) break;
        }
        if (taken == 0) {
            if (ended) close(w);
            return;
        }
        if (w.phase == Phase::idle) {
            w.phase = Phase::head;
            w.deadline = now + limits_.headers;
        }
        w.progress = now;
        read_head(w, now);
        if (w.done || w.phase != Phase::head) return;
        if (ended) return close(w);
        if (last < kSmallRead) w.rest_until = now + kPartialHeadPause;
    }

    // Feeds what was read to the connection's parser; a complete head (or one that cannot be read)
    // is judged.
    void read_head(Waiting& w, SteadyClock::time_point now) {
        auto& p = *w.conn.parser;
        auto& in = w.conn.in;
        if (p.consumed == 0) {
            // Empty lines before a request line are skipped, within the head's budget.
            std::size_t at = 0;
            while (at + 2 <= in.size() && in[at] == '\r' && in[at + 1] == '\n') at += 2;
            if (at > 0) {
                in.erase(0, at);
                p.skipped += at;
            }
            if (in.empty() || in == "\r") {
                if (p.skipped + in.size() > limits_.header_bytes) judge(w, DoorRequest::Fault{431, kHeadTooLargeText}, now);
                return;
            }
        }
        error_code ec;
        while (!in.empty()) {
            const std::size_t n = p.feed(in, ec);
            in.erase(0, n);
            p.consumed += n;
            if (ec || p.is_header_done()) break;
        }
        if (ec == http::error::need_more || (!ec && !p.is_header_done())) {
            // Within the head's budget, whatever Beast counts of it.
            if (p.head_bytes() + in.size() > limits_.header_bytes) judge(w, DoorRequest::Fault{431, kHeadTooLargeText}, now);
            return;
        }
        if (ec) return judge(w, fault_of(ec, p), now);
        if (p.head_bytes() > limits_.header_bytes) return judge(w, DoorRequest::Fault{431, kHeadTooLargeText}, now);
        judge(w, std::nullopt, now);
    }

    static DoorRequest::Fault fault_of(const error_code& ec, const RequestParser& p) {
        if (p.too_many_fields) return {431, kTooManyFieldsText};
        if (ec == http::error::header_limit) return {431, kHeadTooLargeText};
        if (ec == http::error::multiple_content_length) return {400, kRepeatedHeaderText};
        // A second coding after one, or a coding after a length.
        if (ec == http::error::bad_transfer_encoding) return {400, p.coding ? kRepeatedHeaderText : kAmbiguousLengthText};
        if (ec == http::error::bad_content_length) return {400, kAmbiguousLengthText};
        return {400, kMalformedHeadText};
    }

    void judge(Waiting& w, std::optional<DoorRequest::Fault> fault, SteadyClock::time_point now) {
        auto& p = *w.conn.parser;
        DoorRequest req = std::move(p.request);
        if (!fault && p.repeated) fault = DoorRequest::Fault{400, kRepeatedHeaderText};
        req.fault = fault;
        const auto query = req.target.find('?');
        req.path = percent_decode(std::string_view(req.target).substr(0, query), false);
        if (query != std::string::npos) req.query = req.target.substr(query + 1);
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
        if (verdict.token) make_token(w.conn);
        w.conn.key = w.conn.key || verdict.trusted;
        w.progress = now;
        if (verdict.refusal) return refuse(w, *verdict.refusal, head_only, now);
        if (const auto range = req.header("Range"); !range.empty()) req.range = parse_one_range(range);
        if (verdict.body && !p.is_done()) return begin_body(w, std::move(req), std::move(verdict), now);
        dispatch(w, std::move(req), std::move(verdict));
    }

    // A request whose head (and body) were read goes to a worker: one of the token holder's, or, for
    // a request without the token, one of their own while fewer than their share serve such
    // requests; until then it waits here, where the cap may still close it.
    void dispatch(Waiting& w, DoorRequest req, DoorVerdict verdict) {
        if (!verdict.token) {
            std::lock_guard lock(mutex_);
            if (files_busy_ >= files_share()) {
                w.phase = Phase::queued;
                w.deadline = SteadyClock::now() + limits_.idle;
                w.request = std::move(req);
                w.verdict = std::move(verdict);
                return;
            }
            ++files_busy_;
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

    void hand_over(Waiting& w, DoorRequest req, DoorVerdict verdict) {
        {
            std::lock_guard lock(mutex_);
            busy_.insert(w.conn.sock);
        }
        w.done = true;
        const bool token = verdict.token;
        auto self = shared_from_this();
        (token ? calls_ : files_).enqueue([self, token, conn = std::move(w.conn), req = std::move(req), verdict = std::move(verdict)]() mutable {
            self->serve(std::move(conn), std::move(req), std::move(verdict));
            if (!token) self->tokenless_done();
        });
    }

    void tokenless_done() {
        std::lock_guard lock(mutex_);
        --files_busy_;
        wake();
    }

    // Queued requests without the token, the longest waiting first, as workers of their own come free.
    void start_queued() {
        std::vector<Waiting*> queued;
        for (auto& w : waiting_)
            if (!w.done && w.phase == Phase::queued) queued.push_back(&w);
        std::sort(queued.begin(), queued.end(), [](const Waiting* a, const Waiting* b) { return a->progress < b->progress; });
        for (Waiting* w : queued) {
            {
                std::lock_guard lock(mutex_);
                if (files_busy_ >= files_share()) return;
                ++files_busy_;
            }
            DoorRequest req = std::move(*w->request);
            w->request.reset();
            hand_over(*w, std::move(req), std::move(w->verdict));
        }
    }

    // A body let in is read here as it comes, by the same parser. A large one (by its length, or once
    // a chunked one grows large) waits for one of a few places first, unread.
    void begin_body(Waiting& w, DoorRequest req, DoorVerdict verdict, SteadyClock::time_point now) {
        {
            std::lock_guard lock(mutex_);
            busy_.insert(w.conn.sock);
        }
        auto& p = *w.conn.parser;
        p.eager(true);
        p.body_limit(limits_.max_body);
        w.phase = Phase::body;
        w.request = std::move(req);
        w.verdict = std::move(verdict);
        w.body_used = w.conn.in.size();
        const auto length = p.content_length();
        if (length && *length >= kLargeBody && !take_large_place(w, now)) return;
        start_body(w, now);
    }

    // A large body's place, or the wait for one.
    bool take_large_place(Waiting& w, SteadyClock::time_point now) {
        if (large_->try_enter_body()) {
            w.request->hold = std::make_shared<LargeHold>(large_);
            return true;
        }
        w.large_wait = true;
        w.large_since = now;
        w.deadline = now + std::chrono::hours(1);
        return false;
    }

    // Reading the body (again, after a wait for a large body's place).
    void start_body(Waiting& w, SteadyClock::time_point now) {
        if (!w.body_begun) {
            w.body_begun = true;
            w.body_until = now + limits_.body;
            // A client that waits for "100 Continue" is invited only now that its body is read.
            if (iequals(w.request->header("Expect"), "100-continue")) {
                constexpr std::string_view go = "HTTP/1.1 100 Continue\r\n\r\n";
                const ssize_t n = ::send(w.conn.sock, go.data(), go.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                // A client that has not taken its earlier answers is not invited: it sends the body
                // when it stops waiting. Half an invitation would corrupt what follows.
                if (n > 0 && static_cast<std::size_t>(n) < go.size()) return abandon(w);
            }
        } else if (w.large_wait) {
            w.body_until += now - w.large_since;  // the wait for a place is not the client's
        }
        w.large_wait = false;
        w.progress = now;
        w.deadline = std::min(w.body_until, now + limits_.read_gap);
        feed_body(w, now);
    }

    // Those that wait for a large body's place, the longest waiting first, as places come free.
    void resume_large(SteadyClock::time_point now) {
        std::vector<Waiting*> waiting;
        for (auto& w : waiting_)
            if (!w.done && w.phase == Phase::body && w.large_wait) waiting.push_back(&w);
        std::sort(waiting.begin(), waiting.end(), [](const Waiting* a, const Waiting* b) { return a->large_since < b->large_since; });
        for (Waiting* w : waiting) {
            if (!take_large_place(*w, w->large_since)) return;
            start_body(*w, now);
        }
    }

    void read_body(Waiting& w, SteadyClock::time_point now) {
        bool ended = false;
        std::size_t taken = 0;
        while (taken < kBodyPass) {
            const std::size_t room = limits_.body_bytes == 0 ? kReadBlock : limits_.body_bytes - std::min(limits_.body_bytes, w.body_used);
            if (room == 0) {
                ended = true;
                break;
            }
            const ssize_t n = receive_into(w.conn.sock, w.conn.in, std::min(room, kReadBlock));
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            if (n <= 0) {
                ended = true;
                break;
            }
            w.body_used += static_cast<std::size_t>(n);
            taken += static_cast<std::size_t>(n);
            feed_body(w, now);
            if (w.done || w.phase != Phase::body || w.large_wait) return;
            if (static_cast<std::size_t>(n) < kReadBlock) break;
        }
        if (taken > 0) {
            w.progress = now;
            w.deadline = std::min(w.body_until, now + limits_.read_gap);
        }
        if (ended) end_body(w, DoorRequest::BodyRead::malformed, now);
    }

    // Hands what was read to the parser: the body is done, refused, or waits for more.
    void feed_body(Waiting& w, SteadyClock::time_point now) {
        auto& p = *w.conn.parser;
        auto& in = w.conn.in;
        error_code ec;
        while (!in.empty() && !p.is_done()) {
            const std::size_t n = p.feed(in, ec);
            in.erase(0, n);
            if (ec) break;
        }
        if (ec == http::error::body_limit) return end_body(w, DoorRequest::BodyRead::too_large, now);
        if (ec && ec != http::error::need_more)
            return end_body(w, p.trailer_too_large ? DoorRequest::BodyRead::fields_too_large : DoorRequest::BodyRead::malformed, now);
        if (p.is_done()) return end_body(w, DoorRequest::BodyRead::complete, now);
        // What the parser leaves waiting is a chunk's line or the trailer fields: held to the head's budget.
        if (in.size() > limits_.header_bytes) return end_body(w, DoorRequest::BodyRead::fields_too_large, now);
        if (!w.request->hold && p.get().body().size >= kLargeBody) take_large_place(w, now);
    }

    void end_body(Waiting& w, DoorRequest::BodyRead read, SteadyClock::time_point) {
        DoorRequest req = std::move(*w.request);
        w.request.reset();
        req.body_read = read;
        if (read == DoorRequest::BodyRead::complete) req.body = w.conn.parser->get().body().take();
        else w.conn.in.clear();
        w.large_wait = false;
        dispatch(w, std::move(req), std::move(w.verdict));
    }

    void begin_writing(Waiting& w, SteadyClock::time_point now) {
        if (!w.conn.token && !w.conn.send_bounded) {
            w.conn.send_bounded = true;
            ::setsockopt(w.conn.sock, SOL_SOCKET, SO_SNDBUF, &kStrangerSendBuffer, sizeof kStrangerSendBuffer);
        }
        if (!w.out.shared && w.out.body.size() >= kLargeBody) {
            large_->answer_began();
            w.large_answer = true;
        }
        w.progress = now;
        w.stall_until = now + limits_.write;
        w.deadline = w.answer_until ? std::min(*w.answer_until, w.stall_until) : w.stall_until;
        write_more(w, now);
    }

    // Sends what the client takes now, head and body in one send.
    void write_more(Waiting& w, SteadyClock::time_point now) {
        auto& out = w.out;
        const std::string_view body = out.payload();
        std::size_t sent = 0;
        const std::size_t pass = w.conn.token ? kWritePass : 4 * kStrangerTurn;
        while (out.at < out.head.size() + body.size()) {
            if (sent >= pass) return;  // the rest on the next pass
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
            sent += static_cast<std::size_t>(n);
            w.progress = now;
            w.stall_until = now + limits_.write;
            w.deadline = w.answer_until ? std::min(*w.answer_until, w.stall_until) : w.stall_until;
        }
        finish_answer(w, now);
    }

    // The answer leaves the watching thread's hands (written, or its connection closed).
    void drop_answer(Waiting& w) {
        w.out = Outgoing{};
        if (w.large_answer) {
            w.large_answer = false;
            large_->answer_ended();
        }
    }

    void finish_answer(Waiting& w, SteadyClock::time_point now) {
        {
            std::lock_guard lock(mutex_);
            busy_.erase(w.conn.sock);
            if (parked_count_ > 0) wake();
        }
        drop_answer(w);
        w.answer_until.reset();
        w.progress = now;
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
        w.conn.parser = new_parser();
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
        forget(w.conn);
        busy_.erase(w.conn.sock);
        ::close(w.conn.sock);
        w.done = true;
        drop_answer(w);
        if (w.request) w.request->hold.reset();
        if (parked_count_ > 0) wake();
    }

public:
    // On a worker: has the handler answer a request whose head and body were read.
    void serve(Served conn, DoorRequest req, DoorVerdict verdict);

private:
    DoorServer& server_;
    const DoorServerLimits limits_;
    const int wake_;
    GrowingPool calls_;  // requests with the token
    GrowingPool files_;  // requests without it: the page's files
    std::shared_ptr<LargeWork> large_;
    // Connections accepted but not yet admitted, at most.
    static constexpr std::size_t kAcceptAhead = 32;

    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t files_busy_ = 0;
    std::size_t parked_count_ = 0;
    std::size_t admitting_ = 0;  // taken from `incoming_`, being admitted
    std::vector<int> incoming_;
    std::vector<Returned> returned_;
    std::set<int> busy_;       // served: its body read, by a worker, or its answer being written
    std::size_t total_ = 0;      // open connections
    std::size_t strangers_ = 0;  // of them, not the token holder's
    bool cut_ = false;
    std::deque<Waiting> waiting_;  // the watching thread's own
    std::deque<Parked> parked_;    // the watching thread's own: accepted, waiting for a place
    std::vector<std::size_t> newcomers_, turns_;  // the watching thread's own: strangers with work this pass
    std::uint64_t pass_ = 0;                      // passes so far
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
    // The threads that build and free large bodies and answers share one heap, so that when the
    // memory goes back to the system (`LargeWork`) all of it can: the allocator keeps the top of
    // every other heap, up to tens of MiB each. Its thresholds stay its own, so large buffers are
    // reused from one call to the next rather than mapped and faulted in afresh.
    ::mallopt(M_ARENA_MAX, 1);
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
