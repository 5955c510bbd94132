#pragma once
// The request/answer exchange shared by the transports that read reports from a channel (raw HID
// and the socket to the external simulator): write, wait for the answer with the request's seq
// while keeping event reports and dropping late answers, resend on a silent try.
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>

#include "common/clock.hpp"
#include "device/error.hpp"
#include "protocol/frame.hpp"

namespace orvane {

class ReportChannel {
public:
    virtual ~ReportChannel() = default;
    // Writes one request report; a failure is a Transport error.
    virtual std::expected<void, DeviceError> channel_write(const Frame& request) = 0;
    // Reads one report, waiting at most `timeout`; none when nothing came in time.
    virtual std::expected<std::optional<Frame>, DeviceError> channel_read(Duration timeout) = 0;
};

// Sends the request up to `tries` times, each try waiting `per_try` on the clock for the answer.
// A write or read failure or a malformed report ends the exchange at once.
std::expected<Frame, DeviceError> channel_exchange(ReportChannel& channel, Clock& clock, std::deque<Frame>& events,
                                                   const Frame& request, Duration per_try, unsigned tries);

// The oldest kept event, else one read of at most `poll`: an event report is returned, anything
// else (nothing, another report, a failure) gives none.
std::optional<Frame> channel_next_event(ReportChannel& channel, std::deque<Frame>& events, Duration poll);

}  // namespace orvane
