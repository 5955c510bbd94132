#pragma once
// The event reports a transport keeps while it waits for answers. A unit or a simulator may send
// events faster than the event pump takes them, so the queue is bounded: the oldest give way and
// are counted.
#include <cstddef>
#include <deque>
#include <expected>
#include <optional>

#include "device/error.hpp"
#include "protocol/frame.hpp"

namespace orvane {

inline constexpr std::size_t kMaxKeptEvents = 1024;

struct KeptEvents {
    std::deque<Frame> queue;  // handed to channel_exchange, which appends the events it reads
    std::size_t dropped = 0;
    std::size_t limit = kMaxKeptEvents;

    // Called on each read a channel makes for the exchange: when the read brought an event, the
    // exchange is about to keep it, so the oldest give way until it fits.
    void make_room_for(const std::expected<std::optional<Frame>, DeviceError>& read) {
        if (read && *read && (*read)->seq == kEventSeq) make_room();
    }

    // Keeps an event made on this side (the built-in simulator's own).
    void push(Frame event) {
        make_room();
        queue.push_back(std::move(event));
    }

private:
    void make_room() {
        while (!queue.empty() && queue.size() >= limit) {
            queue.pop_front();
            ++dropped;
        }
    }
};

}  // namespace orvane
