/*
 * Turns batches of device events and calibration polls into per-key counts and per-control traces
 * held in one InspectionRun, and computes results from them. A run starts in inspection_run_new,
 * which fixes the expected keys and the limits; key batches can then be tallied without the
 * controls being open. Controls need an order: inspection_controls_opened creates the traces, and
 * polls and marks for a control without a trace are dropped. Views and results read the run
 * without changing it, so they can be asked for midway.
 */
#include "inspect/run.hpp"

#include <algorithm>
#include <variant>

#include "config/rules/keys.hpp"

namespace orvane {
namespace {

constexpr std::uint8_t kKeyEventKind = 2;
constexpr std::uint8_t kFirstSoftkeyIndex = 24;
constexpr std::uint8_t kUnknownControlCount = 4;

std::string softkey_name(unsigned number) { return "softkey:" + std::to_string(number); }

}  // namespace

std::vector<std::string> inspect_key_names_collect() {
    std::vector<std::string> out;
    out.reserve(panel_key_count);
    for (const PanelKey& key : panel_keys_list()) out.push_back(key_id_display(key));
    return out;
}

std::optional<std::string> inspection_key_name(std::uint8_t index) {
    // Every index from 24 up gets a name, so 24 is softkey:1 and 255 is softkey:232 even on a unit
    // with fewer softkeys; such keys enter the tally but not the expected list.
    if (index >= kFirstSoftkeyIndex) return softkey_name(index - kFirstSoftkeyIndex + 1u);
    const auto key = panel_key_from_index(index);
    if (!key) return std::nullopt;
    return key_id_display(*key);
}

InspectionRun inspection_run_new(std::uint16_t adc_full_scale, std::uint8_t softkeys) {
    InspectionRun run;
    run.expected = inspect_key_names_collect();
    // The counter is wider than softkeys: an 8-bit one would wrap at 255 and the loop would never
    // end.
    for (unsigned n = 1; n <= softkeys; ++n) run.expected.push_back(softkey_name(n));
    run.limits = inspection_limits_new(adc_full_scale);
    return run;
}

void inspection_key_tally_update(InspectionRun& run, std::span<const DeviceEvent> batch) {
    // Presses per key within this batch: two in one drain is a bounce, whatever the run holds.
    std::map<std::string, std::uint32_t, std::less<>> batch_presses;
    for (const DeviceEvent& event : batch) {
        const auto* moved = std::get_if<events::ControlMoved>(&event);
        if (!moved || moved->kind != kKeyEventKind) continue;
        auto name = inspection_key_name(moved->index);
        if (!name) continue;
        // The first event of a key creates its entry, whether the key is expected or not.
        KeyTallyEntry& entry = run.tally[*name];
        if (moved->value != 0) {
            ++entry.presses;
            entry.down = true;
            const std::uint32_t in_batch = ++batch_presses[*name];
            // Across batches a second press is tolerated and the third marks chatter: one press in
            // each of three batches sets it on the last, while two in one batch set it at once.
            if (in_batch > 1 || entry.presses > 2) entry.chatter = true;
        } else {
            ++entry.releases;
            entry.down = false;
        }
    }
}

KeyTallyView inspection_key_tally_view(const InspectionRun& run) {
    KeyTallyView view;
    view.expected = run.expected;
    view.tally = run.tally;
    for (const std::string& key : run.expected) {
        const auto it = run.tally.find(key);
        // A lone release, as from a key already held when counting began, leaves the key missing.
        const bool answered = it != run.tally.end() && it->second.presses > 0 && it->second.releases > 0;
        (answered ? view.done : view.missing).push_back(key);
    }
    for (const auto& [key, entry] : run.tally) {
        if (entry.chatter) view.chatter.push_back(key);
        if (entry.down) view.held.push_back(key);
    }
    view.complete = view.missing.empty();
    return view;
}

KeyResult inspection_key_result(const InspectionRun& run) {
    KeyTallyView view = inspection_key_tally_view(run);
    KeyResult result;
    for (const auto& [key, entry] : run.tally) {
        if (entry.presses > 0) result.pressed.push_back(key);
        if (entry.releases > 0) result.released.push_back(key);
    }
    result.missing = std::move(view.missing);
    result.chatter = std::move(view.chatter);
    return result;
}

std::uint8_t inspection_control_count(const std::optional<DeviceCapabilities>& known, std::uint8_t kind) {
    if (!known) return kUnknownControlCount;
    const std::uint8_t count = kind == 0 ? known->faders : known->pots;
    return count == 0 ? kUnknownControlCount : count;
}

void inspection_controls_opened(InspectionRun& run, std::uint8_t target, std::uint8_t mask, std::uint8_t count) {
    run.controls_open = true;
    run.controls_target = target;
    run.controls_mask = mask;
    // The mask has 8 bits: controls beyond the eighth can never take part.
    const unsigned last = std::min<unsigned>(count, 8);
    for (unsigned index = 1; index <= last; ++index) {
        if ((mask >> (index - 1)) & 1u) {
            // Reopening a control replaces its trace, so earlier samples and marks are lost. Mask
            // 0b101 with count 2 opens index 1 alone, because bit 2 lies past the count.
            run.traces.insert_or_assign(TraceKey{target, static_cast<std::uint8_t>(index)},
                                        ControlTrace(run.limits, target == 1));
        }
    }
}

void inspection_controls_closed(InspectionRun& run) { run.controls_open = false; }

void inspection_poll_append(InspectionRun& run, const CalibrationPoll& poll) {
    const std::size_t n = std::min<std::size_t>(poll.raw.size(), 8);
    for (std::size_t i = 0; i < n; ++i) {
        // Readings keep their position when bits are clear: mask 0b100 sends raw[2] to index 3 and
        // skips the two before it.
        if (!((poll.mask >> i) & 1u)) continue;
        const auto it = run.traces.find(TraceKey{poll.target, static_cast<std::uint8_t>(i + 1)});
        if (it != run.traces.end()) trace_sample_push(it->second, poll.raw[i]);
    }
}

void inspection_controls_mark_apply(InspectionRun& run, std::uint8_t kind, std::span<const std::uint16_t> values,
                                    std::uint8_t point) {
    if (point > 2) return;
    // The cap keeps i + 1 within 8 bits; position 255 would wrap to index 0.
    for (std::size_t i = 0; i < values.size() && i < 255; ++i) {
        const auto it = run.traces.find(TraceKey{kind, static_cast<std::uint8_t>(i + 1)});
        if (it == run.traces.end()) continue;
        ControlTrace& trace = it->second;
        std::optional<std::uint16_t>& mark = point == 0 ? trace.low_mark : point == 1 ? trace.centre_mark : trace.high_mark;
        mark = values[i];
    }
}

bool inspection_travelled(const InspectionRun& run, std::uint8_t kind) {
    bool any = false;
    for (const auto& [key, trace] : run.traces) {
        if (key.first != kind) continue;
        any = true;
        if (!trace_travel_complete(trace)) return false;
    }
    return any;
}

std::vector<ControlResult> inspection_control_results(const InspectionRun& run) {
    std::vector<ControlResult> out;
    out.reserve(run.traces.size());
    for (const auto& [key, trace] : run.traces) out.push_back(ControlResult{key.first, key.second, trace_verdict(trace)});
    return out;
}

}  // namespace orvane
