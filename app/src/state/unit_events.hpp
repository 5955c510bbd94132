#pragma once
// The selected unit's unsolicited reports, taken from its link into the session's event queue.
#include <cstddef>

#include "state/app_state.hpp"

namespace orvane {

// A unit's reports read in one go at most: more than a full sweep of every control, so a unit
// that floods reports cannot keep the pump or the page's event poll reading for ever; the rest
// waits for the next read.
inline constexpr std::size_t kEventsPerDrain = 512;

// Moves the selected unit's unsolicited reports (at most kEventsPerDrain) into its event queue,
// counting key presses for a running inspection; a "preview_ended" ends the live preview. Under
// the state lock.
void device_events_drain(AppStateInner& s);

}  // namespace orvane
