/*
 * Colours come in through three staging functions that share one helper, which marks each changed
 * slot in a bit mask. led_output_take turns the marks into output and clears them, but keeps the
 * colours, so a refresh can send them again. A slot once set stays set until pending_output_reset.
 */
#include "state/pending_output.hpp"

#include <algorithm>

namespace orvane {

namespace {

// A slot counts as changed when it was not set before or its colour differs.
void stage(PendingOutput& out, std::size_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    LedSlot& s = out.slots[i];
    if (!s.set || s.r != r || s.g != g || s.b != b) out.dirty |= 1u << i;
    s = LedSlot{true, r, g, b};
}

}  // namespace

void pending_output_reset(PendingOutput& out) { out = PendingOutput{}; }

void led_frame_stage(PendingOutput& out, ByteView bytes, std::size_t count, TimePoint at) {
    // Only whole colours are taken: a count of 10 with 20 bytes gives 20 / 3 = 6 slots, and the
    // last 2 bytes are ignored.
    const std::size_t n = std::min({count, kPendingLedSlots, bytes.size() / 3});
    for (std::size_t i = 0; i < n; ++i) stage(out, i, bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]);
    out.frame_at = out.frame_at ? std::max(*out.frame_at, at) : at;
}

void led_all_stage(PendingOutput& out, std::uint32_t colour) {
    const auto r = static_cast<std::uint8_t>(colour & 0xFF);
    const auto g = static_cast<std::uint8_t>((colour >> 8) & 0xFF);
    const auto b = static_cast<std::uint8_t>((colour >> 16) & 0xFF);
    for (std::size_t i = 0; i < kPendingLedSlots; ++i) stage(out, i, r, g, b);
}

void led_slot_stage(PendingOutput& out, std::size_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (index < kPendingLedSlots) stage(out, index, r, g, b);
}

bool led_flush_due(const PendingOutput& out, TimePoint now, Duration timeout) {
    if (!out.frame_at) return false;
    // A frame stamped later than `now` counts as zero quiet time instead of a negative one.
    const Duration quiet = now > *out.frame_at ? now - *out.frame_at : Duration::zero();
    return quiet >= timeout;
}

std::chrono::milliseconds led_refresh_period(std::uint32_t host_timeout_ms) {
    // A time-out of 30 ms gives 10, raised to 20; 900 gives 300; 3000 gives 1000, cut to 500.
    const std::uint32_t period = std::min<std::uint32_t>(std::max<std::uint32_t>(20, host_timeout_ms / 3), 500);
    return std::chrono::milliseconds(period);
}

bool led_output_any_set(const PendingOutput& out) {
    return std::any_of(out.slots.begin(), out.slots.end(), [](const LedSlot& s) { return s.set; });
}

std::vector<LedEntry> led_entries_collect_masked(const std::array<LedSlot, kPendingLedSlots>& slots,
                                                 std::uint32_t mask) {
    std::vector<LedEntry> entries;
    for (std::size_t i = 0; i < kPendingLedSlots; ++i) {
        const LedSlot& s = slots[i];
        if (s.set && (mask & (1u << i)))
            entries.push_back(LedEntry{static_cast<std::uint8_t>(i), s.r, s.g, s.b});
    }
    return entries;
}

LedOutput led_output_take(PendingOutput& out, TimePoint now, bool live_ok, std::uint32_t host_timeout_ms) {
    if (!led_output_any_set(out)) {
        out.dirty = 0;
        return std::monostate{};
    }
    // Before a first sending no refresh is needed, because every set slot is still marked as
    // changed.
    const bool refresh = host_timeout_ms != 0 && out.last_sent &&
                         now - *out.last_sent >= Duration(led_refresh_period(host_timeout_ms));
    if (out.dirty == 0 && !refresh) return std::monostate{};

    LedOutput result;
    const bool all_set = std::all_of(out.slots.begin(), out.slots.end(), [](const LedSlot& s) { return s.set; });
    // A frame cannot leave a slot out, so one the host does not drive would go out as black; until
    // all 24 are set, entries are used instead.
    if (live_ok && all_set) {
        LedFrameBytes frame{};
        for (std::size_t i = 0; i < kPendingLedSlots; ++i) {
            frame[3 * i] = out.slots[i].r;
            frame[3 * i + 1] = out.slots[i].g;
            frame[3 * i + 2] = out.slots[i].b;
        }
        result = frame;
    } else {
        // A refresh repeats every set slot, otherwise only the changed ones are listed.
        result = led_entries_collect_masked(out.slots, refresh ? kPendingLedMask : out.dirty);
    }
    out.dirty = 0;
    out.last_sent = now;
    return result;
}

}  // namespace orvane
