#include "shell/serve/serve_door.hpp"

#include <malloc.h>
#include <sodium.h>
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>

#include <cctype>
#include <algorithm>
#include <future>
#include <optional>

#include "shell/page_assets.hpp"
#include "shell/page_call.hpp"

namespace orvane {

namespace {
constexpr const char* kPageHeader = "X-Orvane-Page";
constexpr std::size_t kMaxPageName = 64;
constexpr std::size_t kBodyBlock = 1u << 20;
// What a handler that failed unexpectedly answers (never the fault's own text).
constexpr const char* kDoorFault = "the door could not answer this request";

bool token_equal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void answer(httplib::Response& res, int status, const std::string& json) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json, "application/json");
}

void answer_text(httplib::Response& res, int status, std::string_view text) {
    answer(res, status, json_text(Json(text)));
}

// The body is left unread: the connection ends after this answer, so the body is not taken for
// the next request.
void answer_and_close(httplib::Response& res, int status, std::string_view text) {
    answer_text(res, status, text);
    res.set_header("Connection", "close");
    DoorServer::close_after_answer();
}

bool sends_body(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return true;
    const std::string length = req.get_header_value("Content-Length");
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

bool is_command_path(const std::string& path) { return path.starts_with("/ipc/") && path.size() > 5; }

// The one range a page file is asked for, applied to its answer: 206 with that part, or 416 when
// the file has no such part. Several ranges get the whole file: an answer is never larger than it.
void apply_range(httplib::Response& res) {
    const auto ranges = DoorServer::requested_ranges();
    if (ranges.size() != 1 || res.status != 200) return;
    const auto size = static_cast<ssize_t>(res.body.size());
    auto [first, last] = ranges.front();
    if (first < 0 && last < 0) return;
    if (first < 0) {  // the last `last` bytes
        first = std::max<ssize_t>(0, size - last);
        last = size - 1;
    } else if (last < 0 || last >= size) {
        last = size - 1;
    }
    if (first >= size || first > last) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        res.body.clear();
        return;
    }
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    res.body = res.body.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
}

// The page's name from its header: empty when absent, none when malformed.
std::optional<std::string> page_name(const httplib::Request& req) {
    std::string name = req.get_header_value(kPageHeader);
    if (name.size() > kMaxPageName) return std::nullopt;
    const bool plain = std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
    if (!plain) return std::nullopt;
    return name;
}

// A body read up to the cap. Kept in blocks while its length is unknown (a chunked body), so
// that what it holds never passes the cap, however much the client sends.
class BoundedBody {
public:
    explicit BoundedBody(std::size_t cap) : cap_(cap) {}
    void expect(std::size_t length) { blocks_.emplace_back().reserve(length); }
    bool add(const char* data, std::size_t n) {
        if (n > cap_ - size_) return false;
        size_ += n;
        while (n > 0) {
            if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
                blocks_.emplace_back().reserve(std::min(kBodyBlock, cap_));
            }
            auto& b = blocks_.back();
            const std::size_t part = std::min(n, b.capacity() - b.size());
            b.append(data, part);
            data += part;
            n -= part;
        }
        return true;
    }
    std::size_t size() const { return size_; }
    std::string take() {
        if (blocks_.size() == 1) return std::move(blocks_.front());
        std::string all;
        all.reserve(size_);
        for (auto& b : blocks_) {
            all += b;
            std::string().swap(b);
        }
        return all;
    }

private:
    std::size_t cap_;
    std::size_t size_ = 0;
    std::vector<std::string> blocks_;
};

// A body at least this large counts as large.
constexpr std::size_t kLargeBody = 1u << 20;
// Large bodies held at once.
constexpr std::size_t kLargeBodiesAtOnce = 4;

}  // namespace

// Few large bodies are held at once, and when the last of them is done the memory they took goes
// back to the system: a burst of large calls leaves the program no larger than before it.
class ServeDoor::LargeBodies {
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

std::string random_token() {
    if (sodium_init() < 0) std::abort();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

ServeDoor::ServeDoor(ShellBridge& bridge, const AssetTable& assets, ServeDoorLimits limits)
    : bridge_(bridge), assets_(assets), limits_([&] {
          // A body's bytes on the wire, chunk framing included, stay within twice its cap.
          if (limits.server.body_bytes == 0) limits.server.body_bytes = 2 * limits.max_body + (1u << 20);
          return limits;
      }()),
      server_(std::make_unique<DoorServer>(limits_.server)), large_bodies_(std::make_unique<LargeBodies>()),
      token_(random_token()), page_key_(random_token()), queues_(limits_.pages) {}

ServeDoor::~ServeDoor() { stop(); }

std::string ServeDoor::address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

bool ServeDoor::host_ok(const std::string& host, const std::string& origin) const {
    const std::string p = std::to_string(port_);
    const bool host_good = host == "127.0.0.1:" + p || host == "localhost:" + p;
    const bool origin_good = origin.empty() || origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
    return host_good && origin_good;
}

std::string ServeDoor::page_cookie_name() const { return "orvane-page-" + std::to_string(port_); }

bool ServeDoor::bearer_ok(const httplib::Request& req) const {
    const std::string auth = req.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    return auth.starts_with(prefix) && token_equal(auth.substr(prefix.size()), token_);
}

bool ServeDoor::carries_token(const httplib::Request& req) const {
    if (bearer_ok(req)) return true;
    if (req.has_param("token") && token_equal(req.get_param_value("token"), token_)) return true;
    // The page's key in its cookie: "name=value" pairs split by "; ".
    const std::string cookies = req.get_header_value("Cookie");
    const std::string wanted = page_cookie_name() + "=";
    std::string_view rest = cookies;
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        std::string_view pair = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        if (pair.starts_with(wanted) && token_equal(std::string(pair.substr(wanted.size())), page_key_)) return true;
    }
    return false;
}

void ServeDoor::forget(const std::vector<std::string>& pages) {
    for (const auto& p : pages) bridge_.forget_page(p);
}

std::expected<void, std::string> ServeDoor::start(std::uint16_t port) {
    auto& svr = *server_;
    svr.set_payload_max_length(limits_.max_body);
    // Every connection is a descriptor: the program's own files must still find one beside them.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // Calls with the token, and the page's own files once it holds its key, are served by workers
    // that requests without either cannot take.
    svr.set_token_check([this](const httplib::Request& req) { return carries_token(req); });

    std::vector<std::string_view> scripts;
    for (auto marker : {"// orvane-shell-bridge: common", "// orvane-shell-bridge: http"})
        if (auto s = assets_.shell_script(marker)) scripts.push_back(*s);

    // A handler that throws answers a fixed text; the fault's own text never reaches a header.
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(kDoorFault, "text/plain");
    });

    // Every request is judged on its head before a byte of its body is read: a refused one is
    // answered at once, its body never read, and its connection ends.
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](int status, const char* text) {
            res.status = status;
            res.set_content(text, "text/plain");
            res.set_header("Connection", "close");
            DoorServer::close_after_answer();
            return httplib::Server::HandlerResponse::Handled;
        };
        if (!host_ok(req.get_header_value("Host"), req.get_header_value("Origin"))) return refuse(403, "forbidden");
        const bool command = is_command_path(req.path);
        if (req.path.starts_with("/ipc")) {
            if (!bearer_ok(req)) return refuse(403, "forbidden");
            DoorServer::mark_trusted();
            if (!page_name(req)) return refuse(400, "the page name is malformed");
        }
        const bool page_file = !command && req.path != "/ipc-events";
        if (page_file && carries_token(req)) DoorServer::mark_trusted();
        const bool method_ok = command ? req.method == "POST"
                               : page_file ? req.method == "GET" || req.method == "HEAD"
                                           : req.method == "GET";
        if (!method_ok) {
            res.set_header("Allow", command ? "POST" : page_file ? "GET, HEAD" : "GET");
            return refuse(405, "this method is not allowed here");
        }
        if (!command) {
            if (sends_body(req)) return refuse(400, "this request takes no body");
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // A command's body is read by its own capped reader: by its length, or chunked.
        if (req.has_header("Transfer-Encoding")) {
            const std::string coding = req.get_header_value("Transfer-Encoding");
            if (coding.size() != 7 || !std::equal(coding.begin(), coding.end(), "chunked", [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == b;
                }))
                return refuse(400, "the request's length is malformed");
        } else if (!req.has_header("Content-Length")) {
            return refuse(411, "the request has no length");
        } else {
            // Judged with the head, so that a client waiting for "100 Continue" is refused instead.
            const std::string length = req.get_header_value("Content-Length");
            if (length.empty() || length.size() > 19 || length.find_first_not_of("0123456789") != std::string::npos)
                return refuse(400, "the request's length is malformed");
            if (std::stoull(length) > limits_.max_body) {
                answer_and_close(res, 413, page_call_error_text(PageCallError::too_large));
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    svr.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader&) {
        // Leaves after every buffer of the call has been freed.
        struct LargeHold {
            LargeBodies* held = nullptr;
            void take(LargeBodies& bodies) {
                if (held) return;
                bodies.enter();
                held = &bodies;
            }
            ~LargeHold() {
                if (held) held->leave();
            }
        } large;
        try {
            const std::size_t cap = limits_.max_body;
            BoundedBody body(cap);
            if (!req.has_header("Transfer-Encoding") && req.has_header("Content-Length")) {
                const std::string length = req.get_header_value("Content-Length");
                if (length.empty() || length.size() > 19 || length.find_first_not_of("0123456789") != std::string::npos)
                    return answer_and_close(res, 400, "the request's length is malformed");
                const auto n = std::stoull(length);
                if (n > cap) return answer_and_close(res, 413, page_call_error_text(PageCallError::too_large));
                if (n >= kLargeBody) large.take(*large_bodies_);
                body.expect(static_cast<std::size_t>(n));
            }
            const auto read =
                DoorServer::read_body(req, [&](const char* data, std::size_t n) {
                    if (body.size() + n >= kLargeBody) large.take(*large_bodies_);
                    return body.add(data, n);
                });
            if (read == DoorServer::BodyRead::stopped)
                return answer_and_close(res, 413, page_call_error_text(PageCallError::too_large));
            if (read != DoorServer::BodyRead::complete)
                return answer_and_close(res, 400, "the request's body could not be read");

            const bool bytes = req.get_header_value("Content-Type").starts_with("application/octet-stream");
            auto call = page_call_from_body(req.matches[1].str(), body.take(), bytes, cap);
            if (!call) {
                const int status = call.error() == PageCallError::too_large ? 413 : 400;
                return answer_text(res, status, page_call_error_text(call.error()));
            }
            const InvokeOrigin origin{"main", true, *page_name(req)};
            std::vector<std::string> gone;
            queues_.note(origin.page, gone);
            forget(gone);
            auto outcome = std::make_shared<std::promise<std::pair<bool, std::string>>>();
            auto answered = outcome->get_future();
            bridge_.invoke(origin, std::move(*call),
                           [outcome](bool ok, std::string text) { outcome->set_value({ok, std::move(text)}); });
            auto [ok, text] = answered.get();
            answer(res, ok ? 200 : 400, text);
        } catch (...) {
            res = httplib::Response();
            res.status = 500;
            res.set_content(kDoorFault, "text/plain");
        }
    });

    svr.Get("/ipc-events", [this](const httplib::Request& req, httplib::Response& res) {
        std::vector<std::string> gone;
        Json list = queues_.poll(*page_name(req), limits_.poll, gone);
        forget(gone);
        answer(res, 200, json_text(list));
    });

    svr.Get(R"(/.*)", [this, scripts](const httplib::Request& req, httplib::Response& res) {
        // The page's files other than its HTML (which gets the door's scripts) leave as they are
        // stored, brotli-compressed, to a client that takes that.
        if (!req.path.ends_with(".html") && req.path != "/" && DoorServer::accepts_encoding("br")) {
            if (auto stored = assets_.stream(req.path)) {
                res.status = 200;
                res.set_header("Content-Encoding", "br");
                res.set_header("Vary", "Accept-Encoding");
                res.set_header("X-Content-Type-Options", "nosniff");
                res.set_content(reinterpret_cast<const char*>(stored->data()), stored->size(),
                                std::string(asset_content_type(req.path)));
                apply_range(res);
                return;
            }
        }
        auto r = page_asset_response(bridge_.context(), assets_, req.path, scripts);
        res.set_header("Vary", "Accept-Encoding");
        // The page loaded with the token gets the key its files are then asked for with; never
        // readable by its scripts, never sent from another site.
        if (r.status == 200 && req.has_param("token") && token_equal(req.get_param_value("token"), token_))
            res.set_header("Set-Cookie", page_cookie_name() + "=" + page_key_ + "; Path=/; HttpOnly; SameSite=Strict");
        res.status = r.status;
        if (r.security_policy) res.set_header("Content-Security-Policy", *r.security_policy);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(std::move(r.body), r.content_type);
        apply_range(res);
    });

    const int bound = svr.bind_loopback(port);
    if (bound <= 0) return std::unexpected("could not listen on 127.0.0.1" + (port ? ":" + std::to_string(port) : ""));
    port_ = static_cast<std::uint16_t>(bound);
    bridge_.set_page_sink(this);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Stopping a server that has not begun listening would leave it listening; wait until it runs.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
}

void ServeDoor::stop() {
    if (!thread_.joinable()) return;
    bridge_.set_page_sink(nullptr);
    queues_.stop();
    server_->stop();
    server_->cut_connections();
    thread_.join();
}

void ServeDoor::deliver(std::string_view page, std::uint64_t callback_id, const Json& payload) {
    Json m = Json::object();
    m["id"] = callback_id;
    m["payload"] = payload;
    std::vector<std::string> gone;
    queues_.deliver(page, std::move(m), gone);
    forget(gone);
}

}  // namespace orvane
