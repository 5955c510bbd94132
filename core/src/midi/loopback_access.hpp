#pragma once
// A MIDI loopback held in memory: one output and one input of the same name, and whatever is
// sent to the output arrives at the input. It stands in for the computer's ports where a test
// runs the whole program without a sequencer (the program's hidden --test-midi-loopback option).
#include <memory>
#include <string>

#include "midi/memory_access.hpp"

namespace orvane {

class LoopbackMidiBackend final : public MidiBackend {
public:
    explicit LoopbackMidiBackend(std::string name = "Loopback");

    std::expected<std::vector<std::string>, MidiAccessError> midi_port_names_read(MidiDirection direction) override;
    std::expected<std::unique_ptr<MidiInputConnection>, MidiAccessError> midi_input_connect(
        std::size_t index, std::string_view read_name, MidiReceiver receiver) override;
    std::expected<std::unique_ptr<MidiOutputConnection>, MidiAccessError> midi_output_connect(
        std::size_t index, std::string_view read_name, std::string_view connection_name) override;

private:
    std::shared_ptr<MemoryMidiBackend> ports_;
};

}  // namespace orvane
