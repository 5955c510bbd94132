#include "state/unit_events.hpp"

#include <variant>
#include <vector>

#include "device/events.hpp"
#include "inspect/run.hpp"

namespace orvane {

void device_events_drain(AppStateInner& s) {
    if (!s.link) return;
    std::vector<DeviceEvent> collected;
    while (collected.size() < kEventsPerDrain) {
        auto report = s.link->transport->transport_next_event();
        if (!report) break;
        collected.push_back(device_event_decode(report->payload));
    }
    for (const auto& e : collected)
        if (std::holds_alternative<events::PreviewEnded>(e)) s.preview_live = false;
    // A running inspection counts the key events of every drained batch, whoever drains.
    if (s.inspection) inspection_key_tally_update(*s.inspection, collected);
    for (auto& e : collected) s.events.push(std::move(e));
}

}  // namespace orvane
