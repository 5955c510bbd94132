#pragma once
// What the monitor shows of one received MIDI message, and the bounded queue between an input's
// receiver (on the access's thread) and the poll that empties it.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/bytes.hpp"

namespace orvane {

struct MidiMonitorRow {
    std::uint64_t timestamp_ms = 0;       // wall clock, ms since 1970-01-01 UTC
    std::optional<std::uint8_t> channel;  // 1..16, channel messages only
    std::string kind;
    std::string summary;
    Bytes raw;
    std::string port;

    bool operator==(const MidiMonitorRow&) const = default;
};

// The note as name, octave and number: 60 is "C3 (60)", 0 is "C-2 (0)".
std::string midi_note_text(unsigned note);

// The row of one message, without its port, described at the given time.
MidiMonitorRow midi_message_describe(ByteView message, std::uint64_t timestamp_ms);
// The same, described now.
MidiMonitorRow midi_message_describe(ByteView message);
// Milliseconds since 1970-01-01 UTC by the wall clock; 0 when the clock is earlier.
std::uint64_t midi_wall_clock_ms();

// The page's form, members in the order timestamp_ms, channel, kind, summary, raw, port.
nlohmann::ordered_json midi_monitor_row_to_json(const MidiMonitorRow& row);

// At most kCapacity rows; a row offered to a full queue is dropped. Offering never waits for the
// consumer beyond the few instructions of a take.
class MidiRowQueue {
public:
    static constexpr std::size_t kCapacity = 4096;

    bool offer(MidiMonitorRow row);
    std::vector<MidiMonitorRow> take_all();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<MidiMonitorRow> rows_;
};

}  // namespace orvane
