/*
 * Judges an inspection record afresh from its steps, key results and control results, then weighs
 * the outcome against the verdict the record claims. inspection_record_finalize drives the work:
 * it has inspection_record_checks collect reasons and a verdict, takes the worse of that and the
 * claim, and then fills in the skipped steps and the warning lines. Nothing is kept between calls;
 * what is learnt goes into the returned values or the record passed in.
 */
#include "inspect/verdict.hpp"

#include <algorithm>

#include "common/text_format.hpp"
#include "inspect/texts.hpp"

namespace orvane {
namespace {

using namespace inspect_texts;

// Everything but 0 reads as a pot here, whereas the sweep count below matches kind 1 exactly.
std::string_view control_kind_word(std::uint8_t kind) { return kind == 0 ? "fader" : "pot"; }

// The first step of that id that passed and was not skipped.
const StepResult* passed_step(std::span<const StepResult> steps, std::string_view id) {
    // Entries may share an id: a failed one followed by a passed one still yields the passed one,
    // though the failed entry raises its own fault in the checks.
    const auto it = std::find_if(steps.begin(), steps.end(),
                                 [&](const StepResult& s) { return s.id == id && s.pass && !s.skipped; });
    // The pointer leads into the caller's steps and is good only as long as they are.
    return it == steps.end() ? nullptr : &*it;
}

}  // namespace

std::string_view inspection_verdict_text(InspectionVerdict v) {
    switch (v) {
        case InspectionVerdict::Pass: return "pass";
        case InspectionVerdict::Incomplete: return "incomplete";
        case InspectionVerdict::Fail: return "fail";
    }
    // Reached only by a value outside the enumerators; it gets the same word that unknown text is
    // read as.
    return "incomplete";
}

InspectionVerdict inspection_verdict_from_text(std::string_view text) {
    if (text == "pass") return InspectionVerdict::Pass;
    if (text == "fail") return InspectionVerdict::Fail;
    return InspectionVerdict::Incomplete;
}

// The verdict starts at pass and can only get worse, because each finding goes through raise.
// Unanswered keys make it incomplete, a failed control then makes it fail, and a later incomplete
// finding adds its reason but leaves the fail standing.
InspectionChecks inspection_record_checks(std::span<const StepResult> steps, const KeyResult& keys,
                                          std::span<const ControlResult> controls, std::uint8_t fader_count,
                                          std::uint8_t pot_count) {
    InspectionChecks out;
    auto raise = [&](InspectionVerdict at_least, std::string reason) {
        out.verdict = inspection_verdict_worse(out.verdict, at_least);
        out.reasons.push_back(std::move(reason));
    };

    for (std::string_view id : kInspectionStepIds) {
        // Presence goes by id alone, so a skipped or failed step counts as present and is reported
        // once, by the loop below.
        const bool present = std::any_of(steps.begin(), steps.end(), [&](const StepResult& s) { return s.id == id; });
        if (!present) raise(InspectionVerdict::Incomplete, text_format(kStepNotInRecord, id));
    }
    // A skipped step is judged skipped before failed, so it never counts as a fault.
    for (const StepResult& step : steps) {
        if (step.skipped) raise(InspectionVerdict::Incomplete, text_format(kStepSkipped, step.id));
        else if (!step.pass) raise(InspectionVerdict::Fail, text_format(kStepFault, step.id));
    }
    // Key findings count only when the keys step passed; if it was skipped or failed, the loop
    // above has already given the reason.
    if (!steps.empty() && passed_step(steps, "keys")) {
        if (!keys.missing.empty()) raise(InspectionVerdict::Incomplete, text_format(kKeysUnanswered, keys.missing.size()));
        if (!keys.chatter.empty()) raise(InspectionVerdict::Fail, text_format(kKeysBounced, text_join(keys.chatter, " ")));
    }
    const struct {
        std::string_view id;
        std::uint8_t kind;
        std::uint8_t expected;
    } sweeps[] = {{"faders", 0, fader_count}, {"pots", 1, pot_count}};
    for (const auto& sweep : sweeps) {
        const auto count = static_cast<std::size_t>(std::count_if(
            controls.begin(), controls.end(), [&](const ControlResult& c) { return c.kind == sweep.kind; }));
        // Failed sweeps count as swept, since the last loop reports them. With 9 faders known, 8
        // results make the record incomplete; with 0 known, count < 0 cannot hold and nothing is
        // raised.
        if (passed_step(steps, sweep.id) && count < sweep.expected)
            raise(InspectionVerdict::Incomplete, text_format(kNotAllSwept, sweep.id, count, sweep.expected));
    }
    // Controls are judged even when their sweep step was skipped or failed.
    for (const ControlResult& c : controls) {
        if (!c.verdict.pass) raise(InspectionVerdict::Fail, text_format(kControlFailed, control_kind_word(c.kind), c.index));
    }
    return out;
}

// The claim can lower the result but not raise it: a claimed "pass" over incomplete checks ends as
// "incomplete", and a claimed "fail" over passing checks stays "fail". None of the fields read
// here are written, so a second run on the same record gives the same outcome.
void inspection_record_finalize(InspectionRecord& r, std::uint8_t fader_count, std::uint8_t pot_count) {
    // An empty claim reads as incomplete, so a record without one cannot end as a pass, however
    // good its checks are.
    const InspectionVerdict claimed = inspection_verdict_from_text(r.claimed_verdict);
    InspectionChecks checks = inspection_record_checks(r.steps, r.keys, r.controls, fader_count, pot_count);
    r.verdict_mismatch = claimed != checks.verdict;
    // Only the reasons are moved out; checks.verdict is still read below.
    r.verdict_reasons = std::move(checks.reasons);
    if (r.verdict_mismatch) {
        r.verdict_reasons.push_back(
            text_format(kWindowDiffers, inspection_verdict_text(claimed), inspection_verdict_text(checks.verdict)));
    }
    const InspectionVerdict final_verdict = inspection_verdict_worse(claimed, checks.verdict);
    r.verdict = std::string(inspection_verdict_text(final_verdict));
    r.pass = final_verdict == InspectionVerdict::Pass;
    r.skipped_steps = inspection_skipped_step_ids(r.steps);
    r.warnings = inspection_warning_lines(r);
}

// Controls that passed are included, as their advisory warnings would otherwise go unseen.
std::vector<std::string> control_warning_lines(std::span<const ControlResult> controls) {
    std::vector<std::string> out;
    for (const ControlResult& c : controls) {
        for (const TraceWarning& w : c.verdict.warnings)
            out.push_back(text_format(kControlWarningLine, control_kind_word(c.kind), c.index, trace_warning_text(w)));
    }
    return out;
}

std::vector<std::string> inspection_warning_lines(const InspectionRecord& r) {
    std::vector<std::string> out = control_warning_lines(r.controls);
    // Bouncing keys are listed whether or not the keys step passed, unlike in the checks.
    for (const std::string& key : r.keys.chatter) out.push_back(text_format(kKeyChatterLine, key));
    return out;
}

std::vector<std::string> inspection_skipped_step_ids(std::span<const StepResult> steps) {
    std::vector<std::string> out;
    for (const StepResult& s : steps)
        if (s.skipped) out.push_back(s.id);
    return out;
}

}  // namespace orvane
