#pragma once
// The event reports a transport keeps while it waits for answers. A unit or a simulator may send
// events faster than the event pump takes them, so the queue is bounded: the oldest give way and
// are counted.
#include <cstddef>
#include <deque>

#include "protocol/frame.hpp"

namespace orvane {

inline constexpr std::size_t kMaxKeptEvents = 1024;

// Drops the oldest kept events until one more fits; returns how many were dropped.
inline std::size_t kept_events_make_room(std::deque<Frame>& events, std::size_t limit = kMaxKeptEvents) {
    std::size_t dropped = 0;
    while (!events.empty() && events.size() >= limit) {
        events.pop_front();
        ++dropped;
    }
    return dropped;
}

}  // namespace orvane
