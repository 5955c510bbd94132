#pragma once
// The connection to one unit. Three implementations exist: raw HID, the socket to the external
// firmware simulator, and the built-in simulator. None has a thread or a lock of its own: the
// owner serialises every call, and a transport may be handed to another thread between calls.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/error.hpp"
#include "protocol/frame.hpp"

namespace orvane {

// One try of this long for the long request form, on every transport that waits.
inline constexpr std::chrono::milliseconds kLongRequestTimeout{5000};

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const Rgb&) const = default;
};

inline constexpr std::size_t kLedCount = 24;
inline constexpr std::size_t kOledBitmapBytes = 1024;  // 128 x 64 pixels, one bit each

// What a transport says of itself.
struct ConnectionInfo {
    std::string transport;  // "raw hid", "socket" or "simulator"
    std::string product;
    std::string path;
    bool simulated = false;

    bool operator==(const ConnectionInfo&) const = default;
};

// What a simulated unit shows.
struct PanelView {
    std::vector<Rgb> leds;
    bool leds_shown = false;
    bool led_host_control = false;
    std::vector<std::string> oled_lines;
    std::vector<bool> oled_inverted;
    std::vector<std::string> oled_softkeys;
    bool oled_shown = false;
    bool oled_host_control = false;
    std::optional<std::array<std::uint8_t, kOledBitmapBytes>> oled_frame;

    bool operator==(const PanelView&) const = default;
};

class DeviceTransport {
public:
    virtual ~DeviceTransport() = default;

    // What every implementation of the first four meets: a payload over 60 bytes is refused as
    // Malformed before anything is sent; a channel failure is Transport with the channel's text;
    // a report that does not decode is Malformed; while waiting, seq-255 reports are kept for
    // transport_next_event and reports with another seq are dropped; the answer's cmd and status
    // are not checked here. A try that runs out resends the same frame; when all tries run out
    // the result is Timeout.

    // Short form: the transport's own time-out and tries.
    virtual std::expected<Frame, DeviceError> transport_request(const Frame& request) = 0;
    // Long form: one try of kLongRequestTimeout.
    virtual std::expected<Frame, DeviceError> transport_request_long(const Frame& request) = 0;
    // The oldest kept event report, else one read that does not wait (or barely); a report that
    // is not an event is dropped and a read failure gives none.
    virtual std::optional<Frame> transport_next_event() = 0;
    // Sends without waiting for an answer.
    virtual std::expected<void, DeviceError> transport_send(const Frame& request) = 0;
    virtual ConnectionInfo transport_describe() = 0;

    // Only a simulated unit does the following; real hardware refuses or has nothing.
    virtual bool transport_simulate_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
        (void)kind, (void)index, (void)value;
        return false;
    }
    virtual bool transport_place_control(std::uint8_t kind, std::uint8_t index, std::uint16_t raw) {
        (void)kind, (void)index, (void)raw;
        return false;
    }
    virtual bool transport_install_image(ByteView image) {
        (void)image;
        return false;
    }
    virtual Bytes transport_take_midi() { return {}; }
    virtual std::optional<PanelView> transport_panel_view() { return std::nullopt; }
    // The unit as it comes back from its own restart: what it keeps in flash in a freshly started
    // unit. None where the unit keeps its flash itself (real hardware, the external simulator).
    virtual std::unique_ptr<DeviceTransport> transport_restarted() { return nullptr; }
};

}  // namespace orvane
