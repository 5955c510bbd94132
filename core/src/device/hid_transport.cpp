/*
 * Finds the controller's raw-HID interface, opens it and carries frames over it. Enumeration
 * records are filtered into candidates, and opening one gives a transport that owns the open
 * device. Requests go through channel_exchange, which is handed the transport as its channel, so
 * writes and reads come back through channel_write and channel_read. Events met while waiting for
 * an answer are kept in a bounded queue, which transport_next_event also works from. The library
 * must be initialised before it enumerates or opens, so both paths do that first.
 */
#include "device/hid_transport.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include "common/text_format.hpp"
#include "device/texts.hpp"
#include "protocol/hex.hpp"
#include "protocol/utf8.hpp"

namespace orvane {

namespace t = device_texts;

namespace {

// A library string counts as absent when the library has none, or when it holds a character
// outside the Basic Multilingual Plane (a surrogate pair where strings are UTF-16).
std::optional<std::string> present_string(const std::optional<std::wstring>& text) {
    if (!text) return std::nullopt;
    for (const wchar_t w : *text) {
        const auto c = static_cast<char32_t>(w);
        // One such character discards the whole string. U+1F600 is refused either way: as the
        // single unit 0x1F600 by the first test, or as the pair 0xD83D 0xDE00 by the second.
        if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    }
    return hid_wide_to_utf8(*text);
}

DeviceError library_error(std::optional<std::string> text) {
    return DeviceError::transport(
        text_format(t::kHidError, text ? std::string_view(*text) : t::kHidNoErrorText));
}

std::expected<void, DeviceError> library_init(HidLibrary& library) {
    if (!library.init()) return std::unexpected(DeviceError::transport(std::string(t::kHidInitFailed)));
    return {};
}

// Rounds down to whole milliseconds: 1500 us gives 1 and 999 us gives 0. A negative time-out
// becomes 0 because hidapi takes a negative value as a wait without end, and the upper bound keeps
// the value within int.
int timeout_ms(Duration timeout) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
}

std::string hex4(std::uint16_t v) {
    return hex2(static_cast<std::uint8_t>(v >> 8)) + hex2(static_cast<std::uint8_t>(v));
}

}  // namespace

std::optional<HidCandidate> hid_candidate_filter(const HidDeviceInfo& device) {
    if (device.usage_page != kHidUsagePage || device.usage != kHidUsage) return std::nullopt;
    const std::optional<std::string> maker = present_string(device.manufacturer);
    const std::optional<std::string> product = present_string(device.product);
    // An absent string fails its test, but one match is enough: a record without a maker still
    // passes with a product such as "ORVANE X". Both comparisons are case-sensitive.
    const bool by_maker = maker && *maker == kHidMaker;
    const bool by_product = product && product->starts_with(kHidProductWord);
    if (!by_maker && !by_product) return std::nullopt;
    // Absent strings become empty here, and hid_candidate_product_text relies on that to fall back
    // to the ids.
    return HidCandidate{
        utf8_lossy(as_bytes(device.path)),
        product.value_or(""),
        maker.value_or(""),
        present_string(device.serial).value_or(""),
        device.vendor_id,
        device.product_id,
    };
}

// The device must not be null, since the methods use it unchecked, and the clock is only pointed
// to, so it has to outlive the transport.
HidTransport::HidTransport(HidCandidate candidate, std::unique_ptr<HidDevice> device, Clock& clock)
    : candidate_(std::move(candidate)), device_(std::move(device)), clock_(&clock) {}

DeviceError HidTransport::device_error() { return library_error(device_->last_error()); }

std::expected<std::optional<Frame>, DeviceError> HidTransport::hid_report_read(Duration timeout) {
    std::array<std::uint8_t, kReportSize> report{};
    const int n = device_->read_timeout(report, timeout_ms(timeout));
    if (n < 0) return std::unexpected(device_error());
    if (n == 0) return std::optional<Frame>{};
    // A short report leaves zeros in the rest of the buffer, which would be parsed as if they had
    // been received, so the length is checked first.
    if (static_cast<std::size_t>(n) != kReportSize) {
        return std::unexpected(DeviceError::malformed({FrameErrorKind::BadReportLength, static_cast<std::size_t>(n)}));
    }
    auto frame = frame_from_report(report);
    if (!frame) return std::unexpected(DeviceError::malformed(frame.error()));
    return std::optional<Frame>(std::move(*frame));
}

std::expected<void, DeviceError> HidTransport::channel_write(const Frame& request) {
    auto report = frame_to_report(request);
    if (!report) return std::unexpected(DeviceError::malformed(report.error()));
    if (device_->write(*report) < 0) return std::unexpected(device_error());
    return {};
}

std::expected<std::optional<Frame>, DeviceError> HidTransport::channel_read(Duration timeout) {
    auto read = hid_report_read(timeout);
    // Has to happen before the read is returned, because the exchange then appends the event. With
    // 1024 events kept, the oldest goes and is counted, and the new one brings the queue back to
    // 1024.
    events_.make_room_for(read);
    return read;
}

std::expected<Frame, DeviceError> HidTransport::hid_transport_exchange(const Frame& request, Duration per_try,
                                                                       unsigned tries) {
    return channel_exchange(*this, *clock_, events_.queue, request, per_try, tries);
}

std::string hid_candidate_product_text(const HidCandidate& candidate) {
    if (!candidate.product.empty()) return candidate.product;
    return hex4(candidate.vendor_id) + ":" + hex4(candidate.product_id);
}

ConnectionInfo HidTransport::hid_transport_describe() const {
    return {"raw hid", hid_candidate_product_text(candidate_), candidate_.path, false};
}

std::expected<Frame, DeviceError> HidTransport::transport_request(const Frame& request) {
    return hid_transport_exchange(request, kHidTryTimeout, kHidTries);
}

std::expected<Frame, DeviceError> HidTransport::transport_request_long(const Frame& request) {
    return hid_transport_exchange(request, kLongRequestTimeout, 1);
}

std::optional<Frame> HidTransport::transport_next_event() {
    // The zero time-out becomes a read that returns at once, so looking for an event does not hold
    // up the caller.
    return channel_next_event(*this, events_.queue, Duration::zero());
}

std::expected<void, DeviceError> HidTransport::transport_send(const Frame& request) { return channel_write(request); }

ConnectionInfo HidTransport::transport_describe() { return hid_transport_describe(); }

std::expected<std::vector<HidCandidate>, DeviceError> hid_candidates_list(HidLibrary& library) {
    if (auto ok = library_init(library); !ok) return std::unexpected(ok.error());
    std::vector<HidCandidate> out;
    for (const HidDeviceInfo& device : library.enumerate()) {
        if (auto candidate = hid_candidate_filter(device)) out.push_back(std::move(*candidate));
    }
    return out;
}

std::expected<std::unique_ptr<HidTransport>, DeviceError> hid_transport_open(const HidCandidate& candidate,
                                                                              Clock& clock, HidLibrary& library) {
    if (auto ok = library_init(library); !ok) return std::unexpected(ok.error());
    std::unique_ptr<HidDevice> device = library.open_path(candidate.path);
    // Asked straight after the failed open and on the same thread, before another failed open can
    // replace the text.
    if (!device) return std::unexpected(library_error(library.last_error()));
    // On failure the local owner goes out of scope, which closes the device again.
    if (!device->set_nonblocking()) {
        return std::unexpected(DeviceError::transport(text_format(t::kHidNonBlocking, t::kHidNonBlockingMode)));
    }
    return std::make_unique<HidTransport>(candidate, std::move(device), clock);
}

std::expected<std::unique_ptr<HidTransport>, DeviceError> hid_open_first(Clock& clock, HidLibrary& library) {
    auto candidates = hid_candidates_list(library);
    if (!candidates) return std::unexpected(candidates.error());
    if (candidates->empty()) return std::unexpected(DeviceError::not_found());
    // The list may be out of date by now: a unit unplugged in between gives the open's Transport
    // error, not NotFound.
    return hid_transport_open(candidates->front(), clock, library);
}

std::expected<std::unique_ptr<HidTransport>, DeviceError> hid_candidate_open_by_path(std::string_view path,
                                                                                     Clock& clock,
                                                                                     HidLibrary& library) {
    auto candidates = hid_candidates_list(library);
    if (!candidates) return std::unexpected(candidates.error());
    for (const HidCandidate& candidate : *candidates) {
        if (candidate.path == path) return hid_transport_open(candidate, clock, library);
    }
    return std::unexpected(DeviceError::not_found());
}

}  // namespace orvane
