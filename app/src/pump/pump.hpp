#pragma once
// The event pump: the "osc-pump" thread that, every 10 ms while a unit is connected, tells OSC
// peers which units came and went, runs every unit's events through its OSC mapping and sends the
// messages, passes a virtual unit's MIDI on, applies what came in over OSC to the units' lights,
// display and presets, keeps a live preview alive and retries a bridge that failed. One cycle runs
// under the state lock; the thread sleeps with the lock released.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "config/records/config.hpp"
#include "device/events.hpp"
#include "osc/bridge/bridge.hpp"
#include "osc/engine/engine.hpp"
#include "state/app_state.hpp"

namespace orvane {

// The lines of one pump cycle, by the tag they get in the bridge log.
struct PumpLines {
    std::vector<std::string> sent;
    std::vector<std::string> feedback;
    std::vector<std::string> accepted;
    std::vector<std::string> rejected;
    std::vector<std::string> errors;

    bool empty() const {
        return sent.empty() && feedback.empty() && accepted.empty() && rejected.empty() && errors.empty();
    }
};

// Pauses between cycles.
inline constexpr Duration kPumpPauseBusy = std::chrono::milliseconds(10);
inline constexpr Duration kPumpPauseIdle = std::chrono::milliseconds(100);
// A unit that did not answer in time is sent nothing for this long.
inline constexpr Duration kPumpQuietTime = std::chrono::seconds(2);

inline constexpr std::string_view kPumpQuietText = "the unit is not answering; asked again in a moment";
inline constexpr std::string_view kPumpNoFeatureText = "this unit's firmware cannot take it; update it";

// One pass while the OSC bridge exists; every failure becomes a line.
PumpLines pump_step(AppStateInner& s);

// Announces units that appeared or changed (1) and units that went away (0).
void pump_connection_notices(AppStateInner& s, PumpLines& lines);

// Feeds one device event to a unit's engine; a preset change moves the stored (and, when it showed
// the same preset, the working) configuration along.
std::vector<MappingOutput> pump_control_event(MappingEngine& engine, std::string_view unit_id, Config* stored,
                                              Config* working, const DeviceEvent& event, const Clock& clock);

void pump_lines_record_send(PumpLines& lines, const MappingOutput& message, const SendResult& result);

// Writes the lines into the bridge log; an error line already written by the previous cycle is not
// written again.
void pump_log_write(AppStateInner& s, const PumpLines& lines);

// The incoming half of a step: dropped packets, the MIDI pass, received OSC, the commands for the
// units, feedback rules and the live LED output.
void pump_step_incoming(AppStateInner& s, PumpLines& lines);

// The text an accepted command is logged with.
std::string osc_command_describe(const OscCommand& command);

// What the loop keeps across cycles.
struct PumpLoopMemory {
    std::optional<std::string> last_loop_error;
};

// One cycle of the loop with the lock held by the caller; answers the pause before the next one.
Duration pump_cycle(AppStateInner& s, PumpLoopMemory& memory);

// Starts the detached "osc-pump" thread; stops the program when it cannot be started.
void pump_thread_start(const AppState& state);

}  // namespace orvane
