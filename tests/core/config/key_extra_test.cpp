/*
 * Checks how the extra entries of a key are read from TOML and JSON and written back, both singly
 * and as lists. The tests compare records, written text and exact failure messages, because the
 * message wording and the path in it are part of what is being held fixed. TOML failures are run
 * inside a complete preset and key so that the path is present; JSON readers are called directly
 * and report the message alone. One builder supplies a fully set record, and no state passes from
 * one test to another.
 */
#include <gtest/gtest.h>

#include "config/records/key_extra.hpp"
#include "keys_root.hpp"

namespace orvane {
namespace {

using namespace testing;

// Quoted in the unknown-field message in this order, so it has to change together with the fields
// of the record.
const char* const kExtraKeys = "one of `mode`, `channel`, `note`, `velocity`, `cc`, `cc_on`, `cc_off`, `program`";

// Sets all eight fields, mixing present zeros with the largest u8 in cc. Reading it back unchanged
// shows that the readers accept the whole byte range and do not confuse 0 with unset.
KeyExtra full_extra() {
    KeyExtra e;
    e.mode = ExtraMode::program;
    e.channel = 16;
    e.note = 0;
    e.velocity = 127;
    e.cc = 255;
    e.cc_on = 1;
    e.cc_off = 0;
    e.program = 42;
    return e;
}

// An empty table, object or array reads as the default record. The way back is not empty: mode and
// channel are written even at their defaults, and only the optional numbers are left out.
TEST(KeyExtra, EmptyFormsReadTheDefault) {
    EXPECT_EQ(*key_extra_from_toml(TomlValue::table()), KeyExtra{});
    EXPECT_EQ(*key_extra_from_preset_toml(TomlValue::array()), KeyExtra{});
    EXPECT_EQ(*key_extra_from_json(json("{}")), KeyExtra{});
    EXPECT_EQ(*key_extra_from_json_tree(json("[]")), KeyExtra{});
    EXPECT_EQ(KeyExtra{}.mode, ExtraMode::note);
    EXPECT_EQ(KeyExtra{}.channel, 0);
    EXPECT_EQ(key_extra_to_json(KeyExtra{}), R"({"mode":"note","channel":0})");
    EXPECT_EQ(forms::toml_print(key_extra_to_toml(KeyExtra{})), "mode = \"note\"\nchannel = 0\n");
    EXPECT_EQ(key_extra_to_json_tree(KeyExtra{}), json(R"({"channel":0,"mode":"note"})"));
}

TEST(KeyExtra, OnlySetNumbersAreWrittenInDeclarationOrder) {
    // The input gives cc before mode and no channel. The output has mode, channel, cc, with
    // channel written as 0, so neither the order nor the gap of the source survives.
    auto e = key_extra_from_toml(toml("cc = 20\nmode = \"cc\"\n"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->channel, 0);
    EXPECT_EQ(key_extra_to_json(*e), R"({"mode":"cc","channel":0,"cc":20})");
    EXPECT_EQ(forms::toml_print(key_extra_to_preset_toml(*e)), "mode = \"cc\"\nchannel = 0\ncc = 20\n");
    EXPECT_EQ(key_extra_to_json(full_extra()),
              R"({"mode":"program","channel":16,"note":0,"velocity":127,"cc":255,"cc_on":1,"cc_off":0,"program":42})");
    // A present 0 is a value, not an absence.
    KeyExtra zero;
    zero.cc_off = 0;
    EXPECT_NE(zero, KeyExtra{});
    testing::expect_every_route(zero);
    testing::expect_every_route(full_extra());
}

TEST(KeyExtra, JsonNullLeavesOptionalNumbersUnset) {
    // Elements map by position to mode, channel, note, velocity and cc. The two nulls therefore
    // hold the places of note and velocity so that 7 lands in cc; the three fields past the end
    // stay unset.
    auto e = key_extra_from_json(json(R"(["cc", 1, null, null, 7])"));
    ASSERT_TRUE(e);
    KeyExtra expected;
    expected.mode = ExtraMode::cc;
    expected.channel = 1;
    expected.cc = 7;
    EXPECT_EQ(*e, expected);
    auto v = key_extra_from_json_tree(json(R"({"velocity": null, "note": 60, "program": null})"));
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->velocity);
    EXPECT_EQ(key_extra_to_json(*v), R"({"mode":"note","channel":0,"note":60})");
    // Mode and channel are plain fields, not optional ones. They may be left out, which gives the
    // default, but an explicit null is a type error.
    EXPECT_EQ(message(key_extra_from_json(json(R"({"mode": null})"))),
              "invalid type: unit value, expected string or map");
    EXPECT_EQ(message(key_extra_from_json(json(R"({"channel": null})"))), "invalid type: unit value, expected u8");
    EXPECT_EQ(message(key_extra_from_json_tree(json(R"([null])"))), "invalid type: unit value, expected string or map");
}

TEST(KeyExtra, ArrayLengths) {
    EXPECT_EQ(*key_extra_from_json(json("[]")), KeyExtra{});
    EXPECT_EQ(*key_extra_from_json_array(testing::positional(full_extra())), full_extra());
    EXPECT_EQ(*key_extra_from_toml(toml_value(R"(["program", 16, 0, 127, 255, 1, 0, 42])")), full_extra());
    // Eight fields allow at most eight elements. Nine are refused even though each value here
    // would be valid in a u8.
    EXPECT_EQ(message(key_extra_from_json(json(R"(["note", 0, 1, 2, 3, 4, 5, 6, 7])"))),
              "invalid length 9, expected fewer elements in array");
    EXPECT_EQ(failure(key_extra_from_toml(toml_value(R"(["note", 0, 1, 2, 3, 4, 5, 6, 7])"))),
              "invalid length 9, expected fewer elements in array\n");
    // A failing element wins over the excess.
    EXPECT_EQ(message(key_extra_from_json_tree(json(R"(["note", 0, 1, 2, 3, 4, 5, 256, 7])"))),
              "invalid value: integer `256`, expected u8");
}

TEST(KeyExtra, ModeForms) {
    // The map form of a mode has its name as the single key. TOML accepts an empty table or an
    // empty array as the content, while JSON takes null.
    EXPECT_EQ(key_extra_from_toml(toml("mode = { program = {} }\n"))->mode, ExtraMode::program);
    EXPECT_EQ(key_extra_from_toml(toml("mode = { cc = [] }\n"))->mode, ExtraMode::cc);
    EXPECT_EQ(key_extra_from_json(json(R"({"mode": {"cc": null}})"))->mode, ExtraMode::cc);
    for (auto m : {ExtraMode::note, ExtraMode::cc, ExtraMode::program}) {
        KeyExtra e;
        e.mode = m;
        testing::expect_every_route(e);
        EXPECT_EQ(*extra_mode_variants_identify(extra_mode_text(m)), m);
    }
}

TEST(KeyExtra, FailureTexts) {
    // Used where the fault is an unknown field name: the path then ends at the extra entry,
    // whereas bad values add the field name to it.
    const std::string at_extra = "\nin `preset.key.extra`\n";
    // The mode cases cover the limits of the map form: no key, two keys, and content that is not
    // empty or not a table or array. The numeric cases step just outside a u8 with 256 and -1,
    // then try other types, since a float, boolean or string is not converted.
    const FailureCase cases[] = {
        {"Mode = \"cc\"\n", std::string("unknown field `Mode`, expected ") + kExtraKeys + at_extra},
        {"mode = \"CC\"\n", "unknown variant `CC`, expected one of `note`, `cc`, `program`\nin `preset.key.extra.mode`\n"},
        {"mode = {}\n", "wanted exactly 1 element, found 0 elements\nin `preset.key.extra.mode`\n"},
        {"mode = { cc = {}, note = {} }\n", "wanted exactly 1 element, more than 1 element\nin `preset.key.extra.mode`\n"},
        {"mode = { cc = { a = 1 } }\n", "expected empty table\nin `preset.key.extra.mode`\n"},
        {"mode = { cc = [1] }\n", "expected empty array\nin `preset.key.extra.mode`\n"},
        {"mode = { cc = 1 }\n", "expected table, found integer\nin `preset.key.extra.mode`\n"},
        {"mode = 1\n", "invalid type: unit variant, expected string only\nin `preset.key.extra.mode`\n"},
        {"channel = 256\n", "invalid value: integer `256`, expected u8\nin `preset.key.extra.channel`\n"},
        {"channel = -1\n", "invalid value: integer `-1`, expected u8\nin `preset.key.extra.channel`\n"},
        {"channel = 1.5\n", "invalid type: floating point `1.5`, expected u8\nin `preset.key.extra.channel`\n"},
        {"velocity = true\n", "invalid type: boolean `true`, expected u8\nin `preset.key.extra.velocity`\n"},
        {"program = \"7\"\n", "invalid type: string \"7\", expected u8\nin `preset.key.extra.program`\n"},
    };
    // The header opens one preset, one key and one extra, and each case supplies the lines inside
    // that extra. The reported path names those levels without any index.
    expect_root_failures("[[preset]]\n[[preset.key]]\nid = \"fn:1\"\n[[preset.key.extra]]\n", cases);
    // The list is well formed but its element is not a record, so the error concerns the element,
    // although the path still ends at `extra`.
    EXPECT_EQ(root_failure("[[preset]]\n[[preset.key]]\nid = \"fn:1\"\nextra = [5]\n"),
              "invalid type: integer `5`, expected struct KeyExtra\nin `preset.key.extra`\n");
    // A single table is not promoted to a list of one: it is refused even though its content would
    // be a valid entry.
    EXPECT_EQ(root_failure("[[preset]]\n[[preset.key]]\nid = \"fn:1\"\nextra = { mode = \"cc\" }\n"),
              "invalid type: map, expected a sequence\nin `preset.key.extra`\n");
    // JSON: the message alone; the first failure in key order.
    EXPECT_EQ(message(key_extra_from_json(json(R"({"program": 300, "cc": -5})"))),
              "invalid value: integer `-5`, expected u8");
    EXPECT_EQ(message(key_extra_from_json(json(R"({"mode": 3})"))), "invalid type: integer `3`, expected string or map");
    // JSON words these faults differently from TOML: an empty map is an invalid value, and content
    // other than null is reported as "expected unit".
    EXPECT_EQ(message(key_extra_from_json(json(R"({"mode": {}})"))), "invalid value: map, expected map with a single key");
    EXPECT_EQ(message(key_extra_from_json(json(R"({"mode": {"cc": 1}})"))), "invalid type: integer `1`, expected unit");
    EXPECT_EQ(message(key_extra_from_json(json(R"("note")"))), "invalid type: string \"note\", expected struct KeyExtra");
}

TEST(KeyExtra, Lists) {
    // Keyed and positional entries may be mixed in one list, and the result keeps their order: the
    // third entry is the array, so index 2 has mode cc.
    auto five = key_extras_from_json_tree(json(R"([{"note": 1}, {"note": 2}, ["cc", 3], {"note": 4}, {"note": 5}])"));
    ASSERT_TRUE(five);
    ASSERT_EQ(five->size(), 5u);
    EXPECT_EQ((*five)[2].mode, ExtraMode::cc);
    EXPECT_EQ((*five)[4].note, 5);
    EXPECT_EQ(*key_extra_json_tree_next(json("[]")), std::vector<KeyExtra>{});
    // The empty object is a valid default entry, but the string after it makes the whole list fail
    // instead of returning the part already read.
    EXPECT_EQ(message(key_extras_from_json_tree(json(R"([{}, "cc"])"))),
              "invalid type: string \"cc\", expected struct KeyExtra");
    // Null does not stand for an empty list, unlike null for an optional number, which simply
    // leaves it unset.
    EXPECT_EQ(message(key_extras_from_json_tree(json("null"))), "invalid type: unit value, expected a sequence");
}

}  // namespace
}  // namespace orvane
