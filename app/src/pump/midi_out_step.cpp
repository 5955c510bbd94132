/*
 * Gathers the MIDI waiting in the selected link, then in each parked link, into one buffer, plays
 * that buffer in a single output pass and turns a failure of the pass into an application error.
 */
#include "pump/midi_out_step.hpp"

#include "midi/midi_out.hpp"
#include "state/midi_access.hpp"
#include "state/osc_report.hpp"

namespace orvane {

namespace {

// Appends rather than replaces, so the selected unit's bytes stay ahead of the parked units'
// bytes. A link without a transport adds nothing.
void take_midi(DeviceLink& link, Bytes& into) {
    if (!link.transport) return;
    const Bytes midi = link.transport->transport_take_midi();
    into.insert(into.end(), midi.begin(), midi.end());
}

}  // namespace

std::expected<std::optional<std::string>, AppError> pump_midi_out_step(AppStateInner& state) {
    Bytes packets;
    if (state.link) take_midi(*state.link, packets);
    for (ParkedSession& parked : state.parked) take_midi(parked.link, packets);  // stale ones too
    auto passed = midi_out_pass({state.midi_out_choice, state.midi_out, state.midi_out_failed}, midi_backend(), packets,
                                [&state](std::string line) { bridge_log_push(state, std::move(line)); });
    if (!passed) return std::unexpected(app_error_midi(passed.error()));
    return *passed;
}

}  // namespace orvane
