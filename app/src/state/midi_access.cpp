/*
 * Keeps one MIDI backend for the whole process, which an override object can replace through an
 * atomic pointer, and turns the backend's errors into the application's own error record.
 */
#include "state/midi_access.hpp"

#include <atomic>

#include "midi/rtmidi_access.hpp"

namespace orvane {

namespace {

std::atomic<MidiBackend*> backend_override{nullptr};

MidiFailure failure_of(MidiErrorKind kind) {
    switch (kind) {
        case MidiErrorKind::Init: return MidiFailure::Init;
        case MidiErrorKind::NoInputPort: return MidiFailure::NoInputPort;
        case MidiErrorKind::NoOutputPort: return MidiFailure::NoOutputPort;
        case MidiErrorKind::Connect: return MidiFailure::Connect;
        case MidiErrorKind::Message: return MidiFailure::Message;
    }
    return MidiFailure::Init;
}

}  // namespace

MidiBackend& midi_backend() {
    // The machine's backend is a local static built at the first call that finds no override, so a
    // run with an override always in place never constructs it.
    if (MidiBackend* b = backend_override.load()) return *b;
    static RtMidiBackend machine(MidiSystem::Alsa);
    return machine;
}

MidiBackendOverride::MidiBackendOverride(MidiBackend& backend) : previous_(backend_override.exchange(&backend)) {}
MidiBackendOverride::~MidiBackendOverride() { backend_override.store(previous_); }

AppError app_error_midi(const MidiError& e) {
    return app_error::Midi{failure_of(e.kind), e.detail, midi_error_display(e)};
}

}  // namespace orvane
