/*
 * Runs the background loop that drives OSC and MIDI output and keeps a live preview going.
 * pump_thread_start starts one detached thread, which locks the state, runs pump_cycle and sleeps
 * for the pause that it returned. An OSC step on a live session ends the cycle early; otherwise
 * the MIDI step runs.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "protocol/commands.hpp"
#include "pump/midi_out_step.hpp"
#include "pump/pump.hpp"
#include "state/osc_report.hpp"
#include "state/sessions.hpp"

#include <pthread.h>

namespace orvane {

namespace {

void preview_keepalive(AppStateInner& s) {
    if (!s.preview_live) return;
    const TimePoint now = s.clock->now();
    // At most one PING goes out in a second; the state lock is held while its answer is awaited.
    if (s.preview_keepalive_at && now - *s.preview_keepalive_at < std::chrono::seconds(1)) return;
    s.preview_keepalive_at = now;
    if (!s.link) return;
    // Any answer but Ok (a time-out, Busy, a mismatched answer) means the preview has ended.
    auto answer = device_request_raw(*s.link, cmd::PING, {});
    if (!answer || answer->status != 0) s.preview_live = false;
}

}  // namespace

Duration pump_cycle(AppStateInner& s, PumpLoopMemory& memory) {
    preview_keepalive(s);
    if (osc_bridge_retry_due(s)) (void)osc_bridge_sync(s);

    if (s.osc_bridge) {
        PumpLines notices;
        pump_connection_notices(s, notices);
        if (!notices.empty()) pump_log_write(s, notices);
        // A link with no selected id counts as live; a stale id rules it out.
        const bool selected_live = s.link && !(s.selected_id && session_id_is_stale(*s.selected_id));
        const bool parked_live = std::any_of(s.parked.begin(), s.parked.end(),
                                             [](const ParkedSession& p) { return !session_id_is_stale(p.id); });
        if (selected_live || parked_live) {
            PumpLines lines = pump_step(s);
            if (!lines.empty() || !s.bridge_errors_last.empty()) pump_log_write(s, lines);
            // Forgetting the last MIDI error here lets the same text be logged again later.
            memory.last_loop_error.reset();
            return kPumpPauseBusy;
        }
    }

    if (!s.link && s.parked.empty()) return kPumpPauseIdle;
    if (auto midi = pump_midi_out_step(s); !midi) {
        std::string text = app_error_fmt(midi.error());
        // A failure that repeats in every cycle is logged once, not once per cycle.
        if (memory.last_loop_error != text) {
            bridge_log_push(s, "error     " + text);
            memory.last_loop_error = std::move(text);
        }
    }
    return s.link ? kPumpPauseBusy : kPumpPauseIdle;
}

void pump_thread_start(const AppState& state) {
    try {
        std::thread thread([state] {
            pthread_setname_np(pthread_self(), "osc-pump");
            // Lives outside the loop, so the last error is remembered between cycles.
            PumpLoopMemory memory;
            for (;;) {
                Duration pause;
                {
                    // The inner scope frees the lock before the sleep, so other threads can use
                    // the state during the pause.
                    StateGuard s = state.lock();
                    pause = pump_cycle(*s, memory);
                }
                std::this_thread::sleep_for(pause);
            }
        });
        thread.detach();
    } catch (const std::system_error&) {
        std::fputs("the OSC pump thread could not be started\n", stderr);
        std::exit(1);
    }
}

}  // namespace orvane
