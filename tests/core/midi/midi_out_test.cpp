/*
 * Checks how a unit's USB-MIDI packets are played to a chosen output port. A pass opens the port
 * when there are bytes to play, keeps it open for later passes and returns a summary if something
 * was sent. The choice, the open port and the failed mark live in the fixture and carry over from
 * one call to the next, so a failed opening is logged once and not tried again until a new choice
 * is made.
 */
#include "midi/midi_out.hpp"

#include <gtest/gtest.h>

#include "midi/memory_access.hpp"

namespace orvane {
namespace {

// Three packets of four bytes: a note on, an all-zero packet that carries nothing, and a clock.
// Two messages are therefore sent, matching the "2 packets" in the summary.
const Bytes kNoteAndClock = {0x09, 0x90, 0x3C, 0x64, 0x00, 0x00, 0x00, 0x00, 0x0F, 0xF8, 0x00, 0x00};

struct MidiOutTest : ::testing::Test {
    MidiOutTest() { backend.set_port_names(MidiDirection::Output, {"Synth", "Loop"}); }

    MidiLogPush log_into() {
        return [this](std::string line) { log.push_back(std::move(line)); };
    }

    // The slots refer to the fixture's own members, so what a call changes is seen by the test and
    // by the next call.
    MidiOutSlots slots() { return {choice, open, failed}; }

    MemoryMidiBackend backend;
    std::string choice;
    std::shared_ptr<MidiOutputPort> open;
    bool failed = false;
    std::vector<std::string> log;
};

TEST_F(MidiOutTest, NoBytesOpensNothing) {
    choice = "Synth";
    const auto r = midi_out_pass(slots(), backend, {}, log_into());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_FALSE(open);
    EXPECT_EQ(backend.open_outputs(), 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(MidiOutTest, ChosenPortPlaysTheUnitsMidi) {
    choice = "Loop";
    const auto r = midi_out_pass(slots(), backend, kNoteAndClock, log_into());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::optional<std::string>("midi Loop 2 packets"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->name, "Loop");
    EXPECT_EQ(backend.sent().size(), 2u);
    EXPECT_TRUE(log.empty());

    // Packets that carry no message: nothing sent, no summary, the port stays open.
    const auto none = midi_out_pass(slots(), backend, Bytes{0x00, 1, 2, 3, 0x01, 4, 5, 6}, log_into());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(backend.sent().size(), 2u);
    EXPECT_EQ(backend.open_outputs(), 1u);
}

TEST_F(MidiOutTest, AFailedOpeningIsLoggedOnceAndTheMidiDropped) {
    struct Case {
        std::string port;
        std::string line;
    };
    const Case cases[] = {
        {"", "error     MIDI out: could not open MIDI: virtual MIDI ports cannot be made here; "
             "pick an existing ALSA or JACK port"},
        {"Gone", "error     MIDI out: no MIDI output port named `Gone`"},
    };
    for (const Case& c : cases) {
        log.clear();
        choice = c.port;
        // Clears the port and the failed mark left by the previous case, or the new port's opening
        // would not be tried and logged.
        open.reset();
        failed = false;
        for (int cycle = 0; cycle < 3; ++cycle) {
            const auto r = midi_out_pass(slots(), backend, kNoteAndClock, log_into());
            ASSERT_TRUE(r);
            EXPECT_FALSE(*r);
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(log, std::vector<std::string>{c.line});
    }
    EXPECT_TRUE(backend.sent().empty());
}

TEST_F(MidiOutTest, ChoosingAgainRetriesAndReplacesTheOpenPort) {
    backend.set_open_refusal(MidiDirection::Output, "in use");
    EXPECT_EQ(midi_out_choose(slots(), backend, "Synth", log_into()), "");
    EXPECT_TRUE(failed);
    EXPECT_EQ(log, std::vector<std::string>{"error     MIDI out: could not connect to the MIDI port: in use"});

    backend.set_open_refusal(MidiDirection::Output, std::nullopt);
    EXPECT_EQ(midi_out_choose(slots(), backend, "Synth", log_into()), "Synth");  // the same port, tried anew
    EXPECT_FALSE(failed);
    EXPECT_EQ(midi_out_choose(slots(), backend, "Loop", log_into()), "Loop");
    EXPECT_EQ(backend.open_outputs(), 1u);  // the old one was closed
    EXPECT_EQ(midi_out_choose(slots(), backend, "", log_into()), "");
    EXPECT_EQ(backend.open_outputs(), 0u);
    // One line is from the refused Synth and one from the empty choice, which asks for a virtual
    // port and can't be opened.
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(MidiOutTest, ASendFailureIsTheStepsError) {
    choice = "Synth";
    backend.set_send_refusal("the port went away");
    const auto r = midi_out_pass(slots(), backend, kNoteAndClock, log_into());
    // The port opened, so this is no opening failure: the error goes back to the caller and
    // nothing is logged here.
    ASSERT_FALSE(r);
    EXPECT_EQ(midi_error_display(r.error()), "could not connect to the MIDI port: the port went away");
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace orvane
