// The OSC traffic statistics on a manual clock: the one-second rate from the tick ring, frames and
// what became of them, labels, row order, the JSON answer and the reset.
#include <gtest/gtest.h>

#include "osc/stats/traffic_stats.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class TrafficStats : public ::testing::Test {
protected:
    TimePoint at(Duration d) const { return t0 + d; }
    std::uint32_t per_second(Duration d, std::string_view key = "SER1") {
        for (const auto& row : osc_stats_rows_collect(stats, at(d)).units)
            if (row.key == key) return row.per_second;
        ADD_FAILURE() << "no row " << key;
        return 0;
    }

    const TimePoint t0 = TimePoint{} + 1000s;
    OscTrafficStats stats;
};

TEST_F(TrafficStats, NothingCountedYet) {
    const OscStatsRows rows = osc_stats_rows_collect(stats, at(5s));
    EXPECT_TRUE(rows.units.empty());
    EXPECT_EQ(rows.seconds, 0.0);
    EXPECT_EQ(osc_stats_to_json(stats, at(5s)).dump(), R"({"units":[],"rebinds":0,"seconds":0.0})");
}

TEST_F(TrafficStats, RateOverTheLastSecond) {
    for (int i = 0; i < 25; ++i) osc_stats_count_command(stats, "SER1", "Desk", at(i * 2ms));
    const std::pair<Duration, std::uint32_t> cases[] = {
        {0ms, 25}, {99ms, 25}, {500ms, 25}, {999ms, 25}, {1000ms, 0}, {1050ms, 0}, {60s, 0}};
    for (const auto& [when, rate] : cases) EXPECT_EQ(per_second(when), rate) << when.count();
    const OscStatsRows rows = osc_stats_rows_collect(stats, at(1000ms));
    ASSERT_EQ(rows.units.size(), 1u);
    EXPECT_EQ(rows.units[0].messages, 25u);
    EXPECT_DOUBLE_EQ(rows.seconds, 1.0);
}

TEST_F(TrafficStats, RingSlotsMoveWithTheTicks) {
    // 3 in tick 0, 2 in tick 4, 1 in tick 9: all within the last second at 950 ms; tick 10 drops
    // tick 0's, tick 14 drops tick 4's, a gap past ten ticks clears everything.
    for (int i = 0; i < 3; ++i) osc_stats_count_command(stats, "SER1", "", at(0ms));
    for (int i = 0; i < 2; ++i) osc_stats_count_command(stats, "SER1", "", at(420ms));
    osc_stats_count_command(stats, "SER1", "", at(990ms));
    EXPECT_EQ(per_second(990ms), 6u);
    EXPECT_EQ(per_second(1000ms), 3u);
    EXPECT_EQ(per_second(1400ms), 1u);
    EXPECT_EQ(per_second(1999ms), 0u);
    // Counting after a long gap clears the ring before counting.
    osc_stats_count_command(stats, "SER1", "", at(5s));
    EXPECT_EQ(per_second(5s), 1u);
    // A late message (older than the last tick) counts in the current slot and moves nothing.
    osc_stats_count_command(stats, "SER1", "", at(4s));
    EXPECT_EQ(per_second(5s), 2u);
    EXPECT_EQ(stats.entries.at("SER1").messages, 8u);
}

TEST_F(TrafficStats, FramesAndWhatBecameOfThem) {
    struct Case {
        std::string_view name;
        OscFrameOutcome outcome;
        OscBridgeStatsRow row;
    };
    const Case cases[] = {
        {"shown", OscFrameOutcome::Shown, {"SER1", "Desk", 5, 5, 5, 1, 4, 0, 0, 0}},
        {"request failed", OscFrameOutcome::Failed, {"SER1", "Desk", 5, 5, 5, 0, 4, 1, 0, 0}},
        {"host colours off", OscFrameOutcome::Discarded, {"SER1", "Desk", 5, 5, 5, 0, 0, 0, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OscTrafficStats s;
        OscTrafficCounters* counters = nullptr;
        for (int i = 0; i < 5; ++i) counters = &osc_stats_count_command(s, "SER1", "Desk", at(i * 1ms));
        osc_stats_count_frames(*counters, 5, c.outcome);
        const OscStatsRows rows = osc_stats_rows_collect(s, at(10ms));
        ASSERT_EQ(rows.units.size(), 1u);
        EXPECT_EQ(rows.units[0], c.row);
    }
    // No pending frames: nothing changes.
    OscTrafficCounters c;
    osc_stats_count_frames(c, 0, OscFrameOutcome::Shown);
    EXPECT_EQ(c, OscTrafficCounters{});
    osc_stats_count_timeout(c);
    EXPECT_EQ(c.timeouts, 1u);
}

TEST_F(TrafficStats, UnknownUnitsAndKeys) {
    osc_stats_count_unknown(stats, "Stage Left", true, at(0ms));
    osc_stats_count_unknown(stats, "Stage Right", false, at(1ms));
    osc_stats_count_command(stats, osc_stats_key(""), "", at(2ms));
    osc_stats_count_command(stats, osc_stats_key("B-200"), "Desk B", at(3ms));
    osc_stats_count_command(stats, osc_stats_key("A-100"), "", at(4ms));
    const OscStatsRows rows = osc_stats_rows_collect(stats, at(5ms));
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& r : rows.units) keys.emplace_back(r.key, r.label);
    // Byte order of the keys; an empty label shows the key.
    EXPECT_EQ(keys, (std::vector<std::pair<std::string, std::string>>{
                        {"?", "Stage Right"}, {"A-100", "A-100"}, {"B-200", "Desk B"}, {"selected", "selected"}}));
    EXPECT_EQ(rows.units[0].messages, 2u);
    EXPECT_EQ(rows.units[0].frames, 1u);
    EXPECT_EQ(rows.units[0].discarded, 1u);
}

TEST_F(TrafficStats, LabelsAreCutToThirtyTwoCharacters) {
    const std::string long_label(40, 'x');
    osc_stats_count_command(stats, "A", long_label, at(0ms));
    EXPECT_EQ(stats.entries.at("A").label, std::string(32, 'x'));
    osc_stats_count_command(stats, "A", "", at(1ms));  // an empty label keeps the stored one
    EXPECT_EQ(stats.entries.at("A").label, std::string(32, 'x'));
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += "é";
    osc_stats_count_command(stats, "A", wide, at(2ms));
    EXPECT_EQ(stats.entries.at("A").label.size(), 64u);  // 32 characters of two bytes
}

TEST_F(TrafficStats, JsonAnswerAndReset) {
    osc_stats_count_command(stats, "SER1", "Desk", at(0ms));
    osc_stats_count_rebind(stats);
    EXPECT_EQ(osc_stats_to_json(stats, at(1500ms)).dump(),
              R"({"units":[{"key":"SER1","label":"Desk","per_second":0,"messages":1,"frames":0,"shown":0,)"
              R"("coalesced":0,"failed":0,"discarded":0,"timeouts":0}],"rebinds":1,"seconds":1.5})");
    osc_stats_reset(stats);
    EXPECT_TRUE(stats.entries.empty());
    EXPECT_FALSE(stats.first_seen);
    EXPECT_EQ(stats.rebinds, 0u);
    EXPECT_EQ(osc_stats_to_json(stats, at(2s)).dump(), R"({"units":[],"rebinds":0,"seconds":0.0})");
    // Counting starts a new first-seen time.
    osc_stats_count_command(stats, "SER1", "", at(3s));
    EXPECT_EQ(stats.first_seen, at(3s));
    EXPECT_EQ(per_second(3s), 1u);
}

}  // namespace
}  // namespace orvane
