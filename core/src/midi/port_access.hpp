#pragma once
// The seam to the computer's MIDI ports: list the ports of one direction, open an input with a
// receiver for every complete message, open an output and send one message on it. One back end
// drives RtMidi (ALSA or JACK); an in-memory one serves the tests where no sequencer exists.
// Back ends never throw: every failure is a text.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/bytes.hpp"

namespace orvane {

enum class MidiDirection : std::uint8_t { Input, Output };

// Called on the access's own thread with each complete message (a whole SysEx included). It
// must not block and must not call back into the access.
using MidiReceiver = std::function<void(ByteView message)>;

// An open input; dropping it closes the port, and once the destructor has returned the receiver
// is never called again.
class MidiInputConnection {
public:
    virtual ~MidiInputConnection() = default;
};

// An open output; dropping it closes the port.
class MidiOutputConnection {
public:
    virtual ~MidiOutputConnection() = default;
    virtual std::expected<void, std::string> midi_connection_send(ByteView message) = 0;
};

// Why the access refused: `init` when the access itself is unusable (no sequencer, no server),
// else a failure to open that one port.
struct MidiAccessError {
    bool init = false;
    std::string text;
};

class MidiBackend {
public:
    virtual ~MidiBackend() = default;

    // The ports of one direction in the access's order, each name as read (empty when it cannot be
    // read).
    virtual std::expected<std::vector<std::string>, MidiAccessError> midi_port_names_read(MidiDirection direction) = 0;

    // Opens the port at `index` of the list, when it still bears `read_name` (else "invalid port").
    virtual std::expected<std::unique_ptr<MidiInputConnection>, MidiAccessError> midi_input_connect(
        std::size_t index, std::string_view read_name, MidiReceiver receiver) = 0;
    virtual std::expected<std::unique_ptr<MidiOutputConnection>, MidiAccessError> midi_output_connect(
        std::size_t index, std::string_view read_name, std::string_view connection_name) = 0;
};

}  // namespace orvane
