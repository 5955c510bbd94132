/*
 * Checks the path of a MIDI message through the monitor: raw bytes are described as a row, rows
 * wait in a bounded queue until they are taken, and a row is written out as JSON. It also checks
 * which bytes the monitor agrees to send and how its errors read. Describing accepts any bytes,
 * even none, whereas the check before sending refuses all but a complete channel message.
 */
#include "midi/monitor.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "midi/midi_error.hpp"
#include "midi/ports.hpp"

namespace orvane {
namespace {

TEST(MidiMonitor, DescribesEachKindOfMessage) {
    struct Case {
        Bytes bytes;
        // Counted from 1, so status 0x9F is channel 16. It is empty for messages that belong to no
        // channel.
        std::optional<std::uint8_t> channel;
        std::string kind;
        std::string summary;
    };
    // Note 60 is written C3, so the octave is the note divided by 12, less 2: 127 gives 10 with 7
    // left over, which is G8. Pitch bend puts the low seven bits first, so 0x00 0x40 is 64 * 128 =
    // 8192. A note on with velocity 0 is described as a note off.
    const Case cases[] = {
        {{0x90, 0x3C, 0x00}, 1, "note_off", "Note Off C3 (60) (vel 0)"},
        {{0x9F, 0x3C, 0x64}, 16, "note_on", "Note On C3 (60) vel 100"},
        {{0x80, 0x00, 0x40}, 1, "note_off", "Note Off C-2 (0) vel 64"},
        {{0x95, 0x7F, 0x01}, 6, "note_on", "Note On G8 (127) vel 1"},
        {{0xA2, 0x3D, 0x10}, 3, "aftertouch", "Aftertouch C#3 (61) 16"},
        {{0xB0, 0x07, 0x7F}, 1, "cc", "CC 7 = 127"},
        {{0xC5, 0x0A}, 6, "program", "Program Change 10"},
        {{0xD0, 0x40}, 1, "channel_pressure", "Channel Pressure 64"},
        {{0xE0, 0x00, 0x40}, 1, "pitch_bend", "Pitch Bend 8192"},
        {{0xEF, 0x7F, 0x7F}, 16, "pitch_bend", "Pitch Bend 16383"},
        {{0xE3}, 4, "pitch_bend", "Pitch Bend 0"},  // missing data bytes count as 0
        {{0xF0, 0x7E, 0x01, 0xF7}, {}, "sysex", "SysEx, 4 bytes"},
        {{0xF8}, {}, "clock", "Clock"},
        {{0xFA}, {}, "start", "Start"},
        {{0xFB}, {}, "continue", "Continue"},
        {{0xFC}, {}, "stop", "Stop"},
        {{0xFE}, {}, "active_sensing", "Active Sensing"},
        {{0xFF}, {}, "reset", "Reset"},
        {{0xF1, 0x07}, {}, "other", "[F1, 07]"},
        {{0x3C, 0xAB}, {}, "other", "[3C, AB]"},
        {{}, {}, "empty", "empty message"},
    };
    for (const Case& c : cases) {
        const MidiMonitorRow row = midi_message_describe(c.bytes, 1234);
        EXPECT_EQ(row.channel, c.channel) << c.summary;
        EXPECT_EQ(row.kind, c.kind) << c.summary;
        EXPECT_EQ(row.summary, c.summary);
        EXPECT_EQ(row.raw, c.bytes) << c.summary;
        EXPECT_EQ(row.timestamp_ms, 1234u);
        // The bytes don't tell which port they came from, so the name stays empty until someone
        // sets it on the row.
        EXPECT_EQ(row.port, "");
    }
}

TEST(MidiMonitor, DescribedNowCarriesTheWallClock) {
    const std::uint64_t before = midi_wall_clock_ms();
    const MidiMonitorRow row = midi_message_describe(Bytes{0xF8});
    EXPECT_GE(row.timestamp_ms, before);
    EXPECT_GT(before, 1'600'000'000'000u);  // after 2020: milliseconds since 1970, not since boot
}

// Compares the dumped text and not the parsed values, so a change in member order fails the test
// too. A row without a channel must still write the member, as null.
TEST(MidiMonitor, JsonHasTheMembersInOrder) {
    MidiMonitorRow row = midi_message_describe(Bytes{0x91, 0x3C, 0x64}, 42);
    row.port = "Launch (2)";
    EXPECT_EQ(midi_monitor_row_to_json(row).dump(),
              R"j({"timestamp_ms":42,"channel":2,"kind":"note_on","summary":"Note On C3 (60) vel 100","raw":[145,60,100],"port":"Launch (2)"})j");
    row = midi_message_describe(Bytes{0xF8}, 7);
    EXPECT_EQ(midi_monitor_row_to_json(row).dump(),
              R"({"timestamp_ms":7,"channel":null,"kind":"clock","summary":"Clock","raw":[248],"port":""})");
}

TEST(MidiMonitor, BytesCheckAcceptsOnlyWholeChannelMessages) {
    struct Case {
        Bytes bytes;
        std::string refusal;  // empty: accepted
    };
    // Statuses 0x80 to 0xEF are accepted, with two bytes for 0xC0 to 0xDF and three for the
    // others. Both a short and an overlong message are refused, and data bytes must stay at or
    // below 127.
    const Case cases[] = {
        {{0x90, 0x3C, 0x64}, ""},
        {{0xEF, 0x7F, 0x7F}, ""},
        {{0xC0, 0x05}, ""},
        {{0xDF, 0x7F}, ""},
        {{}, "not a MIDI message the monitor sends: empty"},
        {{0x90, 0x3C}, "not a MIDI message the monitor sends: 2 bytes where 3 are needed"},
        {{0xC0, 0x05, 0x01}, "not a MIDI message the monitor sends: 3 bytes where 2 are needed"},
        {{0x90, 0x3C, 0x64, 0x00}, "not a MIDI message the monitor sends: 4 bytes where 3 are needed"},
        {{0xB0, 0x07, 0x80}, "not a MIDI message the monitor sends: a data byte above 127"},
        {{0x90, 0xC8, 0x10}, "not a MIDI message the monitor sends: a data byte above 127"},
        {{0xF8}, "not a MIDI message the monitor sends: status 0xF8"},
        {{0xF0, 0x01, 0xF7}, "not a MIDI message the monitor sends: status 0xF0"},
        {{0x3C, 0x64}, "not a MIDI message the monitor sends: status 0x3C"},
    };
    for (const Case& c : cases) {
        const auto checked = midi_bytes_check(c.bytes);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked.has_value()) << ::testing::PrintToString(c.bytes);
        } else {
            ASSERT_FALSE(checked.has_value()) << c.refusal;
            EXPECT_EQ(checked.error().kind, MidiErrorKind::Message);
            EXPECT_EQ(midi_error_display(checked.error()), c.refusal);
        }
    }
}

TEST(MidiMonitor, ErrorTexts) {
    // The virtual port's name is passed in but does not show up in the text, which gives the
    // reason and what to pick instead.
    const std::pair<MidiError, std::string> cases[] = {
        {{MidiErrorKind::Init, "no sequencer"}, "could not open MIDI: no sequencer"},
        {{MidiErrorKind::NoInputPort, "Launch"}, "no MIDI input port named `Launch`"},
        {{MidiErrorKind::NoOutputPort, "Synth"}, "no MIDI output port named `Synth`"},
        {{MidiErrorKind::Connect, "invalid port"}, "could not connect to the MIDI port: invalid port"},
        {{MidiErrorKind::Message, "empty"}, "not a MIDI message the monitor sends: empty"},
        {midi_virtual_port_refusal("ORVANE Yarro Virtual"),
         "could not open MIDI: virtual MIDI ports cannot be made here; pick an existing ALSA or JACK port"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(midi_error_display(error), text);
}

TEST(MidiMonitor, QueueKeepsTheFirst4096RowsAndDropsTheRest) {
    MidiRowQueue queue;
    for (std::size_t i = 0; i < MidiRowQueue::kCapacity; ++i) {
        // The timestamp serves as a serial number, so the first and last rows taken show which
        // ones were kept. The remainder keeps the data byte within seven bits.
        ASSERT_TRUE(queue.offer(midi_message_describe(Bytes{0xB0, 1, static_cast<std::uint8_t>(i % 128)}, i)));
    }
    // A full queue refuses the new row and leaves the waiting ones untouched, so the last row
    // taken below is still number 4095.
    EXPECT_FALSE(queue.offer(midi_message_describe(Bytes{0xF8}, 99999)));
    const auto rows = queue.take_all();
    ASSERT_EQ(rows.size(), MidiRowQueue::kCapacity);
    EXPECT_EQ(rows.front().timestamp_ms, 0u);
    EXPECT_EQ(rows.back().timestamp_ms, MidiRowQueue::kCapacity - 1);
    EXPECT_TRUE(queue.take_all().empty());
    EXPECT_TRUE(queue.offer(midi_message_describe(Bytes{0xF8}, 1)));  // room again once taken
}

TEST(MidiMonitor, QueueTakesWhileAnotherThreadOffers) {
    MidiRowQueue queue;
    // Must stay below the queue's capacity of 4096. The producer ignores refusals, and a single
    // dropped row would leave the loop below waiting forever.
    constexpr std::size_t kRows = 3000;
    std::thread producer([&] {
        for (std::size_t i = 0; i < kRows; ++i) (void)queue.offer(midi_message_describe(Bytes{0xF8}, i));
    });
    std::vector<MidiMonitorRow> taken;
    while (taken.size() < kRows) {
        for (auto& row : queue.take_all()) taken.push_back(std::move(row));
        std::this_thread::yield();
    }
    // The thread has to be joined before its object goes out of scope, or the program is
    // terminated.
    producer.join();
    for (std::size_t i = 0; i < kRows; ++i) ASSERT_EQ(taken[i].timestamp_ms, i);  // arrival order kept
}

}  // namespace
}  // namespace orvane
