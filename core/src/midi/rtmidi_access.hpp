#pragma once
// The MIDI port access over RtMidi. Each call makes its own RtMidi objects, so one back end may be
// used from several threads at once. RtMidi's errors (no ALSA sequencer, no JACK server, a port
// gone) come back as texts; none escapes as an exception.
#include <string>

#include "midi/port_access.hpp"

namespace orvane {

enum class MidiSystem : std::uint8_t { Alsa, Jack };

class RtMidiBackend final : public MidiBackend {
public:
    // `client` is the name this program shows to other MIDI software.
    explicit RtMidiBackend(MidiSystem system = MidiSystem::Alsa, std::string client = "ORVANE Yarro");

    std::expected<std::vector<std::string>, MidiAccessError> midi_port_names_read(MidiDirection direction) override;
    std::expected<std::unique_ptr<MidiInputConnection>, MidiAccessError> midi_input_connect(
        std::size_t index, std::string_view read_name, MidiReceiver receiver) override;
    std::expected<std::unique_ptr<MidiOutputConnection>, MidiAccessError> midi_output_connect(
        std::size_t index, std::string_view read_name, std::string_view connection_name) override;

private:
    MidiSystem system_;
    std::string client_;
};

}  // namespace orvane
