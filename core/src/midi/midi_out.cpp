#include "midi/midi_out.hpp"

#include "common/text_format.hpp"
#include "midi/texts.hpp"

namespace orvane {

void midi_out_open_selected(MidiOutChoice& choice, MidiBackend& backend, const MidiLogPush& log) {
    if (choice.open || choice.failed) return;
    std::expected<MidiOutputPort, MidiError> opened =
        choice.port.empty() ? std::unexpected(midi_virtual_port_refusal(kMidiVirtualOutputName))
                            : midi_output_open(backend, choice.port);
    if (opened) {
        choice.open = std::move(*opened);
        return;
    }
    choice.failed = true;
    if (log) log(text_format(midi_texts::kOutLogLine, midi_error_display(opened.error())));
}

std::string midi_out_choose(MidiOutChoice& choice, MidiBackend& backend, std::string port, const MidiLogPush& log) {
    choice.port = std::move(port);
    choice.open.reset();
    choice.failed = false;
    midi_out_open_selected(choice, backend, log);
    return choice.open ? choice.open->name : std::string();
}

std::expected<std::optional<std::string>, MidiError> midi_out_pass(MidiOutChoice& choice, MidiBackend& backend,
                                                                   ByteView packets, const MidiLogPush& log) {
    if (packets.empty()) return std::optional<std::string>{};
    midi_out_open_selected(choice, backend, log);
    if (!choice.open) return std::optional<std::string>{};
    auto sent = midi_output_send_pending(*choice.open, packets);
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (*sent == 0) return std::optional<std::string>{};
    return std::optional<std::string>(text_format(midi_texts::kOutSummary, choice.open->name, *sent));
}

}  // namespace orvane
