// The program's checks of a record, the overall verdict against the page's claim, skipped steps
// and the warning lines.
#include <gtest/gtest.h>

#include <functional>

#include "inspect/verdict.hpp"

namespace orvane {
namespace {

// Builds the good record the tests start from, one passed and unskipped step per entry of
// kInspectionStepIds, in that order. The cases below rely on the order: identity comes first, so
// erasing the front removes it, and display comes last, so pop_back removes it.
std::vector<StepResult> all_steps_passed() {
    std::vector<StepResult> out;
    for (std::string_view id : kInspectionStepIds) out.push_back({std::string(id), true, false, 3, ""});
    return out;
}

// Finds a step by id and returns a reference into the vector, so a test can change it in place.
// Erasing or clearing steps invalidates that reference, so look the step up again afterwards. An
// unknown id records a test failure and falls back to the first step, which needs a list that is
// not empty.
StepResult& step(std::vector<StepResult>& steps, std::string_view id) {
    for (StepResult& s : steps)
        if (s.id == id) return s;
    ADD_FAILURE() << "no step " << id;
    return steps.front();
}

// Makes one swept control. Kind 0 reads as a fader and kind 1 as a pot in the expected texts, and
// index is the number shown there, counted from 1.
ControlResult control(std::uint8_t kind, std::uint8_t index, bool pass, std::vector<TraceWarning> warnings = {}) {
    ControlResult c;
    c.kind = kind;
    c.index = index;
    c.verdict.pass = pass;
    c.verdict.warnings = std::move(warnings);
    return c;
}

// Gives four passing faders followed by four passing pots. Positions 0 to 3 are faders 1 to 4 and
// positions 4 to 7 are pots 1 to 4, so c[6] in a case below is pot 3.
std::vector<ControlResult> four_and_four() {
    std::vector<ControlResult> out;
    for (std::uint8_t kind = 0; kind < 2; ++kind)
        for (std::uint8_t i = 1; i <= 4; ++i) out.push_back(control(kind, i, true));
    return out;
}

TEST(InspectionVerdict, TextsAndOrder) {
    EXPECT_EQ(inspection_verdict_from_text("pass"), InspectionVerdict::Pass);
    EXPECT_EQ(inspection_verdict_from_text("fail"), InspectionVerdict::Fail);
    // Only the exact lowercase words count. A capital or a trailing space makes the claim
    // incomplete, so a misspelt pass can't be taken for a pass.
    for (std::string_view other : {"", "Pass", "incomplete", "FAIL", "pass "})
        EXPECT_EQ(inspection_verdict_from_text(other), InspectionVerdict::Incomplete) << other;
    // Fail outranks incomplete, and incomplete outranks pass. That is why a record with both a
    // missing step and a failed control ends as a fail.
    EXPECT_EQ(inspection_verdict_worse(InspectionVerdict::Pass, InspectionVerdict::Incomplete), InspectionVerdict::Incomplete);
    EXPECT_EQ(inspection_verdict_worse(InspectionVerdict::Fail, InspectionVerdict::Incomplete), InspectionVerdict::Fail);
    EXPECT_EQ(inspection_verdict_text(InspectionVerdict::Incomplete), "incomplete");
}

TEST(InspectionVerdict, Checks) {
    struct Case {
        std::string_view name;
        // Damages the good record in place. Whatever a case leaves alone still passes, so the
        // expected reasons come from its own changes.
        std::function<void(std::vector<StepResult>&, KeyResult&, std::vector<ControlResult>&)> change;
        InspectionVerdict verdict;
        std::vector<std::string> reasons;
    };
    using V = InspectionVerdict;
    const Case cases[] = {
        {"everything passed", [](auto&, auto&, auto&) {}, V::Pass, {}},
        {"display step missing",
         [](auto& s, auto&, auto&) { s.pop_back(); }, V::Incomplete, {"the display step is not in the record"}},
        {"skipped and not passed counts as skipped only",
         [](auto& s, auto&, auto&) { step(s, "leds") = {"leds", false, true, 0, ""}; }, V::Incomplete,
         {"the leds step was skipped"}},
        {"a step marked a fault",
         [](auto& s, auto&, auto&) { step(s, "leds").pass = false; }, V::Fail, {"the leds step was marked a fault"}},
        {"keys step passed with a key unanswered",
         [](auto&, auto& k, auto&) { k.missing = {"fn:2"}; }, V::Incomplete,
         {"the keys step passed with 1 keys unanswered"}},
        {"failed keys step does not count the missing keys",
         [](auto& s, auto& k, auto&) {
             // With the keys step marked a fault, neither the unanswered key nor the bouncing one
             // adds a reason of its own. The single expected line is the fault.
             step(s, "keys").pass = false;
             k.missing = {"fn:2"};
             k.chatter = {"fn:1"};
         },
         V::Fail, {"the keys step was marked a fault"}},
        {"chatter on two keys",
         [](auto&, auto& k, auto&) { k.chatter = {"ch:1", "pad:2:3"}; }, V::Fail, {"keys that bounced: ch:1 pad:2:3"}},
        {"three of four faders swept",
         [](auto&, auto&, auto& c) { c.erase(c.begin() + 3); }, V::Incomplete, {"the faders step passed with 3 of 4 swept"}},
        {"pots step skipped does not count the sweep",
         [](auto& s, auto&, auto& c) {
             // The step keeps pass as true here, so this also shows that skipped is looked at
             // before pass. Cutting the list to four leaves just the faders, and the absent pots
             // are not reported because the step was skipped.
             step(s, "pots").skipped = true;
             c.resize(4);
         },
         V::Incomplete, {"the pots step was skipped"}},
        {"fader 2 did not pass",
         [](auto&, auto&, auto& c) { c[1].verdict.pass = false; }, V::Fail, {"fader 2 did not pass"}},
        {"no steps at all",
         [](auto& s, auto& k, auto&) {
             // The unanswered key adds no reason, since that check applies to a keys step that
             // passed and here there is none.
             s.clear();
             k.missing = {"fn:1"};
         },
         V::Incomplete,
         {"the identity step is not in the record", "the keys step is not in the record",
          "the leds step is not in the record", "the faders step is not in the record",
          "the pots step is not in the record", "the display step is not in the record"}},
        {"no steps and a failing pot",
         [](auto& s, auto&, auto& c) {
             // A failed control counts even when its step is absent. The six missing steps alone
             // would give incomplete, and pot 3 turns the verdict into a fail.
             s.clear();
             c[6].verdict.pass = false;
         },
         V::Fail,
         {"the identity step is not in the record", "the keys step is not in the record",
          "the leds step is not in the record", "the faders step is not in the record",
          "the pots step is not in the record", "the display step is not in the record", "pot 3 did not pass"}},
        {"the reasons keep the order of the checks",
         [](auto& s, auto& k, auto& c) {
             // One fault per kind of check fixes the order of the reasons: the steps in their own
             // order, then bouncing keys, then sweep counts, then failed controls. Position 7 is
             // pot 4, which leaves 3 of 4 pots swept.
             s.erase(s.begin());
             step(s, "display").pass = false;
             k.chatter = {"fn:4"};
             c.erase(c.begin() + 7);
             c[0].verdict.pass = false;
         },
         V::Fail,
         {"the identity step is not in the record", "the display step was marked a fault", "keys that bounced: fn:4",
          "the pots step passed with 3 of 4 swept", "fader 1 did not pass"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The steps, keys and controls are built anew for each case, as the change edits them in
        // place and would otherwise leak into the next one.
        std::vector<StepResult> steps = all_steps_passed();
        KeyResult keys;
        std::vector<ControlResult> controls = four_and_four();
        c.change(steps, keys, controls);
        // The last two arguments are how many faders and pots the unit should have. They are what
        // the swept controls are counted against, as in 3 of 4.
        const InspectionChecks got = inspection_record_checks(steps, keys, controls, 4, 4);
        EXPECT_EQ(got.verdict, c.verdict);
        EXPECT_EQ(got.reasons, c.reasons);
    }
    // Unknown counts (0 and 0) never ask for sweeps.
    const auto none = inspection_record_checks(all_steps_passed(), {}, {}, 0, 0);
    EXPECT_EQ(none.verdict, InspectionVerdict::Pass);
}

// Finalising works out the verdict from the record and compares it with the claim. When they
// differ, the record's verdict stands and a line about the difference is added after the other
// reasons, which is why the test looks at the last one.
TEST(InspectionVerdict, FinaliseComparesWithTheClaim) {
    struct Case {
        std::string_view claimed;
        bool chatter;
        bool skip_leds;
        std::string_view verdict;
        bool mismatch;
        std::string_view last_reason;
    };
    // The claim is read as a verdict before it is compared. "Pass" therefore counts as incomplete
    // and is reported under that word, while an empty claim agrees with a record that is itself
    // incomplete.
    const Case cases[] = {
        {"pass", false, false, "pass", false, ""},
        {"pass", true, false, "fail", true, "the window called it pass and the record reads fail"},
        {"fail", false, false, "fail", true, "the window called it fail and the record reads pass"},
        {"pass", false, true, "incomplete", true, "the window called it pass and the record reads incomplete"},
        {"Pass", false, false, "incomplete", true, "the window called it incomplete and the record reads pass"},
        {"", false, true, "incomplete", false, "the leds step was skipped"},
        {"incomplete", true, false, "fail", true, "the window called it incomplete and the record reads fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.claimed) + (c.chatter ? " chatter" : "") + (c.skip_leds ? " skip" : ""));
        InspectionRecord r;
        r.claimed_verdict = c.claimed;
        r.steps = all_steps_passed();
        if (c.skip_leds) step(r.steps, "leds").skipped = true;
        if (c.chatter) r.keys.chatter = {"pad:1:1"};
        r.controls = four_and_four();
        // Stale text that finalising has to replace. The first case expects no reasons at all and
        // would fail if the old line stayed.
        r.verdict_reasons = {"left over"};
        inspection_record_finalize(r, 4, 4);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.pass, c.verdict == "pass");
        EXPECT_EQ(r.verdict_mismatch, c.mismatch);
        if (c.last_reason.empty()) {
            EXPECT_TRUE(r.verdict_reasons.empty());
        } else {
            // Stops the test here when the list is empty, because calling back() on an empty
            // vector is undefined.
            ASSERT_FALSE(r.verdict_reasons.empty());
            EXPECT_EQ(r.verdict_reasons.back(), c.last_reason);
        }
        EXPECT_EQ(r.skipped_steps, c.skip_leds ? std::vector<std::string>{"leds"} : std::vector<std::string>{});
    }
}

TEST(InspectionVerdict, WarningLines) {
    InspectionRecord r;
    r.steps = all_steps_passed();
    // Fader 2 carries warnings and still passes, so warnings alone don't fail a control. Pot 1
    // fails through its own verdict.
    r.controls = {control(0, 2, true, {TraceWarning::jump(1100), TraceWarning::jitter(70)}),
                  control(1, 1, false, {TraceWarning::short_travel(900), TraceWarning::end_not_reached(false),
                                        TraceWarning::no_detent()})};
    r.keys.chatter = {"fn:3", "pad:4:1"};
    r.claimed_verdict = "fail";
    // Counts of 0 keep the sweep check quiet, as one fader and one pot would otherwise be too few.
    inspection_record_finalize(r, 0, 0);
    const std::vector<std::string> expected = {
        "fader 2: jumped 1100 counts between samples",
        "fader 2: wandered 70 counts at rest",
        "pot 1: only 900 counts of travel were seen",
        "pot 1: the high end was never reached",
        "pot 1: the centre was not marked",
        "key fn:3: more edges than a finger makes",
        "key pad:4:1: more edges than a finger makes",
    };
    EXPECT_EQ(r.warnings, expected);
    // Five lines come from the controls, two for the fader and three for the pot. Finalising adds
    // the two key lines after them.
    EXPECT_EQ(control_warning_lines(r.controls).size(), 5u);
    EXPECT_EQ(r.verdict, "fail");
    EXPECT_FALSE(r.verdict_mismatch);
    EXPECT_EQ(r.verdict_reasons,
              (std::vector<std::string>{"keys that bounced: fn:3 pad:4:1", "pot 1 did not pass"}));
}

// Pots is marked before keys, yet keys is expected first: the ids follow the record and not the
// order of marking.
TEST(InspectionVerdict, SkippedStepIdsInRecordOrder) {
    std::vector<StepResult> steps = all_steps_passed();
    step(steps, "pots").skipped = true;
    step(steps, "keys").skipped = true;
    EXPECT_EQ(inspection_skipped_step_ids(steps), (std::vector<std::string>{"keys", "pots"}));
}

}  // namespace
}  // namespace orvane
