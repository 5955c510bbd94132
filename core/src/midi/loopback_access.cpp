/*
 * Joins the output of an in-memory MIDI backend to its own input. The backend's calls are passed
 * on to a shared MemoryMidiBackend, except that each opened output is wrapped so that a successful
 * send is also played into the input.
 */
#include "midi/loopback_access.hpp"

namespace orvane {

namespace {

// Sends on the memory output, then plays the message into the loopback's input.
class LoopbackOutput final : public MidiOutputConnection {
public:
    // Sharing the ports lets an open output go on working after the backend that made it is gone.
    LoopbackOutput(std::shared_ptr<MemoryMidiBackend> ports, std::unique_ptr<MidiOutputConnection> inner)
        : ports_(std::move(ports)), inner_(std::move(inner)) {}

    std::expected<void, std::string> midi_connection_send(ByteView message) override {
        // Sending comes first, so a refused message never reaches the input.
        if (auto sent = inner_->midi_connection_send(message); !sent) return sent;
        // Index 0 is the single input named in the backend's constructor. The number of receivers
        // is ignored: sending succeeds even when no input is open.
        ports_->play(0, message);
        return {};
    }

private:
    std::shared_ptr<MemoryMidiBackend> ports_;
    std::unique_ptr<MidiOutputConnection> inner_;
};

}  // namespace

LoopbackMidiBackend::LoopbackMidiBackend(std::string name) : ports_(std::make_shared<MemoryMidiBackend>()) {
    ports_->set_port_names(MidiDirection::Input, {name});
    ports_->set_port_names(MidiDirection::Output, {name});
}

std::expected<std::vector<std::string>, MidiAccessError> LoopbackMidiBackend::midi_port_names_read(
    MidiDirection direction) {
    return ports_->midi_port_names_read(direction);
}

std::expected<std::unique_ptr<MidiInputConnection>, MidiAccessError> LoopbackMidiBackend::midi_input_connect(
    std::size_t index, std::string_view read_name, MidiReceiver receiver) {
    return ports_->midi_input_connect(index, read_name, std::move(receiver));
}

std::expected<std::unique_ptr<MidiOutputConnection>, MidiAccessError> LoopbackMidiBackend::midi_output_connect(
    std::size_t index, std::string_view read_name, std::string_view connection_name) {
    auto inner = ports_->midi_output_connect(index, read_name, connection_name);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::make_unique<LoopbackOutput>(ports_, std::move(*inner));
}

}  // namespace orvane
