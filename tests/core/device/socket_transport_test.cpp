/*
 * Runs the socket transport against a scripted peer on a loopback TCP connection and checks what
 * crosses the wire in both directions. A message is a kind byte, a 16-bit length with its low byte
 * first, and a body. Peer listens on a free port and runs the test's script on its own thread,
 * while the test calls the transport on the main thread. Closing the transport is what ends most
 * scripts, so it has to go before the peer is joined. What a script collected is read after that
 * join.
 */
#include "device/socket_transport.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "device/kept_events.hpp"
#include "device/link.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// --- A real peer on 127.0.0.1, scripted by each test --------------------------------------------

struct Message {
    // The tests see 1 (request report) and 4 (text command) going to the simulator, and 2 (answer
    // or event report), 3 (MIDI), 6 (OLED bitmap) and 7 (LED colours) coming back.
    std::uint8_t kind = 0;
    Bytes body;
};

// The peer's side of one accepted connection. Reads block: the transport under test always
// writes first or closes.
class PeerConnection {
public:
    // Takes over the descriptor: it is closed here, at the latest when the script returns. A
    // script that must keep the connection open therefore has to stay in drain() or another read
    // loop.
    explicit PeerConnection(int fd) : fd_(fd) {}

    bool read_exact(std::uint8_t* p, std::size_t n) {
        // recv may hand over fewer bytes than asked for, so the loop goes on until n is used up. A
        // closed connection (0) and an error (-1) both give false. With n at 0 nothing is read,
        // which is how an empty body passes.
        while (n > 0) {
            const ssize_t r = ::recv(fd_, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    std::optional<Message> read() {
        std::uint8_t header[3];
        if (!read_exact(header, 3)) return std::nullopt;
        // The length is sent low byte first, so 0x88, 0x13 means 5000. A connection that ends
        // inside the body yields no message, just as one that ends before the header does.
        Message m{header[0], Bytes(static_cast<std::size_t>(header[1] | (header[2] << 8)))};
        if (!read_exact(m.body.data(), m.body.size())) return std::nullopt;
        return m;
    }
    // The next request report, skipping text commands; none once the transport has gone.
    std::optional<Frame> read_request() {
        // The transport sends "events on" as a text command right after connecting, so a script
        // that wants the first request has to step over it.
        while (auto m = read()) {
            if (m->kind == 1) {
                EXPECT_EQ(m->body.size(), kReportSize);
                // A report is command, sequence number, status and payload length, then the
                // payload from byte 4. Frame lists the payload first, hence the changed order.
                return Frame{Bytes(m->body.begin() + 4, m->body.begin() + 4 + m->body[3]), m->body[0], m->body[1],
                             m->body[2]};
            }
        }
        return std::nullopt;
    }
    // Reads what has come, at most n bytes; false once the transport has gone.
    bool read_some(std::size_t n) {
        Bytes buffer(n);
        return ::recv(fd_, buffer.data(), n, 0) > 0;
    }
    // The transport may already have closed its end when a script writes. MSG_NOSIGNAL turns that
    // into a failed call, which is ignored, instead of a SIGPIPE that would end the test program.
    void send_raw(const Bytes& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send(std::uint8_t kind, const Bytes& body) {
        Bytes m = {kind, static_cast<std::uint8_t>(body.size() & 0xFF), static_cast<std::uint8_t>(body.size() >> 8)};
        m.insert(m.end(), body.begin(), body.end());
        send_raw(m);
    }
    void send_report(const Frame& f) {
        // A report has its full size whatever the payload, with zeros behind it. The payload must
        // be at most 60 bytes, or the copy would run past the buffer.
        Bytes r(kReportSize, 0);
        r[0] = f.cmd;
        r[1] = f.seq;
        r[2] = f.status;
        r[3] = static_cast<std::uint8_t>(f.payload.size());
        std::copy(f.payload.begin(), f.payload.end(), r.begin() + 4);
        send(2, r);
    }
    void answer(const Frame& request, Bytes payload = {}) {
        // The command and the sequence number are echoed, because the transport drops an answer
        // whose number is not the one it waits for.
        send_report(Frame{std::move(payload), request.cmd, request.seq, 0});
    }
    // Waits until the transport closes its end.
    void drain() {
        while (read()) {
        }
    }
    void close() {
        // The descriptor is set to -1 so that the destructor does not close the same number again
        // after a script has closed early.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    ~PeerConnection() { close(); }

private:
    int fd_;
};

// Owns the listening socket and the script's thread. The transport must be gone, or the script
// finished, before this is destroyed: the destructor joins the thread, and a script in drain()
// returns only when its connection ends.
class Peer {
public:
    // A receive buffer size, when given, is inherited by the accepted connection.
    explicit Peer(int receive_buffer = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0) {
            ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        // The port stays 0, which lets the system pick a free one, so tests running side by side
        // do not collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // From here on the system completes a connection by itself, so a test can connect before
        // the peer's thread has reached accept.
        EXPECT_EQ(::listen(listener_, 1), 0);
        // The port the system picked is known only after the bind and is read back here.
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Peer() {
        ::shutdown(listener_, SHUT_RDWR);  // wakes an accept that never got its connection
        // The thread is joined before the listener is closed, so accept never runs on a descriptor
        // number that has been closed and given to something else.
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    // Accepts one connection and runs the script on it in the peer's own thread.
    void serve(std::function<void(PeerConnection&)> script) {
        thread_ = std::thread([this, script = std::move(script)] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            // accept fails when the destructor shut the listener down before anyone connected; the
            // script is then not run.
            if (fd < 0) return;
            PeerConnection c(fd);
            script(c);
        });
    }
    // A test calls this before it looks at what the script collected, since both threads use those
    // variables without a lock. The destructor then finds nothing left to join.
    void join() { thread_.join(); }

    SimulatorAddress address() const { return {"127.0.0.1", port}; }
    std::uint16_t port = 0;

private:
    int listener_ = -1;
    std::thread thread_;
};

// Waits that only pass when the peer is silent on purpose are short; the others are generous, so
// a loaded machine cannot turn a prompt answer into a time-out.
constexpr SocketTimings kPatient{2s, 10s, 3, 10s, 10s, 10s, 10s};
// The count of 3 is the number of tries that the silent-peer test expects to see on the wire; only
// the waits are shortened.
constexpr SocketTimings kSilentPeer{2s, 30ms, 3, 60ms, 30ms, 1ms, 30ms};
// Prompt answers, but a body that stalls is given up soon.
constexpr SocketTimings kStalledBody{2s, 10s, 3, 10s, 30ms, 1ms, 10s};

struct SocketTest : ::testing::Test {
    Peer peer;  // declared first: the transport goes first and the peer sees its end close
    std::unique_ptr<SocketTransport> transport;

    void connect(SocketTimings timings = kPatient) {
        auto t = sim_socket_connect(peer.address(), SystemClock::instance(), timings);
        // The assertion evaluates the error text only when the connection failed.
        ASSERT_TRUE(t) << device_error_text(t.error());
        transport = std::move(*t);
    }
    std::string display() const { return "127.0.0.1:" + std::to_string(peer.port); }
    // Closing here lets a script that is still reading come to its end before the peer is
    // destroyed. A test that has already reset the transport is not disturbed, as resetting an
    // empty pointer does nothing.
    void TearDown() override { transport.reset(); }
};

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// --- Addresses and control texts -----------------------------------------------------------------

struct AddressCase {
    const char* text;
    std::optional<SimulatorAddress> address;
    // Holds the normalised address when the text parses and the error text when it does not;
    // whether address is set decides which.
    const char* display_or_error;
};

TEST(SimAddress, ParsesHostsPortsAndBrackets) {
    // Blanks are cut from the ends of the whole text but not from the port, so "host: 80" fails. A
    // missing or empty port becomes 52490. One plus sign may precede the digits, and a number
    // above 65535 is an error however long it is. The port is judged before the host: ":x"
    // complains about the port and ":5000" about the address. Text after a closing bracket that
    // does not start with a colon is ignored.
    const std::vector<AddressCase> cases = {
        {"  localhost \t", SimulatorAddress{"localhost", 52490}, "localhost:52490"},
        {"10.0.0.5:0", SimulatorAddress{"10.0.0.5", 0}, "10.0.0.5:0"},
        {"host:", SimulatorAddress{"host", 52490}, "host:52490"},
        {"host:+80", SimulatorAddress{"host", 80}, "host:80"},
        {"host:65535", SimulatorAddress{"host", 65535}, "host:65535"},
        {"[::1]", SimulatorAddress{"::1", 52490}, "[::1]:52490"},
        {"[::1]:6000", SimulatorAddress{"::1", 6000}, "[::1]:6000"},
        {"[::1]x", SimulatorAddress{"::1", 52490}, "[::1]:52490"},
        {"::1", SimulatorAddress{":", 1}, "[:]:1"},  // split at the last colon, no special case
        {"", std::nullopt, "simulator address is empty"},
        {"   ", std::nullopt, "simulator address is empty"},
        {"[::1", std::nullopt, "bad address: [::1"},
        {"[]:80", std::nullopt, "bad address: []:80"},
        {"host:65536", std::nullopt, "bad port: 65536"},
        {"host:-1", std::nullopt, "bad port: -1"},
        {"host:+", std::nullopt, "bad port: +"},
        {"host: 80", std::nullopt, "bad port:  80"},
        {"host:99999999999999999999", std::nullopt, "bad port: 99999999999999999999"},
        {":5000", std::nullopt, "bad address: :5000"},
        {":x", std::nullopt, "bad port: x"},
    };
    for (const AddressCase& c : cases) {
        const auto parsed = sim_address_parse(c.text);
        if (c.address) {
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text;
            EXPECT_EQ(*parsed, *c.address) << c.text;
            // A host that contains a colon is shown in brackets, so that the port can be told
            // apart from it; that is why ":" becomes "[:]:1".
            EXPECT_EQ(sim_address_display(*parsed), c.display_or_error) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), DeviceError::transport(c.display_or_error)) << c.text;
        }
    }
}

// text is empty for a control the panel does not have, in which case there is no command to send.
struct ControlCase {
    std::uint8_t kind, index;
    std::uint16_t value;
    std::optional<std::string> text;
};

TEST(SimControlText, NamesEveryControlOfThePanel) {
    // Keys 0 to 15 are the pads, named by row and column from 1: key 5 is 5 / 4 + 1 = 2 and 5 % 4
    // + 1 = 2, so pad:2:2. Key 17 is fn:2 and key 23 is ch:4. Keys 24 and 25 are the two softkeys,
    // which kind 3 reaches as 0 and 1. For keys and buttons a value other than 0 means down, while
    // faders and pots pass the number on.
    const std::vector<ControlCase> cases = {
        {0, 3, 2048, "fader 3 2048"},
        {0, 200, 65535, "fader 200 65535"},  // the simulator judges ranges
        {1, 7, 0, "pot 7 0"},
        {2, 0, 1, "key pad:1:1 down"},
        {2, 5, 1, "key pad:2:2 down"},
        {2, 5, 0, "key pad:2:2 up"},
        {2, 15, 9, "key pad:4:4 down"},
        {2, 17, 1, "key fn:2 down"},
        {2, 23, 0, "key ch:4 up"},
        {2, 24, 1, "btn left down"},
        {2, 25, 1, "btn right down"},
        {2, 26, 1, std::nullopt},
        {3, 0, 0, "btn left up"},
        {3, 1, 1, "btn right down"},
        {3, 2, 1, std::nullopt},
        {4, 0, 1, std::nullopt},
    };
    for (const ControlCase& c : cases) {
        // The casts to int in the message matter: a std::uint8_t would be printed as a character.
        EXPECT_EQ(sim_control_command_text(c.kind, c.index, c.value), c.text)
            << int(c.kind) << " " << int(c.index) << " " << c.value;
    }
}

// --- Over a real connection ----------------------------------------------------------------------

TEST_F(SocketTest, AsksForEventsThenCarriesRequestsAndAnswers) {
    std::vector<Message> seen;
    peer.serve([&](PeerConnection& c) {
        // Two messages are expected, the request for events and then the test's request. Reading
        // both here also checks their order.
        for (int i = 0; i < 2; ++i) {
            if (auto m = c.read()) seen.push_back(*m);
        }
        // The answer takes its command and sequence number from the first two bytes of the raw
        // report, and is sent only if both messages arrived.
        if (seen.size() == 2) c.send_report(Frame{{0x10, 0x20}, seen[1].body[0], seen[1].body[1], 0});
        c.drain();
    });
    connect();
    EXPECT_EQ(transport->transport_describe(), (ConnectionInfo{"socket", "firmware simulator", display(), false}));
    auto answer = transport->transport_request(Frame{{0x0A, 0, 0, 0}, 0x11, 7, 0});
    ASSERT_TRUE(answer) << device_error_text(answer.error());
    EXPECT_EQ(*answer, (Frame{{0x10, 0x20}, 0x11, 7, 0}));
    // Closing the transport ends the script's drain(), and the join after it makes seen ready to
    // be read here.
    transport.reset();
    peer.join();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, 4);
    EXPECT_EQ(seen[0].body, text_bytes("events on"));
    // The payload 0A 00 00 00 cannot be told from the padding by its zeros, so the length byte of
    // 4 is what shows that four bytes were sent.
    Bytes report(kReportSize, 0);
    const Bytes head = {0x11, 0x07, 0x00, 0x04, 0x0A};
    std::copy(head.begin(), head.end(), report.begin());
    EXPECT_EQ(seen[1].kind, 1);
    EXPECT_EQ(seen[1].body, report);
}

TEST_F(SocketTest, KeepsEventsMidiAndPanelWhileWaiting) {
    const Frame event{{0x01, 0x02}, 0x60, kEventSeq, 0};
    const Frame later_event{{0x03}, 0x60, kEventSeq, 0};
    // 24 LEDs of three bytes each. Counting upwards makes LED 23 the bytes 69, 70 and 71.
    Bytes leds(72);
    for (std::size_t i = 0; i < leds.size(); ++i) leds[i] = static_cast<std::uint8_t>(i);
    Bytes oled(kOledBitmapBytes);
    for (std::size_t i = 0; i < oled.size(); ++i) oled[i] = static_cast<std::uint8_t>(i * 7);
    // Everything sent before the matching answer is read by the first request, which has to sort
    // each message into its store and keep waiting.
    peer.serve([&](PeerConnection& c) {
        auto first = c.read_request();
        if (!first) return;
        c.send_report(event);
        c.send(3, {0x90, 0x3C, 0x7F});
        c.send(5, {1, 2, 3});               // a kind this program does not know
        c.send(6, Bytes(1000, 0xFF));       // an OLED frame of the wrong size
        c.send(7, leds);
        // With no body the three header bytes are the whole message, and the next header follows
        // at once.
        c.send(9, {});
        c.send(3, {0x80, 0x3C, 0x00});
        // This carries sequence number 4 while the request has 5. If it were accepted, the payload
        // would be empty instead of 0xAA.
        c.answer(Frame{{}, first->cmd, static_cast<std::uint8_t>(first->seq - 1), 0});  // late: dropped
        c.answer(*first, {0xAA});
        // Sent after the answer, so the request returns without reading it and
        // transport_next_event has to fetch it from the socket.
        c.send_report(later_event);
        auto second = c.read_request();
        if (!second) return;
        // The bitmap goes out ahead of the answer, so it has been stored by the time the second
        // request returns.
        c.send(6, oled);
        c.answer(*second);
        c.drain();
    });
    connect();
    // There is no view until the simulator has sent something for the panel, and none of it can
    // have come before the first request.
    EXPECT_EQ(transport->transport_panel_view(), std::nullopt);

    auto answer = transport->transport_request(Frame{{}, 0x03, 5, 0});
    ASSERT_TRUE(answer) << device_error_text(answer.error());
    EXPECT_EQ(answer->payload, Bytes{0xAA});
    EXPECT_EQ(transport->transport_next_event(), event);        // kept while waiting
    EXPECT_EQ(transport->transport_next_event(), later_event);  // read from the socket
    // Both MIDI messages come out joined in the order they arrived, and taking them empties the
    // store.
    EXPECT_EQ(transport->transport_take_midi(), (Bytes{0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00}));
    EXPECT_TRUE(transport->transport_take_midi().empty());

    auto view = transport->transport_panel_view();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->leds.size(), kLedCount);
    EXPECT_EQ(view->leds[0], (Rgb{0, 1, 2}));
    EXPECT_EQ(view->leds[23], (Rgb{69, 70, 71}));
    EXPECT_TRUE(view->leds_shown);
    // The wire brings colours and pixels but neither text lines nor who controls the LEDs, so
    // those parts of the view keep their defaults. The bitmap of 1000 bytes has left no frame
    // behind.
    EXPECT_FALSE(view->led_host_control);
    EXPECT_FALSE(view->oled_shown);
    EXPECT_EQ(view->oled_frame, std::nullopt);
    EXPECT_TRUE(view->oled_lines.empty());

    ASSERT_TRUE(transport->transport_request(Frame{{}, 0x03, 6, 0}));
    view = transport->transport_panel_view();
    ASSERT_TRUE(view && view->oled_frame);
    EXPECT_TRUE(view->oled_shown);
    EXPECT_TRUE(std::equal(oled.begin(), oled.end(), view->oled_frame->begin()));
    EXPECT_EQ(view->leds.size(), kLedCount);  // the last colours stay
}

TEST_F(SocketTest, SilentPeerGetsThreeTriesThenTimeOut) {
    std::vector<Frame> requests;
    peer.serve([&](PeerConnection& c) {
        while (auto r = c.read_request()) requests.push_back(*r);
    });
    connect(kSilentPeer);
    const Frame request{{1, 2}, 0x01, 9, 0};
    auto r = transport->transport_request(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError::timeout());
    EXPECT_EQ(device_error_text(r.error()), "the device did not answer in time");
    // The long form is sent once and not repeated, which makes 3 + 1 = 4 requests in all.
    auto long_form = transport->transport_request_long(Frame{{}, 0x10, 10, 0});
    ASSERT_FALSE(long_form);
    EXPECT_EQ(long_form.error(), DeviceError::timeout());
    // Silence between messages leaves the stream in step, so a time-out here does not rule out
    // further requests.
    EXPECT_EQ(transport->poisoned(), std::nullopt);
    transport.reset();
    peer.join();

    ASSERT_EQ(requests.size(), 4u);
    // The repeats keep their sequence number, so a late answer to the first try still fits the one
    // being waited for.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(requests[i], request);  // the same frame, the same seq
    EXPECT_EQ(requests[3].seq, 10);
}

TEST_F(SocketTest, HeaderCutByATimeOutIsCompletedByTheNextRead) {
    peer.serve([&](PeerConnection& c) {
        if (!c.read_request()) return;
        c.send_raw({2});  // the first header byte only, then silence
        std::optional<Frame> next;
        // The first request is repeated while the peer is silent. Those repeats carry number 1 and
        // are skipped until the second request arrives.
        while ((next = c.read_request()) && next->seq != 2) {
        }
        if (!next) return;
        // The two missing header bytes come first, the length of 64, and then a report that
        // answers number 2. A transport that forgot the byte it already had would take 64 as the
        // kind and 0, 5 as a length of 1280, and lose its place in the stream.
        Bytes rest = {kReportSize, 0, 0x05, 2, 0, 0};
        rest.resize(2 + kReportSize, 0);
        c.send_raw(rest);
        c.drain();
    });
    connect(kSilentPeer);
    auto lost = transport->transport_request(Frame{{}, 0x05, 1, 0});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), DeviceError::timeout());
    auto answer = transport->transport_request(Frame{{}, 0x05, 2, 0});
    ASSERT_TRUE(answer) << device_error_text(answer.error());
    EXPECT_EQ(*answer, (Frame{{}, 0x05, 2, 0}));
}

TEST_F(SocketTest, MalformedReportsEndTheExchangeButNotTheStream) {
    peer.serve([&](PeerConnection& c) {
        auto a = c.read_request();
        if (!a) return;
        // One byte short of a report. The message header is correct, so the body is read to its
        // end and the next message starts where it should.
        c.send(2, Bytes(63, 0));
        auto b = c.read_request();
        if (!b) return;
        Bytes long_header(kReportSize, 0);
        long_header[1] = b->seq;
        // The report has the right size but claims 61 payload bytes, and only 60 fit behind its
        // four header bytes.
        long_header[3] = 61;
        c.send(2, long_header);
        auto d = c.read_request();
        if (!d) return;
        c.answer(*d, {7});
        c.drain();
    });
    connect();
    // A malformed report ends the request at once, without another try. With a repeat the peer's
    // second message would be met here and the error would be HeaderTooLong.
    auto short_report = transport->transport_request(Frame{{}, 0x01, 1, 0});
    ASSERT_FALSE(short_report);
    EXPECT_EQ(short_report.error(), DeviceError::malformed({FrameErrorKind::BadReportLength, 63}));
    auto long_header = transport->transport_request(Frame{{}, 0x01, 2, 0});
    ASSERT_FALSE(long_header);
    EXPECT_EQ(long_header.error(), DeviceError::malformed({FrameErrorKind::HeaderTooLong, 61}));
    // The connection still works after both failures, since no message was left half read.
    auto fine = transport->transport_request(Frame{{}, 0x01, 3, 0});
    ASSERT_TRUE(fine) << device_error_text(fine.error());
    EXPECT_EQ(fine->payload, Bytes{7});
}

// One way to break the stream. misbehave runs on the peer's side after the first request has come
// in; text builds the expected failure from the address, whose port is not known until the peer
// listens.
struct BrokenStream {
    const char* name;
    std::function<void(PeerConnection&, const Frame&)> misbehave;
    std::function<std::string(const std::string& display)> text;
};

// After a broken stream nothing more is read or written: the same failure comes back at once,
// even when a well-formed answer follows the break on the wire.
TEST(SocketBrokenStream, PoisonsTheTransport) {
    // The length of 5000 is refused from the header, so the good answer behind it must stay
    // unread; this failure names no address. The second case ends after 10 of 64 body bytes. The
    // third leaves the connection open after 3 bytes, so only the body's own time-out can end it.
    // The last one closes with nothing half read, and that also counts as broken.
    const std::vector<BrokenStream> cases = {
        {"bad length",
         [](PeerConnection& c, const Frame& r) {
             c.send_raw({2, 0x88, 0x13});  // 5000
             c.answer(r);
         },
         [](const std::string&) { return std::string("bad message length 5000"); }},
        {"closed inside a body",
         [](PeerConnection& c, const Frame&) {
             c.send_raw({2, kReportSize, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
             c.close();
         },
         [](const std::string& d) { return d + ": failed to fill whole buffer"; }},
        {"body that stalls",
         [](PeerConnection& c, const Frame&) { c.send_raw({2, kReportSize, 0, 1, 2, 3}); },
         [](const std::string& d) { return d + ": " + std::strerror(ETIMEDOUT); }},
        {"closed between messages", [](PeerConnection& c, const Frame&) { c.close(); },
         [](const std::string& d) { return d + ": connection closed"; }},
    };
    for (const BrokenStream& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared ahead of the link, so that when an assertion leaves the loop body early the
        // transport is destroyed first and the peer's thread can be joined.
        Peer peer;
        int requests = 0;
        peer.serve([&](PeerConnection& conn) {
            auto r = conn.read_request();
            if (!r) return;
            // The first request is counted here and later ones by the loop below. The final count
            // of 1 shows that the calls made after the break put no request on the wire.
            ++requests;
            c.misbehave(conn, *r);
            while (conn.read_request()) ++requests;
        });
        auto t = sim_socket_connect(peer.address(), SystemClock::instance(), kStalledBody);
        ASSERT_TRUE(t);
        const std::string display = "127.0.0.1:" + std::to_string(peer.port);
        DeviceLink link{std::move(*t)};
        // sim_socket_connect made this object, so the cast is exact; poisoned() is not reached
        // through the base class here. The pointer is not used once the link's transport has been
        // reset.
        auto* transport = static_cast<SocketTransport*>(link.transport.get());

        auto first = device_request(link, 0x03, {});
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error(), DeviceError::transport(c.text(display)));
        EXPECT_TRUE(link.lost);
        EXPECT_EQ(transport->poisoned(), c.text(display));

        auto again = device_request(link, 0x03, {});
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), first.error());
        // These calls go to the transport itself, so the refusal comes from there and not from the
        // link having been marked as lost.
        EXPECT_EQ(link.transport->transport_send(Frame{{}, 0x7F, 9, 0}), std::unexpected(first.error()));
        EXPECT_EQ(link.transport->transport_next_event(), std::nullopt);
        EXPECT_FALSE(link.transport->transport_simulate_control(0, 0, 1));

        link.transport.reset();
        peer.join();
        EXPECT_EQ(requests, 1);
    }
}

TEST_F(SocketTest, PeerFedBuffersAreBoundedAndDropsCounted) {
    constexpr std::size_t kExtraEvents = 6;
    // Four messages more than the store holds. The check for exactly kMaxKeptMidi bytes further
    // down needs that limit to be a multiple of kSimMaxBody.
    constexpr std::size_t kMidiMessages = kMaxKeptMidi / kSimMaxBody + 4;
    peer.serve([&](PeerConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        for (std::size_t i = 0; i < kMaxKeptEvents + kExtraEvents; ++i) {
            // The payload is the event's running number, low byte first, which tells afterwards
            // which events were kept.
            c.send_report(Frame{{static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8)}, 0x60,
                                kEventSeq, 0});
        }
        for (std::size_t i = 0; i < kMidiMessages; ++i) c.send(3, Bytes(kSimMaxBody, static_cast<std::uint8_t>(i)));
        // The answer comes last, so when the request returns the whole flood has been read and the
        // counters are final.
        c.answer(*r);
        c.drain();
    });
    connect();
    ASSERT_TRUE(transport->transport_request(Frame{{}, 0x02, 1, 0}));
    EXPECT_EQ(transport->events_dropped(), kExtraEvents);
    const auto oldest = transport->transport_next_event();
    ASSERT_TRUE(oldest);
    // Events 0 to 5 gave way, so the oldest one left is number 6.
    EXPECT_EQ(oldest->payload, (Bytes{kExtraEvents, 0}));

    EXPECT_EQ(transport->midi_bytes_dropped(), 4 * kSimMaxBody);
    const Bytes midi = transport->transport_take_midi();
    ASSERT_EQ(midi.size(), kMaxKeptMidi);
    EXPECT_EQ(midi.front(), 4);  // whole messages give way, oldest first
    // The fill byte is the message's number and wraps at 256, so this comparison needs that the
    // last number is at most 255.
    EXPECT_EQ(midi.back(), kMidiMessages - 1);
}

TEST_F(SocketTest, ControlsBecomeTextCommands) {
    std::vector<std::string> texts;
    peer.serve([&](PeerConnection& c) {
        // Reads until the transport closes, so texts holds everything that was written, in order.
        while (auto m = c.read()) {
            if (m->kind == 4) texts.emplace_back(m->body.begin(), m->body.end());
        }
    });
    connect();
    EXPECT_TRUE(transport->transport_simulate_control(2, 5, 1));
    EXPECT_TRUE(transport->transport_simulate_control(2, 17, 1));
    EXPECT_TRUE(transport->transport_simulate_control(2, 25, 1));
    // The panel has no such key, so the call fails and adds nothing to the list checked below.
    EXPECT_FALSE(transport->transport_simulate_control(2, 26, 1));
    // Placing a fader sends the same kind of text as moving one.
    EXPECT_TRUE(transport->transport_place_control(0, 3, 2048));
    // An image cannot be installed over the socket; the refusal writes no text command either.
    EXPECT_FALSE(transport->transport_install_image(Bytes{1, 2}));
    transport.reset();
    peer.join();
    EXPECT_EQ(texts, (std::vector<std::string>{"events on", "key pad:2:2 down", "key fn:2 down", "btn right down",
                                               "fader 3 2048"}));
}

TEST_F(SocketTest, OversizedRequestIsRefusedBeforeWriting) {
    int requests = 0;
    peer.serve([&](PeerConnection& c) {
        while (c.read_request()) ++requests;
    });
    connect();
    auto r = transport->transport_request(Frame{Bytes(61, 0), 0x7F, 1, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError::malformed({FrameErrorKind::PayloadTooLong, 61}));
    auto sent = transport->transport_send(Frame{Bytes(61, 0), 0x7F, 2, 0});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), DeviceError::malformed({FrameErrorKind::PayloadTooLong, 61}));
    transport.reset();
    peer.join();
    // Both calls fail on the length alone. Not even a part of the request may reach the peer, as
    // that would put the stream out of step.
    EXPECT_EQ(requests, 0);
}

// Writing to a peer that has gone is an error value; without MSG_NOSIGNAL it would end the process.
TEST_F(SocketTest, WritesToAClosedPeerFailWithoutSignal) {
    peer.serve([](PeerConnection& c) { c.close(); });
    connect();
    // Waits until the peer has really closed, so that the writes below meet a closed connection.
    peer.join();
    std::optional<DeviceError> error;
    // The first write usually still succeeds, because the system takes the bytes before the other
    // side's reset arrives. The loop repeats until the failure shows, and stops below 100 so that
    // the one-byte number cannot wrap.
    for (std::uint8_t seq = 1; seq < 100 && !error; ++seq) {
        auto sent = transport->transport_send(Frame{{}, 0x7F, seq, 0});
        if (!sent) error = sent.error();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DeviceErrorKind::Transport);
    EXPECT_TRUE(error->text.starts_with(display() + ": ")) << error->text;
    EXPECT_FALSE(transport->transport_simulate_control(0, 0, 1));
}

// A simulator that stops reading: once the buffers are full a write gives up instead of holding
// the caller for ever.
TEST(SocketStalledPeer, CannotHoldAWrite) {
    Peer peer(4096);
    std::promise<void> done;
    // The script reads nothing until it is released. The future is shared because std::function
    // needs a callable that can be copied, and a plain std::future can only be moved.
    peer.serve([ready = done.get_future().share()](PeerConnection& c) {
        ready.wait();
        c.drain();
    });
    auto transport = sim_socket_connect(peer.address(), SystemClock::instance(), kSilentPeer);
    ASSERT_TRUE(transport);
    std::optional<DeviceError> error;
    std::size_t sent = 0;
    // The system may take many frames before its buffers are full, so their number is not fixed;
    // the upper limit only keeps a failing test from running on.
    for (; sent < 10'000'000 && !error; ++sent) {
        auto r = (*transport)->transport_send(Frame{Bytes(kMaxPayload, 0x55), 0x30, 1, 0});
        if (!r) error = r.error();
    }
    // The peer is released before the assertions. If one of them returned first, the destructor
    // would join a thread that is still waiting.
    done.set_value();
    transport->reset();
    ASSERT_TRUE(error) << sent;
    EXPECT_EQ(error->kind, DeviceErrorKind::Transport);
    EXPECT_TRUE(error->text.starts_with("127.0.0.1:" + std::to_string(peer.port) + ": ")) << error->text;
}

// A connected, blocking socket with a small send buffer, so a peer that reads slowly holds the
// writer at once.
int small_buffer_socket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting. Linux doubles the size it is given, which is still far below one
    // message of the deadline test.
    const int size = 4096;
    EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The caller takes over the descriptor and hands it to the transport it builds.
    return fd;
}

// The write of one message has one deadline, whatever the peer does: one that stops reading and
// one that drains a little per wait both end the write at the send time-out (plus a margin for a
// loaded machine, well below a second time-out). The message is half on the wire by then, so the
// transport is poisoned and the next write fails at once with the same text.
TEST(SocketStalledPeer, OneMessageHasOneDeadline) {
    struct Case {
        const char* name;
        bool trickle;
    };
    const Case cases[] = {{"stops reading", false}, {"drains a little per wait", true}};
    constexpr auto kSend = 300ms;
    constexpr auto kMargin = 200ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(4096);
        std::atomic<bool> stop = false;
        peer.serve([&](PeerConnection& conn) {
            while (!stop) {
                // 1024 bytes every 10 ms is about 30 KB in 300 ms, so the message cannot be
                // finished in time. The writer still gets room again and again, which would keep a
                // deadline that restarts with each wait from ever being reached.
                if (c.trickle && !conn.read_some(1024)) return;
                std::this_thread::sleep_for(10ms);
            }
            conn.drain();
        });
        // Only the send time-out is shortened, so a failure at about 300 ms can come from nothing
        // else.
        SocketTimings timings = kPatient;
        timings.send = kSend;
        // Built directly on a prepared socket, because sim_socket_connect opens its own with the
        // default send buffer.
        SocketTransport transport(peer.address(), small_buffer_socket(peer.port), SystemClock::instance(), timings);
        // 0xFFFF is the longest body the 16-bit length can describe.
        const std::string message(0xFFFF, 'x');  // far more than both buffers hold

        std::optional<DeviceError> error;
        std::chrono::steady_clock::duration failed_after{};
        // Limits the repetition in case the writes keep succeeding, so the test fails instead of
        // hanging.
        const auto give_up = std::chrono::steady_clock::now() + 3s;
        while (!error && std::chrono::steady_clock::now() < give_up) {
            // The clock restarts for each write, so failed_after measures the failing one alone.
            const auto start = std::chrono::steady_clock::now();
            auto written = transport.sim_socket_write_text(message);
            if (!written) {
                error = written.error();
                failed_after = std::chrono::steady_clock::now() - start;
            }
        }
        // Set before the assertions, since the peer's thread leaves its loop only on this flag and
        // is joined when the case ends.
        stop = true;
        ASSERT_TRUE(error) << "every write went through";
        const std::string text = "127.0.0.1:" + std::to_string(peer.port) + ": " + std::strerror(ETIMEDOUT);
        EXPECT_EQ(*error, DeviceError::transport(text));
        EXPECT_GE(failed_after, kSend);
        // The failure must fall between 300 and 500 ms; a second full wait would end at 600 ms at
        // the earliest.
        EXPECT_LT(failed_after, kSend + kMargin);
        EXPECT_EQ(transport.poisoned(), text);
        // This short text is refused because of the earlier failure: with half a message on the
        // wire, the peer would take new bytes for the rest of the old body.
        const auto again = transport.sim_socket_write_text("events on");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), *error);
    }
}

// LED colours are kept only as 24 whole colours; a body of another length leaves the last ones.
TEST_F(SocketTest, LedColoursOfTheWrongLengthAreDropped) {
    // The peer sends nothing, so the bodies stored directly below are the only source of the view.
    peer.serve([](PeerConnection& c) { c.drain(); });
    connect();
    struct Case {
        std::size_t length;
        bool kept;
    };
    // 71 and 73 are one byte to either side of the 72 that fit. 144 is made of whole colours but
    // of twice too many, so being divisible by three is not enough.
    const Case cases[] = {{0, false}, {71, false}, {73, false}, {kLedCount * 3, true}, {kLedCount * 6, false}};
    std::optional<std::uint8_t> last;
    for (const Case& c : cases) {
        // The fill is the length itself, so the colours in the view tell which body they came
        // from: after the body of 144 they must still be 72.
        const auto fill = static_cast<std::uint8_t>(c.length);
        transport->sim_socket_store_panel(static_cast<std::uint8_t>(SimMessageKind::Leds), Bytes(c.length, fill));
        if (c.kept) last = fill;
        const auto view = transport->transport_panel_view();
        // Until a body has been kept there is no view at all, so a dropped one must not create an
        // empty view either.
        ASSERT_EQ(view.has_value(), last.has_value()) << c.length;
        if (!view) continue;
        ASSERT_EQ(view->leds.size(), kLedCount) << c.length;
        EXPECT_EQ(view->leds[23], (Rgb{*last, *last, *last})) << c.length;
    }
}

TEST(SocketConnect, RefusedConnectionNamesTheAddress) {
    std::uint16_t port = 0;
    {
        // No script is served, so there is no thread to join, and the end of this block closes the
        // listener.
        Peer unused;  // a port that was free a moment ago and has no listener now
        port = unused.port;
    }
    auto t = sim_socket_connect({"127.0.0.1", port}, SystemClock::instance(), kSilentPeer);
    ASSERT_FALSE(t);
    // The failure carries the address and the system's text for a refused connection.
    const std::string expected = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(ECONNREFUSED);
    EXPECT_EQ(t.error(), DeviceError::transport(expected));
}

}  // namespace
}  // namespace orvane
