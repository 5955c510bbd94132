#pragma once
// The raw readings of one fader or pot during an inspection, and the verdict drawn from them.
// A trace keeps its figures (extremes, steps, windows at rest, reversals) up to date as each
// reading arrives, so judging it costs the same after ten readings as after ten thousand.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "forms/forms.hpp"

namespace orvane {

// The thresholds of a run, derived from the unit's ADC full scale F by shifts.
struct InspectionLimits {
    std::uint16_t adc_max = 4095;  // F: the high end
    std::uint16_t jump = 1023;     // F >> 2: a larger step between two readings is a jump
    std::uint16_t jitter = 63;     // F >> 6: rest window, jitter warning, reversal threshold
    std::uint16_t travel = 2047;   // F >> 1: least span of a good sweep
    std::uint16_t edge = 255;      // F >> 4: how close to an end counts as reaching it
    std::uint16_t detent = 255;    // F >> 4: how far the centre may sit from the midpoint

    bool operator==(const InspectionLimits&) const = default;
};
ORVANE_RECORD(InspectionLimits,
    forms::field("adc_max", &InspectionLimits::adc_max),
    forms::field("jump", &InspectionLimits::jump),
    forms::field("jitter", &InspectionLimits::jitter),
    forms::field("travel", &InspectionLimits::travel),
    forms::field("edge", &InspectionLimits::edge),
    forms::field("detent", &InspectionLimits::detent));

// A full scale of 0 (a unit that does not report one) counts as 4095.
InspectionLimits inspection_limits_new(std::uint16_t adc_full_scale);

enum class TraceWarningCode : std::uint8_t { Jump, Jitter, Reversed, ShortTravel, EndNotReached, DetentOff, NoDetent };
ORVANE_ENUM(TraceWarningCode, "jump", "jitter", "reversed", "short_travel", "end_not_reached", "detent_off",
            "no_detent");

// One finding. `value` is the step (Jump), spread (Jitter), span (ShortTravel) or distance
// (DetentOff); `low` tells which end was not reached (EndNotReached).
struct TraceWarning {
    TraceWarningCode code = TraceWarningCode::Jump;
    std::uint16_t value = 0;
    bool low = false;

    static TraceWarning jump(std::uint16_t step) { return {TraceWarningCode::Jump, step, false}; }
    static TraceWarning jitter(std::uint16_t spread) { return {TraceWarningCode::Jitter, spread, false}; }
    static TraceWarning reversed() { return {TraceWarningCode::Reversed, 0, false}; }
    static TraceWarning short_travel(std::uint16_t span) { return {TraceWarningCode::ShortTravel, span, false}; }
    static TraceWarning end_not_reached(bool low) { return {TraceWarningCode::EndNotReached, 0, low}; }
    static TraceWarning detent_off(std::uint16_t off) { return {TraceWarningCode::DetentOff, off, false}; }
    static TraceWarning no_detent() { return {TraceWarningCode::NoDetent, 0, false}; }

    // Reversed, ShortTravel and EndNotReached fail the control; the others only advise.
    bool fails() const;
    bool operator==(const TraceWarning&) const = default;
};

std::string trace_warning_text(const TraceWarning& warning);

struct TraceVerdict {
    std::uint64_t samples = 0;
    std::uint16_t min = 0;
    std::uint16_t max = 0;
    std::uint16_t span = 0;
    bool reached_low = false;
    bool reached_high = false;
    std::uint16_t max_step = 0;
    std::uint32_t jumps = 0;
    std::uint16_t jitter = 0;
    std::uint32_t reversals = 0;
    bool reversed = false;
    std::uint16_t raw_min = 0;
    std::uint16_t raw_max = 0;
    std::optional<std::uint16_t> raw_center;
    std::optional<std::uint16_t> detent_off;
    bool pass = false;
    std::vector<TraceWarning> warnings;

    bool operator==(const TraceVerdict&) const = default;
};

struct ControlResult {
    std::uint8_t kind = 0;  // 0 a fader, 1 a pot
    std::uint8_t index = 1;
    TraceVerdict verdict;

    bool operator==(const ControlResult&) const = default;
};

class ControlTrace {
public:
    ControlTrace(InspectionLimits limits, bool expects_centre) : limits_(limits), expects_centre_(expects_centre) {}

    std::optional<std::uint16_t> low_mark;
    std::optional<std::uint16_t> centre_mark;
    std::optional<std::uint16_t> high_mark;

    const std::vector<std::uint16_t>& samples() const { return samples_; }
    const InspectionLimits& limits() const { return limits_; }
    bool expects_centre() const { return expects_centre_; }

    friend void trace_sample_push(ControlTrace& trace, std::uint16_t reading);
    friend TraceVerdict trace_verdict(const ControlTrace& trace);

private:
    InspectionLimits limits_;
    bool expects_centre_ = false;
    std::vector<std::uint16_t> samples_;
    // Figures over all samples so far.
    std::uint16_t min_ = 0;
    std::uint16_t max_ = 0;
    std::uint16_t max_step_ = 0;
    std::uint32_t jumps_ = 0;
    std::uint16_t rest_spread_ = 0;  // largest spread of an 8-reading window at rest
    std::uint32_t reversals_ = 0;
    std::int8_t direction_ = 0;      // of the last moving step: +1 up, -1 down, 0 none yet
};

// Appends one reading and brings the figures up to date (a few comparisons and one pass over the
// last 8 readings).
void trace_sample_push(ControlTrace& trace, std::uint16_t reading);
// Never fails; a trace without readings fails for short travel and both ends.
TraceVerdict trace_verdict(const ControlTrace& trace);
// Both ends reached and at least `travel` of span.
bool trace_travel_complete(const ControlTrace& trace);

}  // namespace orvane
