// Control traces and their verdicts: every limit at its value and one past it (full scale 4095),
// the rest windows, reversals, marks, and the traces of a run filled from polls and marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "inspect/run.hpp"

namespace orvane {
namespace {

// For a full scale of 4095 the cases below show the limits: a jump is a step above 1023, travel
// needs 2047, an end counts within 255 of the scale's end, a centre may sit 255 off, and jitter
// may reach 63.
const InspectionLimits kLimits = inspection_limits_new(4095);

// Pushes the readings one by one, as polls would, and leaves all three marks unset. With pot true
// the trace expects a centre mark.
ControlTrace trace_of(std::initializer_list<std::uint16_t> readings, bool pot = false) {
    ControlTrace t(kLimits, pot);
    for (std::uint16_t r : readings) trace_sample_push(t, r);
    return t;
}

// Keeps the order of the warnings, so comparing the result also checks the order in which the
// verdict lists them.
std::vector<TraceWarningCode> codes(const TraceVerdict& v) {
    std::vector<TraceWarningCode> out;
    for (const TraceWarning& w : v.warnings) out.push_back(w.code);
    return out;
}

bool has(const TraceVerdict& v, TraceWarningCode code) {
    return std::any_of(v.warnings.begin(), v.warnings.end(), [&](const TraceWarning& w) { return w.code == code; });
}

TEST(TraceVerdict, FullSweepPassesWithAnAdvisoryJump) {
    // The single step of 4095 is the whole travel and a jump at once. The jump is reported but
    // does not fail the trace.
    const TraceVerdict v = trace_verdict(trace_of({0, 4095}));
    EXPECT_EQ(v.samples, 2u);
    EXPECT_EQ(v.span, 4095);
    EXPECT_TRUE(v.reached_low);
    EXPECT_TRUE(v.reached_high);
    EXPECT_EQ(v.max_step, 4095);
    EXPECT_EQ(v.jumps, 1u);
    EXPECT_EQ(v.warnings, std::vector<TraceWarning>{TraceWarning::jump(4095)});
    EXPECT_TRUE(v.pass);
}

TEST(TraceVerdict, LimitsOfAFullScaleOf4095AndOnePast) {
    // A sweep that passes everything, with one figure at the limit or one past it.
    struct Case {
        std::string_view name;
        std::vector<std::uint16_t> readings;
        // A centre also makes the trace a pot's, as the loop below passes has_value() for the pot
        // flag.
        std::optional<std::uint16_t> centre;
        std::vector<TraceWarningCode> warnings;
        bool pass;
    };
    // Steps from one value towards the other and then adds the end itself, so the last step may be
    // shorter: 255 to 4095 by 1000 gives 255, 1255, 2255, 3255, 4095. Counting in int keeps the
    // loop from wrapping near the top of 16 bits.
    auto ramp = [](std::uint16_t from, std::uint16_t to, std::uint16_t step) {
        std::vector<std::uint16_t> out;
        for (int v = from; v < to; v += step) out.push_back(static_cast<std::uint16_t>(v));
        out.push_back(to);
        return out;
    };
    using C = TraceWarningCode;
    // Each row moves one figure and keeps the rest within limits. In the second row only the first
    // step is 1024 and the others are 1023. In the third the span is 2302 - 255 = 2047, enough
    // travel, but 2302 is short of the high end at 3840. The centre rows sweep 0 to 4094, whose
    // midpoint is 2047.
    const Case cases[] = {
        {"step of 1023 is no jump", {0, 1023, 2046, 3069, 4092}, std::nullopt, {}, true},
        {"step of 1024 is a jump", {0, 1024, 2047, 3070, 4093}, std::nullopt, {C::Jump}, true},
        {"span of 2047 is travel enough", {255, 1000, 1800, 2302}, std::nullopt, {C::EndNotReached}, false},
        {"low end at 255 is reached", ramp(255, 4095, 1000), std::nullopt, {}, true},
        {"low end at 256 is not", ramp(256, 4095, 1000), std::nullopt, {C::EndNotReached}, false},
        {"high end at 3840 is reached", ramp(0, 3840, 1000), std::nullopt, {}, true},
        {"high end at 3839 is not", ramp(0, 3839, 1000), std::nullopt, {C::EndNotReached}, false},
        {"centre 255 off the midpoint", ramp(0, 4094, 1000), 2047 + 255, {}, true},
        {"centre 256 off the midpoint", ramp(0, 4094, 1000), 2047 + 256, {C::DetentOff}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pot without a centre would add a warning of its own, and a fader's centre is not
        // judged, so the flag has to follow the centre for the rows to list only what they test.
        ControlTrace t(kLimits, c.centre.has_value());
        for (std::uint16_t r : c.readings) trace_sample_push(t, r);
        t.centre_mark = c.centre;
        const TraceVerdict v = trace_verdict(t);
        EXPECT_EQ(codes(v), c.warnings);
        EXPECT_EQ(v.pass, c.pass);
    }
    // Travel one short of the limit.
    const TraceVerdict short_one = trace_verdict(trace_of({0, 1023, 2046}));
    // The high end is missed in both traces, so only the first warning is compared. A span of 2046
    // puts short travel in front; one count more removes it and leaves the missed high end first.
    EXPECT_EQ(short_one.warnings.front(), TraceWarning::short_travel(2046));
    EXPECT_EQ(trace_verdict(trace_of({0, 1023, 2047})).warnings.front(), TraceWarning::end_not_reached(false));
}

TEST(TraceVerdict, RestWindows) {
    struct Case {
        std::vector<std::uint16_t> readings;
        std::uint16_t jitter;
        bool warns;
    };
    // A window is eight readings in a row, at rest when its first and last differ by at most 63,
    // and jitter is the widest spread inside such a window. In the last row the windows running
    // from 0 to 4000 are moving; only the final one, 4000 to 4010, gives 10.
    const Case cases[] = {
        {{100, 900, 100, 900, 100, 900, 100}, 0, false},               // 7 readings: no window at all
        {{100, 160, 100, 160, 100, 160, 100, 100}, 60, false},         // one window at rest
        {{100, 164, 100, 164, 100, 164, 100, 100}, 64, true},          // spread past the limit
        {{100, 300, 100, 300, 100, 300, 100, 163}, 200, true},         // ends 63 apart: at rest
        {{100, 300, 100, 300, 100, 300, 100, 164}, 0, false},          // ends 64 apart: moving
        {{0, 0, 0, 0, 0, 0, 0, 0, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4010}, 10, false},
    };
    for (const Case& c : cases) {
        ControlTrace t(kLimits, false);
        for (std::uint16_t r : c.readings) trace_sample_push(t, r);
        const TraceVerdict v = trace_verdict(t);
        EXPECT_EQ(v.jitter, c.jitter) << ::testing::PrintToString(c.readings);
        // The figure is recorded even when it is within the limit; the warning needs more than 63,
        // so 60 stays silent and 64 warns.
        EXPECT_EQ(has(v, TraceWarningCode::Jitter), c.warns);
    }
}

TEST(TraceVerdict, Reversals) {
    // Sweeps from 0 to 4095 and back, `legs` times one way, in steps of `step`.
    auto sweep = [](int step, int legs) {
        ControlTrace t(kLimits, false);
        int v = 0;
        trace_sample_push(t, 0);
        for (int leg = 0; leg < legs; ++leg) {
            // Even legs go up and odd ones down, so two legs make one turn and four make three.
            const bool up = leg % 2 == 0;
            while (v != (up ? 4095 : 0)) {
                // The clamp makes each leg land exactly on its end, without which the loop would
                // not stop. With steps of 64 the last one up is only 63, from 4032 to 4095, too
                // small to count as a move, but the direction is long set by then.
                v = up ? std::min(v + step, 4095) : std::max(v - step, 0);
                trace_sample_push(t, static_cast<std::uint16_t>(v));
            }
        }
        return trace_verdict(t).reversals;
    };
    EXPECT_EQ(sweep(100, 2), 1u);  // up and back down
    EXPECT_EQ(sweep(100, 4), 3u);
    // Without a single step above 63 no direction is ever taken, so there is nothing to reverse,
    // although the trace goes up and back down.
    EXPECT_EQ(sweep(63, 2), 0u);   // steps within the jitter limit never move
    EXPECT_EQ(sweep(64, 2), 1u);
    // Small steps between moves neither count nor change the direction.
    EXPECT_EQ(trace_verdict(trace_of({0, 100, 90, 200, 300, 250, 240})).reversals, 0u);
    // The drop from 300 to 200 is 100 counts and turns the direction; the rise of 40 after it is
    // too small to turn it back. In the line above, the drops of 50 and 10 are each too small and
    // are not added together.
    EXPECT_EQ(trace_verdict(trace_of({0, 100, 90, 200, 300, 200, 240})).reversals, 1u);
}

TEST(TraceVerdict, MarksAndTheCentre) {
    struct Case {
        std::string_view name;
        std::optional<std::uint16_t> low, centre, high;
        bool pot;
        bool reversed;
        std::optional<std::uint16_t> detent_off;
        bool no_detent;
        bool pass;
    };
    // Reversed needs the low mark above the high one by at least the travel limit: 2147 - 100 =
    // 2047 is enough, 3000 - 1000 = 2000 is not. The midpoint comes from the marked ends when both
    // are there, (100 + 3901) / 2 = 2000 in whole counts, otherwise from the readings, 2047, which
    // puts a centre of 3000 off by 953.
    const Case cases[] = {
        {"pot without a centre", std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt, true, true},
        {"fader without a centre", std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt, false, true},
        {"low above high by travel", 4000, std::nullopt, 100, false, true, std::nullopt, false, false},
        {"low above high by less", 3000, std::nullopt, 1000, false, false, std::nullopt, false, true},
        {"low above high by exactly travel", 2147, std::nullopt, 100, false, true, std::nullopt, false, false},
        {"centre from the marked ends", 100, 2000, 3901, true, false, 0, false, true},
        {"fader centre without a detent rule", std::nullopt, 3000, std::nullopt, false, false, 953, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last step, 3000 to 4095, is 1095 and so a jump in every row. It does not affect the
        // pass, and it is why the rows look for single warnings and do not compare the whole list.
        ControlTrace t = trace_of({0, 1000, 2000, 3000, 4095}, c.pot);
        t.low_mark = c.low;
        t.centre_mark = c.centre;
        t.high_mark = c.high;
        const TraceVerdict v = trace_verdict(t);
        EXPECT_EQ(v.reversed, c.reversed);
        EXPECT_EQ(has(v, TraceWarningCode::Reversed), c.reversed);
        EXPECT_EQ(v.detent_off, c.detent_off);
        EXPECT_EQ(v.raw_center, c.centre);
        EXPECT_EQ(has(v, TraceWarningCode::NoDetent), c.no_detent);
        // The one pot with a centre sits exactly on its midpoint, and the fader 953 off gets the
        // figure without the warning, since only pots are held to the rule.
        EXPECT_FALSE(has(v, TraceWarningCode::DetentOff));
        EXPECT_EQ(v.pass, c.pass);
        // Marks stand in for the extremes only in raw_min and raw_max.
        EXPECT_EQ(v.raw_min, c.low.value_or(0));
        EXPECT_EQ(v.raw_max, c.high.value_or(4095));
        EXPECT_EQ(v.span, 4095);
        EXPECT_EQ(v.min, 0);
        EXPECT_TRUE(v.reached_low && v.reached_high);
    }
}

TEST(TraceVerdict, EmptyTraceFailsForTravelAndBothEnds) {
    // With no readings the span is 0 and neither end was reached, so an untouched control fails
    // instead of passing for lack of evidence.
    const TraceVerdict v = trace_verdict(ControlTrace(kLimits, false));
    EXPECT_EQ(v.samples, 0u);
    EXPECT_EQ(v.warnings, (std::vector<TraceWarning>{TraceWarning::short_travel(0), TraceWarning::end_not_reached(true),
                                                     TraceWarning::end_not_reached(false)}));
    EXPECT_FALSE(v.pass);
    // Every warning a trace can hold, in their order.
    ControlTrace all(kLimits, true);
    // The span is 1500, and the readings come near neither end. The first eight start at 1000 and
    // end at 1060, so they are at rest with a spread of 100, and the step from 1060 to 2500 is a
    // jump. The marks are reversed with a midpoint of 2050, which leaves the centre 2045 off. A
    // missing centre cannot join them, as that needs the mark to be absent.
    for (std::uint16_t r : {1000, 1100, 1000, 1000, 1000, 1000, 1000, 1060, 2500}) trace_sample_push(all, r);
    all.low_mark = 4000;
    all.high_mark = 100;
    all.centre_mark = 4095;
    EXPECT_EQ(codes(trace_verdict(all)),
              (std::vector<TraceWarningCode>{TraceWarningCode::ShortTravel, TraceWarningCode::EndNotReached,
                                             TraceWarningCode::EndNotReached, TraceWarningCode::Reversed,
                                             TraceWarningCode::Jump, TraceWarningCode::Jitter,
                                             TraceWarningCode::DetentOff}));
}

TEST(TraceVerdict, WarningTexts) {
    // The missed ends share one code and differ only in the flag, so both of its values have a
    // row.
    const std::pair<TraceWarning, std::string_view> cases[] = {
        {TraceWarning::jump(1024), "jumped 1024 counts between samples"},
        {TraceWarning::jitter(64), "wandered 64 counts at rest"},
        {TraceWarning::reversed(), "the low end reads above the high end"},
        {TraceWarning::short_travel(12), "only 12 counts of travel were seen"},
        {TraceWarning::end_not_reached(true), "the low end was never reached"},
        {TraceWarning::end_not_reached(false), "the high end was never reached"},
        {TraceWarning::detent_off(300), "the centre sits 300 counts off the midpoint"},
        {TraceWarning::no_detent(), "the centre was not marked"},
    };
    for (const auto& [w, text] : cases) EXPECT_EQ(trace_warning_text(w), text);
}

// The figures kept while readings arrive equal those computed over the whole trace at once.
TEST(TraceVerdict, RunningFiguresMatchAWholeTracePass) {
    // The fixed seed gives the same walks on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        // Lengths from 0 to 400 can also give empty traces and ones too short for a window. Noise
        // of up to 150 lies on both sides of the jitter limit of 63, so walks can hold moves as
        // well as rest.
        const int n = std::uniform_int_distribution<int>(0, 400)(rng);
        const int noise = std::uniform_int_distribution<int>(0, 150)(rng);
        std::vector<std::uint16_t> s;
        int v = std::uniform_int_distribution<int>(0, 4095)(rng);
        for (int i = 0; i < n; ++i) {
            v = std::clamp(v + std::uniform_int_distribution<int>(-noise, noise)(rng), 0, 4095);
            s.push_back(static_cast<std::uint16_t>(v));
        }
        ControlTrace t(kLimits, false);
        for (std::uint16_t r : s) trace_sample_push(t, r);
        const TraceVerdict got = trace_verdict(t);

        std::uint16_t max_step = 0, jitter = 0;
        std::uint32_t jumps = 0, reversals = 0;
        int dir = 0;
        // Written as i + 1 < size because size is unsigned: size - 1 would wrap to a huge value
        // for an empty trace.
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            const int d = int(s[i + 1]) - int(s[i]);
            max_step = std::max<std::uint16_t>(max_step, std::abs(d));
            if (std::abs(d) > kLimits.jump) ++jumps;
            if (std::abs(d) > kLimits.jitter) {
                const int nd = d > 0 ? 1 : -1;
                // The direction 0 means no move so far, so the first move sets it without counting
                // as a reversal. Steps within the jitter limit never get here and leave it alone.
                if (dir != 0 && nd != dir) ++reversals;
                dir = nd;
            }
        }
        for (std::size_t i = 0; i + 8 <= s.size(); ++i) {
            // Only the first and last of the eight readings decide whether the window is at rest;
            // what lies between them may spread much wider, and that spread is the jitter.
            if (std::abs(int(s[i + 7]) - int(s[i])) > kLimits.jitter) continue;
            const auto [lo, hi] = std::minmax_element(s.begin() + i, s.begin() + i + 8);
            jitter = std::max<std::uint16_t>(jitter, *hi - *lo);
        }
        EXPECT_EQ(got.samples, s.size());
        EXPECT_EQ(got.max_step, max_step);
        EXPECT_EQ(got.jumps, jumps);
        EXPECT_EQ(got.jitter, jitter);
        EXPECT_EQ(got.reversals, reversals);
        // An empty range has no smallest or largest element to dereference, so the extremes are
        // compared only when there are readings.
        if (!s.empty()) {
            EXPECT_EQ(got.min, *std::min_element(s.begin(), s.end()));
            EXPECT_EQ(got.max, *std::max_element(s.begin(), s.end()));
        }
    }
}

// Builds one poll. The readings are in control order, so raw[0] belongs to control 1, and bit 0 of
// the mask to the same control.
CalibrationPoll poll(std::uint8_t target, std::uint8_t mask, std::vector<std::uint16_t> raw) {
    CalibrationPoll p;
    p.target = target;
    p.mask = mask;
    p.raw = std::move(raw);
    return p;
}

TEST(InspectionTraces, OpenPollMarkAndResults) {
    InspectionRun run = inspection_run_new(4095, 0);
    // The mask 0b0101 has bits 0 and 2, which open controls 1 and 3. Traces are keyed by kind and
    // a number that counts from 1.
    inspection_controls_opened(run, 0, 0b0101, 4);
    EXPECT_TRUE(run.controls_open);
    EXPECT_EQ(run.controls_mask, 0b0101);
    ASSERT_EQ(run.traces.size(), 2u);
    EXPECT_TRUE(run.traces.contains({0, 1}));
    EXPECT_TRUE(run.traces.contains({0, 3}));
    EXPECT_FALSE(inspection_travelled(run, 0));
    EXPECT_FALSE(inspection_travelled(run, 1));  // no pot traces

    // A poll appends only where its mask has the bit and a trace exists.
    inspection_poll_append(run, poll(0, 0b0011, {10, 20, 30, 40}));
    // The poll before this one gave control 1 its 10, while the 20 was dropped because control 2
    // has no trace. This one adds 4095 to control 1 and 4000 to control 3.
    inspection_poll_append(run, poll(0, 0b0101, {4095, 20, 4000, 40}));
    inspection_poll_append(run, poll(1, 0b1111, {1, 2, 3, 4}));
    EXPECT_EQ(run.traces.at({0, 1}).samples(), (std::vector<std::uint16_t>{10, 4095}));
    EXPECT_EQ(run.traces.at({0, 3}).samples(), (std::vector<std::uint16_t>{4000}));
    // Control 3 has seen only 4000, which is the high end; every open trace of the kind must have
    // reached both ends. The next poll gives it 0 and completes the travel.
    EXPECT_FALSE(inspection_travelled(run, 0));
    inspection_poll_append(run, poll(0, 0b0100, {0, 0, 0, 0}));
    EXPECT_TRUE(inspection_travelled(run, 0));

    // Marks: point 3 changes nothing; point 1 sets centres of the traces there are.
    inspection_controls_mark_apply(run, 0, std::vector<std::uint16_t>{7, 7, 7, 7}, 3);
    EXPECT_FALSE(run.traces.at({0, 1}).low_mark || run.traces.at({0, 1}).centre_mark || run.traces.at({0, 1}).high_mark);
    // Mark values go by position like the readings: 5 is for control 1, 2048 for control 3, and
    // the 6 for control 2 finds no trace.
    inspection_controls_mark_apply(run, 0, std::vector<std::uint16_t>{5, 6, 2048}, 1);
    EXPECT_EQ(run.traces.at({0, 1}).centre_mark, 5);
    EXPECT_EQ(run.traces.at({0, 3}).centre_mark, 2048);
    // A list shorter than the number of controls is accepted: its one value goes to control 1, and
    // control 3 has no entry in it.
    inspection_controls_mark_apply(run, 0, std::vector<std::uint16_t>{9}, 0);
    inspection_controls_mark_apply(run, 0, std::vector<std::uint16_t>{4000}, 2);
    EXPECT_EQ(run.traces.at({0, 1}).low_mark, 9);
    EXPECT_EQ(run.traces.at({0, 1}).high_mark, 4000);

    // Pots next: the fader traces stay; results come faders first.
    inspection_controls_closed(run);
    EXPECT_FALSE(run.controls_open);
    // The count of 2 cuts the full mask down to pots 1 and 2, which join the two fader traces to
    // make four.
    inspection_controls_opened(run, 1, 0xFF, 2);
    ASSERT_EQ(run.traces.size(), 4u);
    EXPECT_TRUE(run.traces.at({1, 2}).expects_centre());
    EXPECT_FALSE(run.traces.at({0, 1}).expects_centre());
    const auto results = inspection_control_results(run);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ((std::pair{results[0].kind, results[0].index}), (std::pair<std::uint8_t, std::uint8_t>{0, 1}));
    EXPECT_EQ((std::pair{results[1].kind, results[1].index}), (std::pair<std::uint8_t, std::uint8_t>{0, 3}));
    EXPECT_EQ((std::pair{results[2].kind, results[2].index}), (std::pair<std::uint8_t, std::uint8_t>{1, 1}));
    EXPECT_EQ(results[0].verdict.samples, 2u);

    // Opening the faders again replaces only the traces of the new mask.
    inspection_controls_opened(run, 0, 0b0001, 4);
    // The new mask names only control 1, so that trace starts empty, while control 3 keeps its
    // 4000 and 0 from before.
    EXPECT_TRUE(run.traces.at({0, 1}).samples().empty());
    EXPECT_EQ(run.traces.at({0, 3}).samples().size(), 2u);
}

TEST(InspectionTraces, ControlCounts) {
    DeviceCapabilities caps;
    caps.faders = 3;
    caps.pots = 0;
    EXPECT_EQ(inspection_control_count(caps, 0), 3);
    // Both a count of 0 and absent capabilities fall back to 4, so there are still controls to
    // open.
    EXPECT_EQ(inspection_control_count(caps, 1), 4);  // 0 reported
    EXPECT_EQ(inspection_control_count(std::nullopt, 0), 4);
    InspectionRun run = inspection_run_new(4095, 0);
    // All eight mask bits are set, but the three faders reported decide how many traces are made.
    inspection_controls_opened(run, 0, 0xFF, inspection_control_count(caps, 0));
    EXPECT_EQ(run.traces.size(), 3u);  // mask bits above the count are ignored
}

}  // namespace
}  // namespace orvane
