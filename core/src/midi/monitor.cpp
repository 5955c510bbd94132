/*
 * Turns raw MIDI messages into rows for a monitor, turns rows into JSON, and holds rows in a
 * bounded queue until they are collected. A message is sorted first by the high half of its status
 * byte, for channel messages, and then by the whole byte. The queue's mutex lets one thread offer
 * rows while another takes them.
 */
#include "midi/monitor.hpp"

#include <array>
#include <chrono>

#include "common/text_format.hpp"
#include "midi/texts.hpp"
#include "protocol/hex.hpp"

namespace orvane {

namespace t = midi_texts;

namespace {


std::string bracketed_hex(ByteView bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ", ";
        out += hex2(bytes[i]);
    }
    return out + "]";
}

}  // namespace

std::string midi_note_text(unsigned note) {
    static constexpr std::array<const char*, 12> kNames = {"C", "C#", "D", "D#", "E", "F",
                                                           "F#", "G", "G#", "A", "A#", "B"};
    // The cast comes before the subtraction so that low notes give negative octaves instead of
    // wrapping: note 60 is 60 / 12 - 2 = 3, so C3, and note 0 is C in octave -2.
    const int octave = static_cast<int>(note / 12) - 2;
    return text_format(t::kNote, kNames[note % 12], octave, note);
}

MidiMonitorRow midi_message_describe(ByteView message, std::uint64_t timestamp_ms) {
    MidiMonitorRow row;
    row.timestamp_ms = timestamp_ms;
    row.raw.assign(message.begin(), message.end());
    if (message.empty()) {
        row.kind = "empty";
        row.summary = "empty message";
        return row;
    }
    const std::uint8_t status = message[0];
    // Missing data bytes count as 0, so a short message is still described rather than read past
    // its end.
    const unsigned d1 = message.size() > 1 ? message[1] : 0;
    const unsigned d2 = message.size() > 2 ? message[2] : 0;
    // Channels are numbered from 1: status 0x90 gives 1 and 0x9F gives 16. System messages leave
    // the channel unset.
    if (status >= 0x80 && status <= 0xEF) row.channel = static_cast<std::uint8_t>((status & 0x0F) + 1);

    auto set = [&](const char* kind, std::string summary) {
        row.kind = kind;
        row.summary = std::move(summary);
    };
    switch (status & 0xF0) {
        case 0x80: set("note_off", text_format(t::kNoteOff, midi_note_text(d1), d2)); return row;
        case 0x90:
            // MIDI treats a note-on with velocity 0 as a note-off. A note-on cut short before its
            // velocity lands here too, since d2 is then 0.
            if (d2 == 0) {
                set("note_off", text_format(t::kNoteOffZero, midi_note_text(d1)));
            } else {
                set("note_on", text_format(t::kNoteOn, midi_note_text(d1), d2));
            }
            return row;
        case 0xA0: set("aftertouch", text_format(t::kAftertouch, midi_note_text(d1), d2)); return row;
        case 0xB0: set("cc", text_format(t::kCc, d1, d2)); return row;
        case 0xC0: set("program", text_format(t::kProgram, d1)); return row;
        case 0xD0: set("channel_pressure", text_format(t::kChannelPressure, d1)); return row;
        // The low seven bits come first: data bytes 0 and 64 give 0 + 128 * 64 = 8192, the centre
        // of the range 0 to 16383.
        case 0xE0: set("pitch_bend", text_format(t::kPitchBend, d1 + 128 * d2)); return row;
        // Statuses from 0xF0 up arrive here, and so do messages that begin with a data byte below
        // 0x80; the latter end as "other".
        default: break;
    }
    switch (status) {
        case 0xF0: set("sysex", text_format(t::kSysex, message.size())); break;
        case 0xF8: set("clock", "Clock"); break;
        case 0xFA: set("start", "Start"); break;
        case 0xFB: set("continue", "Continue"); break;
        case 0xFC: set("stop", "Stop"); break;
        case 0xFE: set("active_sensing", "Active Sensing"); break;
        case 0xFF: set("reset", "Reset"); break;
        default: set("other", bracketed_hex(message)); break;
    }
    return row;
}

std::uint64_t midi_wall_clock_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A system clock set before 1970 gives a negative count, which would become a huge number when
    // cast.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

MidiMonitorRow midi_message_describe(ByteView message) { return midi_message_describe(message, midi_wall_clock_ms()); }

nlohmann::ordered_json midi_monitor_row_to_json(const MidiMonitorRow& row) {
    nlohmann::ordered_json j;
    j["timestamp_ms"] = row.timestamp_ms;
    j["channel"] = row.channel ? nlohmann::ordered_json(*row.channel) : nlohmann::ordered_json(nullptr);
    j["kind"] = row.kind;
    j["summary"] = row.summary;
    // Set up as an array beforehand, so a row without bytes gives [] and not null.
    j["raw"] = nlohmann::ordered_json::array();
    for (const std::uint8_t b : row.raw) j["raw"].push_back(b);
    j["port"] = row.port;
    return j;
}

bool MidiRowQueue::offer(MidiMonitorRow row) {
    std::lock_guard lock(mutex_);
    // When the queue is full the new row is turned away and the older ones stay; the caller learns
    // of it from the result.
    if (rows_.size() >= kCapacity) return false;
    rows_.push_back(std::move(row));
    return true;
}

std::vector<MidiMonitorRow> MidiRowQueue::take_all() {
    std::deque<MidiMonitorRow> taken;
    {
        std::lock_guard lock(mutex_);
        // Swapping keeps the lock short: the rows are moved into the vector after it is released,
        // while new ones can already be offered.
        taken.swap(rows_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::size_t MidiRowQueue::size() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
}

}  // namespace orvane
