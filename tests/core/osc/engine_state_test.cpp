// The engine record and its inputs: life cycle, control events as inputs, feedback rules, texts as
// arguments, value shaping and message building.
#include <gtest/gtest.h>

#include <cmath>

#include "config/factory/factory.hpp"
#include "engine_test_support.hpp"

namespace orvane {
namespace {

using namespace engine_testing;

// With full_scale left empty the conversion has to find the scale itself: from the active preset
// when a config is passed, or 127 without one. Flags of 0 mark a plain movement that becomes an
// input.
events::ControlMoved moved(std::uint8_t kind, std::uint8_t index, std::uint16_t value,
                           std::optional<std::uint16_t> full_scale = std::nullopt, std::uint8_t flags = 0) {
    events::ControlMoved e;
    e.kind = kind;
    e.index = index;
    e.value = value;
    e.full_scale = full_scale;
    e.flags = flags;
    return e;
}

TEST(EngineInput, ControlEventsBecomeInputs) {
    struct Case {
        events::ControlMoved event;
        std::optional<MappingInput> input;
    };
    // Kind 0 is a fader, 1 a pot and 2 a key; kind 3 gives no input. Faders count from 1, so 0 and
    // 5 are refused, but keys count from 0: 5 is pad row 5 / 4 + 1 = 2, column 5 % 4 + 1 = 2,
    // while 17 is fn 17 - 16 + 1 = 2 and 23 is ch 23 - 20 + 1 = 4. A key's norm is 1 for a value
    // other than 0, and the raw value is kept. Flags with either of the two low bits set drop the
    // event; flag 4 alone does not.
    const Case cases[] = {
        {moved(0, 1, 200, 127), MappingInput{1.0f, 200, BindingSource::fader(1)}},
        {moved(0, 4, 64), MappingInput{64.0f / 127.0f, 64, BindingSource::fader(4)}},
        {moved(1, 2, 8192, 16383), MappingInput{8192.0f / 16383.0f, 8192, BindingSource::pot(2)}},
        {moved(0, 1, 5, 0), MappingInput{1.0f, 5, BindingSource::fader(1)}},  // full scale 0 counts as 1
        {moved(0, 0, 5), std::nullopt},
        {moved(0, 5, 5), std::nullopt},
        {moved(2, 24, 1), std::nullopt},
        {moved(2, 17, 1), MappingInput{1.0f, 1, fn(2)}},
        {moved(2, 5, 3), MappingInput{1.0f, 3, pad(2, 2)}},
        {moved(2, 5, 0), MappingInput{0.0f, 0, pad(2, 2)}},
        {moved(2, 23, 9), MappingInput{1.0f, 9, BindingSource::key(PanelKey{PanelKeyKind::ch, 4, 0})}},
        {moved(3, 1, 5), std::nullopt},
        {moved(0, 1, 5, 127, 1), std::nullopt},
        {moved(0, 1, 5, 127, 2), std::nullopt},
        {moved(0, 1, 5, 127, 3), std::nullopt},
        {moved(0, 1, 127, 127, 4), MappingInput{1.0f, 127, BindingSource::fader(1)}},
    };
    // The config is null here, so a movement without its own full scale is measured against 127:
    // 64 becomes 64 / 127. A norm above 1 is cut back, as 200 of 127 shows, while raw stays 200.
    for (const Case& c : cases)
        EXPECT_EQ(mapping_input_from_control_event(c.event, nullptr), c.input)
            << int(c.event.kind) << " " << int(c.event.index) << " " << c.event.value;
    // Events that are not movements give no input at all, so a caller can hand over events without
    // sorting them first.
    EXPECT_FALSE(mapping_input_from_control_event(events::Panic{}, nullptr));
    EXPECT_FALSE(mapping_input_from_control_event(events::PresetChanged{3}, nullptr));
}

// The same pot is read under two presets to show that the scale follows the number stored in the
// config. The event carries no full scale in either read, since one given there would hide the
// lookup.
TEST(EngineInput, FullScaleFollowsTheStoredActivePreset) {
    Config config = config_factory_default_build();
    config.device.active_preset = 2;
    ASSERT_GE(config.preset.size(), 2u);
    PotMap pot;
    pot.index = 3;
    pot.resolution = Resolution::bit14;
    // Preset numbers start at 1, so active preset 2 is entry 1 of the list. The pot goes to the
    // front, ahead of an entry for pot 3 that the factory preset may already hold.
    config.preset[1].pot.insert(config.preset[1].pot.begin(), pot);
    const auto input = mapping_input_from_control_event(moved(1, 3, 8192), &config);
    ASSERT_TRUE(input);
    EXPECT_FLOAT_EQ(input->norm, 8192.0f / 16383.0f);
    config.device.active_preset = 1;  // preset 1's pot 3 is 7-bit
    const auto seven = mapping_input_from_control_event(moved(1, 3, 64), &config);
    ASSERT_TRUE(seven);
    EXPECT_FLOAT_EQ(seven->norm, 64.0f / 127.0f);
}

// Loading a new set must forget what the triggers remember but keep what the setters gave the
// engine. The test therefore fills both sides first, then loads, then checks each field.
TEST(EngineState, LoadClearsTriggerStateAndKeepsTheRest) {
    MappingEngine e = engine_of({binding(fn(1), Trigger::toggle, "/t")});
    mapping_engine_set_texts(e, "/x", "3");
    mapping_engine_set_device(e, on_preset(0, "sim:1"));
    EXPECT_EQ(e.active_preset, 1);  // 0 counts as 1
    mapping_engine_set_device(e, on_preset(2, "sim:1"));
    (void)mapping_engine_on_input(e, MappingInput{1, 1, fn(1)}, at_ms(0));
    // One press has turned the toggle on and left the key held, so the checks after the load are
    // not met by state that was empty from the start.
    EXPECT_TRUE(e.binding_states.at(0).toggle);
    EXPECT_TRUE(e.held.contains(fn(1)));

    // The new set is the old one with a binding added, so binding 0 is unchanged and still loses
    // its state. States are found by the binding's number, so state kept over a load could end up
    // with another binding.
    MappingSet next = e.set;
    next.binding.push_back(binding(fn(2), Trigger::press, "/p"));
    mapping_engine_load(e, next);
    EXPECT_EQ(e.set, next);
    EXPECT_TRUE(e.binding_states.empty());
    EXPECT_TRUE(e.template_states.empty());
    EXPECT_TRUE(e.held.empty());
    EXPECT_TRUE(e.press_presets.empty());
    // Prefix, device text, unit id and active preset came through the setters and not from the
    // set, which is why a load leaves them alone.
    EXPECT_EQ(e.prefix, "/x");
    EXPECT_EQ(e.device, "3");
    EXPECT_EQ(e.context.unit_id, "sim:1");
    EXPECT_EQ(e.active_preset, 2);

    // Without any setter call an engine answers with these values, so code that never sets a
    // device still works on preset 1.
    const MappingEngine fresh = mapping_engine_new(MappingSet{});
    EXPECT_EQ(fresh.prefix, "/orvane");
    EXPECT_EQ(fresh.device, "1");
    EXPECT_EQ(fresh.active_preset, 1);
}

// The rules keep their order in the set, and the commands come out in that same order, so the
// tests below can compare whole lists.
MappingEngine feedback_engine(std::vector<Feedback> rules) {
    MappingSet set;
    set.feedback = std::move(rules);
    return mapping_engine_new(std::move(set));
}

// Key, colours, line and the enabled mark stay at their defaults. A test changes just the one it
// is about.
Feedback rule(std::string address, FeedbackAction action) {
    Feedback f;
    f.address = std::move(address);
    f.action = action;
    return f;
}

// Five rules share one address, but two answer. Pad row 5 does not exist, a led rule without a key
// has nothing to light, and a disabled rule is passed over, so each case expects two commands:
// first the plain rule, then the coloured one.
TEST(EngineFeedback, LedRulesLightOnAnyLevelButZero) {
    Feedback led = rule("/light", FeedbackAction::led);
    led.key = "pad:1:2";
    Feedback coloured = led;
    coloured.color = "#FF0000";
    coloured.off_color = "#000011";
    Feedback bad_key = led;
    bad_key.key = "pad:5:1";
    Feedback no_key = rule("/light", FeedbackAction::led);
    Feedback off = led;
    off.enabled = false;
    const MappingEngine e = feedback_engine({led, bad_key, no_key, off, coloured});
    const PanelKey key{PanelKeyKind::pad, 1, 2};
    using Cmds = std::vector<FeedbackCommand>;
    struct Case {
        std::vector<OscArg> args;
        Cmds expected;
    };
    // The first argument that is a number or a boolean sets the level, and texts are skipped: "x"
    // followed by 0 turns the light off, while "on" alone leaves it lit. No argument at all counts
    // as lit. NaN is lit too, because it does not equal zero. A rule without colours uses white
    // for on and black for off.
    const Case cases[] = {
        {{}, Cmds{FeedbackLed{key, "#FFFFFF"}, FeedbackLed{key, "#FF0000"}}},
        {{OscArg::float32(0.0f)}, Cmds{FeedbackLed{key, "#000000"}, FeedbackLed{key, "#000011"}}},
        {{OscArg::string("on")}, Cmds{FeedbackLed{key, "#FFFFFF"}, FeedbackLed{key, "#FF0000"}}},
        {{OscArg::string("x"), OscArg::int32(0)}, Cmds{FeedbackLed{key, "#000000"}, FeedbackLed{key, "#000011"}}},
        {{OscArg(OscArg::Value(std::in_place_type<double>, 0.0))}, Cmds{FeedbackLed{key, "#000000"}, FeedbackLed{key, "#000011"}}},
        {{OscArg::boolean(false)}, Cmds{FeedbackLed{key, "#000000"}, FeedbackLed{key, "#000011"}}},
        {{OscArg::float32(NAN)}, Cmds{FeedbackLed{key, "#FFFFFF"}, FeedbackLed{key, "#FF0000"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(mapping_feedback_commands(e, OscMessage{"/light", c.args}), c.expected);
    EXPECT_TRUE(mapping_feedback_commands(e, OscMessage{"/LIGHT", {}}).empty());  // byte for byte
}

TEST(EngineFeedback, OledRulesTakeTheFirstTextualArgument) {
    Feedback line = rule("/oled", FeedbackAction::oled_line);
    Feedback softkey = rule("/oled", FeedbackAction::oled_softkey);
    Feedback line5 = rule("/oled", FeedbackAction::oled_line);
    line5.line = 5;
    const MappingEngine e = feedback_engine({line, softkey, line5});
    const auto cmds = mapping_feedback_commands(
        e, OscMessage{"/oled", {OscArg(OscArg::Value(OscBlob{1, 2})), OscArg::float32(0.5f), OscArg::string("x")}});
    EXPECT_EQ(cmds, (std::vector<FeedbackCommand>{FeedbackOledLine{0, "0.5"}, FeedbackOledSoftkey{1, "0.5"},
                                                  FeedbackOledLine{5, "0.5"}}));
    EXPECT_EQ(osc_args_first_text({OscArg::int32(-12)}), "-12");
    // Booleans have no text of their own and are skipped like blobs, so the string after the
    // boolean is the one found. With nothing to find the result is empty text, not a failure.
    EXPECT_EQ(osc_args_first_text({OscArg::boolean(true), OscArg::string("go")}), "go");
    EXPECT_EQ(osc_args_first_text({}), "");
}

// A word becomes an int32 if it is a whole number that fits, else a float if it reads as a finite
// number, else it stays a string. 2147483648 is one above the largest int32 and so turns into a
// float, while "2.0" is a float because of its point. "inf" and "nan" stay words.
TEST(EngineTexts, PlainWordsAsArguments) {
    struct Case {
        std::string_view text;
        OscArg arg;
    };
    const Case cases[] = {
        {"42", OscArg::int32(42)},         {"-7", OscArg::int32(-7)},       {"+5", OscArg::int32(5)},
        {"2147483648", OscArg::float32(2147483648.0f)}, {"3000000000", OscArg::float32(3e9f)},
        {"1.5", OscArg::float32(1.5f)},    {"1e3", OscArg::float32(1000)},  {"-.5", OscArg::float32(-0.5f)},
        {"2.0", OscArg::float32(2.0f)},    {"go", OscArg::string("go")},    {"abc", OscArg::string("abc")},
        {"", OscArg::string("")},          {"-", OscArg::string("-")},      {"+-1", OscArg::string("+-1")},
        {"inf", OscArg::string("inf")},    {"nan", OscArg::string("nan")},  {"e", OscArg::string("e")},
    };
    for (const Case& c : cases) EXPECT_EQ(osc_arg_from_text(c.text), c.arg) << c.text;
    EXPECT_TRUE(osc_text_is_numeric("1e3"));
    EXPECT_TRUE(osc_text_is_numeric("-.5"));
    // The numeric test is looser than the conversion: "+-1" passes it, though osc_arg_from_text
    // above leaves the same text a string. A true answer therefore does not promise a number.
    EXPECT_TRUE(osc_text_is_numeric("+-1"));
    EXPECT_FALSE(osc_text_is_numeric(""));
    EXPECT_FALSE(osc_text_is_numeric("e"));
}

// The wanted type bends the number, not the word: "abc" stays a string even when a bool is asked
// for, and "NaN" stays one when a float is. Halves round away from zero, so -2.5 gives -3, and
// values beyond int32 stop at its ends instead of wrapping.
TEST(EngineTexts, TypedTexts) {
    struct Case {
        std::string_view text;
        ValueType type;
        OscArg arg;
    };
    const Case cases[] = {
        {"2.6", ValueType::int32, OscArg::int32(3)},
        {"-2.5", ValueType::int32, OscArg::int32(-3)},
        {"99999999999", ValueType::int32, OscArg::int32(2147483647)},
        {"-99999999999", ValueType::int32, OscArg::int32(-2147483647 - 1)},
        {"1e30", ValueType::int32, OscArg::int32(2147483647)},
        {"0", ValueType::bool_, OscArg::boolean(false)},
        {"0.0", ValueType::bool_, OscArg::boolean(false)},
        {"3", ValueType::bool_, OscArg::boolean(true)},
        {"abc", ValueType::bool_, OscArg::string("abc")},
        {"7", ValueType::float32, OscArg::float32(7)},
        {"0.5", ValueType::string, OscArg::string("0.5")},
        {"NaN", ValueType::float32, OscArg::string("NaN")},
    };
    for (const Case& c : cases) EXPECT_EQ(osc_arg_from_typed_text(c.text, c.type), c.arg) << c.text;
}

// binding_apply_curve gives the shaped position, and binding_scaled_value carries that on into
// min..max. Both are checked on the same input, so a change in one step shows up in the other.
TEST(EngineShaping, CurvesDetentQuantizeAndScaling) {
    Binding b;
    b.bipolar = true;
    b.detent_deadband = 0.1f;
    b.min = 0;
    b.max = 10;
    struct Case {
        float v, curve, scaled;
    };
    // Bipolar stretches 0..1 to -1..1. The input 0.52 becomes 0.04, which lies inside the deadband
    // of 0.1 and snaps to 0; scaling then brings it to the middle of 0..10, which is 5.
    for (const Case& c : {Case{0.52f, 0.0f, 5}, Case{1.0f, 1.0f, 10}, Case{0.0f, -1.0f, 0}}) {
        EXPECT_FLOAT_EQ(binding_apply_curve(b, c.v), c.curve) << c.v;
        EXPECT_FLOAT_EQ(binding_scaled_value(b, c.v), c.scaled) << c.v;
    }
    // Invert turns the input round before the stretch: 0 is taken as 1, which gives 1 on the curve
    // and 10 after scaling.
    b.invert = true;
    EXPECT_FLOAT_EQ(binding_apply_curve(b, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(binding_scaled_value(b, 0.0f), 10.0f);

    Binding q;
    // Five steps lie at 0, 0.25, 0.5, 0.75 and 1. The input 0.3 is 1.2 intervals and rounds to 1,
    // giving 0.25; 0.4 is 1.6 and rounds to 2, giving 0.5. One step would leave no interval to
    // divide by, so quantize 1 leaves the value as it is.
    q.quantize = 5;
    EXPECT_FLOAT_EQ(binding_apply_curve(q, 0.3f), 0.25f);
    EXPECT_FLOAT_EQ(binding_apply_curve(q, 0.4f), 0.5f);
    q.quantize = 1;
    EXPECT_FLOAT_EQ(binding_apply_curve(q, 0.3f), 0.3f);

    Binding c;
    c.curve = Curve::custom;
    // An exponent of 0 would make the curve flat at 1. The expected number is 0.5 to the power
    // 0.01, so the exponent is held at a small positive floor.
    c.exponent = 0.0f;
    EXPECT_NEAR(binding_apply_curve(c, 0.5f), 0.99309f, 1e-5);
    c.curve = Curve::log;
    EXPECT_FLOAT_EQ(binding_apply_curve(c, 0.25f), 0.5f);
    c.curve = Curve::exp;
    EXPECT_FLOAT_EQ(binding_apply_curve(c, 0.5f), 0.25f);
    c.curve = Curve::linear;
    EXPECT_FLOAT_EQ(binding_apply_curve(c, 1.7f), 1.0f);  // clamped
    // Scaling runs from min towards max whichever is larger: 10 + 0.25 * (0 - 10) = 7.5.
    c.min = 10;
    c.max = 0;  // reversed direction
    EXPECT_FLOAT_EQ(binding_scaled_value(c, 0.25f), 7.5f);
}

TEST(EngineShaping, RatePeriods) {
    // A second divided by 60 rounds to 16666667 ns. The expected value is one more because 1 / 60
    // in single precision is about 0.0166666675 s. A rate of 0 counts as 1, which avoids a
    // division by zero.
    EXPECT_EQ(rate_period(60), Duration(16666668));
    EXPECT_EQ(rate_period(0), Duration(1000000000));
    EXPECT_EQ(rate_period(1), Duration(1000000000));
}

// The address field may hold a whole line: its first word is the address and the words after it
// become arguments. Extra spaces at the ends and between words add no empty arguments.
TEST(EngineMessages, AddressWordsBecomeArguments) {
    Binding b;
    const PlaceholderContext ctx{"/orvane", "1", "2", "My Show", 8191, 3, 4};
    OscMessage m = binding_build_message(b, "  /a   1  ", 0.5f, 0.5f, ctx);
    EXPECT_EQ(m, (OscMessage{"/a", {OscArg::int32(1)}}));

    // Words written out in the line take their type from how they look, so 1, go and 2.0 give an
    // int, a string and a float.
    m = binding_build_message(b, "/cue/{index}/start 1 go 2.0", 0, 0, ctx);
    EXPECT_EQ(m, (OscMessage{"/cue/2/start", {OscArg::int32(1), OscArg::string("go"), OscArg::float32(2.0f)}}));

    struct Case {
        ValueType type;
        OscArg arg;
    };
    // The word {value} follows the binding's value type instead. The same 0.5 is sent as a float,
    // as the text "0.5", or rounded up to the int 1.
    for (const Case& c : {Case{ValueType::float32, OscArg::float32(0.5f)}, Case{ValueType::string, OscArg::string("0.5")},
                          Case{ValueType::int32, OscArg::int32(1)}}) {
        b.value_type = c.type;
        EXPECT_EQ(binding_build_message(b, "/x {value}", 0.5f, 0.5f, ctx), (OscMessage{"/x", {c.arg}}));
    }

    b.value_type = ValueType::string;
    b.args = {ArgSpec::expr("{name}"), ArgSpec::const_string("{name}")};
    // A name put into the address must not split it, so its space becomes an underscore there. In
    // the arguments the name keeps its space.
    EXPECT_EQ(binding_build_message(b, "/show/{name}", 0, 0, ctx),
              (OscMessage{"/show/My_Show", {OscArg::string("My Show"), OscArg::string("My Show")}}));
    // The literal is split before the last letter because a hex escape takes every hex digit that
    // follows, and e is one. The two bytes of the no-break space turn into a single underscore.
    EXPECT_EQ(osc_address_name_sanitize("a b#c,d\xC2\xA0" "e"), "a_b_c_d_e");
    EXPECT_EQ(binding_build_message(Binding{}, "   ", 0, 0, ctx).address, "");
}

TEST(EngineMessages, ArgumentsFromSpecs) {
    const PlaceholderContext ctx{"/o", "1", "3", "", 8191, 0, 1};
    using VF = ValueFormat;
    using VT = ValueType;
    struct Case {
        ArgSpec spec;
        float value, norm;
        VT type;
        VF format;
        OscArg arg;
    };
    // Constants ignore the value type, but const_string still has its placeholders filled. int7
    // and raw14 are taken from norm, not value: 0.5 * 127 = 63.5 rounds to 64, and 1.3 is cut to
    // 127. raw comes from the context. The float_ kind is the one that gives way to the value
    // format and type, so with raw14 it sends 0.5 * 16383 = 8191.5, rounded to 8192.
    const Case cases[] = {
        {ArgSpec::const_int(-4), 0, 0, VT::float32, VF::float_, OscArg::int32(-4)},
        {ArgSpec::const_float(2.5f), 0, 0, VT::float32, VF::float_, OscArg::float32(2.5f)},
        {ArgSpec::const_bool(true), 0, 0, VT::float32, VF::float_, OscArg::boolean(true)},
        {ArgSpec::const_string("{prefix}/{raw}"), 0, 0, VT::float32, VF::float_, OscArg::string("/o/8191")},
        {ArgSpec::value(ValueKind::int_), 2.5f, 0, VT::float32, VF::float_, OscArg::int32(3)},
        {ArgSpec::value(ValueKind::int7), 7, 0.5f, VT::float32, VF::float_, OscArg::int32(64)},
        {ArgSpec::value(ValueKind::int7), 7, 1.3f, VT::float32, VF::float_, OscArg::int32(127)},
        {ArgSpec::value(ValueKind::raw14), 7, 1.0f, VT::float32, VF::float_, OscArg::int32(16383)},
        {ArgSpec::value(ValueKind::raw), 0.2f, 0.2f, VT::float32, VF::float_, OscArg::int32(8191)},
        {ArgSpec::value(ValueKind::float_), 7, 0.5f, VT::float32, VF::raw14, OscArg::int32(8192)},
        {ArgSpec::value(ValueKind::float_), 3, 0.5f, VT::string, VF::float_, OscArg::string("3")},
        {ArgSpec::value(ValueKind::float_), NAN, 0.5f, VT::bool_, VF::float_, OscArg::boolean(true)},
        {ArgSpec::value(ValueKind::bool_), 0, 0, VT::float32, VF::float_, OscArg::boolean(false)},
        {ArgSpec::value(ValueKind::string), 2.5f, 0, VT::float32, VF::float_, OscArg::string("2.5")},
        {ArgSpec::expr("{value}"), 2.6f, 0, VT::int32, VF::float_, OscArg::int32(3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(osc_arg_from_spec(c.spec, c.value, c.norm, ctx, c.type, c.format), c.arg);
}

TEST(EngineMessages, PlaceholderContextAndTargets) {
    MappingSet set;
    Target qlab;
    qlab.name = "QLab";
    qlab.port = 53000;
    qlab.bundle = true;
    set.target = {qlab};
    // The empty list replaces the helper's default value argument, so the words behind the address
    // supply the arguments.
    Binding good = binding(fn(1), Trigger::press, "/a {ch} {index}", {});
    good.target = "QLab";
    Binding wrong_case = binding(fn(1), Trigger::press, "/b", {});
    // Target names are compared with case. A name that is not found does not drop the message: it
    // goes out with the missing name beside it, which the replay text shows as ">?qlab".
    wrong_case.target = "qlab";
    set.binding = {good, wrong_case};
    MappingEngine e = mapping_engine_new(set);
    MappingDeviceContext device = on_preset(1);
    // Channels are looked up by the text form of the source, so {ch} gives 9 for fn key 1.
    device.channels["key:fn:1"] = 9;
    mapping_engine_set_device(e, device);
    const auto out = mapping_engine_on_input(e, MappingInput{1, 1, fn(1)}, at_ms(0));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(output_text(0, out[0]), "0 /a f9 f1 >QLab [bundle]");
    EXPECT_EQ(output_text(0, out[1]), "0 /b >?qlab");

    // {index} is row and column for a pad, the plain number for a pot, and empty text without a
    // source.
    EXPECT_EQ(mapping_placeholder_context(e, pad(4, 1), 2, 5).index, "4:1");
    EXPECT_EQ(mapping_placeholder_context(e, BindingSource::pot(3), 2, 5).index, "3");
    EXPECT_EQ(mapping_placeholder_context(e, std::nullopt, 2, 5).index, "");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

using namespace engine_testing;

// The clock variant must stamp the send with the clock's own instant, since the rate limit is
// measured from last_sent.
TEST(EngineState, InputNowTakesTheInstantFromTheClock) {
    ManualClock clock;
    clock.advance(std::chrono::seconds(5));
    MappingEngine e = engine_of({binding(BindingSource::fader(1), Trigger::change, "/c")});
    EXPECT_EQ(mapping_engine_on_input_now(e, MappingInput{0.2f, 1, BindingSource::fader(1)}, clock).size(), 1u);
    ASSERT_TRUE(e.binding_states.at(0).last_sent);
    EXPECT_EQ(*e.binding_states.at(0).last_sent, clock.now());
    clock.advance(std::chrono::milliseconds(5));  // within the rate period: held back
    EXPECT_TRUE(mapping_engine_on_input_now(e, MappingInput{0.3f, 2, BindingSource::fader(1)}, clock).empty());
    // Now 17 ms have passed since the first send, more than the 16.67 ms of a rate of 60, so the
    // tick sends the value that was held back. Without the tick it would stay unsent until another
    // input came.
    clock.advance(std::chrono::milliseconds(12));
    EXPECT_EQ(mapping_engine_tick(e, clock.now()).size(), 1u);
}

}  // namespace
}  // namespace orvane
