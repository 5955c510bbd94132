/*
 * Counts OSC traffic per unit and turns the counts into rows and JSON. Counting a command goes
 * through first_seen_map_insert, which finds the unit's entry and moves its ring to the current
 * tick; frames and time-outs are then counted on the entry itself. Reading works on copies of the
 * rings, so it changes nothing in the stats. Nothing here locks, so the caller must keep counting,
 * reading and resetting apart.
 */
#include "osc/stats/traffic_stats.hpp"

#include <algorithm>

namespace orvane {
namespace {

// Whole 100 ms periods from first_seen to t; a time before first_seen is tick 0.
std::uint64_t tick_of(const OscTrafficStats& stats, TimePoint t) {
    // The early return also keeps a negative difference out of the unsigned cast, where it would
    // become a huge tick.
    if (!stats.first_seen || t <= *stats.first_seen) return 0;
    return static_cast<std::uint64_t>((t - *stats.first_seen) / kOscStatsTick);
}

// Clears the slots of the ticks after last_tick up to m (at most the whole ring) and moves to m.
// An older tick changes nothing.
void ring_advance(std::array<std::uint32_t, kOscStatsRingTicks>& ring, std::uint64_t& last_tick, std::uint64_t m) {
    if (m <= last_tick) return;
    // Ten steps touch each slot once, so a longer gap needs no more: from tick 3 to 100 the loop
    // clears ticks 4 to 13, the whole ring.
    const std::uint64_t gap = std::min<std::uint64_t>(m - last_tick, kOscStatsRingTicks);
    for (std::uint64_t t = last_tick + 1; t <= last_tick + gap; ++t) ring[t % kOscStatsRingTicks] = 0;
    last_tick = m;
}

// The first `max_chars` characters of a UTF-8 text (a character starts at every byte that is not a
// continuation byte).
std::string first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) {
            // The cut falls before the first byte of the character too many, so a multi-byte
            // character is not split.
            if (chars == max_chars) return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

}  // namespace

std::string osc_stats_key(std::string_view serial) {
    return serial.empty() ? std::string(kOscStatsSelectedKey) : std::string(serial);
}

OscTrafficCounters& first_seen_map_insert(OscTrafficStats& stats, std::string_view key, std::string_view label,
                                          TimePoint time) {
    // Must precede tick_of below, which counts from first_seen; the first event lands in tick 0.
    if (!stats.first_seen) stats.first_seen = time;
    auto it = stats.entries.find(std::string(key));
    if (it == stats.entries.end()) it = stats.entries.emplace(std::string(key), OscTrafficCounters{}).first;
    OscTrafficCounters& c = it->second;
    if (!label.empty()) c.label = first_chars(label, kOscStatsLabelChars);
    ring_advance(c.ring, c.last_tick, tick_of(stats, time));
    // A map reference survives later insertions, but not osc_stats_reset.
    return c;
}

OscTrafficCounters& osc_stats_count_command(OscTrafficStats& stats, std::string_view key, std::string_view label,
                                            TimePoint time) {
    OscTrafficCounters& c = first_seen_map_insert(stats, key, label, time);
    ++c.messages;
    // The slot follows last_tick, not time, so an event with an older time counts in the newest
    // tick.
    ++c.ring[c.last_tick % kOscStatsRingTicks];
    return c;
}

void osc_stats_count_unknown(OscTrafficStats& stats, std::string_view name, bool led_frame, TimePoint time) {
    OscTrafficCounters& c = osc_stats_count_command(stats, kOscStatsUnknownKey, name, time);
    if (led_frame) {
        ++c.frames;
        ++c.discarded;
    }
}

void osc_stats_count_frames(OscTrafficCounters& c, std::uint64_t n, OscFrameOutcome outcome) {
    // Zero would wrap n - 1 below. For each outcome the parts add up to frames: five shown frames
    // give coalesced 4 and shown 1.
    if (n == 0) return;
    c.frames += n;
    switch (outcome) {
        case OscFrameOutcome::Discarded: c.discarded += n; break;
        case OscFrameOutcome::Shown:
            c.coalesced += n - 1;
            ++c.shown;
            break;
        case OscFrameOutcome::Failed:
            c.coalesced += n - 1;
            ++c.failed;
            break;
    }
}

void osc_stats_count_timeout(OscTrafficCounters& c) { ++c.timeouts; }

void osc_stats_count_rebind(OscTrafficStats& stats) { ++stats.rebinds; }

OscStatsRows osc_stats_rows_collect(const OscTrafficStats& stats, TimePoint now) {
    OscStatsRows out;
    const std::uint64_t now_tick = tick_of(stats, now);
    for (const auto& [key, c] : stats.entries) {
        auto ring = c.ring;
        std::uint64_t last = c.last_tick;
        // Clears the slots a quiet unit has outlived, so its rate falls to 0. The sum spans the
        // running tick and the nine before it: at 1250 ms, the messages since 300 ms.
        ring_advance(ring, last, now_tick);
        std::uint32_t per_second = 0;
        for (std::uint32_t slot : ring) per_second += slot;
        out.units.push_back(OscBridgeStatsRow{key, c.label.empty() ? key : c.label, per_second, c.messages, c.frames,
                                              c.shown, c.coalesced, c.failed, c.discarded, c.timeouts});
    }
    if (stats.first_seen && now > *stats.first_seen)
        out.seconds = std::chrono::duration<double>(now - *stats.first_seen).count();
    return out;
}

nlohmann::ordered_json osc_stats_row_to_json(const OscBridgeStatsRow& r) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["key"] = r.key;
    o["label"] = r.label;
    o["per_second"] = r.per_second;
    o["messages"] = r.messages;
    o["frames"] = r.frames;
    o["shown"] = r.shown;
    o["coalesced"] = r.coalesced;
    o["failed"] = r.failed;
    o["discarded"] = r.discarded;
    o["timeouts"] = r.timeouts;
    return o;
}

nlohmann::ordered_json osc_stats_to_json(const OscTrafficStats& stats, TimePoint now) {
    const OscStatsRows rows = osc_stats_rows_collect(stats, now);
    nlohmann::ordered_json units = nlohmann::ordered_json::array();
    for (const OscBridgeStatsRow& row : rows.units) units.push_back(osc_stats_row_to_json(row));
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["units"] = std::move(units);
    o["rebinds"] = stats.rebinds;
    o["seconds"] = rows.seconds;
    return o;
}

void osc_stats_reset(OscTrafficStats& stats) {
    stats.entries.clear();
    // Must be cleared with the entries: an old last_tick measured from an earlier first_seen could
    // lie ahead of the new ticks and hold its ring still.
    stats.first_seen.reset();
    stats.rebinds = 0;
}

}  // namespace orvane
