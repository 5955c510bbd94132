// The rules of a preset's lights, name, faders and pots.
#include <gtest/gtest.h>

#include "config/rules/colour.hpp"
#include "validate_cases.hpp"

namespace orvane::testing {
namespace {

// Without `cc` the fader takes the default number that belongs to its index. Rows with several
// faders pass different numbers, so that W01 does not add to their warnings.
FaderMap fader(std::uint8_t index, std::optional<std::uint8_t> cc = std::nullopt) {
    FaderMap f;
    f.index = index;
    f.cc = cc;
    return f;
}

// The pot counterpart of `fader`. The mode is left at its default, which is not split, so no
// `cc_left` is needed unless a row asks for one.
PotMap pot(std::uint8_t index, std::optional<std::uint8_t> cc = std::nullopt) {
    PotMap p;
    p.index = index;
    p.cc = cc;
    return p;
}

// Both ends are optional so that a row can leave one out and reach E10. Mode, note and CC are left
// for the caller to set.
ContinuousExtra zone(std::optional<std::uint8_t> from, std::optional<std::uint8_t> to) {
    ContinuousExtra z;
    z.kind = ExtraKind::zone;
    z.from = from;
    z.to = to;
    return z;
}

// Leaves `kind` at its default, which is the message that follows the control rather than a zone.
ContinuousExtra follow(std::uint8_t cc) {
    ContinuousExtra f;
    f.cc = cc;
    return f;
}

// Ranges of the lights. The formula error gives a position counted from 1: in `sin(x, y)` the
// ninth character is the closing bracket. The formula is parsed on a wave light too, so a bad one
// is an error even where the light does not run it.
TEST(ValidatePresets, E04Lights) {
    // Takes a function that edits an `Effect` and returns the change for a case row. The inner
    // lambda copies `set`, since it runs only when `run_cases` calls it.
    auto effect = [](auto set) {
        return [set](Config& c) {
            Effect e;
            set(e);
            p0(c).effect = e;
        };
    };
    auto ambient = [](auto set) {
        return [set](Config& c) {
            Ambient a;
            // A wave needs no formula, so the rows without `code` do not draw W10 from the ambient
            // light.
            a.kind = AmbientKind::wave;
            set(a);
            p0(c).ambient = a;
        };
    };
    run_cases({
        {"no lights", [](Config&) {}, {}},
        {"speed 19", effect([](Effect& e) { e.speed = 19; }),
         {issue("E04", "preset[0].effect.speed", "effect.speed must be 20 to 2000")}},
        {"speed 2000 passes", effect([](Effect& e) { e.speed = 2000; }), {}},
        {"width and decay",
         effect([](Effect& e) {
             // Set in the opposite order to the findings on purpose of the comparison: the list
             // follows the validator's own field order, width before decay, and the comparison is
             // order-sensitive.
             e.decay_ms = 5001;
             e.width = 4;
         }),
         {issue("E04", "preset[0].effect.width", "effect.width must be 5 to 100"),
          issue("E04", "preset[0].effect.decay_ms", "effect.decay_ms must be 50 to 5000")}},
        {"ambient ranges",
         ambient([](Ambient& a) {
             // Each value lies just outside its range: 1001 above 1000, 0 below 1 and 199 below
             // 200. The findings run period, beats, length, whatever order the fields were set in.
             a.length = 1001;
             a.period_beats = 0;
             a.period_ms = 199;
         }),
         {issue("E04", "preset[0].ambient.period_ms", "ambient.period_ms must be 200 to 30000"),
          issue("E04", "preset[0].ambient.period_beats", "ambient.period_beats must be 1 to 64"),
          issue("E04", "preset[0].ambient.length", "ambient.length must be 20 to 1000")}},
        {"a formula the unit cannot run", ambient([](Ambient& a) { a.code = "sin(x, y)"; }),
         {issue("E04", "preset[0].ambient.code", "ambient.code: not a formula the device can run (at character 9)")}},
        {"a good formula of a wave light", ambient([](Ambient& a) { a.code = "sin(x*pi) + 0.5"; }), {}},
        {"13 scenes, one of them a showcase",
         [](Config& c) {
             // Thirteen scenes have indexes 0 to 12. Exceeding the limit of 12 does not stop the
             // checks: the one past the limit is still examined and its kind is rejected. The
             // untouched scenes pass with their defaults.
             p0(c).scene.resize(13);
             p0(c).scene[12].kind = AmbientKind::showcase;
             p0(c).scene[3].time_ms = 499;
             p0(c).scene[3].blend_ms = 10001;
         },
         {issue("E04", "preset[0].scene", "at most 12 scenes"),
          issue("E04", "preset[0].scene[3].time_ms", "scene.time_ms must be 500 to 60000"),
          issue("E04", "preset[0].scene[3].blend_ms", "scene.blend_ms must be 0 to 10000"),
          issue("E04", "preset[0].scene[12].kind", "a scene is one of the plain moving lights")}},
        {"scene kinds none and sequence; code passes",
         [](Config& c) {
             // Of the three kinds only `code` is accepted in a scene. It draws no W10 here,
             // because the preset has no ambient light that would play the scenes.
             p0(c).scene.resize(3);
             p0(c).scene[0].kind = AmbientKind::none;
             p0(c).scene[1].kind = AmbientKind::code;
             p0(c).scene[2].kind = AmbientKind::sequence;
             // The kind of this scene is already rejected, and its period is still checked, so one
             // scene gives two findings.
             p0(c).scene[2].period_ms = 30001;
         },
         {issue("E04", "preset[0].scene[0].kind", "a scene is one of the plain moving lights"),
          issue("E04", "preset[0].scene[2].kind", "a scene is one of the plain moving lights"),
          issue("E04", "preset[0].scene[2].period_ms", "scene.period_ms must be 200 to 30000")}},
    });
}

// The expected messages are taken from `colour_parse`, so the rows fix which field is reported,
// not the wording.
TEST(ValidatePresets, E17Colours) {
    run_cases({
        {"effect colours",
         [](Config& c) {
             // Five digits fail and six pass, so of the two colours only the first is listed.
             Effect e;
             e.color = "#12345";
             e.color2 = "#123456";
             p0(c).effect = e;
         },
         {issue("E17", "preset[0].effect.color", colour_parse("#12345").error())}},
        {"ambient and scene second colours",
         [](Config& c) {
             // Colour names are not understood, and G is not a hexadecimal digit. The ambient
             // light is reported before the scenes.
             Ambient a;
             a.color2 = "blue";
             p0(c).ambient = a;
             p0(c).scene.resize(1);
             p0(c).scene[0].color2 = "#GGGGGG";
         },
         {issue("E17", "preset[0].ambient.color2", colour_parse("blue").error()),
          issue("E17", "preset[0].scene[0].color2", colour_parse("#GGGGGG").error())}},
    });
}

TEST(ValidatePresets, W10) {
    // Builds a preset with one ambient light and a scene for each given kind. The arguments are
    // captured by value, as the change runs long after this call has ended.
    auto lights = [](AmbientKind kind, std::optional<std::string> code, std::vector<AmbientKind> scenes) {
        return [=](Config& c) {
            Ambient a;
            a.kind = kind;
            a.code = code;
            p0(c).ambient = a;
            for (auto k : scenes) {
                Scene s;
                s.kind = k;
                p0(c).scene.push_back(s);
            }
        };
    };
    // The same finding serves a formula light and a sequence with a formula scene. In both cases
    // it names `ambient.code`, since that is where the scene's formula is looked for.
    const auto no_formula =
        issue("W10", "preset[0].ambient.code", "the formula light has no formula; its keys stay at the base colour");
    // An unset formula gives the warning alone. An empty one is also a formula that does not
    // parse, with the error at character 1, so it gives E04 and W10 together. A sequence without
    // scenes has a warning of its own.
    run_cases({
        {"code without code", lights(AmbientKind::code, std::nullopt, {}), {}, {no_formula}},
        {"code with an empty code", lights(AmbientKind::code, "", {}),
         {issue("E04", "preset[0].ambient.code", "ambient.code: not a formula the device can run (at character 1)")},
         {no_formula}},
        {"code with a formula", lights(AmbientKind::code, "x", {}), {}},
        {"sequence without scenes", lights(AmbientKind::sequence, std::nullopt, {}), {},
         {issue("W10", "preset[0].scene", "the sequence has no steps; the keys show their idle colours")}},
        {"sequence with a code scene", lights(AmbientKind::sequence, std::nullopt, {AmbientKind::code}), {},
         {no_formula}},
        {"sequence with a wave scene", lights(AmbientKind::sequence, std::nullopt, {AmbientKind::wave}), {}},
        {"no ambient light, a code scene",
         [](Config& c) {
             p0(c).scene.resize(1);
             p0(c).scene[0].kind = AmbientKind::code;
         },
         {}},
    });
}

// The limit is in bytes, not characters, and an empty name is rejected as well.
TEST(ValidatePresets, E04Name) {
    auto named = [](std::string n) { return [n](Config& c) { p0(c).name = n; }; };
    const auto bad = issue("E04", "preset[0].name", "preset name must be 1 to 12 bytes");
    std::string six_two_byte, seven_two_byte;
    // C3 A9 is one character in UTF-8 and takes two bytes. Six of them make 12 bytes and pass; the
    // seventh makes 14 and fails, although seven characters is well below twelve.
    for (int i = 0; i < 6; ++i) six_two_byte += "\xC3\xA9";
    seven_two_byte = six_two_byte + "\xC3\xA9";
    run_cases({
        {"12 bytes", named("abcdefghijkl"), {}},
        {"13 bytes", named("abcdefghijklm"), {bad}},
        {"empty", named(""), {bad}},
        {"six two-byte characters", named(six_two_byte), {}},
        {"seven two-byte characters", named(seven_two_byte), {bad}},
    });
}

// An index out of range and a repeated index share the rule but not the message, and repeats are
// reported from the second entry on. Index 200 without a `cc` also gives E04, because the default
// number that results for it is outside the CC range.
TEST(ValidatePresets, E05Indexes) {
    auto faders = [](std::vector<FaderMap> list) { return [list](Config& c) { p0(c).fader = list; }; };
    // The bound in the message comes from the limits of the case. The row for eight pots passes
    // its own limits, after an empty warning list that is there only to reach that member, and pot
    // 5 is then accepted.
    run_cases({
        {"fader indexes 0 and 5", faders({fader(0, 1), fader(5, 2)}),
         {issue("E05", "preset[0].fader[0].index", "index must be 1 to 4"),
          issue("E05", "preset[0].fader[1].index", "index must be 1 to 4")}},
        {"three faders with index 2", faders({fader(2, 1), fader(2, 2), fader(2, 3)}),
         {issue("E05", "preset[0].fader[1].index", "fader index 2 appears twice"),
          issue("E05", "preset[0].fader[2].index", "fader index 2 appears twice")}},
        {"index 200 without cc", faders({fader(200)}),
         {issue("E05", "preset[0].fader[0].index", "index must be 1 to 4"),
          issue("E04", "preset[0].fader[0].cc", "cc must be 0 to 127")}},
        {"pot index 5 and a pot twice",
         [](Config& c) { p0(c).pot = {pot(5, 1), pot(1, 2), pot(1, 3)}; },
         {issue("E05", "preset[0].pot[0].index", "index must be 1 to 4"),
          issue("E05", "preset[0].pot[2].index", "pot index 1 appears twice")}},
        {"pot index 5 on a unit of eight pots", [](Config& c) { p0(c).pot = {pot(5, 1)}; }, {}, {},
         ValidationLimits{4095, 4, 8, 8}},
        {"indexes start afresh in each preset",
         [](Config& c) {
             // Both presets use fader index 1. If the set of seen indexes were carried over, the
             // second preset would report a repeat.
             c.preset[0].fader = {fader(1)};
             c.preset[1].fader = {fader(1)};
         },
         {}},
    });
}

TEST(ValidatePresets, E04AndE08Faders) {
    // Each row starts from fader 1 with its default CC and changes only what it tests. The result
    // replaces the preset's fader list, so all paths read `fader[0]`.
    auto with = [](auto set) {
        return [set](Config& c) {
            FaderMap f = fader(1);
            set(f);
            p0(c).fader = {f};
        };
    };
    run_cases({
        {"14-bit on CC 40 with max 20000",
         with([](FaderMap& f) {
             // With 14 bits the low part goes to cc + 32, so 40 is above the highest usable number
             // 31, and `max` is measured against 16383 (2^14 - 1) instead of 127. The CC finding
             // comes first.
             f.resolution = Resolution::bit14;
             f.cc = 40;
             f.max = 20000;
         }),
         {issue("E08", "preset[0].fader[0].cc", "14-bit needs cc 0 to 31 (the LSB goes to cc+32); cc is 40"),
          issue("E04", "preset[0].fader[0].max", "max must be 0 to 16383")}},
        {"14-bit on CC 31 with max 16383",
         with([](FaderMap& f) {
             // Both values sit on their upper bound: 31 puts the low part on CC 63, and 16383 is
             // the largest 14-bit value.
             f.resolution = Resolution::bit14;
             f.cc = 31;
             f.max = 16383;
         }),
         {}},
        {"cc 128, channel 17, dead zones, curve, min",
         with([](FaderMap& f) {
             f.cc = 128;
             f.channel = 17;
             f.dead_low = 101;
             f.dead_high = 200;
             f.curve = -101;
             // 128 is out of the 7-bit range and also above `max`, but the range finding is the
             // only one expected for the pair.
             f.min = 128;
             f.max = 127;
         }),
         {issue("E04", "preset[0].fader[0].channel", "channel must be 0 (global) to 16"),
          issue("E04", "preset[0].fader[0].cc", "cc must be 0 to 127"),
          issue("E04", "preset[0].fader[0].dead_low", "dead_low must be 0 to 100 percent"),
          issue("E04", "preset[0].fader[0].dead_high", "dead_high must be 0 to 100 percent"),
          issue("E04", "preset[0].fader[0].curve", "curve must be -100 to 100"),
          issue("E04", "preset[0].fader[0].min", "min must be 0 to 127")}},
        {"a disabled fader still draws its findings",
         with([](FaderMap& f) {
             // Being disabled does not exempt a fader from the range checks, while it does take it
             // out of the W01 comparison.
             f.enabled = false;
             f.cc = 130;
         }),
         {issue("E04", "preset[0].fader[0].cc", "cc must be 0 to 127")}},
    });
}

// The left half of a split pot is checked like a control of its own, under the path `cc_left.cc`.
// In absolute mode the same field is only a number with a range, so the path ends at `cc_left` and
// the message names that field.
TEST(ValidatePresets, PotsE04E10) {
    auto with = [](auto set) {
        return [set](Config& c) {
            PotMap p = pot(1);
            set(p);
            p0(c).pot = {p};
        };
    };
    run_cases({
        {"split without cc_left", with([](PotMap& p) { p.mode = PotMode::split; }),
         {issue("E10", "preset[0].pot[0].cc_left", "`mode = \"split\"` needs `cc_left`")}},
        {"split with cc_left 200",
         with([](PotMap& p) {
             p.mode = PotMode::split;
             p.cc_left = 200;
         }),
         {issue("E04", "preset[0].pot[0].cc_left.cc", "cc must be 0 to 127")}},
        {"14-bit split with cc_left 40",
         with([](PotMap& p) {
             // The resolution applies to both halves. CC 1 on the right is fine, so the finding is
             // for the left half alone, where 40 exceeds 31.
             p.mode = PotMode::split;
             p.resolution = Resolution::bit14;
             p.cc = 1;
             p.cc_left = 40;
         }),
         {issue("E08", "preset[0].pot[0].cc_left.cc", "14-bit needs cc 0 to 31 (the LSB goes to cc+32); cc is 40")}},
        {"absolute with cc_left 200", with([](PotMap& p) { p.cc_left = 200; }),
         {issue("E04", "preset[0].pot[0].cc_left", "cc_left must be 0 to 127")}},
        {"left curve and channel, centre dead zone",
         with([](PotMap& p) {
             // The pot is not split, yet the curve and channel of the left half are still checked.
             // Channel 0 would be valid here and stands for the pot's own channel.
             p.dead_center = 101;
             p.curve_left = 101;
             p.channel_left = 17;
         }),
         {issue("E04", "preset[0].pot[0].dead_center", "dead_center must be 0 to 100 percent"),
          issue("E04", "preset[0].pot[0].curve_left", "curve_left must be -100 to 100"),
          issue("E04", "preset[0].pot[0].channel_left", "channel_left must be 0 to 16")}},
    });
}

TEST(ValidatePresets, ContinuousExtrasE04E08E10E19) {
    // Puts the list on fader 1 of the first preset. The fader itself is valid, so the findings
    // come from its additional messages.
    auto extras = [](std::vector<ContinuousExtra> list) {
        return [list](Config& c) {
            FaderMap f = fader(1);
            f.extra = list;
            p0(c).fader = {f};
        };
    };
    // Both numbers are one step too far: 32 is the first CC with no room for a low part, and 16384
    // is one above the 14-bit maximum.
    ContinuousExtra fourteen = follow(32);
    fourteen.resolution = Resolution::bit14;
    fourteen.max = 16384;
    // CC 30 is valid, so it is absent from the findings; the five fields set below account for one
    // each. The dead zone texts lack the word "percent" that the fader's own have.
    ContinuousExtra bad_follow = follow(30);
    bad_follow.channel = 17;
    bad_follow.curve = 101;
    bad_follow.dead_low = 101;
    bad_follow.dead_high = 101;
    bad_follow.min = 128;
    // The bounds 10 to 20 are in order and in range, which leaves the unset note as the one fault.
    ContinuousExtra note_zone = zone(10, 20);
    note_zone.mode = ZoneMode::note;
    // Too many messages do not end the checks: the fifth is still examined and its CC 128
    // reported. A zone needs its start strictly below its end, so 50 to 50 fails, and that
    // finding, like the one for 120, is placed at `to`. An unset end is reported at the field that
    // is absent.
    run_cases({
        {"five follow messages",
         extras({follow(40), follow(41), follow(42), follow(43), follow(128)}),
         {issue("E19", "preset[0].fader[0].extra", "5 additional messages; at most 4 per control"),
          issue("E04", "preset[0].fader[0].extra[4].cc", "cc must be 0 to 127")}},
        {"14-bit follow on CC 32", extras({fourteen}),
         {issue("E08", "preset[0].fader[0].extra[0].cc", "14-bit needs cc 0 to 31 (the LSB goes to cc+32); cc is 32"),
          issue("E04", "preset[0].fader[0].extra[0].max", "max must be 0 to 16383")}},
        {"a follow message out of every range", extras({bad_follow}),
         {issue("E04", "preset[0].fader[0].extra[0].channel", "channel must be 0 (global) to 16"),
          issue("E04", "preset[0].fader[0].extra[0].curve", "curve must be -100 to 100"),
          issue("E04", "preset[0].fader[0].extra[0].dead_low", "dead_low must be 0 to 100"),
          issue("E04", "preset[0].fader[0].extra[0].dead_high", "dead_high must be 0 to 100"),
          issue("E04", "preset[0].fader[0].extra[0].min", "min must be 0 to 127")}},
        {"zones",
         extras({zone(50, 50), zone(10, 120), zone(std::nullopt, 5), zone(5, std::nullopt)}),
         {issue("E04", "preset[0].fader[0].extra[0].to", "a zone's start must be below its end"),
          issue("E04", "preset[0].fader[0].extra[1].to", "from and to are percent, 0 to 100"),
          issue("E10", "preset[0].fader[0].extra[2].from", "a zone needs from and to"),
          issue("E10", "preset[0].fader[0].extra[3].to", "a zone needs from and to")}},
        {"a note zone without a note", extras({note_zone}),
         {issue("E10", "preset[0].fader[0].extra[0].note", "a note zone needs a note")}},
    });
}

}  // namespace
}  // namespace orvane::testing
