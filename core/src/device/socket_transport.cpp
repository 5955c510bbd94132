/*
 * Talks to a firmware simulator over a TCP stream of messages, each a kind byte, a 16-bit length
 * and a body. Connecting tries the resolved addresses in turn and gives the first working socket
 * to a transport object, which owns it from then on. A single reader takes messages off the
 * stream, stores MIDI and panel pictures as they pass, and returns report frames to the request
 * and event calls. An error that loses the place in the stream closes the socket for good, and
 * later reads and writes return the text kept from it.
 */
#include "device/socket_transport.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/text_format.hpp"
#include "config/rules/keys.hpp"
#include "device/texts.hpp"

namespace orvane {

namespace t = device_texts;
using namespace std::chrono_literals;

namespace {

// One byte for the kind and two for the body length.
constexpr std::size_t kHeaderSize = 3;

// The result is a view into the argument and lives no longer than that text. Text of nothing but
// white space gives an empty view.
std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// An optional "+" and decimal digits up to 65535; empty means the default port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Both "host" and "host:" end up here, since the caller passes an empty port text for each.
    if (text.empty()) return kSimDefaultPort;
    if (text.front() == '+') text.remove_prefix(1);
    // A lone "+" is refused rather than read as the default port.
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after every digit keeps the sum far from overflow: at most 65535 goes into the
        // next step, which gives 655359 at the most.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string system_text(int error) { return std::strerror(error); }

// Whole milliseconds, rounded up, for poll().
int poll_ms(Duration d) {
    // Rounding down would turn the last 0.4 ms into 0 and end a wait before its deadline. The
    // lower clamp matters too, since poll() takes a negative time as "wait for ever".
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
}

// Waits until the socket is writable (a non-blocking connect has finished) or the time is up.
int wait_connected(int fd, Clock& clock, Duration timeout) {
    // The deadline is fixed once, so a poll interrupted by a signal resumes with the time that is
    // left, not with the full timeout. The result is 0 on success, else an errno value.
    const TimePoint deadline = clock.now() + timeout;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, poll_ms(std::max<Duration>(deadline - clock.now(), 0ns)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) return ETIMEDOUT;
        // A failed connect wakes poll() as well, so being woken proves nothing; SO_ERROR holds the
        // real outcome, 0 when connected.
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) return errno;
        return error;
    }
}

}  // namespace

std::expected<SimulatorAddress, DeviceError> sim_address_parse(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::unexpected(DeviceError::transport(std::string(t::kSimAddressEmpty)));
    auto bad_address = [&] { return std::unexpected(DeviceError::transport(text_format(t::kSimBadAddress, trimmed))); };

    std::string_view host;
    std::string_view port_text;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:7000"
    // gives host "::1" and port text "7000".
    if (trimmed.front() == '[') {
        const auto close = trimmed.find(']');
        if (close == std::string_view::npos) return bad_address();
        host = trimmed.substr(1, close - 1);
        const std::string_view rest = trimmed.substr(close + 1);
        if (rest.starts_with(':')) port_text = rest.substr(1);
    } else if (const auto colon = trimmed.rfind(':'); colon != std::string_view::npos) {
        // Without brackets the last colon separates the port, so an IPv6 address has to be written
        // in brackets.
        host = trimmed.substr(0, colon);
        port_text = trimmed.substr(colon + 1);
    } else {
        host = trimmed;
    }
    // The port is judged before the host, so ":99999" is reported as a bad port and ":80" as a bad
    // address.
    const auto port = parse_port(port_text);
    if (!port) return std::unexpected(DeviceError::transport(text_format(t::kSimBadPort, port_text)));
    if (host.empty()) return bad_address();
    return SimulatorAddress{std::string(host), *port};
}

std::string sim_address_display(const SimulatorAddress& address) {
    const std::string port = std::to_string(address.port);
    // The brackets let sim_address_parse() read the text back into the same host and port.
    if (address.host.find(':') != std::string::npos) return "[" + address.host + "]:" + port;
    return address.host + ":" + port;
}

// Builds the text command for a movement, or nothing when the kind or key does not exist. For keys
// and softkeys any value but 0 means pressed; fader and pot numbers and values go into the text as
// given.
std::optional<std::string> sim_control_command_text(std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
    const char* press = value == 0 ? "up" : "down";
    auto softkey = [&](std::uint8_t which) -> std::optional<std::string> {
        if (which > 1) return std::nullopt;
        return text_format("btn {} {}", which == 0 ? "left" : "right", press);
    };
    switch (kind) {
        case 0: return text_format("fader {} {}", index, value);
        case 1: return text_format("pot {} {}", index, value);
        case 2:
            if (auto key = panel_key_from_index(index)) return text_format("key {} {}", key_id_display(*key), press);
            // Indexes continue past the panel keys: the first one after them is the left softkey,
            // the next the right one, and anything higher yields nothing.
            if (index >= panel_key_count) return softkey(static_cast<std::uint8_t>(index - panel_key_count));
            return std::nullopt;
        case 3: return softkey(index);
        default: return std::nullopt;
    }
}

// Takes over the connected socket, which the destructor closes. The display text is built from the
// member address_, since the parameter has been moved from by then; address_ must therefore be
// declared before display_.
SocketTransport::SocketTransport(SimulatorAddress address, int socket, Clock& clock, SocketTimings timings)
    : address_(std::move(address)),
      display_(sim_address_display(address_)),
      socket_(socket),
      clock_(&clock),
      timings_(timings) {}

SocketTransport::~SocketTransport() {
    // poison() leaves -1 behind, so a socket it closed is not closed twice; its number could
    // belong to another open file by now.
    if (socket_ >= 0) ::close(socket_);
}

std::unexpected<DeviceError> SocketTransport::failure(std::string_view what) const {
    return std::unexpected(DeviceError::transport(text_format(t::kSimFailure, display_, what)));
}

// Ends the connection for good. The text is copied into poison_ before it moves into the returned
// error, because write_message() and sim_socket_read_frame() repeat it from then on.
std::unexpected<DeviceError> SocketTransport::poison(std::string text) {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    poison_ = text;
    return std::unexpected(DeviceError::transport(std::move(text)));
}

std::expected<void, DeviceError> SocketTransport::write_message(SimMessageKind kind, ByteView body) {
    if (poison_) return std::unexpected(DeviceError::transport(*poison_));
    // The length field has 16 bits. A longer body is refused before a byte is sent, so the
    // connection stays usable.
    if (body.size() > 0xFFFF) {
        return std::unexpected(DeviceError::transport(text_format(t::kSimBadLength, body.size())));
    }
    Bytes message;
    message.reserve(kHeaderSize + body.size());
    message.push_back(static_cast<std::uint8_t>(kind));
    put_u16(message, static_cast<std::uint16_t>(body.size()));
    message.insert(message.end(), body.begin(), body.end());

    std::size_t done = 0;
    // send() may take only part of the message, so the loop goes on from the first unsent byte.
    while (done < message.size()) {
        // MSG_NOSIGNAL: a peer that went away is an error value, never SIGPIPE.
        const ssize_t n = ::send(socket_, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // An expired send timeout arrives here as an errno value too, and ends the write instead
        // of being retried.
        const std::string why = n == 0 ? std::string(t::kSimShortWrite) : system_text(errno);
        const std::string text = text_format(t::kSimFailure, display_, why);
        // Half a message on the wire breaks the simulator's framing as well.
        if (done > 0) return poison(text);
        // Nothing has been sent, so the stream is still in step and the socket can stay open.
        return std::unexpected(DeviceError::transport(text));
    }
    return {};
}

std::expected<void, DeviceError> SocketTransport::sim_socket_write_report(const Frame& request) {
    auto report = frame_to_report(request);
    if (!report) return std::unexpected(DeviceError::malformed(report.error()));
    return write_message(SimMessageKind::Request, ByteView(*report).subspan(1));  // no report id here
}

std::expected<void, DeviceError> SocketTransport::sim_socket_write_text(std::string_view text) {
    return write_message(SimMessageKind::Text, as_bytes(text));
}

// Reads until have reaches need. have is both input and output, so a caller can continue a
// part-read buffer later, and a need of 0 is done at once without touching the socket. error is
// set only together with Failed.
SocketTransport::Fill SocketTransport::fill(std::uint8_t* buffer, std::size_t need, std::size_t& have, Duration timeout,
                                            int& error) {
    const TimePoint deadline = clock_->now() + timeout;
    while (have < need) {
        // Once the deadline has passed the wait is 0, which still picks up bytes that have already
        // arrived.
        const Duration left = std::max<Duration>(deadline - clock_->now(), 0ns);
        pollfd p{socket_, POLLIN, 0};
        const int ready = ::poll(&p, 1, poll_ms(left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return Fill::Failed;
        }
        if (ready == 0) return Fill::TimedOut;
        // The socket is blocking, and poll() can report data that recv() then does not find.
        // MSG_DONTWAIT turns that case into another round of the loop instead of a wait beyond the
        // deadline.
        const ssize_t n = ::recv(socket_, buffer + have, need - have, MSG_DONTWAIT);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return Fill::Closed;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = errno;
            return Fill::Failed;
        }
    }
    return Fill::Done;
}

void SocketTransport::keep_midi(ByteView body) {
    if (body.empty()) return;
    midi_.emplace_back(body.begin(), body.end());
    midi_bytes_ += body.size();
    // Whole messages are dropped, oldest first, so what remains never starts in the middle of one.
    // With a limit of 100 and messages of 60, 30 and 40 bytes, the first goes and 70 bytes stay.
    // The newest message is kept even if it alone exceeds the limit.
    while (midi_bytes_ > kMaxKeptMidi && midi_.size() > 1) {
        midi_bytes_ -= midi_.front().size();
        midi_dropped_ += midi_.front().size();
        midi_.pop_front();
    }
}

// Keeps only the latest picture of each sort. A body of the wrong size or of another kind is
// ignored and the earlier picture stays.
void SocketTransport::sim_socket_store_panel(std::uint8_t kind, ByteView body) {
    if (kind == static_cast<std::uint8_t>(SimMessageKind::Leds) && body.size() == kLedCount * 3) {
        std::array<Rgb, kLedCount> colours{};
        // Three bytes per LED: LED 2 takes bytes 6, 7 and 8.
        for (std::size_t i = 0; i < kLedCount; ++i) colours[i] = {body[3 * i], body[3 * i + 1], body[3 * i + 2]};
        led_colours_ = colours;
    } else if (kind == static_cast<std::uint8_t>(SimMessageKind::Oled) && body.size() == kOledBitmapBytes) {
        std::array<std::uint8_t, kOledBitmapBytes> frame{};
        std::copy(body.begin(), body.end(), frame.begin());
        oled_frame_ = frame;
    }
}

// Returns the next report frame, or an empty optional when none came in time. MIDI and panel
// messages met on the way are stored and the loop goes on under the same deadline, so they do not
// extend the wait for a header.
std::expected<std::optional<Frame>, DeviceError> SocketTransport::sim_socket_read_frame(Duration timeout) {
    if (poison_) return std::unexpected(DeviceError::transport(*poison_));
    const TimePoint deadline = clock_->now() + timeout;
    for (;;) {
        const Duration left = deadline - clock_->now();
        // A timeout of 0 ends here without reading from the socket.
        if (left <= 0ns) return std::optional<Frame>{};
        int error = 0;
        switch (fill(header_.data(), kHeaderSize, header_have_, std::max<Duration>(left, 1ms), error)) {
            case Fill::Done: break;
            case Fill::TimedOut: return std::optional<Frame>{};  // a part-read header stays for the next read
            case Fill::Closed: return poison(text_format(t::kSimConnectionClosed, display_));
            case Fill::Failed: return poison(text_format(t::kSimFailure, display_, system_text(error)));
        }
        // The header gathers in members across calls, and its count returns to 0 only when all
        // three bytes are in. Clearing it after a time-out would make the rest of a header look
        // like the start of a new one.
        header_have_ = 0;
        const std::uint8_t kind = header_[0];
        const std::size_t length = le_u16(header_, 1);
        // Checked before the body is allocated. A length beyond the limit cannot be skipped over
        // reliably, so the connection ends.
        if (length > kSimMaxBody) return poison(text_format(t::kSimBadLength, length));

        Bytes body(length);
        // The body count is local and the header is already used up, so a body that stops half way
        // cannot be resumed; unlike a late header, it poisons the connection. The body has its own
        // time limit, which may carry the call past the caller's timeout.
        std::size_t got = 0;
        switch (fill(body.data(), length, got, timings_.body, error)) {
            case Fill::Done: break;
            case Fill::TimedOut: return poison(text_format(t::kSimFailure, display_, system_text(ETIMEDOUT)));
            case Fill::Closed: return poison(text_format(t::kSimFailure, display_, t::kSimShortRead));
            case Fill::Failed: return poison(text_format(t::kSimFailure, display_, system_text(error)));
        }

        switch (kind) {
            case static_cast<std::uint8_t>(SimMessageKind::Report): {
                auto frame = frame_from_report(body);
                // The whole message has been taken off the stream, so the next header is still in
                // place and the connection stays open.
                if (!frame) return std::unexpected(DeviceError::malformed(frame.error()));
                return std::optional<Frame>(std::move(*frame));
            }
            case static_cast<std::uint8_t>(SimMessageKind::Midi): keep_midi(body); break;
            default: sim_socket_store_panel(kind, body); break;
        }
    }
}

std::expected<void, DeviceError> SocketTransport::channel_write(const Frame& request) {
    return sim_socket_write_report(request);
}

std::expected<std::optional<Frame>, DeviceError> SocketTransport::channel_read(Duration timeout) {
    auto read = sim_socket_read_frame(timeout);
    // Runs before the frame is handed back, since the exchange and event calls work on the same
    // queue.
    events_.make_room_for(read);
    return read;
}

std::expected<Frame, DeviceError> SocketTransport::sim_socket_exchange(const Frame& request, Duration per_try,
                                                                       unsigned tries) {
    return channel_exchange(*this, *clock_, events_.queue, request, per_try, tries);
}

std::optional<PanelView> SocketTransport::sim_socket_panel_view() const {
    // One picture is enough for a view; the shown flags tell which of the two has arrived. The
    // other fields keep their defaults.
    if (!oled_frame_ && !led_colours_) return std::nullopt;
    PanelView view;
    if (led_colours_) view.leds.assign(led_colours_->begin(), led_colours_->end());
    view.leds_shown = led_colours_.has_value();
    view.oled_shown = oled_frame_.has_value();
    view.oled_frame = oled_frame_;
    return view;
}

std::expected<Frame, DeviceError> SocketTransport::transport_request(const Frame& request) {
    return sim_socket_exchange(request, timings_.try_timeout, timings_.tries);
}

std::expected<Frame, DeviceError> SocketTransport::transport_request_long(const Frame& request) {
    // Always passes a single try with its own time limit, whatever timings_.tries holds.
    return sim_socket_exchange(request, timings_.long_timeout, 1);
}

std::optional<Frame> SocketTransport::transport_next_event() {
    return channel_next_event(*this, events_.queue, timings_.event_poll);
}

std::expected<void, DeviceError> SocketTransport::transport_send(const Frame& request) {
    // Success means that the report was written. No answer is awaited, so one that comes later is
    // left for the next read.
    return sim_socket_write_report(request);
}

ConnectionInfo SocketTransport::transport_describe() { return {"socket", "firmware simulator", display_, false}; }

bool SocketTransport::transport_simulate_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
    const auto text = sim_control_command_text(kind, index, value);
    // True says only that the command exists and was written, not that the simulator acted on it.
    return text && sim_socket_write_text(*text).has_value();
}

bool SocketTransport::transport_place_control(std::uint8_t kind, std::uint8_t index, std::uint16_t raw) {
    // Placing and moving are the same command on this transport, and the raw value goes out
    // unscaled.
    return transport_simulate_control(kind, index, raw);
}

Bytes SocketTransport::transport_take_midi() {
    Bytes out;
    out.reserve(midi_bytes_);
    // Joins the messages into one run of bytes, oldest first. The store is emptied afterwards, so
    // each byte is handed out once.
    for (const Bytes& message : midi_) out.insert(out.end(), message.begin(), message.end());
    midi_.clear();
    midi_bytes_ = 0;
    return out;
}

std::optional<PanelView> SocketTransport::transport_panel_view() { return sim_socket_panel_view(); }

std::expected<std::unique_ptr<SocketTransport>, DeviceError> sim_socket_connect(const SimulatorAddress& address,
                                                                                Clock& clock, SocketTimings timings) {
    const std::string display = sim_address_display(address);
    auto fail = [&](std::string_view what) {
        return std::unexpected(DeviceError::transport(text_format(t::kSimFailure, display, what)));
    };

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
    // With EAI_SYSTEM the actual reason is in errno; the other codes have their own texts.
    if (resolved != 0) return fail(resolved == EAI_SYSTEM ? system_text(errno) : ::gai_strerror(resolved));
    if (found == nullptr) return fail(t::kSimResolvesToNothing);

    int fd = -1;
    std::string last_error;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        // Non-blocking, so that connect() returns at once and its wait can be limited.
        // SOCK_CLOEXEC keeps the socket out of programs this process starts.
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) {
            last_error = system_text(errno);
            continue;
        }
        int error = ::connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        // EINPROGRESS is the normal start of a non-blocking connect, not a failure. Each address
        // gets the full connect time: with 3 s, two silent addresses take 6 s.
        if (error == EINPROGRESS) error = wait_connected(s, clock, timings.connect);
        // Back to blocking: reads wait with poll(), writes go out whole.
        if (error == 0 && ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK) < 0) error = errno;
        if (error != 0) {
            // Each failure overwrites the one before, so the caller sees the reason of the last
            // address tried.
            last_error = system_text(error);
            ::close(s);
            continue;
        }
        fd = s;
    }
    ::freeaddrinfo(found);
    if (fd < 0) return fail(last_error);

    const int on = 1;
    const auto send_us = std::chrono::duration_cast<std::chrono::microseconds>(timings.send).count();
    // Splits the time into whole seconds and the rest: 2500000 microseconds become 2 s and 500000.
    const timeval send_timeout{static_cast<time_t>(send_us / 1000000), static_cast<suseconds_t>(send_us % 1000000)};
    // TCP_NODELAY sends small messages at once instead of holding them back to be joined with
    // later ones.
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout) < 0) {
        const std::string text = system_text(errno);
        ::close(fd);
        return fail(text);
    }
    // From here on the transport closes the socket; the failure paths above had to do it
    // themselves.
    auto transport = std::make_unique<SocketTransport>(address, fd, clock, timings);
    // Without events the simulator still answers; a failure here shows on the first request.
    (void)transport->sim_socket_write_text("events on");
    return transport;
}

}  // namespace orvane
