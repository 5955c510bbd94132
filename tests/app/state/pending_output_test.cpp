/*
 * Checks how LED colours wait in a PendingOutput record until they are sent. Staging calls write
 * slot colours and mark the slots that changed in a dirty mask; led_output_take then decides from
 * that mask, the last send time and the host time-out whether to return nothing, a full frame or
 * single entries. The tests depend on that order: a take that sends clears the marks, so later
 * staging shows only its own changes. Times are passed in as arguments, so no test waits on a real
 * clock.
 */
#include "state/pending_output.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

const TimePoint t0{};

// Byte i is seed + i, wrapped to eight bits, so slot n starts at seed + 3 * n. With seed 200, slot
// 4 is 212, 213, 214.
Bytes colours(std::size_t count, std::uint8_t seed) {
    Bytes b;
    for (std::size_t i = 0; i < count * 3; ++i) b.push_back(static_cast<std::uint8_t>(seed + i));
    return b;
}

struct Entry {
    int index, r, g, b;
    bool operator==(const Entry&) const = default;
};

// Any alternative other than the entry list gives an empty vector, so a wrong kind of output fails
// against a non-empty expectation.
std::vector<Entry> entries_of(const LedOutput& out) {
    std::vector<Entry> v;
    if (auto* e = std::get_if<std::vector<LedEntry>>(&out))
        for (const auto& x : *e) v.push_back({x.index, x.r, x.g, x.b});
    return v;
}

TEST(PendingOutput, FrameStagingTouchesOnlyTheGivenSlots) {
    PendingOutput out;
    const Bytes thirty = colours(30, 1);
    led_frame_stage(out, thirty, 30, t0 + 5ms);
    EXPECT_EQ(out.dirty, kPendingLedMask);  // 24 slots, nothing past them
    EXPECT_EQ(out.frame_at, t0 + 5ms);
    EXPECT_EQ(out.slots[23], (LedSlot{true, thirty[69], thirty[70], thirty[71]}));

    // Clearing the mask by hand leaves the slot colours in place, so the marks checked next come
    // from the second frame alone.
    out.dirty = 0;
    led_frame_stage(out, colours(5, 200), 5, t0 + 2ms);  // an older frame arriving late
    EXPECT_EQ(out.dirty, 0b11111u);
    EXPECT_EQ(out.slots[4], (LedSlot{true, 212, 213, 214}));
    EXPECT_EQ(out.slots[5], (LedSlot{true, thirty[15], thirty[16], thirty[17]}));  // kept
    EXPECT_EQ(out.frame_at, t0 + 5ms);  // the later receive time stays

    // A count larger than the bytes given stops at the bytes.
    PendingOutput short_bytes;
    led_frame_stage(short_bytes, colours(2, 0), 10, t0);
    EXPECT_EQ(short_bytes.dirty, 0b11u);
}

TEST(PendingOutput, SameColourMarksNothing) {
    PendingOutput out;
    const Bytes frame = colours(24, 9);
    led_frame_stage(out, frame, 24, t0);
    // This take clears the 24 marks of the first staging; without it the zero mask below could not
    // show that equal colours mark nothing.
    ASSERT_FALSE(std::holds_alternative<std::monostate>(led_output_take(out, t0, false, 0)));
    led_frame_stage(out, frame, 24, t0 + 1ms);
    EXPECT_EQ(out.dirty, 0u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(led_output_take(out, t0 + 2ms, false, 0)));

    // The packed value holds red in its lowest byte, then green, then blue: 0x00030201 becomes 1,
    // 2, 3.
    led_all_stage(out, 0x00030201);
    EXPECT_EQ(out.dirty, kPendingLedMask);
    EXPECT_EQ(out.slots[7], (LedSlot{true, 1, 2, 3}));
    out.dirty = 0;
    led_slot_stage(out, 7, 1, 2, 3);
    led_slot_stage(out, 24, 9, 9, 9);  // no such slot
    EXPECT_EQ(out.dirty, 0u);
    led_slot_stage(out, 7, 1, 2, 4);
    EXPECT_EQ(out.dirty, 1u << 7);
}

TEST(PendingOutput, RefreshPeriods) {
    // The period is a third of the time-out, rounded down and held between 20 and 500 ms: 66 gives
    // 22, 61 gives 20, and 1502 gives 500.
    const std::pair<std::uint32_t, int> cases[] = {{0, 20}, {60, 20}, {61, 20}, {66, 22}, {900, 300},
                                                   {1500, 500}, {1502, 500}, {5000, 500}};
    for (const auto& [timeout, period] : cases)
        EXPECT_EQ(led_refresh_period(timeout), std::chrono::milliseconds(period)) << timeout;
}

TEST(PendingOutput, TakeAnswersWhatIsDue) {
    struct Case {
        const char* name;
        std::vector<int> set_slots;  // staged, then taken once at t0
        std::vector<int> changed;    // changed after that take
        bool live_ok;
        std::uint32_t host_timeout_ms;
        Duration later;              // when the second take happens
        enum { Nothing, Frame, Entries } kind;
        std::vector<int> entry_slots;
    };
    std::vector<int> all(24);
    for (int i = 0; i < 24; ++i) all[i] = i;
    // The refresh cases sit on either side of the period: a time-out of 900 gives 300 ms, so 299
    // ms sends nothing and 300 ms sends every set slot. A time-out of 60 gives 20 ms in the same
    // way.
    const Case cases[] = {
        {"all set, live frames, one change: full frame", all, {5}, true, 0, 10ms, Case::Frame, {}},
        {"all set, no live frames, one change: one entry", all, {5}, false, 0, 10ms, Case::Entries, {5}},
        {"three set, refresh due: all three", {1, 8, 20}, {}, false, 900, 300ms, Case::Entries, {1, 8, 20}},
        {"three set, refresh not yet due", {1, 8, 20}, {}, false, 900, 299ms, Case::Nothing, {}},
        {"no host time-out never refreshes", {1, 8, 20}, {}, false, 0, 10s, Case::Nothing, {}},
        {"long time-out refreshes every 500 ms", {2}, {}, false, 5000, 500ms, Case::Entries, {2}},
        {"change plus refresh: every set slot", {1, 8}, {8}, false, 60, 20ms, Case::Entries, {1, 8}},
        {"change without refresh: only the change", {1, 8}, {8}, false, 60, 19ms, Case::Entries, {8}},
        {"refresh with all set and live frames: full frame", all, {}, true, 60, 20ms, Case::Frame, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingOutput out;
        // Blue carries the slot index, so an entry or frame position taken from the wrong slot
        // shows up as a wrong colour.
        for (int i : c.set_slots) led_slot_stage(out, i, 10, 20, static_cast<std::uint8_t>(i));
        // The first take after staging sends at once, though nothing was sent before.
        ASSERT_FALSE(std::holds_alternative<std::monostate>(led_output_take(out, t0, c.live_ok, c.host_timeout_ms)));
        EXPECT_EQ(out.last_sent, t0);
        // 99, 99, 99 differs from every colour staged above, so each listed slot is marked dirty
        // again.
        for (int i : c.changed) led_slot_stage(out, i, 99, 99, 99);

        const PendingOutput before = out;
        const LedOutput got = led_output_take(out, t0 + c.later, c.live_ok, c.host_timeout_ms);
        switch (c.kind) {
            case Case::Nothing:
                EXPECT_TRUE(std::holds_alternative<std::monostate>(got));
                EXPECT_EQ(out, before);  // the record does not change
                break;
            case Case::Frame: {
                ASSERT_TRUE(std::holds_alternative<LedFrameBytes>(got));
                const auto& frame = std::get<LedFrameBytes>(got);
                // Slot i starts at byte 3 * i, which puts the blue of slot 23 at byte 71.
                for (std::size_t i = 0; i < 24; ++i) {
                    EXPECT_EQ(frame[3 * i], out.slots[i].r);
                    EXPECT_EQ(frame[3 * i + 2], out.slots[i].b);
                }
                break;
            }
            case Case::Entries: {
                std::vector<Entry> expected;
                // Colours come from the record, so a changed slot is expected with its new colour:
                // for a change to slot 8 plus a refresh, slot 1 is 10, 20, 1 and slot 8 is 99, 99,
                // 99.
                for (int i : c.entry_slots) expected.push_back({i, out.slots[i].r, out.slots[i].g, out.slots[i].b});
                EXPECT_EQ(entries_of(got), expected);
                break;
            }
        }
        if (c.kind != Case::Nothing) {
            EXPECT_EQ(out.dirty, 0u);
            EXPECT_EQ(out.last_sent, t0 + c.later);
        }
    }
}

TEST(PendingOutput, NothingSetClearsTheDirtyMask) {
    PendingOutput out;
    out.dirty = 0b101;  // stale marks of slots no longer set
    EXPECT_TRUE(std::holds_alternative<std::monostate>(led_output_take(out, t0, true, 900)));
    EXPECT_EQ(out.dirty, 0u);
    // Dropping stale marks is not a send, so the send time stays empty.
    EXPECT_FALSE(out.last_sent);
}

TEST(PendingOutput, FlushDueAfterTheFramesStop) {
    PendingOutput out;
    EXPECT_FALSE(led_flush_due(out, t0 + 1h, 100ms));  // never received a frame
    // The wait counts from this receive time and its limit is inclusive: 99 ms later is too early,
    // 100 ms later is due.
    led_frame_stage(out, colours(1, 0), 1, t0 + 1s);
    EXPECT_FALSE(led_flush_due(out, t0 + 1s + 99ms, 100ms));
    EXPECT_TRUE(led_flush_due(out, t0 + 1s + 100ms, 100ms));
    EXPECT_FALSE(led_flush_due(out, t0, 100ms));  // a clock behind the frame counts as no time
    EXPECT_TRUE(led_flush_due(out, t0, 0ms));

    pending_output_reset(out);
    EXPECT_EQ(out, PendingOutput{});
    EXPECT_FALSE(led_output_any_set(out));
}

TEST(PendingOutput, MaskedEntriesInSlotOrder) {
    PendingOutput out;
    for (int i : {20, 3, 11}) led_slot_stage(out, i, 1, 2, 3);
    // An entry needs both a set slot and its mask bit: 11 is set but not masked, 4 is masked but
    // not set, and 3 comes before 20 although it was staged later.
    EXPECT_EQ(entries_of(led_entries_collect_masked(out.slots, (1u << 20) | (1u << 3) | (1u << 4))),
              (std::vector<Entry>{{3, 1, 2, 3}, {20, 1, 2, 3}}));
}

}  // namespace
}  // namespace orvane
