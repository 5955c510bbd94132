#pragma once
// The output port that carries the MIDI a virtual unit plays: the user's choice, the open port and
// the mark of a failed opening, with the steps the event pump and the output choice run on them
// (under the application's state lock). A failed opening is logged once and not retried until the
// choice is made again; MIDI that finds no open output is dropped.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "midi/ports.hpp"

namespace orvane {

// The port asked for when no output is chosen.
inline constexpr std::string_view kMidiVirtualOutputName = "ORVANE Yarro Virtual";

// The three fields the application state keeps for the output.
struct MidiOutSlots {
    std::string& choice;                     // the chosen output's display name; empty: none chosen
    std::shared_ptr<MidiOutputPort>& open;   // the open output, or none
    bool& failed;                            // opening the choice failed; not tried again until chosen anew
};

// Takes one line for the bridge log.
using MidiLogPush = std::function<void(std::string line)>;

// Opens the chosen output unless one is open or the last attempt failed. A failure marks the
// choice failed and pushes "error     MIDI out: {}" at once.
void midi_out_open_selected(MidiOutSlots out, MidiBackend& backend, const MidiLogPush& log);

// A new choice (even the same port again): closes the open output, forgets a failure and opens the
// choice. The name of the output open afterwards, or an empty text.
std::string midi_out_choose(MidiOutSlots out, MidiBackend& backend, std::string port, const MidiLogPush& log);

// Plays the USB-MIDI packets the units yielded in this cycle on the chosen output: nothing to do
// for no bytes (the output is not even opened); "midi {port} {n} packets" when n messages went
// out; no text when the bytes held none or no output could be opened; the MIDI error of the first
// send that failed.
std::expected<std::optional<std::string>, MidiError> midi_out_pass(MidiOutSlots out, MidiBackend& backend,
                                                                   ByteView packets, const MidiLogPush& log);

}  // namespace orvane
