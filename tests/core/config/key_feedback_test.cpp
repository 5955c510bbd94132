/*
 * Pins down how the light-feedback record of a key is read from TOML, preset TOML, JSON and the
 * merge tree, how it is written back, and what text a refused input gives. The tests parse a
 * snippet or fill a struct by hand, then compare it with an expected struct or with the exact
 * printed text. One fully set value is shared by the round-trip and array tests. Failures are
 * compared word for word: JSON readers give the bare message, while failures under a TOML document
 * also carry the path of the offending entry and a closing newline.
 */
#include <gtest/gtest.h>

#include "config/records/key_feedback.hpp"
#include "keys_root.hpp"

namespace orvane {
namespace {

using namespace testing;

// The names stand in declaration order, which is also the order of the array form and of the
// written text. The failure tests compare the whole list, so adding, renaming or moving a field
// means changing it here too.
const char* const kFeedbackKeys =
    "one of `source`, `channel`, `omni`, `note`, `cc`, `program`, `map`, `color`, `threshold`";
// The first entry is spelled `auto` in text but `auto_` in the enum, since `auto` is a C++
// keyword.
const char* const kSources = "one of `auto`, `note`, `cc`, `program`, `none`";
const char* const kMaps = "one of `fixed`, `brightness`, `palette`";

// A value in which no field is left at its default. Channel 17 and note 200 lie outside the MIDI
// ranges but fit a u8, so they must pass unchanged. `cc` and `threshold` are 0 on purpose: a
// present zero has to stay distinct from an unset field.
KeyFeedback full_feedback() {
    KeyFeedback f;
    f.source = FeedbackSource::program;
    f.channel = 17;
    f.omni = true;
    f.note = 200;
    f.cc = 0;
    f.program = 5;
    f.map = FeedbackMap::palette;
    f.color = "#ABCDEF";
    f.threshold = 0;
    return f;
}

// No field is required: an empty table, array or object reads as the default-constructed struct on
// the four routes tried here.
TEST(KeyFeedback, EmptyFormsReadTheDefaultRule) {
    KeyFeedback d;
    EXPECT_EQ(d.source, FeedbackSource::auto_);
    EXPECT_EQ(d.channel, 0);
    EXPECT_FALSE(d.omni);
    EXPECT_EQ(d.map, FeedbackMap::fixed);
    // The optionals are tested for presence, not for value, so a default of 0 in one of them would
    // fail here as well.
    EXPECT_FALSE(d.note || d.cc || d.program || d.color || d.threshold);
    EXPECT_EQ(*key_feedback_from_toml(TomlValue::table()), d);
    EXPECT_EQ(*key_feedback_from_preset_toml(TomlValue::array()), d);
    EXPECT_EQ(*key_feedback_from_json(json("{}")), d);
    EXPECT_EQ(*key_feedback_from_json_tree_array(json("[]")), d);
    // `source`, `channel` and `map` are written even at their defaults. The unset optionals and a
    // false `omni` are left out.
    EXPECT_EQ(key_feedback_to_json(d), R"({"source":"auto","channel":0,"map":"fixed"})");
    EXPECT_EQ(forms::toml_print(key_feedback_to_toml(d)), "source = \"auto\"\nchannel = 0\nmap = \"fixed\"\n");
    EXPECT_EQ(key_feedback_expecting(), "struct KeyFeedback");
}

TEST(KeyFeedback, WrittenEntries) {
    // The entries are deliberately out of declaration order and include `omni = false`. The output
    // below must put `source` first and `threshold` last, add the default `channel` and `map`, and
    // drop `omni`.
    auto f = key_feedback_from_toml(toml("threshold = 64\ncc = 20\nsource = \"cc\"\nomni = false\n"));
    ASSERT_TRUE(f);
    EXPECT_EQ(key_feedback_to_json(*f), R"({"source":"cc","channel":0,"cc":20,"map":"fixed","threshold":64})");
    // `omni` is written only when true, between `channel` and the numbers.
    EXPECT_EQ(key_feedback_to_json(full_feedback()),
              R"({"source":"program","channel":17,"omni":true,"note":200,"cc":0,"program":5,"map":"palette",)"
              R"("color":"#ABCDEF","threshold":0})");
    // Unset differs from the value the page shows for it.
    KeyFeedback one = *f;
    one.threshold = 1;
    KeyFeedback unset = *f;
    unset.threshold.reset();
    EXPECT_NE(one, unset);
    testing::expect_every_route(full_feedback());
    // `unset` still holds `cc` = 20 but no threshold, so this covers a partly filled record beside
    // the full one.
    testing::expect_every_route(unset);
    // Fields the source does not use are kept.
    auto none = key_feedback_from_json(json(R"({"source": "none", "cc": 20})"));
    ASSERT_TRUE(none);
    EXPECT_EQ(key_feedback_to_json(*none), R"({"source":"none","channel":0,"cc":20,"map":"fixed"})");
}

// Null and absence are not the same for each field. For `note`, `color` and `threshold` null means
// unset, but `omni`, `channel`, `source` and `map` refuse it, although leaving them out is fine.
TEST(KeyFeedback, JsonNull) {
    auto f = key_feedback_from_json(json(R"({"note": null, "color": null, "threshold": null, "source": "note"})"));
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->note || f->color || f->threshold);
    EXPECT_EQ(key_feedback_to_json(*f), R"({"source":"note","channel":0,"map":"fixed"})");
    EXPECT_EQ(message(key_feedback_from_json(json(R"({"omni": null})"))), "invalid type: unit value, expected a boolean");
    EXPECT_EQ(message(key_feedback_from_json(json(R"({"channel": null})"))), "invalid type: unit value, expected u8");
    EXPECT_EQ(message(key_feedback_from_json(json(R"({"source": null})"))),
              "invalid type: unit value, expected string or map");
    EXPECT_EQ(message(key_feedback_from_json_tree(json(R"({"map": null})"))),
              "invalid type: unit value, expected string or map");
}

// In the array form the position selects the field. A short array leaves the remaining fields at
// their defaults, and more than nine elements are refused.
TEST(KeyFeedback, ArrayLengths) {
    // Four elements reach as far as `note`: "cc" is the source, 2 the channel, true is `omni` and
    // 60 the note.
    auto four = key_feedback_from_toml(toml_value(R"(["cc", 2, true, 60])"));
    ASSERT_TRUE(four);
    KeyFeedback expected;
    expected.source = FeedbackSource::cc;
    expected.channel = 2;
    expected.omni = true;
    expected.note = 60;
    EXPECT_EQ(*four, expected);
    EXPECT_EQ(*key_feedback_from_json(testing::positional(full_feedback())), full_feedback());
    EXPECT_EQ(*key_feedback_from_toml(toml_value(R"(["program", 17, true, 200, 0, 5, "palette", "#ABCDEF", 0])")),
              full_feedback());
    // The first nine elements are valid, so the tenth alone causes the failure. The number in the
    // message is the full length, 10, not the count of surplus elements.
    EXPECT_EQ(message(key_feedback_from_json(json(R"(["auto", 0, false, 1, 2, 3, "fixed", "#000000", 1, 0])"))),
              "invalid length 10, expected fewer elements in array");
    // The value is read on its own rather than inside a document, so the text has its closing
    // newline but no path.
    EXPECT_EQ(failure(key_feedback_from_toml(toml_value(R"(["auto", 0, false, 1, 2, 3, "fixed", "#000000", 1, 0])"))),
              "invalid length 10, expected fewer elements in array\n");
    // Nulls hold the places of `note`, `cc` and `program`, so that "brightness" lands in the
    // seventh position, `map`. `color` and `threshold` are past the end and stay unset.
    EXPECT_EQ(*key_feedback_from_json(json(R"(["none", 0, false, null, null, null, "brightness"])")),
              (KeyFeedback{FeedbackSource::none, 0, false, {}, {}, {}, FeedbackMap::brightness, {}, {}}));
}

// A variant may also be given as a map with one entry whose key is the variant name. TOML accepts
// an empty table or an empty array as its content; JSON uses null.
TEST(KeyFeedback, EnumerationForms) {
    EXPECT_EQ(key_feedback_from_toml(toml("source = { cc = {} }\n"))->source, FeedbackSource::cc);
    EXPECT_EQ(key_feedback_from_toml(toml("map = { palette = [] }\n"))->map, FeedbackMap::palette);
    EXPECT_EQ(key_feedback_from_json(json(R"({"source": {"program": null}})"))->source, FeedbackSource::program);
    // Five sources times three maps give 15 combinations, none of which is refused for being an
    // odd pairing.
    for (auto s : {FeedbackSource::auto_, FeedbackSource::note, FeedbackSource::cc, FeedbackSource::program,
                   FeedbackSource::none})
        for (auto m : {FeedbackMap::fixed, FeedbackMap::brightness, FeedbackMap::palette}) {
            KeyFeedback f;
            f.source = s;
            f.map = m;
            testing::expect_every_route(f);
        }
    EXPECT_EQ(feedback_source_text(FeedbackSource::auto_), "auto");
    EXPECT_EQ(*feedback_map_variants_identify("brightness"), FeedbackMap::brightness);
}

TEST(KeyFeedback, FailureTexts) {
    // The backtick stays open so that a case can either close it at once, for a failure of the
    // record itself, or append a field such as `.source` first.
    const std::string at = "\nin `preset.key.feedback";
    const FailureCase cases[] = {
        {"Color = \"#000000\"\n", std::string("unknown field `Color`, expected ") + kFeedbackKeys + at + "`\n"},
        {"source = \"Auto\"\n", std::string("unknown variant `Auto`, expected ") + kSources + at + ".source`\n"},
        {"map = \"dim\"\n", std::string("unknown variant `dim`, expected ") + kMaps + at + ".map`\n"},
        {"map = 1\n", "invalid type: unit variant, expected string only" + at + ".map`\n"},
        {"source = {}\n", "wanted exactly 1 element, found 0 elements" + at + ".source`\n"},
        {"map = { fixed = [], palette = [] }\n", "wanted exactly 1 element, more than 1 element" + at + ".map`\n"},
        {"source = { cc = { x = 1 } }\n", "expected empty table" + at + ".source`\n"},
        {"channel = 256\n", "invalid value: integer `256`, expected u8" + at + ".channel`\n"},
        {"threshold = -1\n", "invalid value: integer `-1`, expected u8" + at + ".threshold`\n"},
        {"channel = 1.5\n", "invalid type: floating point `1.5`, expected u8" + at + ".channel`\n"},
        {"omni = 1\n", "invalid type: integer `1`, expected a boolean" + at + ".omni`\n"},
        {"color = 16711680\n", "invalid type: integer `16711680`, expected a string" + at + ".color`\n"},
    };
    // The prefix ends by opening the `feedback` table, so the entries of a case belong to that
    // record. The path names the tables but carries no index for the array elements.
    expect_root_failures("[[preset]]\n[[preset.key]]\nid = \"ch:2\"\n[preset.key.feedback]\n", cases);
    // A wrong type for the whole record is reported at `feedback` itself, with no field after it.
    EXPECT_EQ(root_failure("[[preset]]\n[[preset.key]]\nid = \"ch:2\"\nfeedback = true\n"),
              "invalid type: boolean `true`, expected struct KeyFeedback\nin `preset.key.feedback`\n");
    EXPECT_EQ(message(key_feedback_from_json(json(R"({"Color": "#000000"})"))),
              std::string("unknown field `Color`, expected ") + kFeedbackKeys);
    EXPECT_EQ(message(key_feedback_from_json(json(R"({"source": "Auto"})"))),
              std::string("unknown variant `Auto`, expected ") + kSources);
    // An empty map names no variant. JSON words this differently from TOML, where the same mistake
    // reads "wanted exactly 1 element, found 0 elements".
    EXPECT_EQ(message(key_feedback_from_json(json(R"({"source": {}})"))),
              "invalid value: map, expected map with a single key");
    // Key order: `cc` before `source`.
    EXPECT_EQ(message(key_feedback_from_json_tree(json(R"({"source": 1, "cc": "x"})"))),
              "invalid type: string \"x\", expected u8");
    EXPECT_EQ(message(key_feedback_from_json(json("5"))), "invalid type: integer `5`, expected struct KeyFeedback");
}

}  // namespace
}  // namespace orvane
