/*
 * Checks the loopback back end, where a message sent to the output port can be read from the input
 * port of the same name. Rows arrive only while an input is open, so the input must be opened
 * before sending.
 */
#include "midi/loopback_access.hpp"

#include <gtest/gtest.h>

#include "midi/ports.hpp"

namespace orvane {
namespace {

TEST(MidiLoopback, WhatIsSentToTheOutputArrivesAtTheInput) {
    LoopbackMidiBackend backend("Loopback");
    EXPECT_EQ(midi_input_port_names(backend), std::vector<std::string>{"Loopback"});
    EXPECT_EQ(midi_output_port_names(backend), std::vector<std::string>{"Loopback"});

    auto input = midi_input_open(backend, "Loopback");
    ASSERT_TRUE(input) << midi_error_display(input.error());
    auto output = midi_output_open(backend, "Loopback");
    ASSERT_TRUE(output) << midi_error_display(output.error());
    // The low half of 0xB1 is 1, and channels are shown counting from 1, hence channel 2 below.
    ASSERT_TRUE(midi_output_send(*output, Bytes{0xB1, 7, 100}));

    const auto rows = input->take_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].port, "Loopback");
    EXPECT_EQ(rows[0].summary, "CC 7 = 100");
    EXPECT_EQ(rows[0].channel, 2);
}

TEST(MidiLoopback, NothingArrivesWhileNoInputIsOpen) {
    LoopbackMidiBackend backend;
    auto output = midi_output_open(backend, "Loopback");
    ASSERT_TRUE(output);
    ASSERT_TRUE(midi_output_send(*output, Bytes{0x90, 60, 1}));
    // Opened after the send on purpose: the earlier note must be lost, not kept for a later input.
    auto input = midi_input_open(backend, "Loopback");
    ASSERT_TRUE(input);
    EXPECT_TRUE(input->take_rows().empty());
    EXPECT_FALSE(midi_output_open(backend, "Elsewhere"));
}

}  // namespace
}  // namespace orvane
