/*
 * Runs one request and its answer over a ReportChannel, putting event reports that arrive
 * meanwhile into the caller's queue, which channel_next_event empties first.
 */
#include "device/exchange.hpp"

namespace orvane {

std::expected<Frame, DeviceError> channel_exchange(ReportChannel& channel, Clock& clock, std::deque<Frame>& events,
                                                   const Frame& request, Duration per_try, unsigned tries) {
    if (request.payload.size() > kMaxPayload) {
        return std::unexpected(
            DeviceError::malformed({FrameErrorKind::PayloadTooLong, request.payload.size()}));
    }
    // Each try writes the same frame with the same seq, so a late answer to an earlier try still
    // counts. With 0 tries nothing is written and the result is a timeout.
    for (unsigned attempt = 0; attempt < tries; ++attempt) {
        if (auto written = channel.channel_write(request); !written) return std::unexpected(written.error());
        // One deadline covers the whole try, so a stream of events cannot prolong it.
        const TimePoint deadline = clock.now() + per_try;
        for (;;) {
            const TimePoint now = clock.now();
            if (now >= deadline) break;
            auto read = channel.channel_read(deadline - now);
            if (!read) return std::unexpected(read.error());
            if (!*read) break;
            Frame& report = **read;
            // Tested before the request's seq, so a request must not use kEventSeq: its answer
            // would be queued as an event.
            if (report.seq == kEventSeq) {
                events.push_back(std::move(report));
            } else if (report.seq == request.seq) {
                return std::move(report);
            }
            // Any other seq is a late answer to an earlier request: dropped.
        }
    }
    return std::unexpected(DeviceError::timeout());
}

std::optional<Frame> channel_next_event(ReportChannel& channel, std::deque<Frame>& events, Duration poll) {
    if (!events.empty()) {
        Frame event = std::move(events.front());
        events.pop_front();
        return event;
    }
    auto read = channel.channel_read(poll);
    if (!read || !*read || (*read)->seq != kEventSeq) return std::nullopt;
    return std::move(**read);
}

}  // namespace orvane
