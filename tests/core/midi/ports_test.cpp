/*
 * Checks how MIDI ports are named, listed, opened, read and written, and how USB-MIDI packet bytes
 * turn into messages. The port tests run against an in-memory backend: a test gives it raw port
 * names, opens a port by display name, then either plays bytes in and reads them back through
 * take_rows, or sends bytes and inspects what the backend recorded. Display names tie the steps
 * together, because the name a list returns is the name an open call looks up. Names are therefore
 * set before a port is opened.
 */
#include "midi/ports.hpp"

#include <gtest/gtest.h>

#include "midi/memory_access.hpp"

namespace orvane {
namespace {

using Strings = std::vector<std::string>;

// Names are settled from first to last, and the result keeps the input's length and order, so a
// position in it still identifies the backend's port.
TEST(MidiPorts, DisplayNamesAreUnique) {
    struct Case {
        Strings read;
        Strings unique;
    };
    // A repeat takes its count as a suffix, and a clash with a name already in use adds an
    // apostrophe until the text is free. In the fourth case the second "A" tries "A (2)", then "A
    // (2)'", both taken, and ends as "A (2)''". Empty names are counted like others here, which is
    // why the second one becomes " (2)".
    const Case cases[] = {
        {{"Launch", "Launch", "Launch (2)"}, {"Launch", "Launch (2)", "Launch (2)'"}},
        {{"A", "A", "A"}, {"A", "A (2)", "A (3)"}},
        {{"A (2)", "A", "A"}, {"A (2)", "A", "A (2)'"}},
        {{"A (2)", "A (2)'", "A", "A"}, {"A (2)", "A (2)'", "A", "A (2)''"}},
        {{"B", "", "C", ""}, {"B", "", "C", " (2)"}},
        {{}, {}},
    };
    // The cases have no label, so the input list itself is printed when one fails.
    for (const Case& c : cases) EXPECT_EQ(midi_port_names_unique(c.read), c.unique) << ::testing::PrintToString(c.read);
}

TEST(MidiPorts, ListsLeaveOutEmptyNamesAndNeverFail) {
    MemoryMidiBackend backend;
    backend.set_port_names(MidiDirection::Input, {"Launch", "", "Launch", "Launch (2)"});
    backend.set_port_names(MidiDirection::Output, {"Synth", ""});
    EXPECT_EQ(midi_input_port_names(backend), (Strings{"Launch", "Launch (2)", "Launch (2)'"}));
    EXPECT_EQ(midi_output_port_names(backend), (Strings{"Synth"}));

    // Without access to MIDI the lists come back empty instead of reporting an error, although the
    // names set above are still in the backend. The reason only surfaces when a port is opened, as
    // an Init error.
    backend.set_unavailable("no sequencer");
    EXPECT_TRUE(midi_input_port_names(backend).empty());
    EXPECT_TRUE(midi_output_port_names(backend).empty());
}

// With duplicate names, opening by the raw text would be ambiguous. The display name settles it:
// "Launch (2)'" is the third entry, so the connection must land on index 2.
TEST(MidiPorts, InputOpensThePortItsListedNameStandsFor) {
    MemoryMidiBackend backend;
    backend.set_port_names(MidiDirection::Input, {"Launch", "Launch", "Launch (2)"});

    auto port = midi_input_open(backend, "Launch (2)'");
    ASSERT_TRUE(port) << midi_error_display(port.error());
    EXPECT_EQ(port->name(), "Launch (2)'");
    // play returns how many open inputs received the message, so 0 on the first two ports shows
    // that neither of the similarly named ones was opened.
    EXPECT_EQ(backend.play(0, Bytes{0x90, 1, 1}), 0u);
    EXPECT_EQ(backend.play(1, Bytes{0x90, 2, 2}), 0u);
    EXPECT_EQ(backend.play(2, Bytes{0x90, 0x3C, 0x64}), 1u);
    EXPECT_EQ(backend.play(2, Bytes{0xF0, 0x01, 0xF7}), 1u);

    const auto rows = port->take_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].port, "Launch (2)'");
    // 0x3C is 60, which this naming calls C3, and 0x64 is velocity 100.
    EXPECT_EQ(rows[0].summary, "Note On C3 (60) vel 100");
    // Channels are shown from 1: the low half of the status byte 0x90 is 0, giving channel 1.
    EXPECT_EQ(rows[0].channel, 1);
    EXPECT_EQ(rows[1].kind, "sysex");
    EXPECT_EQ(rows[1].raw, (Bytes{0xF0, 0x01, 0xF7}));
    // Taking the rows empties the queue, so a second call finds none.
    EXPECT_TRUE(port->take_rows().empty());
}

// All cases share one backend and run in order, so what one arranges is still set for those after
// it. Loss of access comes last for that reason, and it must be reported as Init even though the
// output refusal from the case before was never lifted.
TEST(MidiPorts, OpeningFailuresAreErrorValues) {
    MemoryMidiBackend backend;
    backend.set_port_names(MidiDirection::Input, {"Launch"});
    backend.set_port_names(MidiDirection::Output, {"Synth"});
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<std::optional<MidiError>()> open;
        MidiErrorKind kind;
        std::string text;
    };
    // Turns an open attempt into its error, or nullopt when it succeeds, so both directions fit
    // one table. The name is captured by value because the returned function runs after this call
    // has ended.
    auto input = [&](std::string name) {
        return [&backend, name]() -> std::optional<MidiError> {
            auto r = midi_input_open(backend, name);
            if (r) return std::nullopt;
            return r.error();
        };
    };
    auto output = [&](std::string name) {
        return [&backend, name]() -> std::optional<MidiError> {
            auto r = midi_output_open(backend, name);
            if (r) return std::nullopt;
            return r.error();
        };
    };
    // "Launch" exists only as an input, so asking for it as an output must fail: the two
    // directions are looked up separately.
    const Case cases[] = {
        {"input not listed", [] {}, input("Keys"), MidiErrorKind::NoInputPort, "no MIDI input port named `Keys`"},
        {"output not listed", [] {}, output("Launch"), MidiErrorKind::NoOutputPort,
         "no MIDI output port named `Launch`"},
        {"empty name", [] {}, input(""), MidiErrorKind::NoInputPort, "no MIDI input port named ``"},
        {"input busy", [&] { backend.set_open_refusal(MidiDirection::Input, "the port is in use"); }, input("Launch"),
         MidiErrorKind::Connect, "could not connect to the MIDI port: the port is in use"},
        {"output busy", [&] { backend.set_open_refusal(MidiDirection::Output, "the port is in use"); },
         output("Synth"), MidiErrorKind::Connect, "could not connect to the MIDI port: the port is in use"},
        {"no access", [&] { backend.set_unavailable("no sequencer"); }, output("Synth"), MidiErrorKind::Init,
         "could not open MIDI: no sequencer"},
    };
    for (const Case& c : cases) {
        c.arrange();
        const auto error = c.open();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind, c.kind) << c.name;
        EXPECT_EQ(midi_error_display(*error), c.text) << c.name;
    }
    // A failed open must not leave a half-made connection behind.
    EXPECT_EQ(backend.open_inputs(), 0u);
    EXPECT_EQ(backend.open_outputs(), 0u);
}

TEST(MidiPorts, DroppingAnInputClosesIt) {
    MemoryMidiBackend backend;
    backend.set_port_names(MidiDirection::Input, {"Launch"});
    {
        auto port = midi_input_open(backend, "Launch");
        ASSERT_TRUE(port);
        auto moved = std::move(*port);  // ownership moves with the port; still one connection
        // Were the connection duplicated or closed by the move, this count would be 2 or 0.
        EXPECT_EQ(backend.open_inputs(), 1u);
        EXPECT_EQ(backend.play(0, Bytes{0xF8}), 1u);
        EXPECT_EQ(moved.take_rows().size(), 1u);
    }
    // Both the moved-to port and the emptied one have been destroyed by now, and the connection is
    // gone after the pair.
    EXPECT_EQ(backend.open_inputs(), 0u);
    EXPECT_EQ(backend.play(0, Bytes{0xF8}), 0u);
}

// When the queue is full, an arriving row is discarded and the stored ones stay, so the monitor
// keeps the oldest unread rows in order.
TEST(MidiPorts, AFullMonitorQueueLosesTheNewestRows) {
    MemoryMidiBackend backend;
    backend.set_port_names(MidiDirection::Input, {"Launch"});
    auto port = midi_input_open(backend, "Launch");
    ASSERT_TRUE(port);
    // The remainder keeps the controller value within the 0 to 127 that a MIDI data byte can hold.
    for (std::size_t i = 0; i < MidiRowQueue::kCapacity; ++i) backend.play(0, Bytes{0xB0, 7, static_cast<std::uint8_t>(i % 128)});
    backend.play(0, Bytes{0xFF});
    const auto rows = port->take_rows();
    ASSERT_EQ(rows.size(), MidiRowQueue::kCapacity);
    EXPECT_EQ(rows.back().summary, "CC 7 = 127");  // 4095 % 128; the Reset after it was lost
}

TEST(MidiPorts, OutputSendsCheckedMessagesUnderItsConnectionName) {
    MemoryMidiBackend backend;
    backend.set_port_names(MidiDirection::Output, {"Synth", "Synth"});
    auto port = midi_output_open(backend, "Synth (2)");
    ASSERT_TRUE(port) << midi_error_display(port.error());
    EXPECT_EQ(port->name, "Synth (2)");

    ASSERT_TRUE(midi_output_send(*port, Bytes{0x90, 0x3C, 0x64}));
    // SysEx is turned down by the message check with its own error kind, before anything reaches
    // the backend.
    const auto refused = midi_output_send(*port, Bytes{0xF0, 0x01, 0xF7});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, MidiErrorKind::Message);

    // A failure while sending shares the Connect kind, and so the wording, of a failure while
    // opening.
    backend.set_send_refusal("the port went away");
    const auto failed = midi_output_send(*port, Bytes{0x80, 0x3C, 0x00});
    ASSERT_FALSE(failed);
    EXPECT_EQ(midi_error_display(failed.error()), "could not connect to the MIDI port: the port went away");

    // Only the first of three sends is recorded. The entry carries the backend's raw name "Synth",
    // not the display name "Synth (2)" that selected the port.
    EXPECT_EQ(backend.sent(), (std::vector<MemoryMidiBackend::Sent>{{"Synth", "ORVANE Host", {0x90, 0x3C, 0x64}}}));
}

TEST(MidiPorts, UsbPacketsBecomeMessages) {
    struct Case {
        const char* name;
        // Packets are four bytes: the high half of the first is the cable number, the low half a
        // code index that decides how many of the next three bytes count.
        Bytes packets;
        // Messages stand in the order they are completed, so a clock arriving inside a SysEx comes
        // out ahead of it.
        std::vector<Bytes> messages;
    };
    // Code 4 starts or continues a SysEx, and 5, 6 and 7 end it with one, two or three bytes. For
    // 04 F0 01 02, 05 F7 00 00 the buffer holds F0 01 02, gains F7 and is emitted. A note drops an
    // unfinished SysEx, while a clock leaves it intact. Code 5 with F6 is a one-byte message
    // instead, and a tail shorter than four bytes is ignored.
    const Case cases[] = {
        {"note, reserved packet, clock", {0x09, 0x90, 0x3C, 0x64, 0x00, 0x00, 0x00, 0x00, 0x0F, 0xF8, 0x00, 0x00},
         {{0x90, 0x3C, 0x64}, {0xF8}}},
        {"two packets and two bytes over", {0x0B, 0xB0, 7, 100, 0x0C, 0xC0, 5, 0, 0x09, 0x90},
         {{0xB0, 7, 100}, {0xC0, 5}}},
        {"reserved numbers only", {0x00, 0x90, 1, 2, 0x01, 0x90, 1, 2, 0x10, 0, 0, 0}, {}},
        {"lengths by code index", {0x0D, 0xD0, 0x40, 0x99, 0x0E, 0xE0, 0x00, 0x40, 0x0A, 0xA0, 0x3C, 0x10},
         {{0xD0, 0x40}, {0xE0, 0x00, 0x40}, {0xA0, 0x3C, 0x10}}},
        {"system common", {0x02, 0xF1, 0x07, 0x00, 0x03, 0xF2, 0x01, 0x02, 0x05, 0xF6, 0x00, 0x00},
         {{0xF1, 0x07}, {0xF2, 0x01, 0x02}, {0xF6}}},
        {"cable number ignored", {0x19, 0x90, 0x3C, 0x64, 0xF8, 0x80, 0x3C, 0x00}, {{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}}},
        {"SysEx over three packets", {0x04, 0xF0, 0x7E, 0x01, 0x04, 0x02, 0x03, 0x04, 0x06, 0x05, 0xF7, 0x00},
         {{0xF0, 0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}}},
        {"SysEx ending with one byte", {0x04, 0xF0, 0x01, 0x02, 0x05, 0xF7, 0x00, 0x00}, {{0xF0, 0x01, 0x02, 0xF7}}},
        {"SysEx ending with three bytes", {0x04, 0xF0, 0x01, 0x02, 0x07, 0x03, 0x04, 0xF7},
         {{0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7}}},
        {"short SysEx in one packet", {0x06, 0xF0, 0xF7, 0x00, 0x07, 0xF0, 0x01, 0xF7}, {{0xF0, 0xF7}, {0xF0, 0x01, 0xF7}}},
        {"SysEx unended at the end", {0x09, 0x90, 0x3C, 0x64, 0x04, 0xF0, 0x01, 0x02, 0x04, 0x03, 0x04, 0x05},
         {{0x90, 0x3C, 0x64}}},
        {"SysEx cut off by a note", {0x04, 0xF0, 0x01, 0x02, 0x09, 0x90, 0x3C, 0x64, 0x06, 0x03, 0xF7, 0x00},
         {{0x90, 0x3C, 0x64}}},
        {"clock inside a SysEx", {0x04, 0xF0, 0x01, 0x02, 0x0F, 0xF8, 0x00, 0x00, 0x06, 0x03, 0xF7, 0x00},
         {{0xF8}, {0xF0, 0x01, 0x02, 0x03, 0xF7}}},
        {"a new start drops the unended one", {0x04, 0xF0, 0x01, 0x02, 0x04, 0xF0, 0x0A, 0x0B, 0x05, 0xF7, 0x00, 0x00},
         {{0xF0, 0x0A, 0x0B, 0xF7}}},
        {"continuation and end without a start", {0x04, 0x01, 0x02, 0x03, 0x06, 0x04, 0xF7, 0x00, 0x05, 0xF7, 0, 0}, {}},
        {"single bytes inside a SysEx", {0x04, 0xF0, 0x01, 0x02, 0x0F, 0x03, 0, 0, 0x0F, 0xF7, 0, 0},
         {{0xF0, 0x01, 0x02, 0x03, 0xF7}}},
    };
    for (const Case& c : cases) EXPECT_EQ(midi_usb_packets_messages(c.packets), c.messages) << c.name;
}

TEST(MidiPorts, SendPendingCountsMessagesAndStopsAtTheFirstFailure) {
    MemoryMidiBackend backend;
    backend.set_port_names(MidiDirection::Output, {"Synth"});
    auto port = midi_output_open(backend, "Synth");
    ASSERT_TRUE(port);

    // Three packets, but the reserved middle one yields no message, so the count below is 2.
    const Bytes packets = {0x09, 0x90, 0x3C, 0x64, 0x00, 0x00, 0x00, 0x00, 0x0F, 0xF8, 0x00, 0x00};
    const auto sent = midi_output_send_pending(*port, packets);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 2u);
    ASSERT_EQ(backend.sent().size(), 2u);
    EXPECT_EQ(backend.sent()[0].message, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(backend.sent()[1].message, (Bytes{0xF8}));

    backend.set_send_refusal("gone");
    const auto failed = midi_output_send_pending(*port, packets);
    ASSERT_FALSE(failed);
    // The error holds the bare reason; the sentence around it is added only by midi_error_display.
    EXPECT_EQ(failed.error(), (MidiError{MidiErrorKind::Connect, "gone"}));
    // Still the two from the first call: the failed one added no record.
    EXPECT_EQ(backend.sent().size(), 2u);
}

}  // namespace
}  // namespace orvane
