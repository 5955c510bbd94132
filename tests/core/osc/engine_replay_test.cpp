// Replays: timestamped control inputs and timer steps in, OSC messages out, for every trigger, the
// hold repeat, the rate limits, settling, thresholds, the templates and the built-in mapping.
#include <gtest/gtest.h>

#include "engine_test_support.hpp"

namespace orvane {
namespace {

using namespace engine_testing;
using Lines = std::vector<std::string>;

// Expected lines read as time in ms, address, then arguments, where f marks a float and i an
// integer. One input can set off several bindings, and their messages follow list order. The
// toggle flips on presses only: on at 0, off at 100, with nothing at 50 or 150.
TEST(EngineReplay, KeyTriggersInListOrder) {
    Binding release_quiet = binding(pad(1, 1), Trigger::press_release, "/pr-quiet");
    // Leaves a press_release binding with its press half only.
    release_quiet.send_release = false;
    MappingEngine e = engine_of({
        binding(pad(1, 1), Trigger::press, "/press"),
        binding(pad(1, 1), Trigger::release, "/release"),
        binding(pad(1, 1), Trigger::press_release, "/pr"),
        release_quiet,
        binding(pad(1, 1), Trigger::toggle, "/toggle"),
        binding(pad(1, 1), Trigger::hold, "/hold"),  // only the timer step sends
        binding(pad(1, 2), Trigger::press, "/other"),
    });
    const Lines got = replay(e, {in(0, pad(1, 1), 1), in(50, pad(1, 1), 0), in(100, pad(1, 1), 1),
                                 in(150, pad(1, 1), 0)});
    EXPECT_EQ(got, (Lines{
                       "0 /press f1", "0 /pr f1", "0 /pr-quiet f1", "0 /toggle f1",      //
                       "50 /release f0", "50 /pr f0",                                   //
                       "100 /press f1", "100 /pr f1", "100 /pr-quiet f1", "100 /toggle f0",  //
                       "150 /release f0", "150 /pr f0",
                   }));
}

TEST(EngineReplay, PressAndReleaseValuesAreSentAsTheyAre) {
    Binding b = binding(fn(1), Trigger::press_release, "/v");
    b.press_value = 7.5f;
    b.release_value = -2.0f;
    // Range and curve are set to values that would visibly alter the result if they were applied.
    b.min = 100.0f;  // no scaling for press and release values
    b.max = 200.0f;
    b.curve = Curve::exp;
    MappingEngine e = engine_of({b});
    EXPECT_EQ(replay(e, {in(0, fn(1), 1), in(10, fn(1), 0)}), (Lines{"0 /v f7.5", "10 /v f-2"}));
}

TEST(EngineReplay, ToggleStartsOffAgainAfterAReload) {
    MappingEngine e = engine_of({binding(fn(2), Trigger::toggle, "/t")});
    EXPECT_EQ(replay(e, {in(0, fn(2), 1), in(10, fn(2), 0)}), (Lines{"0 /t f1"}));
    // The toggle was on after the press at 0. Loading even the same set clears that state, so the
    // press at 20 sends 1 again; had the state survived, it would send 0.
    mapping_engine_load(e, e.set);
    EXPECT_EQ(replay(e, {in(20, fn(2), 1), in(30, fn(2), 0), in(40, fn(2), 1)}), (Lines{"20 /t f1", "40 /t f0"}));
}

TEST(EngineReplay, HoldRepeatsAtItsRateWhileTheKeyIsDown) {
    Binding hold = binding(fn(1), Trigger::hold, "/hold");
    hold.rate_hz = 10;
    MappingEngine e = engine_of({hold});
    // Held for 350 ms with a timer step every 10 ms: the first step after the press, then once per
    // 100 ms period; nothing after the release.
    const Lines got = replay(e, merge({in(0, fn(1), 1), in(350, fn(1), 0)}, ticks(10, 600, 10)));
    // A step exactly 100 ms after the last send does not repeat yet. After the send at 10, the
    // step at 110 is passed over and the one at 120 sends, which is why the times are 110 ms
    // apart.
    EXPECT_EQ(got, (Lines{"10 /hold f1", "120 /hold f1", "230 /hold f1", "340 /hold f1"}));
}

// The key's held state outlives a preset change, while the bindings that repeat are chosen by the
// preset active at the step.
TEST(EngineReplay, HoldFollowsTheActivePresetWhileHeld) {
    Binding two = binding(fn(1), Trigger::hold, "/two");
    two.preset = 2;
    two.rate_hz = 10;
    Binding three = binding(fn(1), Trigger::hold, "/three");
    three.preset = 3;
    three.rate_hz = 10;
    MappingEngine e = engine_of({two, three});
    mapping_engine_set_device(e, on_preset(2));
    Lines got = replay(e, merge({in(0, fn(1), 1)}, ticks(10, 150, 10)));
    // No new press follows. "/three" starts at the first step, 160, since it has not sent before
    // and has no period to wait out.
    mapping_engine_set_device(e, on_preset(3));
    const Lines later = replay(e, ticks(160, 300, 10));
    got.insert(got.end(), later.begin(), later.end());
    EXPECT_EQ(got, (Lines{"10 /two f1", "120 /two f1", "160 /three f1", "270 /three f1"}));
}

// A receiver that was told of a press must also be told of its release, even if the preset changed
// in between. The engine therefore uses the preset of the press: the release at 10 reaches the
// preset 2 bindings, and "/p3-release" stays silent.
TEST(EngineReplay, ReleaseIsEvaluatedInThePresetOfThePress) {
    auto in_preset = [](Binding b, std::uint8_t p) {
        b.preset = p;
        return b;
    };
    MappingEngine e = engine_of({
        in_preset(binding(pad(2, 2), Trigger::press, "/p2-press"), 2),
        in_preset(binding(pad(2, 2), Trigger::release, "/p2-release"), 2),
        in_preset(binding(pad(2, 2), Trigger::press_release, "/p2-pr"), 2),
        in_preset(binding(pad(2, 2), Trigger::release, "/p3-release"), 3),
        binding(pad(2, 2), Trigger::press_release, "/any"),
    });
    mapping_engine_set_device(e, on_preset(2));
    Lines got = replay(e, {in(0, pad(2, 2), 1)});
    // The switch happens while the pad is down, which is the situation under test.
    mapping_engine_set_device(e, on_preset(3));
    const Lines after = replay(e, {in(10, pad(2, 2), 0)});
    got.insert(got.end(), after.begin(), after.end());
    EXPECT_EQ(got, (Lines{"0 /p2-press f1", "0 /p2-pr f1", "0 /any f1", "10 /p2-release f0", "10 /p2-pr f0",
                          "10 /any f0"}));
}

TEST(EngineReplay, ChangeAppliesDeadbandAndRateLimit) {
    // The raw argument shows that a held-back value keeps its own raw reading with it.
    Binding b = binding(BindingSource::fader(1), Trigger::change, "/c", {ArgSpec::value(ValueKind::float_),
                                                                         ArgSpec::value(ValueKind::raw)});
    // The distance is measured from the last value sent. 0.53 is 0.03 away from 0.50 and is
    // ignored; 0.56 is 0.06 away and passes.
    b.deadband = 0.05f;
    MappingEngine e = engine_of({b});
    const BindingSource f = BindingSource::fader(1);
    const Lines got = replay(e, merge(
                                    {
                                        in(0, f, 0.50f, 64),
                                        in(20, f, 0.53f, 67),   // inside the deadband: nothing
                                        in(40, f, 0.56f, 71),   // sends
                                        in(45, f, 0.70f, 89),   // within 16.667 ms of 40: held back
                                        in(50, f, 0.80f, 102),  // replaces the held-back value
                                        in(100, f, 1.0f, 127),  // the ends always pass the deadband
                                        in(200, f, 0.0f, 0),
                                    },
                                    ticks(10, 120, 10)));
    // After the send at 40 the next is due at 56.667, so the step at 50 is too early and the one
    // at 60 sends 0.8 with raw 102. The 0.70 it replaced is never sent. No step runs at 200, so
    // that message comes from the input itself.
    EXPECT_EQ(got, (Lines{"0 /c f0.5 i64", "40 /c f0.56 i71", "60 /c f0.8 i102", "100 /c f1 i127", "200 /c f0 i0"}));
}

TEST(EngineReplay, ChangeHeldBackValueLeavesAtTheFirstStepAfterThePeriod) {
    MappingEngine e = engine_of({binding(BindingSource::fader(1), Trigger::change, "/c")});
    const BindingSource f = BindingSource::fader(1);
    // Sent at 0; held back at 5; due at 16.667 ms: the step at 16 is too early, the one at 17 sends.
    const Lines got = replay(e, {in(0, f, 0.2f), in(5, f, 0.3f), tick(16), tick(17), tick(40)});
    // The step at 40 adds nothing, because sending the held-back value also clears it.
    EXPECT_EQ(got, (Lines{"0 /c f0.2", "17 /c f0.3"}));
}

TEST(EngineReplay, ThrottleIgnoresTheDeadband) {
    Binding b = binding(BindingSource::pot(2), Trigger::throttle, "/t");
    // Wide enough to swallow all the later values if throttle took it into account.
    b.deadband = 0.5f;
    b.rate_hz = 50;  // 20 ms
    MappingEngine e = engine_of({b});
    const BindingSource p = BindingSource::pot(2);
    const Lines got =
        replay(e, merge({in(0, p, 0.1f), in(5, p, 0.11f), in(25, p, 0.12f), in(30, p, 0.13f)}, ticks(10, 60, 10)));
    // 0.11 waits from 5 until the step at 20. 0.12 is then held at 25, replaced by 0.13 at 30, and
    // the step at 40 sends only the latter.
    EXPECT_EQ(got, (Lines{"0 /t f0.1", "20 /t f0.11", "40 /t f0.13"}));
}

// A new value restarts the wait. The inputs are 100 ms apart, shorter than the 250 ms wait, so
// nothing leaves until 300 + 250 = 550.
TEST(EngineReplay, SettleSendsTheLastValueOnceTheControlRests) {
    Binding b = binding(BindingSource::fader(3), Trigger::settle, "/s");
    b.settle_ms = 250;
    MappingEngine e = engine_of({b});
    const BindingSource f = BindingSource::fader(3);
    const Lines got = replay(
        e, merge({in(0, f, 0.1f), in(100, f, 0.2f), in(200, f, 0.3f), in(300, f, 0.4f)}, ticks(10, 800, 10)));
    EXPECT_EQ(got, (Lines{"550 /s f0.4"}));

    b.settle_ms = 0;
    // The first engine was built before this change to b, so a new one is needed to see it.
    MappingEngine at_once = engine_of({b});
    // With no wait the value is due at the instant it arrives, and a step at that same time is
    // enough.
    EXPECT_EQ(replay(at_once, {in(0, f, 0.7f), tick(0)}), (Lines{"0 /s f0.7"}));
}

// Going above the high mark uses the up address and going below the low mark the down address, so
// "/mid" does not appear. Falling to 0.7 sends nothing, as it is between the marks, but it is
// enough for 0.85 to count as a new upward crossing at 40.
TEST(EngineReplay, ThresholdFiresOnCrossingsOnly) {
    Binding b = binding(BindingSource::fader(2), Trigger::threshold, "/mid");
    b.threshold_low = 0.2f;
    b.threshold_high = 0.8f;
    b.up_address = "/up";
    b.down_address = "/down";
    MappingEngine e = engine_of({b});
    const BindingSource f = BindingSource::fader(2);
    const Lines got = replay(e, {in(0, f, 0.5f), in(10, f, 0.9f), in(20, f, 0.95f), in(30, f, 0.7f),
                                 in(40, f, 0.85f), in(50, f, 0.1f)});
    EXPECT_EQ(got, (Lines{"10 /up f0.9", "40 /up f0.85", "50 /down f0.1"}));

    MappingEngine first = engine_of({b});
    EXPECT_EQ(replay(first, {in(0, f, 0.9f), in(10, f, 0.95f)}), Lines{});  // the first input only records
}

// One binding matches the unit and is enabled. The others drop out in turn for a different unit, a
// different preset, a blank address and being switched off.
TEST(EngineReplay, SkippedBindings) {
    Binding other_unit = binding(fn(3), Trigger::press, "/other-unit");
    other_unit.device = "sim:2";
    Binding this_unit = binding(fn(3), Trigger::press, "/this-unit");
    this_unit.device = "sim:1";
    Binding other_preset = binding(fn(3), Trigger::press, "/preset-4");
    other_preset.preset = 4;
    Binding blank = binding(fn(3), Trigger::press, "   ");
    Binding off = binding(fn(3), Trigger::press, "/off");
    off.enabled = false;
    MappingEngine e = engine_of({other_unit, this_unit, other_preset, blank, off});
    mapping_engine_set_device(e, on_preset(3, "sim:1"));
    EXPECT_EQ(replay(e, {in(0, fn(3), 1)}), (Lines{"0 /this-unit f1"}));
}

// Templates.

MappingEngine template_engine(std::uint16_t rate_hz = 60) {
    // The set has no bindings, so whatever an engine made here sends comes from the templates.
    MappingSet set;
    // The tests below pick default templates by position: 0 is the fader, 1 its raw value, 3 the
    // pad and 7 the preset. Reordering the defaults would make them edit the wrong ones.
    set.template_ = mapping_default_templates();
    set.output.rate_hz = rate_hz;
    return mapping_engine_new(std::move(set));
}

TEST(EngineReplay, FaderTemplatesAreRateLimitedButSendTheEndsAtOnce) {
    MappingEngine e = template_engine();
    // Removes the raw messages so that the expected lines show the timing of one template only.
    e.set.template_.erase(e.set.template_.begin() + 1);  // without fader_raw
    const BindingSource f = BindingSource::fader(1);
    const Lines got = replay(e, merge(
                                    {
                                        in(0, f, 0.1f), in(2, f, 0.2f), in(4, f, 0.3f), in(6, f, 0.4f), in(8, f, 0.5f),
                                        in(20, f, 1.0f),  // an end goes out at once
                                        in(22, f, 1.0f),  // equal to the last sent: never again
                                        in(24, f, 0.6f),  // held back ...
                                        in(26, f, 1.0f),  // ... and dropped when the value returns
                                    },
                                    ticks(2, 60, 2)));
    // The values from 2 to 8 replace one another while held back, and 0.5 leaves at 18, the first
    // step past 16.667. The end value at 20 does not wait, though only 2 ms have gone by.
    // Returning to 1.0 at 26 discards the held 0.6, so the steps up to 60 send nothing.
    EXPECT_EQ(got, (Lines{"0 /orvane/fader/1 f0.1", "18 /orvane/fader/1 f0.5", "20 /orvane/fader/1 f1"}));
}

// One fader input feeds two templates, and each holds back its own value. Both sent at 0, so both
// are too early at 10 and due by the step at 20.
TEST(EngineReplay, FaderAndRawTemplatesKeepTheirOwnRates) {
    MappingEngine e = template_engine();
    const BindingSource f = BindingSource::fader(2);
    const Lines got = replay(e, merge({in(0, f, 0.25f, 4096), in(5, f, 0.5f, 8191)}, ticks(10, 20, 10)));
    EXPECT_EQ(got, (Lines{"0 /orvane/fader/2 f0.25", "0 /orvane/fader/2/raw i4096", "20 /orvane/fader/2 f0.5",
                          "20 /orvane/fader/2/raw i8191"}));
}

// Presses and releases 1 ms apart all go out, since dropping one could leave a receiver with a key
// stuck down.
TEST(EngineReplay, KeyTemplatesSendPressesAndReleasesUnlimited) {
    MappingEngine e = template_engine();
    const Lines got = replay(e, {in(0, pad(1, 1), 1, 1), in(1, pad(1, 1), 0), in(2, pad(1, 1), 1, 1),
                                 in(3, BindingSource::softkey(2), 1, 1)});
    EXPECT_EQ(got, (Lines{"0 /orvane/pad/13 i1", "1 /orvane/pad/13 i0", "2 /orvane/pad/13 i1",
                          "3 /orvane/softkey/2 i1"}));

    MappingEngine quiet = template_engine();
    quiet.set.output.send_release = false;
    // With the default range of 0 to 1, inverting makes a press send 0 and a release 1. Pad (4,4)
    // is on the bottom row, hence number 4.
    quiet.set.template_[3].invert = true;  // pad: press sends min, release max
    EXPECT_EQ(replay(quiet, {in(0, pad(4, 4), 1), in(1, pad(4, 4), 0)}), (Lines{"0 /orvane/pad/4 i0"}));
    // The option is read when an input arrives, so changing it on a running engine takes effect at
    // once.
    quiet.set.output.send_release = true;
    EXPECT_EQ(replay(quiet, {in(2, pad(4, 4), 1), in(3, pad(4, 4), 0)}),
              (Lines{"2 /orvane/pad/4 i0", "3 /orvane/pad/4 i1"}));
}

TEST(EngineReplay, DisabledAndSilentTemplatesSendNothing) {
    MappingEngine e = template_engine();
    // A blank entry silences this template for fader 2 alone; fader 1 still uses the general
    // address.
    e.set.template_[0].addresses["fader:2"] = "  ";
    e.set.template_[1].enabled = false;
    EXPECT_EQ(replay(e, {in(0, BindingSource::fader(2), 0.5f), in(0, BindingSource::fader(1), 0.5f)}),
              (Lines{"0 /orvane/fader/1 f0.5"}));
}

TEST(EngineReplay, DueTemplateValueOfATemplateDisabledMeanwhileIsDropped) {
    MappingEngine e = template_engine();
    e.set.template_.resize(1);
    const BindingSource f = BindingSource::fader(1);
    EXPECT_EQ(replay(e, {in(0, f, 0.2f), in(5, f, 0.3f)}), (Lines{"0 /orvane/fader/1 f0.2"}));
    // The value 0.3 is already waiting at this point, so the check for an enabled template has to
    // happen again when it falls due.
    e.set.template_[0].enabled = false;
    EXPECT_EQ(replay(e, {tick(20), tick(40)}), Lines{});
    // The state is kept per template position and source. The waiting mark must be cleared as
    // well, or the old value could leave once the template is enabled again.
    EXPECT_FALSE(e.template_states.at({0, f}).pending);
}

TEST(EngineReplay, TemplateValueFormatsAndRanges) {
    MappingEngine e = template_engine();
    e.set.template_.resize(1);
    e.set.template_[0].min = 10;
    e.set.template_[0].max = 20;
    // The output format replaces the float_ kind only, while int7 names its own format and keeps
    // it. Both number arguments come from the normalized 0.5, as 0.5 * 127 = 63.5 rounds to 64.
    // The range shows only in the text, where {value} is 10 + 0.5 * 10 = 15.
    e.set.template_[0].args = {ArgSpec::value(ValueKind::float_), ArgSpec::value(ValueKind::int7),
                               ArgSpec::const_string("{value}/{norm}/{index}")};
    e.set.output.value_format = ValueFormat::int7;
    EXPECT_EQ(replay(e, {in(0, BindingSource::fader(3), 0.5f)}), (Lines{"0 /orvane/fader/3 i64 i64 s'15/0.5/3'"}));
    e.set.output.value_format = ValueFormat::raw14;
    // Full travel is 16383 in 14 bits, while the int7 argument stays at 127.
    EXPECT_EQ(replay(e, {in(100, BindingSource::fader(3), 1.0f)}), (Lines{"100 /orvane/fader/3 i16383 i127 s'20/1/3'"}));
}

TEST(EngineReplay, PresetChangeSendsThePresetTemplates) {
    MappingEngine e = template_engine();
    const auto out = mapping_preset_messages(e, 3);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(output_text(0, out[0]), "0 /orvane/preset i3");
    e.set.template_[7].address = "{prefix}/preset/{n}";
    // A preset change has no control behind it, so {index} is empty and {ch} is 0; only {preset}
    // carries the number.
    e.set.template_[7].args = {ArgSpec::const_string("{index}|{ch}|{preset}"), ArgSpec::value(ValueKind::float_)};
    const auto named = mapping_preset_messages(e, 6);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(output_text(0, named[0]), "0 /orvane/preset/6 s'|0|6' f6");
}

// The built-in mapping, as the pump uses it.

TEST(EngineReplay, BuiltInMappingDrivesQLabInPresetFour) {
    // Bindings come before templates for the same input: the press gives the cue message and then
    // pad 9, from (4 - 2) * 4 + 1. The release has only the template's message.
    MappingEngine e = mapping_engine_new(mapping_default());
    mapping_engine_set_device(e, on_preset(4));
    EXPECT_EQ(replay(e, {in(0, pad(2, 1), 1, 1), in(50, pad(2, 1), 0, 0)}),
              (Lines{"0 /cue/H5/start >QLab", "0 /orvane/pad/9 i1", "50 /orvane/pad/9 i0"}));
    // The replay text shows a target only by name, so the engine is called directly to read the
    // host and port.
    const auto out = mapping_engine_on_input(e, MappingInput{1, 1, fn(4)}, at_ms(100));
    ASSERT_FALSE(out.empty());
    ASSERT_TRUE(out[0].target);
    EXPECT_EQ(out[0].target->host, "127.0.0.1");
    EXPECT_EQ(out[0].target->port, 53000);
}

TEST(EngineReplay, BuiltInMappingDrivesVRChatInPresetFive) {
    MappingEngine e = mapping_engine_new(mapping_default());
    mapping_engine_set_device(e, on_preset(5));
    const Lines got = replay(e, {in(0, BindingSource::fader(1), 0.5f, 64), in(10, pad(2, 1), 1, 1),
                                 in(20, pad(2, 1), 0), in(30, pad(2, 1), 1, 1), in(40, fn(1), 1, 1),
                                 in(50, fn(1), 0)});
    // The second press of the pad flips LookAtMe back to false, so it behaves as a toggle, while
    // Jump follows the key down and up. Lines without a target name come from the templates, which
    // keep sending alongside the bindings.
    EXPECT_EQ(got, (Lines{
                       "0 /usercamera/Zoom f85 >VRChat", "0 /orvane/fader/1 f0.5", "0 /orvane/fader/1/raw i64",
                       "10 /usercamera/LookAtMe T >VRChat", "10 /orvane/pad/9 i1", "20 /orvane/pad/9 i0",
                       "30 /usercamera/LookAtMe F >VRChat", "30 /orvane/pad/9 i1",
                       "40 /input/Jump i1 >VRChat", "40 /orvane/fn/1 i1",
                       "50 /input/Jump i0 >VRChat", "50 /orvane/fn/1 i0",
                   }));
}

TEST(EngineReplay, BuiltInBindingsRestInOtherPresets) {
    MappingEngine e = mapping_engine_new(mapping_default());
    mapping_engine_set_device(e, on_preset(1));
    // No line names a target: in preset 1 only the templates answer.
    EXPECT_EQ(replay(e, {in(0, pad(1, 1), 1, 1), in(10, BindingSource::pot(1), 1, 127)}),
              (Lines{"0 /orvane/pad/13 i1", "10 /orvane/pot/1 f1"}));
}

// The engine takes time only from the instants passed in, so a fresh engine fed the same steps
// must reproduce the same text. Reading a real clock or relying on an unstable iteration order
// would break this.
TEST(EngineReplay, SameEventsAtSameInstantsGiveSameMessages) {
    auto run = [] {
        MappingEngine e = mapping_engine_new(mapping_default());
        mapping_engine_set_device(e, on_preset(5));
        std::vector<Step> steps;
        for (int i = 0; i < 200; ++i) {
            steps.push_back(in(i * 3, BindingSource::fader(1 + i % 4), static_cast<float>(i % 50) / 50.0f, i));
            steps.push_back(in(i * 3 + 1, BindingSource::pot(1 + i % 4), static_cast<float>(i % 7) / 7.0f, i));
        }
        // The last input is at 199 * 3 + 1 = 598 ms, so steps up to 700 leave time for held-back
        // values to go out.
        return replay(e, merge(steps, ticks(0, 700, 10)));
    };
    const Lines first = run();
    // Two empty results would also be equal, so this makes the comparison below meaningful.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, run());
}

TEST(EngineReplay, TimerStepWithNothingDueIsEmpty) {
    MappingEngine e = mapping_engine_new(mapping_default());
    // Nothing is held down or waiting in a fresh engine, so even its first step returns an empty
    // list.
    EXPECT_TRUE(mapping_engine_tick(e, at_ms(0)).empty());
}

}  // namespace
}  // namespace orvane
