// Mapping validation: one case per finding (M01 to M13), the order of findings, and the built-in
// mapping, which validates clean.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "osc/validate/mapping_validate.hpp"

namespace orvane {

// The tests here run mapping_validate on copies of one valid mapping, each changed in a small way,
// and compare the findings it returns. base() builds that mapping, and a Case pairs a change with
// the exact findings expected, so an extra, missing or reordered finding fails. Further tests
// cover values at the edges that must pass, disabled rules, and the order of findings across
// sections. PrintTo makes a failed comparison readable; it stands outside the unnamed namespace
// because GoogleTest finds it by argument-dependent lookup.
inline void PrintTo(const ValidationIssue& i, std::ostream* os) { *os << i.rule << " " << i.path << " " << i.message; }

namespace {

// The placeholder lists are quoted word for word inside the M10 and M11 messages, so their order
// matters as well as their content. They differ by section: `{index}` is accepted in a binding but
// refused in a template, which has `{n}`, `{row}` and `{col}` instead.
const std::string kBindingSet = "{prefix} {device} {value} {norm} {raw} {ch} {index} {name} {preset}";
const std::string kTemplateSet = "{prefix} {device} {n} {row} {col}";

// Sets just the name and port, the two fields the M02 cases vary, and leaves the rest at their
// defaults.
Target target(std::string name, std::uint16_t port) {
    Target t;
    t.name = std::move(name);
    t.port = port;
    return t;
}

BindingSource pad11() { return BindingSource::key(PanelKey{PanelKeyKind::pad, 1, 1}); }

// A clean mapping with one target, one binding, one template and one feedback rule to spoil.
MappingSet base() {
    // Fields not set here keep their defaults, and the cases lean on them: the schema version must
    // be a supported one, and the default ranges must have different ends. A changed default can
    // therefore break cases that never mention it.
    MappingSet m;
    Target t;
    t.name = "Show";
    t.port = 9000;
    m.target = {t};
    Binding b;
    b.source = BindingSource::fader(1);
    // The trigger has to suit the source. A fader accepts change, while pads and softkeys refuse
    // it, so a case that swaps the source alone gets an M06 finding.
    b.trigger = Trigger::change;
    b.address = "/x";
    m.binding = {b};
    Template tp;
    tp.address = "{prefix}/fader/{n}";
    m.template_ = {tp};
    Feedback f;
    f.address = "/led";
    f.action = FeedbackAction::led;
    // The led action needs a key; removing it gives M09.
    f.key = "pad:1:1";
    m.feedback = {f};
    return m;
}

using Issues = std::vector<ValidationIssue>;

// The spoil function edits a fresh base() in place, and issues lists what must be found, in order.
// An empty list means the mapping must pass.
struct Case {
    const char* name;
    std::function<void(MappingSet&)> spoil;
    Issues issues;
};

TEST(MappingValidate, OneCasePerFinding) {
    const Case cases[] = {
        {"clean", [](MappingSet&) {}, {}},
        {"M01 version with everything else broken",
         [](MappingSet& m) {
             // An unsupported version ends the checks. Port 0 and the address `x` would each give
             // a finding of their own, yet only M01 is expected.
             m.schema_version = 2;
             m.target[0].port = 0;
             m.binding[0].address = "x";
         },
         {{"M01", "schema_version", "schema_version 2 is not supported"}}},
        {"M02 two unnamed targets",
         [](MappingSet& m) {
             // Empty names are compared like others, so the second target gets two findings, one
             // for having no name and one for repeating the first. With three equal names the
             // second and third are reported and the first is not.
             m.target = {target("", 1), target("", 2)};
             m.binding[0].target.clear();
         },
         {{"M02", "target[0].name", "a target needs a name"},
          {"M02", "target[1].name", "a target needs a name"},
          {"M02", "target[1].name", "target name `` appears twice"}}},
        {"M02 three with one name",
         [](MappingSet& m) { m.target = {target("A", 1), target("A", 2), target("A", 3)}; },
         {{"M02", "target[1].name", "target name `A` appears twice"},
          {"M02", "target[2].name", "target name `A` appears twice"}}},
        {"M03 port 0", [](MappingSet& m) { m.target[0].port = 0; },
         {{"M03", "target[0].port", "port must be 1 to 65535"}}},
        {"M04 binding address start", [](MappingSet& m) { m.binding[0].address = "x/y"; },
         {{"M04", "binding[0].address", "an OSC address starts with `/`"}}},
        {"M04 misspelt prefix", [](MappingSet& m) { m.binding[0].address = "{pref}/x"; },
         {{"M04", "binding[0].address", "an OSC address starts with `/`"},
          {"M11", "binding[0].address", "`{pref}` is not a placeholder (" + kBindingSet + ")"}}},
        {"M04 second address word", [](MappingSet& m) { m.binding[0].address = "/cue/1 /go"; },
         {{"M04", "binding[0].address", "an OSC address holds no spaces"}}},
        {"M04 word with a slash", [](MappingSet& m) { m.binding[0].address = "/cue/1 go/now /x"; },
         {{"M04", "binding[0].address", "an OSC address holds no spaces"}}},
        {"M04 character in the first word", [](MappingSet& m) { m.binding[0].address = "/a,b 1"; },
         {{"M04", "binding[0].address", "`,` cannot be in an OSC address"}}},
        {"M04 up address", [](MappingSet& m) { m.binding[0].up_address = "up#1 x"; },
         {{"M04", "binding[0].up_address", "`#` cannot be in an OSC address"}}},
        {"M04 down address", [](MappingSet& m) { m.binding[0].down_address = "/a//b"; },
         {{"M04", "binding[0].down_address", "`//` leaves an empty part in the address"}}},
        {"M04 template address", [](MappingSet& m) { m.template_[0].address = "/fader/{n} x"; },
         {{"M04", "template[0].address", "an OSC address holds no spaces"}}},
        {"M04 template entry",
         [](MappingSet& m) {
             // The entry's map key becomes the end of the path. Only the entry with a space inside
             // its address is reported; the blank one and the one without a leading slash give
             // nothing.
             m.template_[0].addresses["fader:1"] = "/a b";
             m.template_[0].addresses["fader:2"] = "  ";
             m.template_[0].addresses["fader:3"] = "no-slash";
         },
         {{"M04", "template[0].addresses.fader:1", "an OSC address holds no spaces"}}},
        {"M04 feedback prefix", [](MappingSet& m) { m.feedback[0].address = "{prefix}/led"; },
         {{"M04", "feedback[0].address", "an OSC address starts with `/`"}}},
        {"M04 feedback character", [](MappingSet& m) { m.feedback[0].address = "/l\xC3\xA9" "d x"; },
         {{"M04", "feedback[0].address", "`\xC3\xA9` is not ASCII; an OSC address is ASCII only"}}},
        {"M05 binding and template targets",
         [](MappingSet& m) {
             // Target names match by exact case, so `show` does not find the target `Show`.
             m.binding[0].target = "show";
             m.template_[0].target = "Nowhere";
         },
         {{"M05", "binding[0].target", "no target named `show`"},
          {"M05", "template[0].target", "no target named `Nowhere`"}}},
        {"M06 toggle on a fader", [](MappingSet& m) { m.binding[0].trigger = Trigger::toggle; },
         {{"M06", "binding[0].trigger", "fader:1 cannot use the trigger Toggle"}}},
        {"M06 change on a pad", [](MappingSet& m) { m.binding[0].source = pad11(); },
         {{"M06", "binding[0].trigger", "key:pad:1:1 cannot use the trigger Change"}}},
        {"M06 change on a softkey", [](MappingSet& m) { m.binding[0].source = BindingSource::softkey(1); },
         {{"M06", "binding[0].trigger", "softkey:1 cannot use the trigger Change"}}},
        {"M06 press_release on a pot",
         [](MappingSet& m) {
             m.binding[0].source = BindingSource::pot(2);
             m.binding[0].trigger = Trigger::press_release;
         },
         {{"M06", "binding[0].trigger", "pot:2 cannot use the trigger PressRelease"}}},
        {"M07 rate 0 and deadband above 1",
         [](MappingSet& m) {
             // One finding does not hide the next: the rate and the deadband of the same binding
             // are both reported. 1.01 lies just above the upper limit, and the following case
             // takes the values just past the other ends.
             m.binding[0].rate_hz = 0;
             m.binding[0].deadband = 1.01f;
         },
         {{"M07", "binding[0].rate_hz", "rate_hz must be 1 to 200"},
          {"M07", "binding[0].deadband", "deadband must be 0.0 to 1.0"}}},
        {"M07 rate 201 and negative deadband",
         [](MappingSet& m) {
             m.binding[0].rate_hz = 201;
             m.binding[0].deadband = -0.1f;
         },
         {{"M07", "binding[0].rate_hz", "rate_hz must be 1 to 200"},
          {"M07", "binding[0].deadband", "deadband must be 0.0 to 1.0"}}},
        {"M07 output rate", [](MappingSet& m) { m.output.rate_hz = 0; },
         {{"M07", "output.rate_hz", "rate_hz must be 1 to 200"}}},
        {"M08 equal ranges",
         [](MappingSet& m) {
             // Each line makes one range collapse: the binding's default min is 0, the template's
             // default max is 1. The finding names max in both, even where min was the field
             // changed.
             m.binding[0].max = 0;
             m.template_[0].min = 1;
         },
         {{"M08", "binding[0].max", "min and max must differ"}, {"M08", "template[0].max", "min and max must differ"}}},
        {"M09 led without key", [](MappingSet& m) { m.feedback[0].key.reset(); },
         {{"M09", "feedback[0].key", "`action = \"led\"` needs the key to light"}}},
        {"M09 bad key", [](MappingSet& m) { m.feedback[0].key = "pad:5:1"; },
         {{"M09", "feedback[0].key", "key id `pad:5:1` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`"}}},
        {"M09 oled line",
         [](MappingSet& m) {
             // The line limits depend on the action. For oled_line, 8 is one past the last line,
             // 7.
             m.feedback[0].action = FeedbackAction::oled_line;
             m.feedback[0].line = 8;
         },
         {{"M09", "feedback[0].line", "`action = \"oled_line\"` needs a line of 0 to 7"}}},
        {"M09 softkey line",
         [](MappingSet& m) {
             m.feedback[0].action = FeedbackAction::oled_softkey;
             m.feedback[0].line = 0;
         },
         {{"M09", "feedback[0].line", "`action = \"oled_softkey\"` needs line 1 or 2"}}},
        {"M09 colours",
         [](MappingSet& m) {
             // A missing `#` and a wrong length have separate messages, and both colours are
             // checked.
             m.feedback[0].color = "red";
             m.feedback[0].off_color = "#12345";
         },
         {{"M09", "feedback[0].color", "colour `red` must start with `#`"},
          {"M09", "feedback[0].off_color", "colour `#12345` must be `#RRGGBB`"}}},
        {"M10 template placeholder", [](MappingSet& m) { m.template_[0].address = "/fader/{index}"; },
         {{"M10", "template[0].address", "`{index}` is not a placeholder (" + kTemplateSet + ")"}}},
        {"M10 unclosed", [](MappingSet& m) { m.template_[0].address = "/fader/{x}/{n"; },
         {{"M10", "template[0].address", "`{x}` is not a placeholder (" + kTemplateSet + ")"},
          {"M10", "template[0].address", "unclosed `{` in the address"}}},
        {"M10 empty template address", [](MappingSet& m) { m.template_[0].address = ""; },
         {{"M10", "template[0].address", "a template address starts with `/` or `{prefix}`"}}},
        {"M11 binding placeholders everywhere",
         [](MappingSet& m) {
             // Findings from address, down_address and args are all filed under
             // binding[0].address, in that order. Names are case-sensitive, so `{VALUE}` is
             // refused. The word `{x}/y` holds a slash but does not begin with one, so there is no
             // M04.
             m.binding[0].address = "/cue/1 {x}/y";
             m.binding[0].down_address = "/d/{VALUE}";
             // In a binding an unclosed brace is reported as the bad placeholder `{ind`, whereas a
             // template has a message for unclosed braces. The constant string `{nope}` gives no
             // finding, as constants are not searched for placeholders.
             m.binding[0].args = {ArgSpec::expr("{value}{ind"), ArgSpec::const_string("{nope}")};
         },
         {{"M11", "binding[0].address", "`{x}` is not a placeholder (" + kBindingSet + ")"},
          {"M11", "binding[0].address", "`{VALUE}` is not a placeholder (" + kBindingSet + ")"},
          {"M11", "binding[0].address", "`{ind` is not a placeholder (" + kBindingSet + ")"}}},
        {"M11 exponent, thresholds, preset",
         [](MappingSet& m) {
             // Exponent, thresholds and preset are reported together. The threshold order is
             // checked although the trigger is still change: 0.9 is above 0.1, so threshold_low is
             // at fault. Preset 9 is one past the last.
             m.binding[0].curve = Curve::custom;
             m.binding[0].exponent = 0;
             m.binding[0].threshold_low = 0.9f;
             m.binding[0].threshold_high = 0.1f;
             m.binding[0].preset = 9;
         },
         {{"M11", "binding[0].exponent", "exponent must be above 0"},
          {"M11", "binding[0].threshold_low", "threshold_low must not exceed threshold_high"},
          {"M11", "binding[0].preset", "preset must be 1 to 8"}}},
        {"M12 frame time-out 99", [](MappingSet& m) { m.receive.frame_timeout_ms = 99; },
         {{"M12", "receive.frame_timeout_ms", "frame_timeout_ms must be 0 or 100 to 60000"}}},
        {"M12 frame time-out 60001", [](MappingSet& m) { m.receive.frame_timeout_ms = 60001; },
         {{"M12", "receive.frame_timeout_ms", "frame_timeout_ms must be 0 or 100 to 60000"}}},
        {"M13 listen", [](MappingSet& m) { m.receive.listen = "LOCALHOST"; },
         {{"M13", "receive.listen", "listen must be `all`, `localhost` or an IPv4 address"}}},
    };
    for (const Case& c : cases) {
        // A new copy for each case keeps one change from leaking into the next.
        MappingSet m = base();
        c.spoil(m);
        const ValidationReport r = mapping_validate(m);
        // Comparing whole vectors checks rule, path, message, count and order at once.
        EXPECT_EQ(r.errors, c.issues) << c.name;
        EXPECT_TRUE(r.warnings.empty()) << c.name;
    }
}

TEST(MappingValidate, ValuesThatPass) {
    // These are the accepted neighbours of the refused values above, such as rates 1 and 200
    // beside 0 and 201. A blank binding address passes, as does one with a space before the slash,
    // and up_address may lack the leading slash.
    const std::vector<std::function<void(MappingSet&)>> passing = {
        [](MappingSet& m) { m.binding[0].address = "   "; },
        [](MappingSet& m) { m.binding[0].address = " /x"; },
        [](MappingSet& m) { m.binding[0].address = "{prefix}/x"; },
        [](MappingSet& m) { m.binding[0].address = "/cue/1 {value} 2 go"; },
        [](MappingSet& m) { m.binding[0].up_address = "no-slash-needed"; },
        [](MappingSet& m) { m.binding[0].rate_hz = 1; },
        [](MappingSet& m) { m.binding[0].rate_hz = 200; },
        [](MappingSet& m) { m.binding[0].deadband = 1.0f; },
        [](MappingSet& m) { m.binding[0].deadband = NAN; },
        [](MappingSet& m) { m.binding[0].min = NAN; },
        [](MappingSet& m) {
            // Like the deadband and min cases above, this one passes with NaN. Ordered and
            // equality comparisons with NaN are false, so a test for a value that is too low or
            // equal does not catch it.
            m.binding[0].curve = Curve::custom;
            m.binding[0].exponent = NAN;
        },
        [](MappingSet& m) {
            m.binding[0].source = BindingSource::softkey(1);
            // The trigger must change along with the source, since a softkey refuses the change
            // trigger that base() sets.
            m.binding[0].trigger = Trigger::press;
        },
        [](MappingSet& m) { m.binding[0].target = "Show"; },
        [](MappingSet& m) { m.binding[0].preset = 8; },
        [](MappingSet& m) { m.receive.frame_timeout_ms = 0; },
        [](MappingSet& m) { m.receive.frame_timeout_ms = 100; },
        [](MappingSet& m) { m.receive.frame_timeout_ms = 60000; },
        [](MappingSet& m) { m.receive.listen = "192.168.1.20"; },
        [](MappingSet& m) { m.template_[0].address = "/pad/{row}/{col}/{device}"; },
        [](MappingSet& m) {
            m.feedback[0].action = FeedbackAction::oled_line;
            m.feedback[0].line = 7;
            // This text would give M09 under the led action; with oled_line the key is ignored.
            m.feedback[0].key = "not looked at";
        },
        // Without a line the rule uses line 0, or softkey 1.
        [](MappingSet& m) {
            m.feedback[0].action = FeedbackAction::oled_line;
            m.feedback[0].line.reset();
        },
        [](MappingSet& m) {
            m.feedback[0].action = FeedbackAction::oled_softkey;
            m.feedback[0].line.reset();
        },
        [](MappingSet& m) {
            // Lower-case hex digits are accepted.
            m.feedback[0].color = "#00ff00";
            m.feedback[0].off_color = "#000000";
        },
        [](MappingSet& m) { m.binding[0].enabled = false; },
    };
    for (std::size_t i = 0; i < passing.size(); ++i) {
        MappingSet m = base();
        passing[i](m);
        // The comparison with an empty report covers warnings as well as errors. The index is the
        // only label a failing case has, so adding an entry in the middle renumbers the later
        // ones.
        EXPECT_EQ(mapping_validate(m), ValidationReport{}) << "case " << i;
    }
}

TEST(MappingValidate, DisabledRulesAreCheckedToo) {
    MappingSet m = base();
    // Switching a rule off does not exempt it. The two findings expected are the address without a
    // leading slash and the led rule without a key.
    m.binding[0].enabled = false;
    m.binding[0].address = "x";
    m.feedback[0].enabled = false;
    m.feedback[0].key.reset();
    EXPECT_EQ(mapping_validate(m).errors.size(), 2u);
}

TEST(MappingValidate, FindingsComeInCheckOrder) {
    MappingSet m = base();
    // The faults are planted in a different order from the one expected below, so the result can
    // only come from the validator's own sequence: targets, bindings, output, receive, templates,
    // feedback.
    m.feedback[0].key.reset();
    // The template's max defaults to 1, so this makes both ends equal and the finding appears
    // under template[0].max.
    m.template_[0].min = 1;
    // An empty listen text is refused too; it does not stand for a default.
    m.receive.listen = "";
    m.output.rate_hz = 300;
    m.binding[0].rate_hz = 0;
    m.target[0].port = 0;
    std::vector<std::string> codes;
    // Collects the paths, which tell the sections apart and so show the order.
    for (const auto& i : mapping_validate(m).errors) codes.push_back(i.path);
    EXPECT_EQ(codes, (std::vector<std::string>{"target[0].port", "binding[0].rate_hz", "output.rate_hz",
                                               "receive.listen", "template[0].max", "feedback[0].key"}));
}

// Equality with an empty report means that even a warning on the built-in mapping fails this test.
TEST(MappingValidate, BuiltInMappingIsClean) { EXPECT_EQ(mapping_validate(mapping_default()), ValidationReport{}); }

}  // namespace
}  // namespace orvane
