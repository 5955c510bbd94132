#pragma once
// MIDI ports held in memory, for machines without a sequencer: the test sets the port lists, plays
// messages into open inputs, reads what was sent to outputs, and makes the access or a port fail.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/port_access.hpp"

namespace orvane {

class MemoryMidiBackend final : public MidiBackend {
public:
    struct Sent {
        std::string port;             // the output's name as listed
        std::string connection_name;  // the name the connection was opened under
        Bytes message;

        bool operator==(const Sent&) const = default;
    };

    MemoryMidiBackend();
    ~MemoryMidiBackend() override;

    // Names as the access reads them (empty for an unreadable one), in access order.
    void set_port_names(MidiDirection direction, std::vector<std::string> names);
    // While set, listing and opening fail as an unusable access with this text.
    void set_unavailable(std::optional<std::string> text);
    // While set, opening a port of that direction fails with this text.
    void set_open_refusal(MidiDirection direction, std::optional<std::string> text);
    // While set, sending fails with this text.
    void set_send_refusal(std::optional<std::string> text);

    // Delivers one message to every open connection of the input at `index`; returns how many
    // received it. Connections are closed only between deliveries.
    std::size_t play(std::size_t index, ByteView message);
    std::vector<Sent> sent() const;
    std::size_t open_inputs() const;
    std::size_t open_outputs() const;

    std::expected<std::vector<std::string>, MidiAccessError> midi_port_names_read(MidiDirection direction) override;
    std::expected<std::unique_ptr<MidiInputConnection>, MidiAccessError> midi_input_connect(
        std::size_t index, std::string_view read_name, MidiReceiver receiver) override;
    std::expected<std::unique_ptr<MidiOutputConnection>, MidiAccessError> midi_output_connect(
        std::size_t index, std::string_view read_name, std::string_view connection_name) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvane
