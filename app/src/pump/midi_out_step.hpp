#pragma once
// The event pump's MIDI pass: the MIDI that the units' links yielded since the last cycle (only
// the external firmware simulator yields any), played on the chosen MIDI output. Runs under the
// state lock.
#include <expected>
#include <optional>
#include <string>

#include "errors.hpp"
#include "state/app_state.hpp"

namespace orvane {

// The summary "midi {port} {n} packets" when messages went out, no text when there was nothing to
// send or no output could be opened (that failure is logged once by the opening), or the MIDI
// error of the first send that failed.
std::expected<std::optional<std::string>, AppError> pump_midi_out_step(AppStateInner& state);

}  // namespace orvane
