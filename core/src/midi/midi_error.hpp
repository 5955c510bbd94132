#pragma once
// The error of the MIDI ports: one kind and the text it carries.
#include <cstdint>
#include <string>

namespace orvane {

enum class MidiErrorKind : std::uint8_t {
    Init,          // the MIDI access itself could not be used
    NoInputPort,   // carries the requested name
    NoOutputPort,  // carries the requested name
    Connect,       // opening or sending failed; carries the access's text
    Message,       // bytes that may not be sent; carries the reason
};

struct MidiError {
    MidiErrorKind kind = MidiErrorKind::Init;
    std::string detail;

    bool operator==(const MidiError&) const = default;
};

std::string midi_error_display(const MidiError& e);

}  // namespace orvane
