#pragma once
// The external firmware simulator over TCP. Every message either way is a kind byte, a 16-bit
// little-endian body length and a body of at most 4096 bytes: kind 1 carries a request report and
// kind 4 a text command to the simulator; kind 2 brings an answer or event report, kind 3 MIDI
// bytes, kind 6 the OLED frame and kind 7 the LED colours back. Other kinds are read past.
//
// Once the framing is broken (a length over the limit, a body that fails half-way, a message only
// partly written) nothing later on the stream can be trusted: the transport closes the socket and
// every later operation fails with the same Transport text, so the link is marked lost instead of
// reading answers from the middle of a message.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "device/error.hpp"
#include "device/exchange.hpp"
#include "device/kept_events.hpp"
#include "device/transport.hpp"

namespace orvane {

inline constexpr std::uint16_t kSimDefaultPort = 52490;
inline constexpr std::size_t kSimMaxBody = 4096;
// MIDI bytes kept between two takes; the oldest messages give way.
inline constexpr std::size_t kMaxKeptMidi = 64 * 1024;

enum class SimMessageKind : std::uint8_t { Request = 1, Report = 2, Midi = 3, Text = 4, Oled = 6, Leds = 7 };

struct SimulatorAddress {
    std::string host;  // a name or an IP literal, without brackets
    std::uint16_t port = kSimDefaultPort;

    bool operator==(const SimulatorAddress&) const = default;
};

// "host", "host:port", "[v6]" or "[v6]:port", trimmed; failures are Transport texts.
std::expected<SimulatorAddress, DeviceError> sim_address_parse(std::string_view text);
// host:port, with an IPv6 literal in brackets ("[::1]:52490").
std::string sim_address_display(const SimulatorAddress& address);

// How long each step may wait. The defaults are the transport's; tests shorten the waits that a
// silent peer makes real.
struct SocketTimings {
    Duration connect = std::chrono::milliseconds(1500);  // per resolved address
    Duration try_timeout = std::chrono::milliseconds(500);
    unsigned tries = 3;
    Duration long_timeout = kLongRequestTimeout;
    Duration body = std::chrono::milliseconds(500);  // for a body once its header has come
    Duration event_poll = std::chrono::milliseconds(1);
    // The longest the write of one message may take: a simulator that stops reading must not
    // hold a write, and the caller's lock, for longer.
    Duration send = kLongRequestTimeout;
};

// The text command that moves a control of the simulated unit: kind 0 fader, 1 pot, 2 key (0..23
// in panel order, 24 and 25 the softkeys), 3 softkey (0 left, 1 right). None for anything else.
std::optional<std::string> sim_control_command_text(std::uint8_t kind, std::uint8_t index, std::uint16_t value);

class SocketTransport final : public DeviceTransport, private ReportChannel {
public:
    // Takes over a connected, blocking socket.
    SocketTransport(SimulatorAddress address, int socket, Clock& clock, SocketTimings timings = {});
    ~SocketTransport() override;
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    std::expected<void, DeviceError> sim_socket_write_report(const Frame& request);
    std::expected<void, DeviceError> sim_socket_write_text(std::string_view text);
    // Reads messages until a report comes or `timeout` passes (none). A header cut short by the
    // time-out is kept and completed by the next read.
    std::expected<std::optional<Frame>, DeviceError> sim_socket_read_frame(Duration timeout);
    std::expected<Frame, DeviceError> sim_socket_exchange(const Frame& request, Duration per_try, unsigned tries);
    // Keeps an OLED frame or LED colours of the right size; drops anything else.
    void sim_socket_store_panel(std::uint8_t kind, ByteView body);
    std::optional<PanelView> sim_socket_panel_view() const;

    const SimulatorAddress& address() const { return address_; }
    // The failure that broke the stream, once it has.
    const std::optional<std::string>& poisoned() const { return poison_; }
    std::size_t events_dropped() const { return events_.dropped; }
    std::size_t midi_bytes_dropped() const { return midi_dropped_; }

    std::expected<Frame, DeviceError> transport_request(const Frame& request) override;
    std::expected<Frame, DeviceError> transport_request_long(const Frame& request) override;
    std::optional<Frame> transport_next_event() override;
    std::expected<void, DeviceError> transport_send(const Frame& request) override;
    ConnectionInfo transport_describe() override;
    bool transport_simulate_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) override;
    bool transport_place_control(std::uint8_t kind, std::uint8_t index, std::uint16_t raw) override;
    Bytes transport_take_midi() override;
    std::optional<PanelView> transport_panel_view() override;

private:
    enum class Fill { Done, TimedOut, Closed, Failed };

    std::expected<void, DeviceError> channel_write(const Frame& request) override;
    std::expected<std::optional<Frame>, DeviceError> channel_read(Duration timeout) override;

    std::expected<void, DeviceError> write_message(SimMessageKind kind, ByteView body);
    Fill fill(std::uint8_t* buffer, std::size_t need, std::size_t& have, Duration timeout, int& error);
    std::unexpected<DeviceError> poison(std::string text);
    std::unexpected<DeviceError> failure(std::string_view what) const;
    void keep_midi(ByteView body);

    SimulatorAddress address_;
    std::string display_;
    KeptEvents events_;
    std::deque<Bytes> midi_;  // one entry per message, so dropping never splits one
    std::size_t midi_bytes_ = 0;
    std::size_t midi_dropped_ = 0;
    std::optional<std::array<std::uint8_t, kOledBitmapBytes>> oled_frame_;
    std::optional<std::array<Rgb, kLedCount>> led_colours_;
    int socket_ = -1;
    std::array<std::uint8_t, 3> header_{};
    std::size_t header_have_ = 0;
    std::optional<std::string> poison_;
    Clock* clock_;
    SocketTimings timings_;
};

// Resolves the address, connects to the first resolved address that answers within the connect
// time-out, turns Nagle off and asks the simulator for its events.
std::expected<std::unique_ptr<SocketTransport>, DeviceError> sim_socket_connect(const SimulatorAddress& address,
                                                                                Clock& clock,
                                                                                SocketTimings timings = {});

}  // namespace orvane
