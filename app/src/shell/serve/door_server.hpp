#pragma once
// The HTTP server under the serve door: cpp-httplib's request handling, over connections of our
// own that a slow, idle or crowding client cannot hold.
//
// One thread watches every connection that waits for its next request and reads request heads as
// they come; only a connection whose head is complete takes a worker, which runs the handlers and
// writes the answer (in one send when it fits), then hands the connection back. So a thousand
// clients that send nothing, or a byte a second, hold no worker. A request without the door's
// token (nor the page's key, `set_token_check`) takes one of a few workers of its own share, and
// waits for one where the cap may still close it; a whole answer has a deadline, after which the
// connection is dropped with what was left unsent.
//
// Connections are capped per peer address and in total: at the cap, what every waiting
// connection has sent is read first (a complete head goes to a worker), then one is closed:
// draining ones first, then those that never completed a request, then those that did, the
// longest waiting of each first; one being served is never closed, nor one that has sent a
// request with the token (`mark_trusted`) while another is open. When every place is held by a
// connection being served, a newcomer waits unread for a place; once a few wait so, or wait to be
// admitted at all, accepting stops and the system's listen queue holds the rest.
//
// The door reads each head itself, strictly (every line ends in CRLF, a field name is followed
// by its colon), and judges it before the library sees it: the pre-routing handler first (Host,
// Origin, token, method: also when the client waits for "100 Continue"), then the framing (a
// header that may appear once is repeated, a length beside a coding) and the target's length.
// A refused request is answered by the door and its connection ends; nothing it sent after its
// head is read as a request. The library never reads a body: a command handler reads its body
// itself (`read_body`), strictly framed. The door takes ranges too (one `bytes=` range, any other
// `Range` ignored): a handler applies it (`requested_ranges`).
//
// Each request has a time and a byte budget for its request line and headers, and another for its
// body (checked on every read, also inside a chunked body); a connection waits only so long for its
// next request. A handler may end its connection once the answer is written (a refused body that
// was not read); the rest of what the client sends is then drained for a moment and dropped, so the
// client still receives that answer. Every error answer (4xx, 5xx) ends its connection so, and
// carries "Connection: close" alone.
//
// Answers are never compressed here: on loopback compressing costs more than it saves. A handler
// that has its content compressed already may send it as it is when the client takes it
// (`accepts_encoding`).
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct DoorServerLimits {
    std::chrono::milliseconds idle{5000};      // waiting for the first byte of the next request
    std::chrono::milliseconds headers{2000};   // from then to the end of the headers (a browser sends them at once)
    std::size_t header_bytes = 64u << 10;      // request line and headers
    std::chrono::milliseconds read_gap{5000};  // longest pause inside a body
    std::chrono::milliseconds body{60000};     // a whole body
    std::size_t body_bytes = 0;                // bytes read for one body, framing included (0: no limit)
    std::chrono::milliseconds write{5000};     // longest wait to write
    std::chrono::milliseconds linger{1000};    // draining a refused body before closing
    std::size_t max_requests = 100;            // requests on one connection
    std::size_t max_workers = 128;             // requests served at once
    std::size_t tokenless_workers = 16;        // of them, serving requests without the door's token
    std::chrono::milliseconds answer{10000};   // writing one whole answer
    std::size_t max_connections = 512;         // open at once
    std::size_t max_per_peer = 384;            // open at once from one address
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
    // Called from a handler: whether its request's Accept-Encoding takes this coding.
    static bool accepts_encoding(std::string_view coding);
    // Called from a handler: the connection has sent a request with the door's token.
    static void mark_trusted();
    // Called from a handler: the ranges its request asked for (none applied by the library).
    static httplib::Ranges requested_ranges();

    enum class BodyRead { complete, stopped, malformed };
    // Called from a handler: reads its request's body (by Content-Length, or chunked with optional
    // trailer fields) into `sink` in pieces; `stopped` when the sink refused a piece, `malformed`
    // when the framing is wrong or the body did not come within the limits.
    static BodyRead read_body(const httplib::Request& req, const std::function<bool(const char*, std::size_t)>& sink);

    // The handler runs after the door's own checks of the request's head, before any body byte is
    // read; for a client that waits for "100 Continue" too, which it then receives only when the
    // handler leaves the request unhandled.
    DoorServer& set_pre_routing_handler(HandlerWithResponse handler);

    // Tells a request that carries the door's token (or the page's key) from its head alone, before
    // it takes a worker: requests without it share a few workers, so they never take those that
    // token calls need.
    void set_token_check(std::function<bool(const httplib::Request&)> check) { token_check_ = std::move(check); }

    // Ends every open connection now (after stop(), so no new ones come).
    void cut_connections();

    const DoorServerLimits& limits() const { return limits_; }

    // Connections open right now (waiting or being served).
    std::size_t open_connections() const;
    // Connections a worker serves right now (until their answer is written).
    std::size_t serving() const;
    // Connections it holds a descriptor for: the open ones, and those accepted but not yet admitted.
    std::size_t held_connections() const;

private:
    struct Waiting;
    struct Served;
    class Reactor;

    bool process_and_close_socket(socket_t sock) override;
    HandlerResponse judge_head(const httplib::Request& req, httplib::Response& res) const;
    // The door's judgment of the head read ahead: the refusal to send, or none (the head then
    // rewritten for the library, without what the door handles itself).
    std::optional<std::string> prejudge(std::string& ahead) const;
    bool carries_token(std::string_view head_text) const;
    void serve(Served conn);
    void halt();

    DoorServerLimits limits_;
    HandlerWithResponse pre_routing_;
    std::function<bool(const httplib::Request&)> token_check_;
    std::unique_ptr<httplib::TaskQueue> workers_;
    std::unique_ptr<Reactor> reactor_;
};

}  // namespace orvane
