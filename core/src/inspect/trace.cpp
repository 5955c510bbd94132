/*
 * Judges the movement of one control from its raw readings. trace_sample_push folds each reading
 * into running figures such as extremes, largest step and rest spread, and trace_verdict compares
 * those figures and the marks with the limits to build warnings and a pass flag. Readings must be
 * pushed in the order they were taken, since steps, reversals and rest come from neighbouring
 * samples. The verdict leaves the trace unchanged, so it can be computed during a sweep as well as
 * after it.
 */
#include "inspect/trace.hpp"

#include <algorithm>

#include "common/text_format.hpp"
#include "inspect/texts.hpp"

namespace orvane {
namespace {

constexpr std::size_t kRestWindow = 8;

std::uint16_t distance(std::uint16_t a, std::uint16_t b) { return a > b ? a - b : b - a; }

}  // namespace

InspectionLimits inspection_limits_new(std::uint16_t adc_full_scale) {
    const std::uint16_t f = adc_full_scale == 0 ? 4095 : adc_full_scale;
    // The values fill the struct by position, so their order must follow its fields. A full scale
    // of 4095 gives 1023, 63, 2047, 255 and 255, with fractions dropped.
    return InspectionLimits{f,
                            static_cast<std::uint16_t>(f >> 2),
                            static_cast<std::uint16_t>(f >> 6),
                            static_cast<std::uint16_t>(f >> 1),
                            static_cast<std::uint16_t>(f >> 4),
                            static_cast<std::uint16_t>(f >> 4)};
}

bool TraceWarning::fails() const {
    // The other codes only inform: a control that jumps or wanders can still pass.
    return code == TraceWarningCode::Reversed || code == TraceWarningCode::ShortTravel ||
           code == TraceWarningCode::EndNotReached;
}

std::string trace_warning_text(const TraceWarning& w) {
    using namespace inspect_texts;
    switch (w.code) {
        case TraceWarningCode::Jump: return text_format(kJump, w.value);
        case TraceWarningCode::Jitter: return text_format(kJitter, w.value);
        case TraceWarningCode::Reversed: return std::string(kReversed);
        case TraceWarningCode::ShortTravel: return text_format(kShortTravel, w.value);
        case TraceWarningCode::EndNotReached: return text_format(kEndNotReached, w.low ? "low" : "high");
        case TraceWarningCode::DetentOff: return text_format(kDetentOff, w.value);
        case TraceWarningCode::NoDetent: return std::string(kNoDetent);
    }
    return {};
}

void trace_sample_push(ControlTrace& t, std::uint16_t reading) {
    std::vector<std::uint16_t>& s = t.samples_;
    if (s.empty()) {
        t.min_ = t.max_ = reading;
        s.push_back(reading);
        return;
    }
    const std::uint16_t previous = s.back();
    s.push_back(reading);
    t.min_ = std::min(t.min_, reading);
    t.max_ = std::max(t.max_, reading);

    const std::uint16_t step = distance(previous, reading);
    t.max_step_ = std::max(t.max_step_, step);
    if (step > t.limits_.jump) ++t.jumps_;

    // A step larger than the jitter limit moves; each move against the one before is a reversal.
    if (step > t.limits_.jitter) {
        const std::int8_t direction = reading > previous ? 1 : -1;
        // Small steps leave the direction alone. With a jitter limit of 10, readings 100, 200,
        // 195, 90 move up, stay, then move down: one reversal.
        if (t.direction_ != 0 && direction != t.direction_) ++t.reversals_;
        t.direction_ = direction;
    }

    // The window of the last 8 readings is at rest when its ends lie within the jitter limit.
    if (s.size() >= kRestWindow) {
        const auto first = s.end() - kRestWindow;
        if (distance(*first, reading) <= t.limits_.jitter) {
            // All eight readings count, not just the ends, so one stray reading in the middle
            // widens the spread: 500 at both ends and 590 between gives at least 90.
            const auto [lo, hi] = std::minmax_element(first, s.end());
            t.rest_spread_ = std::max<std::uint16_t>(t.rest_spread_, *hi - *lo);
        }
    }
}

TraceVerdict trace_verdict(const ControlTrace& t) {
    const InspectionLimits& l = t.limits_;
    TraceVerdict v;
    v.samples = t.samples_.size();
    if (!t.samples_.empty()) {
        v.min = t.min_;
        v.max = t.max_;
        v.span = static_cast<std::uint16_t>(t.max_ - t.min_);
        v.reached_low = t.min_ <= l.edge;
        // Without the guard an edge wider than the scale would make the subtraction negative and
        // wrap to a high threshold.
        const std::uint16_t high_end = l.adc_max > l.edge ? l.adc_max - l.edge : 0;
        v.reached_high = t.max_ >= high_end;
        v.max_step = t.max_step_;
        v.jumps = t.jumps_;
        v.jitter = t.rest_spread_;
        v.reversals = t.reversals_;
    }
    v.raw_min = t.low_mark.value_or(v.min);
    v.raw_max = t.high_mark.value_or(v.max);
    // Marks swapped by less than the travel limit are not called reversed.
    v.reversed = t.low_mark && t.high_mark && *t.low_mark > *t.high_mark && *t.low_mark - *t.high_mark >= l.travel;
    if (t.centre_mark) {
        // The sum of two 16-bit values fits in 32 bits.
        const auto midpoint =
            static_cast<std::uint16_t>((std::uint32_t{v.raw_min} + std::uint32_t{v.raw_max}) / 2);
        v.raw_center = t.centre_mark;
        v.detent_off = distance(*t.centre_mark, midpoint);
    }

    if (v.span < l.travel) v.warnings.push_back(TraceWarning::short_travel(v.span));
    if (!v.reached_low) v.warnings.push_back(TraceWarning::end_not_reached(true));
    if (!v.reached_high) v.warnings.push_back(TraceWarning::end_not_reached(false));
    if (v.reversed) v.warnings.push_back(TraceWarning::reversed());
    if (v.max_step > l.jump) v.warnings.push_back(TraceWarning::jump(v.max_step));
    if (v.jitter > l.jitter) v.warnings.push_back(TraceWarning::jitter(v.jitter));
    if (t.centre_mark) {
        // A centre mark on a control that expects none still fills detent_off but raises no
        // warning.
        if (t.expects_centre_ && *v.detent_off > l.detent) v.warnings.push_back(TraceWarning::detent_off(*v.detent_off));
    } else if (t.expects_centre_) {
        v.warnings.push_back(TraceWarning::no_detent());
    }
    v.pass = std::none_of(v.warnings.begin(), v.warnings.end(), [](const TraceWarning& w) { return w.fails(); });
    return v;
}

bool trace_travel_complete(const ControlTrace& trace) {
    // The three fields used come from the samples alone, so marks cannot complete a sweep.
    const TraceVerdict v = trace_verdict(trace);
    return v.reached_low && v.reached_high && v.span >= trace.limits().travel;
}

}  // namespace orvane
