#pragma once
// The LED colours the host has taken over on one unit: which of its 24 key lights it drives, in
// which colour, what changed since the last sending, when it last sent, and when the last LED frame
// came in from OSC. The record sends nothing itself: the pump stages colours into it, takes out
// what is due each cycle and sends that. Fixed size; the operations allocate only the taken output.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "device/panel.hpp"
#include "protocol/bytes.hpp"

namespace orvane {

inline constexpr std::size_t kPendingLedSlots = 24;
inline constexpr std::uint32_t kPendingLedMask = (1u << kPendingLedSlots) - 1;

struct LedSlot {
    bool set = false;  // the host drives this LED in this colour
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const LedSlot&) const = default;
};

struct PendingOutput {
    std::optional<TimePoint> last_sent;  // when output was last taken for sending
    std::optional<TimePoint> frame_at;   // the latest receive time of a frame staged from OSC
    std::array<LedSlot, kPendingLedSlots> slots{};
    std::uint32_t dirty = 0;  // bit i: slot i changed since output was last taken

    bool operator==(const PendingOutput&) const = default;
};

// The 24 colours (r, g, b) of a full frame, slot 0 first.
using LedFrameBytes = std::array<std::uint8_t, kPendingLedSlots * 3>;

// What to send now: nothing, a whole live frame, or LED_SET entries in slot order.
using LedOutput = std::variant<std::monostate, LedFrameBytes, std::vector<LedEntry>>;

void pending_output_reset(PendingOutput& out);

// `count` colours of 3 bytes each, LED 0 first; colours past the 24th (or past the bytes given)
// are ignored and the slots after `count` keep what they had. `at` is the frame's receive time.
void led_frame_stage(PendingOutput& out, ByteView bytes, std::size_t count, TimePoint at);

// One colour for all 24 slots: r in bits 0-7, g in 8-15, b in 16-23.
void led_all_stage(PendingOutput& out, std::uint32_t colour);

// One slot; an index above 23 changes nothing.
void led_slot_stage(PendingOutput& out, std::size_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Whether the OSC frame stream has been quiet for `timeout`; false before any frame.
bool led_flush_due(const PendingOutput& out, TimePoint now, Duration timeout);

// How often held colours are sent again so a unit with a host time-out keeps them:
// max(20, host_timeout_ms / 3) ms, at most 500 ms.
std::chrono::milliseconds led_refresh_period(std::uint32_t host_timeout_ms);

// The output due now. `live_ok`: the unit takes live frames (capability flag 0x2000);
// `host_timeout_ms`: the unit's LED host time-out from the stored configuration (0: none).
LedOutput led_output_take(PendingOutput& out, TimePoint now, bool live_ok, std::uint32_t host_timeout_ms);

bool led_output_any_set(const PendingOutput& out);

// The entries of the set slots whose bit is in `mask`, in slot order.
std::vector<LedEntry> led_entries_collect_masked(const std::array<LedSlot, kPendingLedSlots>& slots,
                                                 std::uint32_t mask);

}  // namespace orvane
