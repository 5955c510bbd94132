#pragma once
// The loopback HTTP front door: the page and its commands for an ordinary browser or a script.
// Binds 127.0.0.1 only; every command call carries the per-run token; Host and Origin must name
// this door; no CORS headers are sent.
//
//   POST /ipc/<command>   Authorization: Bearer <token>   body: JSON arguments (or raw bytes)
//     200 + JSON value   the command's answer
//     400 + JSON value   the command's rejection (a text, or the error record)
//     403                missing or wrong token, or a foreign Host/Origin: nothing runs
//   GET  /ipc-events     Authorization: Bearer <token>   waits up to 25 s for event deliveries
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/bridge.hpp"

namespace httplib {
class Server;
}

namespace orvane {

class ServeDoor final : public PageSink {
public:
    ServeDoor(ShellBridge& bridge, const AssetTable& assets);
    ~ServeDoor() override;

    // Binds 127.0.0.1 on the given port (0: a free one) and starts answering.
    std::expected<void, std::string> start(std::uint16_t port);
    void stop();
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string address() const;  // http://127.0.0.1:PORT/?token=TOKEN

    void deliver(std::uint64_t callback_id, const Json& payload) override;

private:
    bool host_ok(const std::string& host, const std::string& origin) const;

    ShellBridge& bridge_;
    const AssetTable& assets_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::string token_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Json> pending_;  // deliveries not yet fetched by the page, bounded
    bool stopping_ = false;
};

// 32 random bytes as hex, from the system's random source.
std::string random_token();

}  // namespace orvane
