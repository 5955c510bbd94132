/*
 * Opens the chosen MIDI output when it is first needed and sends packets through it. The slots are
 * references into the caller's state, so passing MidiOutSlots by value still changes that state.
 */
#include "midi/midi_out.hpp"

#include "common/text_format.hpp"
#include "midi/texts.hpp"

namespace orvane {

void midi_out_open_selected(MidiOutSlots out, MidiBackend& backend, const MidiLogPush& log) {
    if (out.open || out.failed) return;
    // An empty choice takes the same failure path as a port that would not open, so it too is
    // marked and logged once.
    std::expected<MidiOutputPort, MidiError> opened =
        out.choice.empty() ? std::unexpected(midi_virtual_port_refusal(kMidiVirtualOutputName))
                           : midi_output_open(backend, out.choice);
    if (opened) {
        out.open = std::make_shared<MidiOutputPort>(std::move(*opened));
        return;
    }
    out.failed = true;
    if (log) log(text_format(midi_texts::kOutLogLine, midi_error_display(opened.error())));
}

std::string midi_out_choose(MidiOutSlots out, MidiBackend& backend, std::string port, const MidiLogPush& log) {
    out.choice = std::move(port);
    out.open.reset();
    // Without this, midi_out_open_selected would return at once after an earlier failure.
    out.failed = false;
    midi_out_open_selected(out, backend, log);
    return out.open ? out.open->name : std::string();
}

std::expected<std::optional<std::string>, MidiError> midi_out_pass(MidiOutSlots out, MidiBackend& backend,
                                                                   ByteView packets, const MidiLogPush& log) {
    if (packets.empty()) return std::optional<std::string>{};
    midi_out_open_selected(out, backend, log);
    // No error is returned here, because the failed opening has already been logged.
    if (!out.open) return std::optional<std::string>{};
    auto sent = midi_output_send_pending(*out.open, packets);
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (*sent == 0) return std::optional<std::string>{};
    return std::optional<std::string>(text_format(midi_texts::kOutSummary, out.open->name, *sent));
}

}  // namespace orvane
