#pragma once
// What the OSC bridge receives and does with it, counted per unit: commands, LED frames and what
// became of them, time-outs, and a message rate over the last second kept in a ring of ten
// 100 ms ticks (no time stamp per message). The owner keeps it under its state lock; the pump step
// counts, `osc_stats` reads, `osc_stats_reset` empties.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"

namespace orvane {

// The key of commands that named a unit which is not connected (or matches several).
inline constexpr std::string_view kOscStatsUnknownKey = "?";
// The key of the selected unit when it has no serial.
inline constexpr std::string_view kOscStatsSelectedKey = "selected";
inline constexpr std::size_t kOscStatsLabelChars = 32;
inline constexpr std::size_t kOscStatsRingTicks = 10;
inline constexpr Duration kOscStatsTick = std::chrono::milliseconds(100);

struct OscTrafficCounters {
    std::string label;  // at most 32 characters
    std::uint64_t messages = 0;
    std::uint64_t frames = 0;
    std::uint64_t shown = 0;
    std::uint64_t coalesced = 0;
    std::uint64_t failed = 0;
    std::uint64_t discarded = 0;
    std::uint64_t timeouts = 0;
    std::array<std::uint32_t, kOscStatsRingTicks> ring{};  // messages per tick, tick t at t mod 10
    std::uint64_t last_tick = 0;

    bool operator==(const OscTrafficCounters&) const = default;
};

struct OscTrafficStats {
    std::map<std::string, OscTrafficCounters> entries;  // in byte order of the key
    std::optional<TimePoint> first_seen;                // the first counted event since the reset
    std::uint32_t rebinds = 0;                          // receive port reopened since the reset
};

struct OscBridgeStatsRow {
    std::string key;
    std::string label;
    std::uint32_t per_second = 0;
    std::uint64_t messages = 0;
    std::uint64_t frames = 0;
    std::uint64_t shown = 0;
    std::uint64_t coalesced = 0;
    std::uint64_t failed = 0;
    std::uint64_t discarded = 0;
    std::uint64_t timeouts = 0;

    bool operator==(const OscBridgeStatsRow&) const = default;
};

struct OscStatsRows {
    std::vector<OscBridgeStatsRow> units;
    double seconds = 0;  // since the first counted event
};

// The key of a unit: its serial; "selected" for the selected unit without one.
std::string osc_stats_key(std::string_view serial);

// The key's counters (created on first use) with the ring advanced to `time`; a non-empty label
// replaces the stored one, cut to 32 characters. The first call after a reset fixes first_seen.
OscTrafficCounters& first_seen_map_insert(OscTrafficStats& stats, std::string_view key, std::string_view label,
                                          TimePoint time);

// The pump's counting rules, on top of first_seen_map_insert.
// One received command for the unit of `key`: messages and the current tick's slot.
OscTrafficCounters& osc_stats_count_command(OscTrafficStats& stats, std::string_view key, std::string_view label,
                                            TimePoint time);
// One command for a unit that is not connected: counted under "?" with the name it gave; an LED
// frame is also counted as a frame and discarded at once.
void osc_stats_count_unknown(OscTrafficStats& stats, std::string_view name, bool led_frame, TimePoint time);

// What became of a unit's n pending frames of one pump step.
enum class OscFrameOutcome : std::uint8_t {
    Discarded,  // stale unit, no LED request made, or the unit does not take host colours
    Shown,      // the newest frame went out in one LED request that succeeded
    Failed,     // ... that failed
};
void osc_stats_count_frames(OscTrafficCounters& counters, std::uint64_t n, OscFrameOutcome outcome);
// The unit's LED frames stopped for longer than the frame time-out and its LEDs were handed back.
void osc_stats_count_timeout(OscTrafficCounters& counters);
// The bridge reopened its receive port.
void osc_stats_count_rebind(OscTrafficStats& stats);

OscStatsRows osc_stats_rows_collect(const OscTrafficStats& stats, TimePoint now);
nlohmann::ordered_json osc_stats_row_to_json(const OscBridgeStatsRow& row);
// The answer of `osc_stats`: {"units", "rebinds", "seconds"}.
nlohmann::ordered_json osc_stats_to_json(const OscTrafficStats& stats, TimePoint now);
// Empties the map, clears first_seen and the rebind count.
void osc_stats_reset(OscTrafficStats& stats);

}  // namespace orvane
