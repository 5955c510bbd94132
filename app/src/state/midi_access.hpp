#pragma once
// The MIDI ports the program opens (the monitor's inputs, the virtual unit's output), and the
// error record of a MIDI failure.
#include "errors.hpp"
#include "midi/midi_error.hpp"
#include "midi/port_access.hpp"

namespace orvane {

// The computer's MIDI ports (RtMidi over ALSA), unless a test has put others in their place.
MidiBackend& midi_backend();

// Puts other MIDI ports in place of the computer's for the life of the object (tests only; one at
// a time).
class MidiBackendOverride {
public:
    explicit MidiBackendOverride(MidiBackend& backend);
    ~MidiBackendOverride();
    MidiBackendOverride(const MidiBackendOverride&) = delete;
    MidiBackendOverride& operator=(const MidiBackendOverride&) = delete;

private:
    MidiBackend* previous_;
};

AppError app_error_midi(const MidiError& e);

}  // namespace orvane
