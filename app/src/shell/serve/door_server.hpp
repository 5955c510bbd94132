#pragma once
// The HTTP server under the serve door: cpp-httplib's request handling, with connections of our own
// that a slow or idle client cannot hold for long, and a pool of workers that grows with the
// connections, so no handful of clients can take every worker from the others.
//
// Each request has a time and a byte budget for its request line and headers, and another for its
// body (checked on every read, also inside a chunked body); a connection waits only so long for its
// next request. A handler may end its connection once the answer is written (a refused body that
// was not read); the rest of what the client sends is then drained for a moment and dropped, so the
// client still receives that answer.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>

namespace orvane {

struct DoorServerLimits {
    std::chrono::milliseconds idle{5000};      // waiting for the first byte of the next request
    std::chrono::milliseconds headers{5000};   // from then to the end of the headers
    std::size_t header_bytes = 64u << 10;      // request line and headers
    std::chrono::milliseconds read_gap{5000};  // longest pause inside a body
    std::chrono::milliseconds body{60000};     // a whole body
    std::size_t body_bytes = 0;                // bytes read for one body, framing included (0: no limit)
    std::chrono::milliseconds write{5000};     // longest wait to write
    std::chrono::milliseconds linger{1000};    // draining a refused body before closing
    std::size_t max_requests = 100;            // requests on one connection
    std::size_t max_workers = 128;             // connections served at once
};

class DoorServer final : public httplib::Server {
public:
    explicit DoorServer(DoorServerLimits limits);
    ~DoorServer() override;

    // Binds 127.0.0.1 on the port (0: a free one) with room for many connections waiting to be
    // accepted; the bound port, or -1.
    int bind_loopback(int port);

    // Called from a handler: the connection it runs on ends once this answer is written.
    static void close_after_answer();

    // Ends every open connection now (after stop(), so no new ones come).
    void cut_connections();

    const DoorServerLimits& limits() const { return limits_; }

private:
    bool process_and_close_socket(socket_t sock) override;

    DoorServerLimits limits_;
    std::mutex mutex_;
    std::set<socket_t> open_;
    bool cut_ = false;
};

}  // namespace orvane
