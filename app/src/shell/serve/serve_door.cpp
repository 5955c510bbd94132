#include "shell/serve/serve_door.hpp"

#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <future>

#include "shell/page_assets.hpp"

namespace orvane {

namespace {
constexpr std::size_t kMaxBody = 16u << 20;      // a command's arguments (a firmware image at most)
constexpr std::size_t kMaxPendingDeliveries = 1024;

bool token_equal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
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

ServeDoor::ServeDoor(ShellBridge& bridge, const AssetTable& assets)
    : bridge_(bridge), assets_(assets), server_(std::make_unique<httplib::Server>()), token_(random_token()) {}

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

std::expected<void, std::string> ServeDoor::start(std::uint16_t port) {
    auto& svr = *server_;
    svr.set_payload_max_length(kMaxBody);
    svr.set_keep_alive_max_count(1000);

    std::vector<std::string_view> scripts;
    for (auto marker : {"// orvane-shell-bridge: common", "// orvane-shell-bridge: http"})
        if (auto s = assets_.shell_script(marker)) scripts.push_back(*s);

    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!host_ok(req.get_header_value("Host"), req.get_header_value("Origin"))) {
            res.status = 403;
            res.set_content("forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path.starts_with("/ipc")) {
            const std::string auth = req.get_header_value("Authorization");
            const std::string prefix = "Bearer ";
            if (!auth.starts_with(prefix) || !token_equal(auth.substr(prefix.size()), token_)) {
                res.status = 403;
                res.set_content("forbidden", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    svr.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        CommandArgs args;
        if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
            args = std::vector<std::uint8_t>(req.body.begin(), req.body.end());
        } else if (req.body.empty()) {
            args = nlohmann::json::object();
        } else {
            auto parsed = nlohmann::json::parse(req.body, nullptr, false);
            if (parsed.is_discarded()) {
                res.status = 400;
                res.set_content(Json("the arguments are not JSON").dump(), "application/json");
                return;
            }
            args = std::move(parsed);
        }
        auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto fut = answer->get_future();
        bridge_.invoke(InvokeOrigin{}, req.matches[1].str(), std::move(args),
                       [answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); });
        auto [ok, text] = fut.get();
        res.status = ok ? 200 : 400;
        res.set_header("Cache-Control", "no-store");
        res.set_content(text, "application/json");
    });

    svr.Get("/ipc-events", [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(25), [&] { return stopping_ || !pending_.empty(); });
        Json list = Json::array();
        while (!pending_.empty()) {
            list.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(list.dump(), "application/json");
    });

    svr.Get(R"(/.*)", [this, scripts](const httplib::Request& req, httplib::Response& res) {
        auto r = page_asset_response(bridge_.context(), assets_, req.path, scripts);
        res.status = r.status;
        if (r.security_policy) res.set_header("Content-Security-Policy", *r.security_policy);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(std::move(r.body), r.content_type);
    });

    const int bound = port == 0 ? svr.bind_to_any_port("127.0.0.1") : (svr.bind_to_port("127.0.0.1", port) ? port : -1);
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
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    server_->stop();
    thread_.join();
}

void ServeDoor::deliver(std::uint64_t callback_id, const Json& payload) {
    {
        std::lock_guard lock(mutex_);
        if (pending_.size() >= kMaxPendingDeliveries) pending_.pop_front();
        Json m = Json::object();
        m["id"] = callback_id;
        m["payload"] = payload;
        pending_.push_back(std::move(m));
    }
    cv_.notify_all();
}

}  // namespace orvane
