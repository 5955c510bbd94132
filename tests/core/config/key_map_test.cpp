/*
 * Pins down the complete key record: its 22 fields, the nested light, feedback and extra-message
 * records, and the shift masks. Tests start from a key with just an id or from one with every
 * field set, send it through TOML, preset TOML, JSON and the merge tree, and compare structs or
 * exact text. Reading is strict about types, names and integer widths but leaves musical ranges
 * and id formats alone. The failure tests fix both the wording and which of several mistakes is
 * reported.
 */
#include <gtest/gtest.h>

#include "config/records/key_map.hpp"
#include "keys_root.hpp"

namespace orvane {
namespace {

using namespace testing;

// The 22 names in declaration order. The order matters beyond the messages: it is the order of the
// written text, of the array form and of the field indices, so a new field touches the counts and
// positions in many of the tests below.
const char* const kKeyMapKeys =
    "one of `id`, `mode`, `channel`, `behavior`, `note`, `velocity`, `cc`, `cc_on`, `cc_off`, `program`, "
    "`keystroke`, `text`, `macro`, `sysex`, `preset`, `shift_preset`, `shift_keys`, `shift_faders`, `shift_pots`, "
    "`led`, `feedback`, `extra`";
// In enumerator order, so `cc` is number 1. The unknown-variant cases compare the whole list.
const char* const kModes = "one of `note`, `cc`, `program`, `keyboard`, `preset`, `osc`, `none`, `sysex`, `shift`";

// The smallest valid key, since `id` is the one field that cannot be left out. The other fields
// keep their defaults, which makes it the expected value in many comparisons.
KeyMap id_only(std::string id = "pad:1:1") {
    KeyMap k;
    k.id = std::move(id);
    return k;
}

// A key that fills all 22 fields, so that its written form has no gaps and can double as a
// complete array. The numbers favour limits: 0 and 127, 255 as the largest u8 and 4294967295 as
// the largest u32. Its combination of fields need not make sense for one mode, because unused
// fields are kept.
KeyMap full_key() {
    KeyMap k;
    k.id = "pad:2:3";
    k.mode = KeyMode::shift;
    k.channel = 16;
    k.behavior = KeyBehavior::toggle;
    k.note = 0;
    k.velocity = 127;
    k.cc = 20;
    k.cc_on = 127;
    k.cc_off = 0;
    k.program = 255;
    k.keystroke = "ctrl+shift+a";
    k.text = "";
    k.macro = "a, b";
    k.sysex = "F0 7E 7F 06 01 F7";
    k.preset = 8;
    k.shift_preset = 2;
    k.shift_keys = 0;
    k.shift_faders = 4294967295u;
    // The binary literal is the number 10, which is how the written text shows it. It selects
    // controls 2 and 4.
    k.shift_pots = 0b1010;
    k.led = KeyLed{"#000000", "#FFFFFF", "#00FF00", KeyPressFx::cross};
    // The values follow the record's declaration order: source, channel, `omni`, note, cc,
    // program, map, color and threshold. Moving a member in the struct would shift their meaning
    // here.
    k.feedback = KeyFeedback{FeedbackSource::cc, 3, true, 1, 2, 3, FeedbackMap::brightness, "#FF00FF", 64};
    // An extra message with some of its optional fields set. The ones left out, such as its note,
    // must not appear in the written text.
    KeyExtra cc;
    cc.mode = ExtraMode::cc;
    cc.channel = 1;
    cc.cc = 7;
    cc.cc_on = 127;
    cc.cc_off = 0;
    // The second element is a default message. It has to survive as a list element and is written
    // with its mode and channel, not dropped as empty.
    k.extra = {cc, KeyExtra{}};
    return k;
}

// One id is enough in table, object and array form, and the result equals a key built in code on
// the six routes tried here.
TEST(KeyMap, IdOnlyReadsTheDefaults) {
    const KeyMap expected = id_only();
    EXPECT_EQ(expected.mode, KeyMode::note);
    EXPECT_EQ(expected.channel, 0);
    EXPECT_EQ(expected.behavior, KeyBehavior::momentary);
    // Presence is what counts here: an optional that defaulted to a held 0 or an empty record
    // would make this true and fail.
    EXPECT_FALSE(expected.note || expected.velocity || expected.cc || expected.cc_on || expected.cc_off ||
                 expected.program || expected.keystroke || expected.text || expected.macro || expected.sysex ||
                 expected.preset || expected.shift_preset || expected.shift_keys || expected.shift_faders ||
                 expected.shift_pots || expected.led || expected.feedback);
    EXPECT_TRUE(expected.extra.empty());
    EXPECT_EQ(*key_map_from_toml(toml("id = \"pad:1:1\"\n")), expected);
    EXPECT_EQ(*key_map_from_preset_toml(toml_value(R"(["pad:1:1"])")), expected);
    EXPECT_EQ(*key_map_from_json(json(R"({"id": "pad:1:1"})")), expected);
    EXPECT_EQ(*key_map_from_json_array(json(R"(["pad:1:1"])")), expected);
    // An empty `extra` list is given explicitly and must make no difference to the result.
    EXPECT_EQ(*key_map_from_json_tree(json(R"({"id": "pad:1:1", "extra": []})")), expected);
    EXPECT_EQ(*key_map_from_json_tree_array(json(R"(["pad:1:1"])")), expected);
    // Written back: exactly the four always-written keys, in declaration order.
    EXPECT_EQ(key_map_to_json(expected), R"({"id":"pad:1:1","mode":"note","channel":0,"behavior":"momentary"})");
    EXPECT_EQ(forms::toml_print(key_map_to_toml(expected)),
              "id = \"pad:1:1\"\nmode = \"note\"\nchannel = 0\nbehavior = \"momentary\"\n");
    // This compares JSON values rather than text, so the alphabetical order of the literal does
    // not matter.
    EXPECT_EQ(key_map_to_json_tree(expected),
              json(R"({"behavior":"momentary","channel":0,"id":"pad:1:1","mode":"note"})"));
}

// Compares the complete text, so that both the order of fields and the form of the nested records
// are fixed. Set zeros such as `note` and `cc_off` must show up in it.
TEST(KeyMap, WrittenKeysFollowDeclarationOrder) {
    const KeyMap k = full_key();
    EXPECT_EQ(key_map_to_json(k),
              R"({"id":"pad:2:3","mode":"shift","channel":16,"behavior":"toggle","note":0,"velocity":127,"cc":20,)"
              R"("cc_on":127,"cc_off":0,"program":255,"keystroke":"ctrl+shift+a","text":"","macro":"a, b",)"
              R"("sysex":"F0 7E 7F 06 01 F7","preset":8,"shift_preset":2,"shift_keys":0,"shift_faders":4294967295,)"
              R"("shift_pots":10,"led":{"idle":"#000000","pressed":"#FFFFFF","host":"#00FF00","press":"cross"},)"
              R"("feedback":{"source":"cc","channel":3,"omni":true,"note":1,"cc":2,"program":3,"map":"brightness",)"
              R"("color":"#FF00FF","threshold":64},"extra":[{"mode":"cc","channel":1,"cc":7,"cc_on":127,"cc_off":0},)"
              R"({"mode":"note","channel":0}]})");
    // Collects the names from the preset table to check their order there as well. The count of 22
    // holds because the full key leaves no field unset and its extra list is not empty.
    std::vector<std::string> keys;
    const TomlValue written = key_map_to_preset_toml(k);
    for (const auto& e : written.as_table()) keys.push_back(e.key);
    EXPECT_EQ(keys.size(), 22u);
    EXPECT_EQ(keys.front(), "id");
    EXPECT_EQ(keys.back(), "extra");
    testing::expect_every_route(k);
}

// Setting an optional field to zero or to a default record is a choice the user made, and it must
// not be read back as unset.
TEST(KeyMap, PresentZerosAndEmptyTextsAreValues) {
    // The unary plus turns each lambda into a plain function pointer. Without it the lambdas would
    // have different types and could not share one braced list.
    for (auto set : {+[](KeyMap& k) { k.note = 0; }, +[](KeyMap& k) { k.cc_off = 0; },
                     +[](KeyMap& k) { k.shift_keys = 0; }, +[](KeyMap& k) { k.text = ""; },
                     +[](KeyMap& k) { k.sysex = ""; }, +[](KeyMap& k) { k.led = KeyLed{}; },
                     +[](KeyMap& k) { k.feedback = KeyFeedback{}; }}) {
        KeyMap k = id_only();
        set(k);
        // Checked before the round trip: if setting the field made no difference to equality, a
        // route that lost it would go unnoticed.
        EXPECT_NE(k, id_only());
        testing::expect_every_route(k);
    }
    KeyMap empty_led = id_only();
    // A light record with nothing set still exists, so the key is written with `"led":{}` rather
    // than without `led`.
    empty_led.led = KeyLed{};
    EXPECT_EQ(key_map_to_json(empty_led),
              R"({"id":"pad:1:1","mode":"note","channel":0,"behavior":"momentary","led":{}})");
    // The bare `[led]` header creates an empty table, which is enough to make the record present.
    EXPECT_EQ(*key_map_from_toml(toml("id = \"pad:1:1\"\n[led]\n")), empty_led);
    KeyMap default_rule = id_only();
    // The same holds for the feedback rule: an empty object gives a record with default values,
    // which is different from having no rule.
    default_rule.feedback = KeyFeedback{};
    EXPECT_EQ(*key_map_from_json(json(R"({"id": "pad:1:1", "feedback": {}})")), default_rule);
    // An empty extra list equals an absent one and is not written.
    EXPECT_EQ(*key_map_from_toml(toml("id = \"pad:1:1\"\nextra = []\n")), id_only());
}

// Reading checks that a number fits its integer type and nothing more. Code that uses a key cannot
// rely on the channel, note or preset being meaningful.
TEST(KeyMap, ValuesAreNotRangeChecked) {
    // Channel 17 and note 200 are beyond the MIDI ranges but fit a u8, 4294967295 is the largest
    // u32, and the id names no control. The key is still accepted.
    auto k = key_map_from_toml(toml("id = \"nowhere\"\nchannel = 17\nnote = 200\npreset = 0\nshift_pots = 4294967295\n"));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->id, "nowhere");
    EXPECT_EQ(k->channel, 17);
    EXPECT_EQ(k->note, 200);
    EXPECT_EQ(k->shift_pots, 4294967295u);
    // A bare TOML date is taken as a string with its own text, even for the id.
    EXPECT_EQ(key_map_from_toml(toml("id = 1979-05-27\n"))->id, "1979-05-27");
}

TEST(KeyMap, JsonNull) {
    // The 17 fields for which null means unset. The remaining five are in the table of refused
    // keys below, so a new field belongs in one list or the other.
    const char* const optional_keys[] = {"note",     "velocity", "cc",           "cc_on",      "cc_off",
                                         "program",  "keystroke", "text",        "macro",      "sysex",
                                         "preset",   "shift_preset", "shift_keys", "shift_faders", "shift_pots",
                                         "led",      "feedback"};
    for (const char* key : optional_keys) {
        nlohmann::json o = json(R"({"id": "fn:3"})");
        // Assigning `nullptr` stores a JSON null under the key; it does not remove the entry.
        o[key] = nullptr;
        auto k = key_map_from_json(o);
        // The field name is added to the output because the loop would otherwise not show which of
        // the 17 failed.
        ASSERT_TRUE(k) << key << ": " << k.error().message;
        EXPECT_EQ(*k, id_only("fn:3")) << key;
        EXPECT_EQ(*key_map_from_json_tree(o), id_only("fn:3")) << key;
    }
    struct Case {
        const char* key;
        const char* expected;
    };
    // These fields are not optional in the struct, so null has no meaning for them. `mode`,
    // `channel`, `behavior` and `extra` may be left out, but once present they need a real value.
    const Case refused[] = {
        {"id", "invalid type: unit value, expected a string"},
        {"mode", "invalid type: unit value, expected string or map"},
        {"channel", "invalid type: unit value, expected u8"},
        {"behavior", "invalid type: unit value, expected string or map"},
        {"extra", "invalid type: unit value, expected a sequence"},
    };
    for (const auto& c : refused) {
        // For the `id` row the assignment replaces the valid id with null, so that failure is
        // about the type and not about a missing field.
        nlohmann::json o = json(R"({"id": "fn:3"})");
        o[c.key] = nullptr;
        EXPECT_EQ(message(key_map_from_json(o)), c.expected) << c.key;
        EXPECT_EQ(message(key_map_from_json_tree(o)), c.expected) << c.key;
    }
    // A null element of the array form leaves an optional field unset.
    auto k = key_map_from_json(json(R"(["fn:3", "cc", 2, "toggle", null, null, 9])"));
    // Elements five and six are the nulls for `note` and `velocity`; the 9 after them is in the
    // seventh position and becomes `cc`.
    ASSERT_TRUE(k);
    EXPECT_FALSE(k->note);
    EXPECT_EQ(k->cc, 9);
}

// An array needs at least the id and takes at most 22 elements. What it leaves off at the end
// keeps its default.
TEST(KeyMap, ArrayLengths) {
    // The message speaks of 22 elements although one would do, as the array with a lone id shows
    // below.
    EXPECT_EQ(message(key_map_from_json(json("[]"))), "invalid length 0, expected struct KeyMap with 22 elements");
    EXPECT_EQ(failure(key_map_from_toml(TomlValue::array())),
              "invalid length 0, expected struct KeyMap with 22 elements\n");
    EXPECT_EQ(*key_map_from_json_tree_array(json(R"(["ch:1"])")), id_only("ch:1"));
    const nlohmann::json full = testing::positional(full_key());
    // Stops the test if the array is not complete, since the next steps count on one extra element
    // making 23.
    ASSERT_EQ(full.size(), 22u);
    EXPECT_EQ(*key_map_from_json_array(full), full_key());
    nlohmann::json too_long = full;
    // Even a null counts as an element, so it is refused for its position and not ignored as an
    // unset value.
    too_long.push_back(nullptr);
    EXPECT_EQ(message(key_map_from_json(too_long)), "invalid length 23, expected fewer elements in array");
    EXPECT_EQ(message(key_map_from_json_tree(too_long)), "invalid length 23, expected fewer elements in array");
    // The same in TOML: the written record's values as an array.
    TomlValue::Array elements;
    // Turning the table's values into an array works because the full key writes all its fields in
    // declaration order. With an unset field the later values would each move up one place and
    // land in the wrong field.
    const TomlValue written = key_map_to_toml(full_key());
    for (const auto& e : written.as_table()) elements.push_back(e.value);
    EXPECT_EQ(*key_map_from_toml(TomlValue::array(elements)), full_key());
    elements.push_back(TomlValue::integer(1));
    EXPECT_EQ(failure(key_map_from_preset_toml(TomlValue::array(elements))),
              "invalid length 23, expected fewer elements in array\n");
    // A failing element wins over the excess.
    too_long[2] = 256;
    // Index 2 is the channel, and 256 does not fit a u8. The 23-element array now has two faults,
    // and the bad element is reported because the length is judged after the fields have been
    // read.
    EXPECT_EQ(message(key_map_from_json(too_long)), "invalid value: integer `256`, expected u8");
}

// Nine modes times two behaviours give 18 keys. Mode and behaviour are read independently, so no
// pairing is refused.
TEST(KeyMap, ModesAndBehaviours) {
    for (auto m : {KeyMode::note, KeyMode::cc, KeyMode::program, KeyMode::keyboard, KeyMode::preset, KeyMode::osc,
                   KeyMode::none, KeyMode::sysex, KeyMode::shift})
        for (auto b : {KeyBehavior::momentary, KeyBehavior::toggle}) {
            KeyMap k = id_only();
            k.mode = m;
            k.behavior = b;
            testing::expect_every_route(k);
            // Text, merge tree and TOML must lead back to the same enumerator, which catches a
            // name or order changed on one side alone.
            EXPECT_EQ(*key_mode_variants_identify(key_mode_text(m)), m);
            EXPECT_EQ(*key_mode_from_json_tree(key_mode_to_json_tree(m)), m);
            EXPECT_EQ(*key_behavior_from_toml(forms::to_toml(b)), b);
        }
    EXPECT_EQ(*key_mode_variants_identify("cc"), KeyMode::cc);
    // Fixes the number behind the name, so inserting a mode before `cc` fails here.
    EXPECT_EQ(static_cast<int>(KeyMode::cc), 1);
    // The one-entry form is accepted for modes too: the key names the variant, and an empty table,
    // an empty array or a JSON null stands for its missing content.
    EXPECT_EQ(key_map_from_toml(toml("id = \"fn:1\"\nmode = { keyboard = {} }\n"))->mode, KeyMode::keyboard);
    EXPECT_EQ(key_map_from_toml(toml("id = \"fn:1\"\nmode = { sysex = [] }\n"))->mode, KeyMode::sysex);
    EXPECT_EQ(key_map_from_json(json(R"({"id": "fn:1", "mode": {"shift": null}})"))->mode, KeyMode::shift);
    EXPECT_EQ(key_map_from_json_tree(json(R"({"id": "fn:1", "behavior": {"toggle": null}})"))->behavior,
              KeyBehavior::toggle);
    TomlValue table = TomlValue::table();
    // Tests the helper that adds one field to an existing table, apart from the record that
    // normally surrounds it.
    key_behavior_toml_field_put(table, "behavior", KeyBehavior::toggle);
    EXPECT_EQ(forms::toml_print(table), "behavior = \"toggle\"\n");
    auto one_entry = toml("v = { toggle = {} }\n");
    // Reads the variant straight from the one-entry table. The enumerator is the first part of the
    // result.
    EXPECT_EQ(key_behavior_toml_table_variant(*one_entry.find("v"))->first, KeyBehavior::toggle);
}

TEST(KeyMap, FailureTexts) {
    // The backtick is left open so that a case can close it for the record or append a field name
    // such as `.mode` first.
    const std::string at = "\nin `preset.key";
    // Each case is a TOML snippet and the full text it must give. Most start with a valid id so
    // that a missing id cannot hide the fault under test. Names match exactly, including case and
    // spaces: `Note`, `CC` and ` cc` are three unknown modes. In the path, nested records add
    // their names, as in `.extra.mode`, but list positions do not appear.
    const FailureCase cases[] = {
        {"mode = \"cc\"\n", "missing field `id`" + at + "`\n"},
        {"id = \"fn:1\"\nshift_idle = \"#000000\"\n",
         std::string("unknown field `shift_idle`, expected ") + kKeyMapKeys + at + "`\n"},
        {"id = \"fn:1\"\ncolor = \"#000000\"\n", std::string("unknown field `color`, expected ") + kKeyMapKeys + at + "`\n"},
        {"id = \"fn:1\"\nmode = \"Note\"\n", std::string("unknown variant `Note`, expected ") + kModes + at + ".mode`\n"},
        {"id = \"fn:1\"\nmode = \"CC\"\n", std::string("unknown variant `CC`, expected ") + kModes + at + ".mode`\n"},
        {"id = \"fn:1\"\nmode = \" cc\"\n", std::string("unknown variant ` cc`, expected ") + kModes + at + ".mode`\n"},
        {"id = \"fn:1\"\nmode = 3\n", "invalid type: unit variant, expected string only" + at + ".mode`\n"},
        {"id = \"fn:1\"\nmode = { keyboard = 1 }\n", "expected table, found integer" + at + ".mode`\n"},
        {"id = \"fn:1\"\nmode = {}\n", "wanted exactly 1 element, found 0 elements" + at + ".mode`\n"},
        {"id = \"fn:1\"\nbehavior = \"Toggle\"\n",
         "unknown variant `Toggle`, expected `momentary` or `toggle`" + at + ".behavior`\n"},
        {"id = \"fn:1\"\nnote = 256\n", "invalid value: integer `256`, expected u8" + at + ".note`\n"},
        {"id = \"fn:1\"\nnote = -1\n", "invalid value: integer `-1`, expected u8" + at + ".note`\n"},
        {"id = \"fn:1\"\nvelocity = 1.0\n", "invalid type: floating point `1.0`, expected u8" + at + ".velocity`\n"},
        {"id = \"fn:1\"\nshift_faders = 4294967296\n",
         "invalid value: integer `4294967296`, expected u32" + at + ".shift_faders`\n"},
        {"id = \"fn:1\"\nshift_keys = true\n", "invalid type: boolean `true`, expected u32" + at + ".shift_keys`\n"},
        {"id = \"fn:1\"\nkeystroke = 5\n", "invalid type: integer `5`, expected a string" + at + ".keystroke`\n"},
        {"id = 5\n", "invalid type: integer `5`, expected a string" + at + ".id`\n"},
        {"id = \"fn:1\"\nextra = {}\n", "invalid type: map, expected a sequence" + at + ".extra`\n"},
        {"id = \"fn:1\"\nextra = [{}, { mode = \"pc\" }]\n",
         "unknown variant `pc`, expected one of `note`, `cc`, `program`" + at + ".extra.mode`\n"},
        {"id = \"fn:1\"\n[preset.key.led]\npress = \"Ripple\"\n",
         "unknown variant `Ripple`, expected one of `preset`, `none`, `ripple`, `cross`, `afterglow`" + at +
             ".led.press`\n"},
        // Document order decides which failure is reported.
        {"mode = 1\nid = 2\n", "invalid type: unit variant, expected string only" + at + ".mode`\n"},
    };
    // The prefix ends inside a new key table, so the case that omits the id also shows that a
    // missing field is reported at the key and not at a field.
    expect_root_failures("[[preset]]\n[[preset.key]]\n", cases);
    // Whole-value failures, and array elements adding nothing to the path.
    EXPECT_EQ(root_failure("[[preset]]\nkey = [\"pad:1:1\"]\n"),
              "invalid type: string \"pad:1:1\", expected struct KeyMap" + at + "`\n");
    // The 3 stands in the place of `mode` and fails as a mode would, but the path ends at `key`:
    // array elements have no field name to add.
    EXPECT_EQ(root_failure("[[preset]]\nkey = [[\"pad:1:1\", 3]]\n"),
              "invalid type: unit variant, expected string only" + at + "`\n");
    EXPECT_EQ(root_failure("[[preset]]\nkey = [[]]\n"),
              "invalid length 0, expected struct KeyMap with 22 elements" + at + "`\n");
    // A single key written as a table is not taken as a list of one; the list itself must be an
    // array.
    EXPECT_EQ(root_failure("[[preset]]\nkey = { id = \"fn:1\" }\n"), "invalid type: map, expected a sequence" + at + "`\n");
    EXPECT_EQ(failure(key_map_from_toml(toml_value("1979-05-27"))),
              "invalid type: string \"1979-05-27\", expected struct KeyMap\n");
}

// The same kinds of mistake as in TOML, but without a path, and in places with other wording: a
// numeric mode is named as an integer here, and two variants are called a map without a single
// key.
TEST(KeyMap, JsonFailureTexts) {
    struct Case {
        const char* json;
        std::string expected;
    };
    // Variant content has to be null, so `{"shift": 1}` fails on the 1 and not on the name. A bad
    // element of `extra` is reported as the nested record would report it, with no hint of its
    // position.
    const Case cases[] = {
        {R"({"mode": "cc"})", "missing field `id`"},
        {R"({"id": "fn:1", "shift_idle": 1})", std::string("unknown field `shift_idle`, expected ") + kKeyMapKeys},
        {R"({"id": "fn:1", "mode": 3})", "invalid type: integer `3`, expected string or map"},
        {R"({"id": "fn:1", "mode": {"cc": null, "note": null}})", "invalid value: map, expected map with a single key"},
        {R"({"id": "fn:1", "mode": {"shift": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"id": "fn:1", "behavior": "Toggle"})", "unknown variant `Toggle`, expected `momentary` or `toggle`"},
        // Key order: `cc` comes before `mode`.
        {R"({"id": "fn:1", "mode": "x", "cc": 300})", "invalid value: integer `300`, expected u8"},
        {R"({"id": "fn:1", "shift_faders": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"id": "fn:1", "note": -1})", "invalid value: integer `-1`, expected u8"},
        {R"({"id": "fn:1", "velocity": 1.0})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"id": "fn:1", "led": {"idle": 5}})", "invalid type: integer `5`, expected a string"},
        {R"({"id": "fn:1", "feedback": {"omni": 1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"id": "fn:1", "extra": [{}, "cc"]})", "invalid type: string \"cc\", expected struct KeyExtra"},
        {R"("pad:1:1")", "invalid type: string \"pad:1:1\", expected struct KeyMap"},
        {R"(true)", "invalid type: boolean `true`, expected struct KeyMap"},
    };
    // The page reader and the merge tree reader must agree on each text, so a change to one
    // message has to be made for both.
    for (const auto& c : cases) {
        EXPECT_EQ(message(key_map_from_json(json(c.json))), c.expected) << c.json;
        EXPECT_EQ(message(key_map_from_json_tree(json(c.json))), c.expected) << c.json;
    }
}

TEST(KeyMap, ListsOfTheMergeTree) {
    // Object and array forms may be mixed within one list. The second key gets its id and mode
    // from the first two positions.
    auto two = key_maps_from_json_tree(json(R"([{"id": "pad:1:1"}, ["fn:2", "cc"]])"));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].id, "fn:2");
    EXPECT_EQ((*two)[1].mode, KeyMode::cc);
    // An empty list is a valid result with no keys, not a failure.
    EXPECT_EQ(*key_map_json_tree_next(json("[]")), std::vector<KeyMap>{});
    // Null is refused as a list element although it is accepted for optional fields. The valid
    // first key is not returned in part; the whole read fails.
    EXPECT_EQ(message(key_maps_from_json_tree(json(R"([{"id": "pad:1:1"}, null])"))),
              "invalid type: unit value, expected struct KeyMap");
    // Counts out a complete key by position: ten values up to `program`, four texts, five numbers,
    // two nulls for `led` and `feedback`, and an empty `extra`. The closing 0 is the 23rd element
    // and the sole fault.
    EXPECT_EQ(message(key_maps_from_json_tree(json(R"([["fn:1", "cc", 1, "toggle", 1, 2, 3, 4, 5, 6, "a", "b", "c",)"
                                                   R"( "d", 1, 2, 3, 4, 5, null, null, [], 0]])"))),
              "invalid length 23, expected fewer elements in array");
    EXPECT_EQ(message(key_maps_from_json_tree(json("{}"))), "invalid type: map, expected a sequence");
}

TEST(KeyMap, FieldIdentification) {
    // Indices count from zero in declaration order, so the last of the 22 fields is 21. Inserting
    // a field shifts the later ones.
    EXPECT_EQ(*key_map_fields_identify("id"), 0u);
    EXPECT_EQ(*key_map_fields_identify_json("extra"), 21u);
    EXPECT_EQ(*key_map_fields_identify_json_tree("shift_pots"), 18u);
    EXPECT_EQ(message(key_map_fields_identify_preset_toml("Name")),
              std::string("unknown field `Name`, expected ") + kKeyMapKeys);
}

// Control n uses bit n - 1, so controls 1 to 32 fill a 32-bit mask. Numbers outside that range
// select nothing.
TEST(KeyMap, ShiftMasksNumberControlsFromOne) {
    EXPECT_EQ(shift_mask_bit(1), 1u);
    // Control 24 uses bit 23, one less than its number.
    EXPECT_EQ(shift_mask_bit(24), 1u << 23);
    EXPECT_EQ(shift_mask_bit(32), 1u << 31);
    // Control 0 would need bit -1 and control 33 bit 32, neither of which a 32-bit shift can
    // produce. Both give an empty mask.
    EXPECT_EQ(shift_mask_bit(0), 0u);
    EXPECT_EQ(shift_mask_bit(33), 0u);
    // 0b1010 has bits 1 and 3 set, which are controls 2 and 4. Control 1 would need bit 0, which
    // is clear.
    EXPECT_TRUE(shift_mask_selects(0b1010, 2));
    EXPECT_TRUE(shift_mask_selects(0b1010, 4));
    EXPECT_FALSE(shift_mask_selects(0b1010, 1));
    // Even with the full mask set, control 0 is not selected, because its own bit is empty.
    EXPECT_FALSE(shift_mask_selects(0xFFFFFFFFu, 0));
}

}  // namespace
}  // namespace orvane
