/*
 * Turns a MIDI error into the text shown for it, by putting its detail into the template of its
 * kind.
 */
#include "midi/midi_error.hpp"

#include "common/text_format.hpp"
#include "midi/texts.hpp"

namespace orvane {

std::string midi_error_display(const MidiError& e) {
    namespace t = midi_texts;
    switch (e.kind) {
        case MidiErrorKind::Init: return text_format(t::kInit, e.detail);
        case MidiErrorKind::NoInputPort: return text_format(t::kNoInputPort, e.detail);
        case MidiErrorKind::NoOutputPort: return text_format(t::kNoOutputPort, e.detail);
        case MidiErrorKind::Connect: return text_format(t::kConnect, e.detail);
        case MidiErrorKind::Message: return text_format(t::kMessage, e.detail);
    }
    // A value outside the enumerators still shows its detail, without a template around it.
    return e.detail;
}

}  // namespace orvane
