#pragma once
// The loopback HTTP front door: the page and its commands for an ordinary browser or a script.
// Binds 127.0.0.1 only; every command call carries the per-run token; Host and Origin must name
// this door; no CORS headers are sent.
//
//   POST /ipc/<command>   Authorization: Bearer <token>   body: JSON arguments (or raw bytes)
//     200 + JSON value   the command's answer
//     400 + JSON value   the command's rejection (a text, or the error record), or arguments that
//                        are not one JSON value or are nested more than 64 deep
//     413 + JSON value   a body over 16 MiB, whatever its transfer encoding
//     403                missing or wrong token, or a foreign Host/Origin: nothing runs
//   GET/HEAD of the page's files: the only thing a request without the token reaches
//   GET  /ipc-events     Authorization: Bearer <token>   waits up to 25 s for deliveries to this page
//
// A page names itself with the header X-Orvane-Page (letters, digits, '-' and '_', up to 64): each
// page has its own queue of deliveries, and callbacks it registers are answered in its queue only.
// Calls without the header share one unnamed page.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/bridge.hpp"
#include "shell/serve/door_server.hpp"
#include "shell/serve/page_queues.hpp"

namespace orvane {

struct ServeDoorLimits {
    std::size_t max_body = 16u << 20;  // a command's arguments (a firmware image at most)
    std::chrono::milliseconds poll{25000};
    DoorServerLimits server{};
    PageQueueLimits pages{};
};

class ServeDoor final : public PageSink {
public:
    ServeDoor(ShellBridge& bridge, const AssetTable& assets, ServeDoorLimits limits = {});
    ~ServeDoor() override;

    // Binds 127.0.0.1 on the given port (0: a free one) and starts answering.
    std::expected<void, std::string> start(std::uint16_t port);
    void stop();
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string address() const;  // http://127.0.0.1:PORT/?token=TOKEN

    void deliver(std::string_view page, std::uint64_t callback_id, const Json& payload) override;

    // Long polls waiting right now (at most the cap).
    std::size_t waiting_polls() const { return queues_.waiting_polls(); }
    // Connections open right now, waiting or being served.
    std::size_t open_connections() const { return server_->open_connections(); }
    // Requests being served right now, until their answers are written (long polls among them).
    std::size_t serving() const { return server_->serving(); }
    // Connections it holds a descriptor for, admitted or not yet.
    std::size_t held_connections() const { return server_->held_connections(); }

private:
    bool host_ok(const std::string& host, const std::string& origin) const;
    bool bearer_ok(const DoorRequest& req) const;
    // The token in the page's first address.
    bool token_param_ok(const DoorRequest& req) const;
    // The page's key in its cookie.
    bool key_ok(const DoorRequest& req) const;
    std::string page_cookie_name() const;
    void forget(const std::vector<std::string>& pages);

    // Every request's head, before a byte of its body is read: what it may reach.
    DoorVerdict judge(const DoorRequest& req) const;
    void handle(DoorRequest req, const DoorReply& reply);
    void serve_command(DoorRequest req, const DoorReply& reply);
    void serve_events(const DoorRequest& req, const DoorReply& reply);
    void serve_file(const DoorRequest& req, const DoorReply& reply);
    // A page file other than its HTML, as stored or decompressed; none when there is no such file.
    std::shared_ptr<const std::string> page_file(const std::string& path, bool stored_form) const;

    ShellBridge& bridge_;
    const AssetTable& assets_;
    const ServeDoorLimits limits_;
    std::unique_ptr<DoorServer> server_;
    std::vector<std::string_view> scripts_;
    mutable std::mutex files_mutex_;
    mutable std::map<std::string, std::shared_ptr<const std::string>, std::less<>> files_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::string token_;
    std::string page_key_;  // the page's files are asked for with it, in a cookie
    PageQueues queues_;
};

// 32 random bytes as hex, from the system's random source.
std::string random_token();

}  // namespace orvane
