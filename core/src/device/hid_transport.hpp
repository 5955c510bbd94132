#pragma once
// A real unit on USB: its vendor-defined HID interface (usage page 0xFF60, usage 0x61), 64-byte
// input reports and 65-byte output reports (report id 0). Requests wait 200 ms per try, 3 tries.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "device/error.hpp"
#include "device/exchange.hpp"
#include "device/kept_events.hpp"
#include "device/hid_enumerate.hpp"
#include "device/transport.hpp"

namespace orvane {

inline constexpr std::uint16_t kHidUsagePage = 0xFF60;
inline constexpr std::uint16_t kHidUsage = 0x61;
inline constexpr std::string_view kHidMaker = "brisel-ware";
inline constexpr std::string_view kHidProductWord = "ORVANE";
inline constexpr std::chrono::milliseconds kHidTryTimeout{200};
inline constexpr unsigned kHidTries = 3;

// One raw-HID interface of the controller, found by enumeration.
struct HidCandidate {
    std::string path;  // what the library opens; UTF-8 with replacement characters
    std::string product;
    std::string manufacturer;
    std::string serial;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;

    bool operator==(const HidCandidate&) const = default;
};

// The controller's interface among all HID devices: usage page and usage exactly, then the maker's
// name exactly or a product string beginning with the product word. Strings the library has not,
// or that hold a character outside the Basic Multilingual Plane, count as absent.
std::optional<HidCandidate> hid_candidate_filter(const HidDeviceInfo& device);

// The candidate's product string, or when it has none its vendor and product ids as four upper-case
// hexadecimal digits each ("0012:00AB").
std::string hid_candidate_product_text(const HidCandidate& candidate);

class HidTransport final : public DeviceTransport, private ReportChannel {
public:
    HidTransport(HidCandidate candidate, std::unique_ptr<HidDevice> device, Clock& clock);

    // One input report within `timeout` (under 1 ms: a read that returns at once); none when
    // nothing came.
    std::expected<std::optional<Frame>, DeviceError> hid_report_read(Duration timeout);
    std::expected<Frame, DeviceError> hid_transport_exchange(const Frame& request, Duration per_try, unsigned tries);
    ConnectionInfo hid_transport_describe() const;

    const HidCandidate& candidate() const { return candidate_; }
    // Event reports given up because the kept queue was full.
    std::size_t events_dropped() const { return events_.dropped; }

    std::expected<Frame, DeviceError> transport_request(const Frame& request) override;
    std::expected<Frame, DeviceError> transport_request_long(const Frame& request) override;
    std::optional<Frame> transport_next_event() override;
    std::expected<void, DeviceError> transport_send(const Frame& request) override;
    ConnectionInfo transport_describe() override;

private:
    std::expected<void, DeviceError> channel_write(const Frame& request) override;
    std::expected<std::optional<Frame>, DeviceError> channel_read(Duration timeout) override;
    DeviceError device_error();

    HidCandidate candidate_;
    KeptEvents events_;
    std::unique_ptr<HidDevice> device_;
    Clock* clock_;
};

// Every candidate, in the library's order.
std::expected<std::vector<HidCandidate>, DeviceError> hid_candidates_list(HidLibrary& library = hid_system_library());

// Opens the candidate's path and makes its reads non-blocking.
std::expected<std::unique_ptr<HidTransport>, DeviceError> hid_transport_open(
    const HidCandidate& candidate, Clock& clock, HidLibrary& library = hid_system_library());

// The first candidate; NotFound when there is none.
std::expected<std::unique_ptr<HidTransport>, DeviceError> hid_open_first(Clock& clock,
                                                                          HidLibrary& library = hid_system_library());

// The candidate whose path equals `path` byte for byte; NotFound when no candidate has it, even
// when some other HID device does: only the controller's interface is ever opened.
std::expected<std::unique_ptr<HidTransport>, DeviceError> hid_candidate_open_by_path(
    std::string_view path, Clock& clock, HidLibrary& library = hid_system_library());

}  // namespace orvane
