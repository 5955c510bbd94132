#include "shell/serve/serve_door.hpp"

#include <sodium.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "shell/page_assets.hpp"
#include "shell/page_call.hpp"

namespace orvane {

namespace {
constexpr const char* kPageHeader = "X-Orvane-Page";
constexpr std::size_t kMaxPageName = 64;
// What a handler that failed unexpectedly answers (never the fault's own text).
constexpr const char* kDoorFault = "the door could not answer this request";

bool token_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

DoorAnswer answer(int status, std::string json) {
    DoorAnswer res;
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(json), "application/json");
    return res;
}

DoorAnswer answer_text(int status, std::string_view text) { return answer(status, json_text(Json(text))); }

// The body is left unread: the connection ends after this answer, so the body is not taken for
// the next request.
DoorAnswer answer_and_close(int status, std::string_view text) {
    DoorAnswer res = answer_text(status, text);
    res.close = true;
    return res;
}

bool sends_body(const DoorRequest& req) {
    if (req.has_header("Transfer-Encoding")) return true;
    const std::string length = req.header("Content-Length");
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

bool is_command_path(const std::string& path) { return path.starts_with("/ipc/") && path.size() > 5; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The one range a page file is asked for, applied to its answer: 206 with that part, or 416 when
// the file has no such part. Several ranges get the whole file: an answer is never larger than it.
void apply_range(const DoorRequest& req, DoorAnswer& res) {
    if (!req.range || res.status != 200) return;
    const auto size = static_cast<std::int64_t>(res.payload().size());
    auto [first, last] = *req.range;
    if (first < 0 && last < 0) return;
    if (first < 0) {  // the last `last` bytes
        first = std::max<std::int64_t>(0, size - last);
        last = size - 1;
    } else if (last < 0 || last >= size) {
        last = size - 1;
    }
    if (first >= size || first > last) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        res.body.clear();
        res.shared.reset();
        return;
    }
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    if (res.shared) {
        res.from += static_cast<std::size_t>(first);
        res.count = static_cast<std::size_t>(last - first + 1);
    } else {
        res.body = res.body.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
    }
}

// The page's name from its header: empty when absent, none when malformed.
std::optional<std::string> page_name(const DoorRequest& req) {
    std::string name = req.header(kPageHeader);
    if (name.size() > kMaxPageName) return std::nullopt;
    const bool plain_name = std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
    if (!plain_name) return std::nullopt;
    return name;
}

}  // namespace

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
          limits.server.max_body = limits.max_body;
          return limits;
      }()),
      server_(std::make_unique<DoorServer>(limits_.server)), token_(random_token()), page_key_(random_token()),
      queues_(limits_.pages) {}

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

bool ServeDoor::bearer_ok(const DoorRequest& req) const {
    // "Bearer", in any case, then the token.
    const std::string auth = req.header("Authorization");
    const auto space = auth.find(' ');
    if (space == std::string::npos || !same_ignoring_case(std::string_view(auth).substr(0, space), "Bearer")) return false;
    std::string_view token = std::string_view(auth).substr(space + 1);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    return token_equal(token, token_);
}

bool ServeDoor::token_param_ok(const DoorRequest& req) const {
    const auto token = req.param("token");
    return token && token_equal(*token, token_);
}

bool ServeDoor::key_ok(const DoorRequest& req) const {
    // "name=value" pairs split by "; ".
    const std::string cookies = req.header("Cookie");
    const std::string wanted = page_cookie_name() + "=";
    std::string_view rest = cookies;
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        std::string_view pair = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        if (pair.starts_with(wanted) && token_equal(pair.substr(wanted.size()), page_key_)) return true;
    }
    return false;
}

void ServeDoor::forget(const std::vector<std::string>& pages) {
    for (const auto& p : pages) bridge_.forget_page(p);
}

DoorVerdict ServeDoor::judge(const DoorRequest& req) const {
    DoorVerdict verdict;
    auto refuse = [&](DoorAnswer a) {
        verdict.refusal = std::move(a);
        return verdict;
    };
    // Host and Origin first, whatever else the head holds: a head that could not be read whole is
    // refused as foreign when what was read of it names another host.
    if (req.fault) {
        const bool foreign_host = req.header_count("Host") == 1 && !host_ok(req.header("Host"), {});
        const bool foreign_origin =
            req.header_count("Origin") == 1 && !host_ok("127.0.0.1:" + std::to_string(port_), req.header("Origin"));
        if (foreign_host || foreign_origin) return refuse(plain_refusal(403, "forbidden"));
        return refuse(plain_refusal(req.fault->status, req.fault->text));
    }
    if (!host_ok(req.header("Host"), req.header("Origin"))) return refuse(plain_refusal(403, "forbidden"));
    // Only a path, perhaps with a query: no scheme and authority, no '*', no fragment.
    if (!req.target.starts_with('/') || req.target.find('#') != std::string::npos)
        return refuse(plain_refusal(400, "the request's target is malformed"));

    const bool command = is_command_path(req.path);
    if (req.path.starts_with("/ipc")) {
        if (!bearer_ok(req)) return refuse(plain_refusal(403, "forbidden"));
        verdict.token = true;
    } else {
        verdict.token = bearer_ok(req) || token_param_ok(req);
    }
    verdict.trusted = verdict.token || key_ok(req);
    if (!page_name(req)) return refuse(plain_refusal(400, "the page name is malformed"));

    const bool page_file = !command && req.path != "/ipc-events";
    const bool method_ok = command     ? req.method == "POST"
                           : page_file ? req.method == "GET" || req.method == "HEAD"
                                       : req.method == "GET";
    if (!method_ok) {
        DoorAnswer a = plain_refusal(405, "this method is not allowed here");
        a.set_header("Allow", command ? "POST" : page_file ? "GET, HEAD" : "GET");
        return refuse(std::move(a));
    }
    if (!command) {
        if (sends_body(req)) return refuse(plain_refusal(400, "this request takes no body"));
        return verdict;
    }
    // A command's body is read by the door's parser: by its length, or chunked.
    if (req.has_header("Transfer-Encoding")) {
        if (!same_ignoring_case(req.header("Transfer-Encoding"), "chunked")) return refuse(plain_refusal(400, "the request's length is malformed"));
    } else if (!req.has_header("Content-Length")) {
        return refuse(plain_refusal(411, "the request has no length"));
    } else {
        // Judged with the head, so that a client waiting for "100 Continue" is refused instead.
        const std::string length = req.header("Content-Length");
        if (length.empty() || length.size() > 19 || length.find_first_not_of("0123456789") != std::string::npos)
            return refuse(plain_refusal(400, "the request's length is malformed"));
        if (std::stoull(length) > limits_.max_body)
            return refuse(answer_and_close(413, page_call_error_text(PageCallError::too_large)));
    }
    verdict.body = true;
    return verdict;
}

void ServeDoor::handle(DoorRequest req, const DoorReply& reply) {
    try {
        if (is_command_path(req.path)) return serve_command(std::move(req), reply);
        if (req.path == "/ipc-events") return serve_events(req, reply);
        if (req.path.starts_with("/ipc")) return reply(plain_refusal(404, "not found"));
        serve_file(req, reply);
    } catch (...) {
        reply(plain_refusal(500, kDoorFault));
    }
}

void ServeDoor::serve_command(DoorRequest req, const DoorReply& reply) {
    if (req.body_read == DoorRequest::BodyRead::too_large)
        return reply(answer_and_close(413, page_call_error_text(PageCallError::too_large)));
    if (req.body_read == DoorRequest::BodyRead::fields_too_large)
        return reply(plain_refusal(431, "the request's trailer fields are too large"));
    if (req.body_read != DoorRequest::BodyRead::complete)
        return reply(answer_and_close(400, "the request's body could not be read"));
    const auto page = page_name(req);
    if (!page) return reply(plain_refusal(400, "the page name is malformed"));
    const bool bytes = req.header("Content-Type").starts_with("application/octet-stream");
    auto call = page_call_from_body(req.path.substr(5), std::move(req.body), bytes, limits_.max_body);
    if (!call) {
        const int status = call.error() == PageCallError::too_large ? 413 : 400;
        return reply(answer_text(status, page_call_error_text(call.error())));
    }
    const InvokeOrigin origin{"main", true, *page};
    std::vector<std::string> gone;
    queues_.note(origin.page, gone);
    forget(gone);
    // Answered when the command is done, from whichever thread it ran on: no worker waits for it. A
    // large body's place (few are held at once) is let go then, before its answer is written.
    bridge_.invoke(origin, std::move(*call), [reply, hold = std::move(req.hold)](bool ok, std::string text) mutable {
        hold.reset();
        try {
            reply(answer(ok ? 200 : 400, std::move(text)));
        } catch (...) {
            reply(plain_refusal(500, kDoorFault));
        }
    });
}

void ServeDoor::serve_events(const DoorRequest& req, const DoorReply& reply) {
    const auto page = page_name(req);
    if (!page) return reply(plain_refusal(400, "the page name is malformed"));
    std::vector<std::string> gone;
    Json list = queues_.poll(*page, limits_.poll, gone);
    forget(gone);
    reply(answer(200, json_text(list)));
}

std::shared_ptr<const std::string> ServeDoor::page_file(const std::string& path, bool stored_form) const {
    const std::string key = (stored_form ? "br:" : "plain:") + path;
    std::lock_guard lock(files_mutex_);
    if (auto it = files_.find(key); it != files_.end()) return it->second;
    const auto stored = assets_.stream(path);
    if (!stored) return nullptr;
    std::shared_ptr<const std::string> text;
    if (stored_form) {
        text = std::make_shared<const std::string>(reinterpret_cast<const char*>(stored->data()), stored->size());
    } else {
        const auto plain = asset_decompress(*stored);
        if (!plain) return nullptr;
        text = std::make_shared<const std::string>(plain->begin(), plain->end());
    }
    files_.emplace(key, text);
    return text;
}

void ServeDoor::serve_file(const DoorRequest& req, const DoorReply& reply) {
    DoorAnswer res;
    // The page's files other than its HTML (which gets the door's scripts) are kept once in each
    // form and shared by their answers; they leave as they are stored, brotli-compressed, to a
    // client that takes that.
    if (!req.path.ends_with(".html") && req.path != "/") {
        const bool compressed = req.accepts_encoding("br");
        if (auto file = page_file(req.path, compressed)) {
            res.status = 200;
            if (compressed) res.set_header("Content-Encoding", "br");
            res.set_header("Vary", "Accept-Encoding");
            if (token_param_ok(req))
                res.set_header("Set-Cookie", page_cookie_name() + "=" + page_key_ + "; Path=/; HttpOnly; SameSite=Strict");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Content-Type", std::string(asset_content_type(req.path)));
            res.shared = std::move(file);
            apply_range(req, res);
            return reply(std::move(res));
        }
    }
    auto r = page_asset_response(bridge_.context(), assets_, req.path, scripts_);
    res.set_header("Vary", "Accept-Encoding");
    // The page loaded with the token gets the key its files are then asked for with; never
    // readable by its scripts, never sent from another site.
    if (r.status == 200 && token_param_ok(req))
        res.set_header("Set-Cookie", page_cookie_name() + "=" + page_key_ + "; Path=/; HttpOnly; SameSite=Strict");
    res.status = r.status;
    if (r.security_policy) res.set_header("Content-Security-Policy", *r.security_policy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(r.body), r.content_type);
    apply_range(req, res);
    reply(std::move(res));
}

std::expected<void, std::string> ServeDoor::start(std::uint16_t port) {
    auto& svr = *server_;
    // Every connection is a descriptor: the program's own files must still find one beside them.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    scripts_.clear();
    for (auto marker : {"// orvane-shell-bridge: common", "// orvane-shell-bridge: http"})
        if (auto s = assets_.shell_script(marker)) scripts_.push_back(*s);

    svr.set_judge([this](const DoorRequest& req) { return judge(req); });
    svr.set_handler([this](DoorRequest req, DoorReply reply) { handle(std::move(req), reply); });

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
