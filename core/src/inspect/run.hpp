#pragma once
// The one running bench inspection of a unit: the keys that must answer, the tally of the unit's
// key events, the traces of its faders and pots, and the limits they are judged by. The owner
// keeps it under its state lock; nothing here fails or talks to the unit.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "device/events.hpp"
#include "device/info.hpp"
#include "device/panel.hpp"
#include "forms/forms.hpp"
#include "inspect/trace.hpp"

namespace orvane {

struct KeyTallyEntry {
    std::uint32_t presses = 0;
    std::uint32_t releases = 0;
    bool chatter = false;  // more edges than one press; stays set for the run
    bool down = false;     // the last event was a press

    bool operator==(const KeyTallyEntry&) const = default;
};
ORVANE_RECORD(KeyTallyEntry,
    forms::field("presses", &KeyTallyEntry::presses),
    forms::field("releases", &KeyTallyEntry::releases),
    forms::field("chatter", &KeyTallyEntry::chatter),
    forms::field("down", &KeyTallyEntry::down));

// What `inspect_keys` answers.
struct KeyTallyView {
    std::vector<std::string> expected;
    std::map<std::string, KeyTallyEntry> tally;
    std::vector<std::string> done;     // expected keys pressed and released, in expected order
    std::vector<std::string> missing;  // the other expected keys
    std::vector<std::string> chatter;  // tally keys with chatter, in tally order (unexpected ones too)
    std::vector<std::string> held;     // tally keys now down, in tally order
    bool complete = false;             // nothing missing

    bool operator==(const KeyTallyView&) const = default;
};
ORVANE_RECORD(KeyTallyView,
    forms::field("expected", &KeyTallyView::expected),
    forms::field("tally", &KeyTallyView::tally),
    forms::field("done", &KeyTallyView::done),
    forms::field("missing", &KeyTallyView::missing),
    forms::field("chatter", &KeyTallyView::chatter),
    forms::field("held", &KeyTallyView::held),
    forms::field("complete", &KeyTallyView::complete));

// The key part of a record.
struct KeyResult {
    std::vector<std::string> pressed;   // tally keys with a press, in tally order
    std::vector<std::string> released;  // tally keys with a release, in tally order
    std::vector<std::string> missing;
    std::vector<std::string> chatter;

    bool operator==(const KeyResult&) const = default;
};

using TraceKey = std::pair<std::uint8_t, std::uint8_t>;  // (kind: 0 fader, 1 pot; index from 1)

struct InspectionRun {
    std::string serial;                             // the unit's serial as the begin read it
    std::vector<std::string> expected;              // panel keys in panel order, then "softkey:N"
    std::map<std::string, KeyTallyEntry> tally;     // in byte order of the key id
    std::map<TraceKey, ControlTrace> traces;        // faders by index, then pots by index
    InspectionLimits limits;
    bool controls_open = false;                     // the unit's calibration capture runs for us
    std::uint8_t controls_target = 0;
    std::uint8_t controls_mask = 0;
};

// A run for a unit of this ADC full scale (0 counts as 4095) and number of softkeys.
InspectionRun inspection_run_new(std::uint16_t adc_full_scale, std::uint8_t softkeys);

// The 24 panel key ids in panel order.
std::vector<std::string> inspect_key_names_collect();
// The key an event's index names: 0..23 the panel keys, 24 and up "softkey:1", "softkey:2", ...
std::optional<std::string> inspection_key_name(std::uint8_t index);

// Counts the key events of one drained batch (other events are skipped).
void inspection_key_tally_update(InspectionRun& run, std::span<const DeviceEvent> batch);
KeyTallyView inspection_key_tally_view(const InspectionRun& run);
KeyResult inspection_key_result(const InspectionRun& run);

// The number of controls of a kind the traces are opened for: the known fader count for kind 0,
// the pot count otherwise; 4 when nothing is known or the unit reports 0.
std::uint8_t inspection_control_count(const std::optional<DeviceCapabilities>& known, std::uint8_t kind);

// After the unit accepted the capture: the control inspection is open for `target` and `mask`, and
// each control 1..count whose mask bit is set gets a fresh trace (pots expect a centre). Traces of
// other controls stay.
void inspection_controls_opened(InspectionRun& run, std::uint8_t target, std::uint8_t mask, std::uint8_t count);
// The capture ended; the traces stay for the record.
void inspection_controls_closed(InspectionRun& run);

// Appends the raw readings of a poll answer to the traces it names (bit n of its mask and a trace
// under (target, n + 1)); the rest is ignored.
void inspection_poll_append(InspectionRun& run, const CalibrationPoll& poll);
// Point 0 low, 1 centre, 2 high: values[n] becomes that mark of trace (kind, n + 1). A point above 2
// changes nothing.
void inspection_controls_mark_apply(InspectionRun& run, std::uint8_t kind, std::span<const std::uint16_t> values,
                                    std::uint8_t point);

// At least one trace of the kind, and every one of them travel-complete.
bool inspection_travelled(const InspectionRun& run, std::uint8_t kind);
// One result per trace, faders then pots, each by index.
std::vector<ControlResult> inspection_control_results(const InspectionRun& run);

}  // namespace orvane
