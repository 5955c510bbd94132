/*
 * Pins down the reading, writing and failure texts of a key's light record, whose four fields are
 * all optional. Values go through TOML, preset TOML, JSON and the merge tree, and come back to be
 * compared with a struct or with exact text. The main distinction kept throughout is between a
 * field that is unset and one that is set to something ordinary, such as the press effect
 * `preset`. Failure tests compare complete messages, with the path of the entry added when a whole
 * TOML document is read.
 */
#include <gtest/gtest.h>

#include "config/records/key_led.hpp"
#include "keys_root.hpp"

namespace orvane {
namespace {

using namespace testing;

// Declaration order, shared with the written text and the array form. The unknown-field tests
// compare this list in full.
const char* const kLedKeys = "one of `idle`, `pressed`, `host`, `press`";
// The position in this list is also the enum's number: `preset` is 0, `none` 1 and `ripple` 2,
// which the press effect test checks for `ripple`.
const char* const kPressTexts = "one of `preset`, `none`, `ripple`, `cross`, `afterglow`";

// The host colour is a plain word and the other colours mix digits and lower-case letters. They
// must come back exactly as given, because the record keeps colours as text and does not parse or
// normalise them.
KeyLed full_led() {
    KeyLed l;
    l.idle = "#102030";
    l.pressed = "#ffffff";
    l.host = "red";
    l.press = KeyPressFx::afterglow;
    return l;
}

// With nothing set, nothing is written: unlike the feedback record, this one has no fields that
// appear at their defaults.
TEST(KeyLed, EmptyFormsSetNothingAndWriteEmpty) {
    EXPECT_EQ(*key_led_from_toml(TomlValue::table()), KeyLed{});
    EXPECT_EQ(*key_led_from_preset_toml(TomlValue::array()), KeyLed{});
    EXPECT_EQ(*key_led_from_json(json("{}")), KeyLed{});
    EXPECT_EQ(*key_led_from_json_tree_array(json("[]")), KeyLed{});
    EXPECT_EQ(key_led_to_json(KeyLed{}), "{}");
    EXPECT_EQ(key_led_to_toml(KeyLed{}), TomlValue::table());
    EXPECT_EQ(key_led_to_json_tree(KeyLed{}), json("{}"));
    EXPECT_EQ(key_led_expecting(), "struct KeyLed");
}

TEST(KeyLed, OnlySetFieldsAreWrittenInDeclarationOrder) {
    // `press` comes before `idle` in the input, and the written text must turn them round.
    auto l = key_led_from_toml(toml("press = \"ripple\"\nidle = \"#00FF00\"\n"));
    ASSERT_TRUE(l);
    EXPECT_EQ(forms::toml_print(key_led_to_toml(*l)), "idle = \"#00FF00\"\npress = \"ripple\"\n");
    EXPECT_EQ(key_led_to_json(full_led()), R"({"idle":"#102030","pressed":"#ffffff","host":"red","press":"afterglow"})");
    // `preset` is written back as such; an unset press stays unset.
    KeyLed follows;
    // Setting `preset` explicitly makes the record unequal to an empty one, so the optional must
    // not be collapsed when it holds the first enumerator.
    follows.press = KeyPressFx::preset;
    EXPECT_NE(follows, KeyLed{});
    EXPECT_EQ(key_led_to_json(follows), R"({"press":"preset"})");
    testing::expect_every_route(follows);
    testing::expect_every_route(full_led());
    KeyLed empty_texts;
    empty_texts.idle = "";
    EXPECT_EQ(key_led_to_json(empty_texts), R"({"idle":""})");
    testing::expect_every_route(empty_texts);
}

TEST(KeyLed, JsonNullLeavesFieldsUnset) {
    auto l = key_led_from_json(json(R"({"host": null, "pressed": "#000001", "press": null})"));
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->host);
    EXPECT_FALSE(l->press);
    EXPECT_EQ(key_led_to_json(*l), R"({"pressed":"#000001"})");
    // Nulls fill the four positions without setting anything, so this equals the empty array and
    // the empty object.
    EXPECT_EQ(*key_led_from_json_array(json("[null, null, null, null]")), KeyLed{});
    // The optional reader has three outcomes: null gives no record, an empty object gives a record
    // with nothing set, and a wrong type is an error. The star unwraps the result and leaves the
    // optional to compare.
    EXPECT_EQ(*key_led_opt_from_json(json("null")), std::nullopt);
    EXPECT_EQ(*key_led_opt_from_json(json("{}")), KeyLed{});
    EXPECT_EQ(message(key_led_opt_from_json(json("7"))), "invalid type: integer `7`, expected struct KeyLed");
}

TEST(KeyLed, ArrayLengths) {
    // The two elements fill `idle` and `pressed`; `host` and `press` lie past the end and stay
    // unset.
    auto two = key_led_from_toml(toml_value(R"(["#111111", "#222222"])"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->idle, "#111111");
    EXPECT_EQ(two->pressed, "#222222");
    EXPECT_FALSE(two->host);
    EXPECT_EQ(*key_led_from_json(testing::positional(full_led())), full_led());
    EXPECT_EQ(*key_led_from_toml(toml_value(R"(["#102030", "#ffffff", "red", "afterglow"])")), full_led());
    // The fourth element must be a valid press effect, here `none`. Otherwise its own failure
    // could be reported instead of the excess length.
    EXPECT_EQ(failure(key_led_from_toml(toml_value(R"(["a", "b", "c", "none", "e"])"))),
              "invalid length 5, expected fewer elements in array\n");
    EXPECT_EQ(message(key_led_from_json_tree_array(json(R"(["a", "b", "c", "none", "e"])"))),
              "invalid length 5, expected fewer elements in array");
}

TEST(KeyLed, PressEffectsOnEveryRoute) {
    for (auto fx : {KeyPressFx::preset, KeyPressFx::none, KeyPressFx::ripple, KeyPressFx::cross, KeyPressFx::afterglow}) {
        KeyLed l;
        l.press = fx;
        testing::expect_every_route(l);
        // The written name must lead back to the same enumerator, so a name changed on one side
        // alone fails here.
        EXPECT_EQ(*key_press_fx_variants_identify(key_press_fx_text(fx)), fx);
        EXPECT_EQ(*key_press_fx_from_json_tree(key_press_fx_to_json_tree(fx)), fx);
    }
    // As with other enums, a table with one entry names the variant by its key. TOML gives it an
    // empty table here, JSON a null.
    EXPECT_EQ(key_led_from_toml(toml("press = { cross = {} }\n"))->press, KeyPressFx::cross);
    EXPECT_EQ(key_led_from_json(json(R"({"press": {"none": null}})"))->press, KeyPressFx::none);
    // The effect kinds' spelling at their own indices: `preset` comes first.
    EXPECT_EQ(static_cast<int>(*key_press_fx_variants_identify("ripple")), 2);
}

TEST(KeyLed, FailureTexts) {
    // This path is already closed with its backtick and newline, so cases that fail inside a field
    // spell out their longer path in full.
    const std::string at_led = "\nin `preset.key.led`\n";
    // Field and variant names are case-sensitive: `Idle` and `Ripple` are unknown. Colours must be
    // strings, so a number or an array is refused at the field's own path.
    const FailureCase cases[] = {
        {"shift_pressed = \"#000000\"\n", std::string("unknown field `shift_pressed`, expected ") + kLedKeys + at_led},
        {"Idle = \"#000000\"\n", std::string("unknown field `Idle`, expected ") + kLedKeys + at_led},
        {"idle = 5\n", "invalid type: integer `5`, expected a string\nin `preset.key.led.idle`\n"},
        {"host = [\"#000000\"]\n", "invalid type: sequence, expected a string\nin `preset.key.led.host`\n"},
        {"press = \"Ripple\"\n",
         std::string("unknown variant `Ripple`, expected ") + kPressTexts + "\nin `preset.key.led.press`\n"},
        {"press = 2\n", "invalid type: unit variant, expected string only\nin `preset.key.led.press`\n"},
        {"press = {}\n", "wanted exactly 1 element, found 0 elements\nin `preset.key.led.press`\n"},
        {"press = { none = true }\n", "expected table, found boolean\nin `preset.key.led.press`\n"},
    };
    expect_root_failures("[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\n[preset.key.led]\n", cases);
    // A single colour is not accepted as shorthand for the record, and the path stops at `led`.
    EXPECT_EQ(root_failure("[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\nled = \"#FF0000\"\n"),
              "invalid type: string \"#FF0000\", expected struct KeyLed\nin `preset.key.led`\n");
    // A bare TOML date counts as a string holding its text, so it is refused where a record is
    // expected but accepted below where a colour is.
    EXPECT_EQ(root_failure("[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\nled = 1979-05-27\n"),
              "invalid type: string \"1979-05-27\", expected struct KeyLed\nin `preset.key.led`\n");
    // A date-time colour reads as its display text.
    EXPECT_EQ(key_led_from_toml(toml("idle = 1979-05-27\n"))->idle, "1979-05-27");
    // JSON: the message alone.
    EXPECT_EQ(message(key_led_from_json(json(R"({"shift_pressed": "#000000"})"))),
              std::string("unknown field `shift_pressed`, expected ") + kLedKeys);
    EXPECT_EQ(message(key_led_from_json_tree(json(R"({"press": "Ripple"})"))),
              std::string("unknown variant `Ripple`, expected ") + kPressTexts);
    // The same mistake in TOML reads "invalid type: unit variant, expected string only", so the
    // two wordings have to be kept apart.
    EXPECT_EQ(message(key_led_from_json(json(R"({"press": 1})"))), "invalid type: integer `1`, expected string or map");
    // Both keys are valid variants; having two of them is what makes the map ambiguous and
    // refused.
    EXPECT_EQ(message(key_led_from_json(json(R"({"press": {"cross": null, "none": null}})"))),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(message(key_led_from_json(json(R"({"pressed": true})"))),
              "invalid type: boolean `true`, expected a string");
    EXPECT_EQ(message(key_led_from_json(json(R"("red")"))), "invalid type: string \"red\", expected struct KeyLed");
}

}  // namespace
}  // namespace orvane
