#pragma once
// The HTTP server under the serve door: one reader of every request (Boost.Beast's request parser,
// fed by a reactor of our own), over connections that a slow, idle or crowding client cannot hold.
//
// One thread watches every connection: it reads request heads as they come, feeding each
// connection's parser, has each complete head judged (`set_judge`), reads the body of a request let
// in with one, and writes every answer as the client takes it. A refused request is answered there
// and then. Only a request whose head and body have been read takes a worker, which hands it to the
// handler; the handler answers when it is done (from any thread), and the answer goes back to the
// watching thread to be written. So a thousand clients that send nothing, send a byte a second,
// trickle a body or never read their answers hold no worker. Requests with the door's token and
// requests without it (the page's files) have workers of their own: a request without the token
// never waits for a call's worker, nor a call for one of theirs.
//
// Every local process has the same address, so places are shared by class, never by address or
// first come. A connection that has sent a request with the token is the token holder's; every
// other one (its requests judged without the token, or none judged yet) is a stranger's.
// Strangers hold at most `tokenless_connections` of the places; at the cap, or when every place is
// taken, one of theirs is closed, never the token holder's: draining ones first, then those that
// take nothing of their answer, then those that never completed a request, then those that did,
// then those whose answer is moving, each longest without progress first; a new connection keeps
// a short grace for its head (it goes last), and no connection is closed before what it has sent
// has been read. Only when the token holder holds more than its own places (those beyond the
// strangers' share) and no stranger's connection can be closed does the token holder's connection
// longest idle between requests make room. When every place is held by connections being served
// or by the token holder, a newcomer waits unread for a place; once a few wait so, accepting stops
// and the system's listen queue holds the rest.
//
// The watching thread's time goes by class too: each pass serves the token holder's connections
// and every new connection's first bytes (the token holder's next call may be among them), then a
// few short turns of the strangers' other work, those waiting longest first.
//
// An answer leaves in one send when the client takes it (TCP_NODELAY); the rest follows as the
// client reads. What a stranger has not taken yet waits in a system buffer of bounded size. A client that stops reading for `write` is cut; the answer to a request without
// the token also has a deadline as a whole (`answer`), while a token call's reader is cut only when
// it stalls.
//
// The parser is strict (every line ends in CRLF, a field name is followed by its colon, no folded
// lines, strict chunked framing with optional trailer fields, which are dropped). The door's own
// framing rules come with the head: a header that may appear once is repeated, a length beside a
// coding, a head over its budget of bytes or of fields (431); trailer fields have a budget of the
// same size. The cost of one head is bounded: its fields are taken in one pass as the parser meets
// them, and a head that came whole is judged at once. The judge sees the head, and the fault when
// there is one, before any body byte is read; a refused request's connection ends, and nothing it
// sent after its head is read as a request. Empty lines before a request line are skipped. Every
// error answer (4xx, 5xx) ends its connection and carries "Connection: close" alone; the rest of
// what the client sends is then drained for a moment and dropped, so the client still receives
// that answer.
//
// Memory that large bodies and answers took goes back to the system once none is left in flight.
//
// Answers are never compressed here: on loopback compressing costs more than it saves. A handler
// that has its content compressed already may send it as it is when the client takes it
// (`DoorRequest::accepts_encoding`).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

struct DoorServerLimits {
    std::chrono::milliseconds idle{5000};      // waiting for the first byte of the next request
    std::chrono::milliseconds headers{2000};   // from then to the end of the headers (a browser sends them at once)
    std::size_t header_bytes = 64u << 10;      // request line and headers; trailer fields alike
    std::size_t header_fields = 100;           // fields of one head (browsers send 10 to 30); trailers alike
    std::chrono::milliseconds read_gap{5000};  // longest pause inside a body
    std::chrono::milliseconds body{60000};     // a whole body
    std::size_t body_bytes = 0;                // bytes read for one body, framing included (0: no limit)
    std::size_t max_body = 16u << 20;          // one body's content, whatever its transfer encoding
    std::chrono::milliseconds write{5000};     // longest wait for the client to take more of an answer
    std::chrono::milliseconds linger{1000};    // draining a refused body before closing
    std::size_t max_requests = 100;            // requests on one connection
    std::size_t max_workers = 128;             // requests with the door's token served at once
    std::size_t tokenless_workers = 16;        // workers of their own for requests without it
    std::chrono::milliseconds answer{10000};   // writing one whole answer to a request without the token
    std::size_t max_connections = 512;         // open at once
    std::size_t tokenless_connections = 384;   // of them, held by connections that have not sent the token
    std::chrono::milliseconds head_grace{250}; // a new connection goes last at the cap for this long
};

using DoorHeaders = std::vector<std::pair<std::string, std::string>>;

// One byte range: first and last position, -1 where open ("bytes=5-", "bytes=-5").
struct DoorRange {
    std::int64_t first = -1, last = -1;
};

// A request as the door's one parser read it.
struct DoorRequest {
    std::string method;  // as sent
    std::string target;  // as sent
    std::string path;    // the target up to its query, percent-decoded
    std::string query;   // after the target's first '?'
    // The head's fields as read, in order, their names and values kept in one text.
    struct Field {
        std::uint32_t at = 0;  // its name in `fields_text`, its value right after it
        std::uint32_t name_size = 0, value_size = 0;
    };
    std::string fields_text;
    std::vector<Field> fields;
    std::optional<DoorRange> range;  // the one byte range asked for, when the door understands it
    int version = 11;                // 10 or 11

    // What is wrong with the head, when something is: the status and the text to answer.
    struct Fault {
        int status = 400;
        std::string text;
    };
    std::optional<Fault> fault;

    enum class BodyRead { complete, too_large, malformed, fields_too_large };
    std::string body;  // for a request judged to take one
    BodyRead body_read = BodyRead::complete;
    std::shared_ptr<void> hold;  // keeps a large body's place until the handler lets go of it

    // The first value of a header (names compared without case); empty when absent. The headers
    // the door itself reads are found without a pass over the others.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
    std::string_view field_name(std::size_t i) const { return std::string_view(fields_text).substr(fields[i].at, fields[i].name_size); }
    std::string_view field_value(std::size_t i) const {
        return std::string_view(fields_text).substr(fields[i].at + fields[i].name_size, fields[i].value_size);
    }
    // Adds a header as read (the only way one is added), noting where the door's own headers are;
    // `slot`: its place among them when the reader knows it already (-1: none of them).
    static constexpr int kFindSlot = -2;
    void add_header(std::string_view name, std::string_view value, int slot = kFindSlot);
    // The first value of a query parameter, percent-decoded.
    std::optional<std::string> param(std::string_view name) const;
    // Whether its Accept-Encoding takes this coding.
    bool accepts_encoding(std::string_view coding) const;

    // The headers the door reads by name: where the first of each is, and how many there are.
    struct Noted {
        std::uint32_t first = 0, count = 0;
    };
    static constexpr std::size_t kNotedNames = 12;
    std::array<Noted, kNotedNames> noted{};
};

struct DoorAnswer {
    int status = 200;
    DoorHeaders headers;
    std::string body;
    // A body kept elsewhere and shared by every answer that sends it (a page file), in place of
    // `body`: its `count` bytes from `from`. A client that never reads then holds no copy of its own.
    std::shared_ptr<const std::string> shared;
    std::size_t from = 0, count = std::string::npos;
    bool close = false;  // the connection ends once it is written

    std::string_view payload() const {
        return shared ? std::string_view(*shared).substr(std::min(from, shared->size()), count) : std::string_view(body);
    }

    void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
    void set_content(std::string content, std::string type) {
        body = std::move(content);
        set_header("Content-Type", std::move(type));
    }
};

// A plain-text answer that ends its connection: every refusal is one.
DoorAnswer plain_refusal(int status, std::string_view text);

// The judge's word on a head.
struct DoorVerdict {
    std::optional<DoorAnswer> refusal;  // answered at once; the connection then ends
    bool token = false;    // carries the door's token: the connection is the token holder's from now on
    bool trusted = false;  // carries the page's key: among strangers, its connection goes after the others
    bool body = false;     // a body follows, read before the handler runs
};

// Hands an answer back, once, from any thread.
class DoorReply {
public:
    struct State;
    explicit DoorReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void operator()(DoorAnswer answer) const;

private:
    std::shared_ptr<State> state_;
};

class DoorServer {
public:
    using Judge = std::function<DoorVerdict(const DoorRequest&)>;
    using Handler = std::function<void(DoorRequest, DoorReply)>;

    explicit DoorServer(DoorServerLimits limits);
    ~DoorServer();
    DoorServer(const DoorServer&) = delete;
    DoorServer& operator=(const DoorServer&) = delete;

    // Runs on the watching thread for each head: keep it quick.
    void set_judge(Judge judge) { judge_ = std::move(judge); }
    // Runs on a worker for each request let in, its body read; answers through the reply.
    void set_handler(Handler handler) { handler_ = std::move(handler); }

    // Binds 127.0.0.1 on the port (0: a free one) with room for many connections waiting to be
    // accepted; the bound port, or -1.
    int bind_loopback(int port);
    // Accepts connections until stop(); returns then.
    void listen_after_bind();
    bool is_running() const;
    void stop();
    // Ends every open connection now (after stop(), so no new ones come).
    void cut_connections();

    const DoorServerLimits& limits() const { return limits_; }

    // Connections open right now (waiting or being served).
    std::size_t open_connections() const;
    // Connections served right now (from their head until their answer is written).
    std::size_t serving() const;
    // Connections it holds a descriptor for: the open ones, and those accepted but not yet admitted.
    std::size_t held_connections() const;

    class Reactor;

private:
    void halt();

    DoorServerLimits limits_;
    Judge judge_;
    Handler handler_;
    int listener_ = -1;
    int stop_fd_ = -1;
    std::atomic<bool> running_{false};
    std::shared_ptr<Reactor> reactor_;
};

}  // namespace orvane
