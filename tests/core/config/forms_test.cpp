// The record engine on its own: a small test record exercises what the section records do not
// (required fields, lists of records, signed and optional integers, a missing-key value).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/records/device.hpp"
#include "forms/forms.hpp"
#include "test_values.hpp"
#include "support/checked.hpp"

namespace orvane {

// The strings given to ORVANE_ENUM pair with the enumerators by position, so both lists must be
// changed together. Reading matches the case exactly: "Keep" is refused below.
enum class FormsTestKind : std::uint8_t { keep, follow, other };
ORVANE_ENUM(FormsTestKind, "keep", "follow", "other");

struct FormsTestEntry {
    std::uint8_t index = 0;
    std::string color;
    bool operator==(const FormsTestEntry&) const = default;
};
// Both fields are required, so an entry lacking either key, or an array shorter than two, is a
// failure and gets no default.
ORVANE_RECORD(FormsTestEntry,
    forms::field("index", &FormsTestEntry::index).required(),
    forms::field("color", &FormsTestEntry::color).required());

// One field for each kind of rule the engine knows. The initial values matter to the tests: they
// are what a missing key gives, except where when_absent says otherwise.
struct FormsTestRecord {
    std::uint8_t level = 60;
    std::uint8_t idle = 60;  // 20 when the key is missing
    std::int32_t curve = 0;
    std::optional<std::uint32_t> period;
    FormsTestKind kind = FormsTestKind::keep;
    std::optional<FormsTestKind> way;
    std::vector<FormsTestEntry> items;
    bool operator==(const FormsTestRecord&) const = default;
};
// The order here fixes the array form, the order of written JSON text and the name list in
// messages. when_absent affects reading alone; unless and unless_empty affect writing alone,
// leaving the key out when the value is `keep` or the list is empty.
ORVANE_RECORD(FormsTestRecord,
    forms::field("level", &FormsTestRecord::level),
    forms::field("idle", &FormsTestRecord::idle).when_absent(20),
    forms::field("curve", &FormsTestRecord::curve),
    forms::field("period", &FormsTestRecord::period),
    forms::field("kind", &FormsTestRecord::kind).unless(FormsTestKind::keep),
    forms::field("way", &FormsTestRecord::way),
    forms::field("items", &FormsTestRecord::items).unless_empty());
// Defines the forms_test_record_ functions used below: from and to TOML, JSON text and the JSON
// tree, and the field lookup by name.
ORVANE_RECORD_ROUTES(forms_test_record, FormsTestRecord)

// The same entry as a record of a log that later versions may extend.
struct FormsTestOpenEntry {
    std::uint8_t index = 0;
    std::string color;
    bool operator==(const FormsTestOpenEntry&) const = default;
};
// Color is not required here, unlike in FormsTestEntry, so a record without it reads with an empty
// text.
ORVANE_RECORD_OPEN(FormsTestOpenEntry,
    forms::field("index", &FormsTestOpenEntry::index).required(),
    forms::field("color", &FormsTestOpenEntry::color));

namespace {

using testing::toml;
using testing::toml_value;
using testing::value_of;
using testing::error_of;

// A success returns a fixed text instead of stopping, so a case that wrongly reads shows up as an
// ordinary mismatch beside its source.
std::string toml_failure(std::string_view text) {
    auto r = forms_test_record_from_toml(toml(text));
    return r ? std::string("no failure") : r.error().text();
}

// Compares the message alone; the TOML helper also includes the `in` line with the path to the
// field.
std::string json_failure(std::string_view text) {
    auto r = forms_test_record_from_json(nlohmann::json::parse(text));
    return r ? std::string("no failure") : r.error().message;
}

TEST(Forms, NameListsByLength) {
    const std::string_view names[] = {"a", "b", "c"};
    // One name stands alone, two are joined by `or`, and from three on the list begins with `one
    // of`.
    EXPECT_EQ(forms::name_list(std::span(names, 1)), "`a`");
    EXPECT_EQ(forms::name_list(std::span(names, 2)), "`a` or `b`");
    EXPECT_EQ(forms::name_list(names), "one of `a`, `b`, `c`");
}

TEST(Forms, DescriptionsOfValues) {
    // A whole number keeps its `.0`, so the message tells a float from an integer. No exponent is
    // used even for 1e21, unlike in toml_float_text.
    EXPECT_EQ(forms::describe_float(2.0), "floating point `2.0`");
    EXPECT_EQ(forms::describe_float(1.5), "floating point `1.5`");
    EXPECT_EQ(forms::describe_float(-0.25), "floating point `-0.25`");
    EXPECT_EQ(forms::describe_float(1e21), "floating point `1000000000000000000000.0`");
    EXPECT_EQ(forms::describe_float(std::numeric_limits<double>::infinity()), "floating point `inf`");
    EXPECT_EQ(forms::describe_float(-std::numeric_limits<double>::infinity()), "floating point `-inf`");
    EXPECT_EQ(forms::describe_float(std::nan("")), "floating point `NaN`");
    // Quotes, backslashes and newlines are escaped, and another control character is shown by its
    // code in braces.
    EXPECT_EQ(forms::describe_string("a\"b\\c\n\x01"), R"(string "a\"b\\c\n\u{1}")");
    EXPECT_EQ(forms::describe(nlohmann::json(nullptr)), "unit value");
    EXPECT_EQ(forms::describe(nlohmann::json(-3)), "integer `-3`");
    EXPECT_EQ(forms::describe(nlohmann::json::parse("[1]")), "sequence");
    EXPECT_EQ(forms::describe(nlohmann::json::parse("{}")), "map");
    EXPECT_EQ(forms::describe(toml_value("1979-05-27")), R"(string "1979-05-27")");
    EXPECT_EQ(forms::describe(toml_value("1979-05-27T07:32:00.5-07:00")), R"(string "1979-05-27T07:32:00.5-07:00")");
    EXPECT_EQ(forms::describe(toml_value("true")), "boolean `true`");
}

TEST(Forms, TomlTablesKeepDocumentOrderAndOffsets) {
    // The accented letter takes two bytes, so the offsets checked after it are right only if they
    // count bytes and not characters, as std::string::find does.
    const std::string text = "zeta = 1\nalpha = \"\xC3\xA9\"\nmid = 3\n[beta]\nx = 1\n[[arr]]\n[aa]\n";
    TomlValue doc = toml(text);
    std::vector<std::string> keys;
    for (const auto& e : doc.as_table()) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid", "beta", "arr", "aa"}));
    // offset() points at the value, here the 3, while key_offset below points at the key in front
    // of it.
    EXPECT_EQ(doc.find("mid")->offset(), text.find("3\n"));
    EXPECT_EQ(doc.as_table()[2].key_offset, text.find("mid"));
}

TEST(Forms, FirstFailureIsDocumentOrderInTomlAndKeyOrderInJson) {
    // The same two faults give different failures. The TOML table keeps document order, so `zzz`
    // comes first; the JSON object is sorted by key, so `level` is read first.
    EXPECT_EQ(toml_failure("zzz = 1\nlevel = 300\n"),
              "unknown field `zzz`, expected one of `level`, `idle`, `curve`, `period`, `kind`, `way`, `items`\n");
    EXPECT_EQ(json_failure(R"({"zzz": 1, "level": 300})"), "invalid value: integer `300`, expected u8");
}

TEST(Forms, FailureTexts) {
    struct Case {
        std::string_view toml, expected;
    };
    // Array elements are checked one by one before the length: [300, "#000000", 1] fails on the
    // 300, and the surplus third value is reported when the first two are good. In TOML an
    // enumeration may also be a table with exactly one key, whose value must be empty.
    const Case cases[] = {
        {"level = 300", "invalid value: integer `300`, expected u8\nin `level`\n"},
        {"level = -1", "invalid value: integer `-1`, expected u8\nin `level`\n"},
        {"level = 1.0", "invalid type: floating point `1.0`, expected u8\nin `level`\n"},
        {"level = \"1\"", "invalid type: string \"1\", expected u8\nin `level`\n"},
        {"curve = 2147483648", "invalid value: integer `2147483648`, expected i32\nin `curve`\n"},
        {"period = 4294967296", "invalid value: integer `4294967296`, expected u32\nin `period`\n"},
        {"items = {}", "invalid type: map, expected a sequence\nin `items`\n"},
        {"items = [5]", "invalid type: integer `5`, expected struct FormsTestEntry\nin `items`\n"},
        {"items = [[3]]", "invalid length 1, expected struct FormsTestEntry with 2 elements\nin `items`\n"},
        {"items = [[3, \"#000000\", 1]]", "invalid length 3, expected fewer elements in array\nin `items`\n"},
        {"items = [[300, \"#000000\", 1]]", "invalid value: integer `300`, expected u8\nin `items`\n"},
        {"[[items]]\ncolor = \"#000000\"", "missing field `index`\nin `items`\n"},
        {"[[items]]\nindex = 1\ncolour = 2", "unknown field `colour`, expected `index` or `color`\nin `items`\n"},
        {"[[items]]\nindex = 1\ncolor = 2", "invalid type: integer `2`, expected a string\nin `items.color`\n"},
        {"kind = \"Keep\"", "unknown variant `Keep`, expected one of `keep`, `follow`, `other`\nin `kind`\n"},
        {"kind = 1", "invalid type: unit variant, expected string only\nin `kind`\n"},
        {"kind = [\"keep\"]", "invalid type: unit variant, expected string only\nin `kind`\n"},
        {"kind = {}", "wanted exactly 1 element, found 0 elements\nin `kind`\n"},
        {"kind = { keep = {}, follow = {} }", "wanted exactly 1 element, more than 1 element\nin `kind`\n"},
        {"kind = { follow = 1 }", "expected table, found integer\nin `kind`\n"},
        {"kind = { follow = \"x\" }", "expected table, found string\nin `kind`\n"},
        {"kind = { follow = { a = 1 } }", "expected empty table\nin `kind`\n"},
        {"kind = { follow = [1] }", "expected empty array\nin `kind`\n"},
        {"kind = { nope = {} }", "unknown variant `nope`, expected one of `keep`, `follow`, `other`\nin `kind`\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(toml_failure(c.toml), c.expected) << c.toml;
}

TEST(Forms, JsonFailureTexts) {
    struct Case {
        std::string_view json, expected;
    };
    // JSON wording differs from TOML for enumerations: a number is refused as not being a string
    // or map, and the value of the single key must be null. The array of eight fails on its length
    // when the first seven read, but on the 5 when the seventh is not a list.
    const Case cases[] = {
        {R"({"level": null})", "invalid type: unit value, expected u8"},
        {R"({"level": 1.0})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"level": -1})", "invalid value: integer `-1`, expected u8"},
        {R"({"period": 18446744073709551615})", "invalid value: integer `18446744073709551615`, expected u32"},
        {R"({"items": null})", "invalid type: unit value, expected a sequence"},
        {R"({"kind": null})", "invalid type: unit value, expected string or map"},
        {R"({"kind": 1})", "invalid type: integer `1`, expected string or map"},
        {R"({"kind": {}})", "invalid value: map, expected map with a single key"},
        {R"({"kind": {"keep": null, "other": null}})", "invalid value: map, expected map with a single key"},
        {R"({"kind": {"follow": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"kind": {"Follow": null}})", "unknown variant `Follow`, expected one of `keep`, `follow`, `other`"},
        {R"({"items": [{"index": 1, "color": "#000000", "x": 1}]})", "unknown field `x`, expected `index` or `color`"},
        {R"({"items": [{"color": "#000000"}]})", "missing field `index`"},
        {R"([1, 2, 3, null, "keep", null, [], 8])", "invalid length 8, expected fewer elements in array"},
        {R"([1, 2, 3, null, "keep", null, 5, 8])", "invalid type: integer `5`, expected a sequence"},
        {R"("x")", "invalid type: string \"x\", expected struct FormsTestRecord"},
        {"null", "invalid type: unit value, expected struct FormsTestRecord"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_failure(c.json), c.expected) << c.json;
}

TEST(Forms, EnumerationFormsThatRead) {
    // The table form holds the name as its single key, with an empty table or an empty array as
    // the value; in JSON the value is null.
    for (std::string_view text : {"\"follow\"", "{ follow = {} }", "{ follow = [] }"})
        EXPECT_EQ(forms::from_toml<FormsTestKind>(toml_value(text)), FormsTestKind::follow) << text;
    for (std::string_view text : {R"("follow")", R"({"follow": null})"})
        EXPECT_EQ(forms::from_json<FormsTestKind>(nlohmann::json::parse(text)), FormsTestKind::follow) << text;
    // The table form written as a section of its own.
    EXPECT_EQ(value_of(forms_test_record_from_toml(toml("[kind.other]\n"))).kind, FormsTestKind::other);
}

TEST(Forms, MissingKeysAndShortArraysTakeTheirDefaults) {
    FormsTestRecord expected;
    // A missing key gives 20 through when_absent, although a fresh FormsTestRecord holds 60. The
    // same goes for a position past the end of a short array.
    expected.idle = 20;
    EXPECT_EQ(forms_test_record_from_toml(toml("")), expected);
    EXPECT_EQ(forms_test_record_from_json(nlohmann::json::parse("{}")), expected);
    EXPECT_EQ(forms_test_record_from_json(nlohmann::json::parse("[]")), expected);
    expected.level = 80;
    // [80] sets level alone, so idle is still the 20 for a missing key. Once the array reaches the
    // second position, as in the cases below, the given 10 is used.
    EXPECT_EQ(forms_test_record_from_toml(toml_value("[80]")), expected);
    expected.idle = 10;
    expected.period = 7;
    EXPECT_EQ(forms_test_record_from_json(nlohmann::json::parse("[80, 10, 0, 7]")), expected);
    // A JSON null leaves an optional field unset, in both forms.
    expected.period.reset();
    // The null stands at the place of period and counts as a position, so elements after it would
    // still line up.
    EXPECT_EQ(forms_test_record_from_json(nlohmann::json::parse("[80, 10, 0, null]")), expected);
    EXPECT_EQ(forms_test_record_from_json(nlohmann::json::parse(R"({"level": 80, "idle": 10, "period": null})")), expected);
}

TEST(Forms, ExactArrayReadsEveryField) {
    // Seven values for seven fields. The last is a list holding one entry, itself in array form,
    // hence the two brackets before the 5.
    auto r = forms_test_record_from_toml(toml_value("[1, 2, -3, 4, \"other\", \"follow\", [[5, \"#010203\"]]]"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->curve, -3);
    EXPECT_EQ(r->way, FormsTestKind::follow);
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0], (FormsTestEntry{5, "#010203"}));
}

TEST(Forms, TextFieldTakesTomlDateTimeAsItsDisplayText) {
    // The date is unquoted and so not a TOML string, yet a text field accepts it and keeps it as
    // written.
    auto r = device_section_from_toml(toml("name = 1979-05-27\n"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "1979-05-27");
    // The same kind of value in place of the whole record is refused: it counts as a string there,
    // and a record must be a table or an array.
    auto bad = device_section_from_toml(toml_value("1979-05-27T07:32:00Z"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "invalid type: string \"1979-05-27T07:32:00Z\", expected struct DeviceSection\n");
    // JSON has no date-times: only a string is a text.
    EXPECT_EQ(error_of(device_section_from_json(nlohmann::json::parse(R"({"name": null})"))).message,
              "invalid type: unit value, expected a string");
}

// Every optional field is set and every list filled, so nothing is left out when writing. Zeros,
// an empty text and a `way` of `keep` are included because they could be mistaken for unset
// values.
FormsTestRecord full_record() {
    FormsTestRecord r;
    r.level = 0;
    r.idle = 255;
    r.curve = -100;
    r.period = 0;
    r.kind = FormsTestKind::other;
    r.way = FormsTestKind::keep;
    r.items = {{0, ""}, {127, "#FFFFFF"}};
    return r;
}

TEST(Forms, EveryRouteReadsBackWhatItWrote) {
    // The default record is the harder one for idle: it holds 60 while a missing key reads as 20,
    // so it comes back equal only because idle is written every time.
    for (const FormsTestRecord& r : {FormsTestRecord{}, full_record()}) {
        EXPECT_EQ(forms_test_record_from_toml(forms_test_record_to_toml(r)), r);
        // This route also goes through the printed text and the parser, where the line above
        // passes the value tree straight back.
        EXPECT_EQ(forms_test_record_from_toml(toml(forms::toml_print(forms_test_record_to_toml(r)))), r);
        EXPECT_EQ(forms_test_record_from_json(nlohmann::json::parse(forms_test_record_to_json(r))), r);
        EXPECT_EQ(forms_test_record_from_json_tree(forms_test_record_to_json_tree(r)), r);
    }
}

TEST(Forms, WritersKeepDeclarationOrderAndSkipRules) {
    // A kind of `keep` is left out here by its unless rule. In the full record `way` is also
    // `keep` but is written, since an optional field is skipped only when unset.
    EXPECT_EQ(forms_test_record_to_json(FormsTestRecord{}), R"({"level":60,"idle":60,"curve":0})");
    EXPECT_EQ(forms_test_record_to_json(full_record()),
              R"({"level":0,"idle":255,"curve":-100,"period":0,"kind":"other","way":"keep",)"
              R"("items":[{"index":0,"color":""},{"index":127,"color":"#FFFFFF"}]})");
    // The merge tree keeps its members sorted.
    EXPECT_EQ(forms_test_record_to_json_tree(FormsTestRecord{}).dump(), R"({"curve":0,"idle":60,"level":60})");
}

TEST(Forms, FloatingPointFields) {
    // A float field accepts an integer. A number beyond the range of a float, such as 1e40,
    // becomes infinity of the same sign instead of a failure.
    EXPECT_EQ(forms::from_toml<float>(toml_value("1")), 1.0f);
    EXPECT_EQ(forms::from_toml<float>(toml_value("0.1")), 0.1f);
    EXPECT_EQ(forms::from_toml<float>(toml_value("1e40")), std::numeric_limits<float>::infinity());
    EXPECT_EQ(forms::from_json<float>(nlohmann::json::parse("-1e40")), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(forms::from_json<double>(nlohmann::json::parse("-2")), -2.0);
    EXPECT_EQ(error_of(forms::from_toml<float>(toml_value("\"0\""))).message, "invalid type: string \"0\", expected f32");
    EXPECT_EQ(error_of(forms::from_json<float>(nlohmann::json(nullptr))).message, "invalid type: unit value, expected f32");
    // The text is the shortest one that gives back the same float. Widened to a double first, the
    // value would print as 0.10000000149011612.
    EXPECT_EQ(forms::json_text(forms::to_json(0.1f)), "0.1");
    // JSON has no NaN, so null is written; a plain float field refuses null on reading, as checked
    // two lines above.
    EXPECT_EQ(forms::json_text(forms::to_json(std::nanf(""))), "null");
    EXPECT_EQ(forms::toml_inline_text(forms::to_toml(0.1f)), "0.1");
}

// The shortest text of the largest float reads back as slightly more than it; only from half a
// unit above it on does a value round to infinity.
TEST(Forms, FloatsNearTheLargestRoundToNearest) {
    // The largest float is about 3.4028234664e38 and the spacing there is 2^104, about 2.03e31.
    // Half of that above the maximum is about 3.4028235678e38, the point where rounding turns to
    // infinity; the two long numbers in the table are neighbouring doubles on either side of that
    // turn.
    const float max = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text;
        float expected;
    };
    const Case cases[] = {
        {"3.4028235e38", max},
        {"-3.4028235e38", -max},
        {"3.4028235677973362e38", max},
        {"3.4028235677973366e38", inf},
        {"-3.5e38", -inf},
    };
    for (const auto& c : cases) {
        auto from_toml = forms::from_toml<float>(toml_value(c.text));
        // A bare float would hide whether the read succeeded, so the result is checked before it
        // is opened.
        ASSERT_TRUE(from_toml.has_value()) << c.text;
        EXPECT_EQ(*from_toml, c.expected) << c.text;
        auto from_json = forms::from_json<float>(nlohmann::json::parse(c.text));
        ASSERT_TRUE(from_json.has_value()) << c.text;
        EXPECT_EQ(*from_json, c.expected) << c.text;
    }
    // The writer's own text for the largest float must come back as that float and not as
    // infinity.
    auto written = forms::from_json<float>(nlohmann::json::parse(forms::json_text(forms::to_json(max))));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, max);
}

TEST(Forms, MapFields) {
    using Map = std::map<std::string, std::string>;
    // The keys are quoted because a colon is not allowed in a bare TOML key.
    auto m = forms::from_toml<Map>(toml("\"fader:2\" = \"/a\"\n\"fader:10\" = \"/b\"\n\"fader:1\" = \"/c\"\n"));
    ASSERT_TRUE(m);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *m) keys.push_back(k);
    // A std::map sorts by characters, not by number: `fader:10` comes before `fader:2` because 1
    // is less than 2. The document order is lost.
    EXPECT_EQ(keys, (std::vector<std::string>{"fader:1", "fader:10", "fader:2"}));
    // The key of the failing member becomes the path, as a field name does in a record.
    EXPECT_EQ(error_of(forms::from_toml<Map>(toml("a = \"x\"\nb = 5\n"))).text(),
              "invalid type: integer `5`, expected a string\nin `b`\n");
    // Maps have no array form, since there is no field order to assign positions by.
    EXPECT_EQ(error_of(forms::from_toml<Map>(toml_value("[1]"))).message, "invalid type: sequence, expected a map");
    EXPECT_EQ(error_of(forms::from_json<Map>(nlohmann::json::parse("[]"))).message, "invalid type: sequence, expected a map");
    EXPECT_EQ(forms::from_json<Map>(forms::to_json_tree(*m)), *m);
    EXPECT_EQ(forms::from_toml<Map>(forms::to_toml(*m)), *m);
}

TEST(Forms, OpenRecordsSkipUnknownKeysOnly) {
    // The unknown key holds a nested value and stands before the known one, so the whole value
    // must be stepped over for index to be read.
    auto open = forms::from_json<FormsTestOpenEntry>(nlohmann::json::parse(R"({"later":[1,{"x":2}],"index":3})"));
    ASSERT_TRUE(open);
    EXPECT_EQ(*open, (FormsTestOpenEntry{3, ""}));
    auto open_toml = forms::from_toml<FormsTestOpenEntry>(toml("index = 4\nlater = true\n"));
    ASSERT_TRUE(open_toml);
    EXPECT_EQ(open_toml->index, 4);
    // Known keys are still checked, and required ones still required.
    EXPECT_EQ(forms::from_json<FormsTestOpenEntry>(nlohmann::json::parse(R"({"index":300})")).error().message,
              "invalid value: integer `300`, expected u8");
    EXPECT_EQ(forms::from_json<FormsTestOpenEntry>(nlohmann::json::parse(R"({"later":1})")).error().message,
              "missing field `index`");
    // A closed record refuses the same key.
    EXPECT_FALSE(forms::from_json<FormsTestEntry>(nlohmann::json::parse(R"({"later":1,"index":3,"color":""})")));
}

TEST(Forms, FieldIdentification) {
    // Positions count from 0 in declaration order: level, idle, curve, then period at 3.
    EXPECT_EQ(forms_test_record_fields_identify("period"), 3u);
    EXPECT_EQ(error_of(forms_test_record_fields_identify("Level")).message,
              "unknown field `Level`, expected one of `level`, `idle`, `curve`, `period`, `kind`, `way`, `items`");
}

TEST(Forms, TomlScalarTexts) {
    EXPECT_EQ(forms::toml_string_text("a\"b\\c\n\x01\x7f"), R"("a\"b\\c\n\u0001\u007F")");
    EXPECT_EQ(forms::toml_key_text("bare_key-1"), "bare_key-1");
    EXPECT_EQ(forms::toml_key_text("with space"), R"("with space")");
    // An empty key is legal in TOML but only in quotes; written bare, it would leave a line that
    // does not parse.
    EXPECT_EQ(forms::toml_key_text(""), R"("")");
    // Without the `.0` the text would read back as an integer and change the type of the value.
    EXPECT_EQ(forms::toml_float_text(2.0), "2.0");
    EXPECT_EQ(forms::toml_float_text(0.1), "0.1");
    EXPECT_EQ(forms::toml_float_text(1e300), "1e+300");
    EXPECT_EQ(forms::toml_float_text(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(forms::toml_float_text(std::nan("")), "nan");
    for (double d : {2.0, 0.1, 1e300, -3.25}) EXPECT_EQ(toml_value(forms::toml_float_text(d)).as_float(), d);
}

TEST(Forms, TomlPrintLayout) {
    // The tree is built by hand to hold each case of the layout at once: a plain value, a table, a
    // list of several, a list of one, a nested table, an empty table and an empty list entry.
    TomlValue root = TomlValue::table();
    root.set("schema_version", TomlValue::integer(1));
    TomlValue dev = TomlValue::table();
    dev.set("name", TomlValue::string("A \"b\""));
    root.set("device", dev);
    TomlValue item = TomlValue::table();
    item.set("list", TomlValue::array({TomlValue::integer(1), TomlValue::integer(2)}));
    item.set("one", TomlValue::array({TomlValue::floating(2.0)}));
    TomlValue led = TomlValue::table();
    led.set("idle", TomlValue::boolean(true));
    item.set("led", led);
    item.set("empty", TomlValue::table());
    // The second entry is empty and must still print its header, or the list would read back with
    // one element.
    root.set("preset", TomlValue::array({item, TomlValue::table()}));
    // A list of one stays on its line, and a list of two takes a line for each value, with a comma
    // after the last. Tables inside a list entry get headers with the full path, which TOML
    // applies to the latest [[preset]].
    EXPECT_EQ(forms::toml_print(root),
              "schema_version = 1\n"
              "\n[device]\nname = \"A \\\"b\\\"\"\n"
              "\n[[preset]]\nlist = [\n    1,\n    2,\n]\none = [2.0]\n"
              "\n[preset.led]\nidle = true\n"
              "\n[preset.empty]\n"
              "\n[[preset]]\n");
    // The layout must lose nothing: parsing the text gives a tree equal to the one built by hand.
    EXPECT_EQ(toml(forms::toml_print(root)), root);
}

TEST(Forms, OutsideTextIsBounded) {
    forms::TextLimits limits;
    limits.max_bytes = 16;
    // Blank text is valid TOML, so what refuses it is its length, one byte over the limit of 16.
    EXPECT_FALSE(forms::toml_parse(std::string(17, ' '), limits));
    EXPECT_FALSE(forms::json_parse(std::string(17, ' '), limits));
    // The limit itself is allowed: two brackets pass at a depth of 2, and three do not.
    EXPECT_TRUE(forms::json_parse("[[1]]", {.max_bytes = 100, .max_depth = 2}));
    auto deep = forms::json_parse("[[[1]]]", {.max_bytes = 100, .max_depth = 2});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "values are nested more than 2 levels deep");
    // Offset 2 is the third bracket, the first one past the limit.
    EXPECT_EQ(deep.error().offset, 2u);
    // Brackets inside texts do not count.
    EXPECT_TRUE(forms::json_parse(R"(["[[[[\"[["])", {.max_bytes = 100, .max_depth = 2}));
    // The root table does not count, so the depth is that of the four brackets alone.
    EXPECT_FALSE(forms::toml_parse("a = [[[[1]]]]\n", {.max_bytes = 100, .max_depth = 3}));
    EXPECT_TRUE(forms::toml_parse("a = [[[1]]]\n", {.max_bytes = 100, .max_depth = 3}));
    // Far past the default limit: a reader that called itself once per bracket could exhaust the
    // stack before it returned.
    std::string very_deep(100000, '[');
    EXPECT_FALSE(forms::json_parse(very_deep));
    EXPECT_FALSE(forms::toml_parse("a = " + very_deep + "\n"));
}

TEST(Forms, TomlNestingByHeadersAndDottedKeysIsBounded) {
    // A path of 100001 keys without a single bracket inside it: headers and dotted keys create a
    // table per part, so they need the same limit as brackets.
    std::string path = "a";
    for (int i = 0; i < 100000; ++i) path += ".a";
    for (const std::string& text : {"[" + path + "]\nx = 1\n", "[[" + path + "]]\n", path + " = 1\n",
                                    "x = { " + path + " = 1 }\n", "[t]\nx = [{ " + path + " = 1 }]\n"}) {
        auto r = forms::toml_parse(text);
        // Just the start of the text is shown, since the whole of it is some 200000 characters.
        ASSERT_FALSE(r) << text.substr(0, 20);
        EXPECT_EQ(r.error().message, "values are nested more than 64 levels deep");
    }
    const forms::TextLimits three{.max_bytes = 1000, .max_depth = 3};
    // Each part of the text reaches exactly 3. The table a.b is 2 and the list in x the third; [[d
    // . "e.f.g"]] is two keys, as the quoted dots do not split, plus one for the list. The dots in
    // 1.5 and 2.5 do not count.
    EXPECT_TRUE(forms::toml_parse("[a.b]\nx = [1.5, 2.5]\n[[d . \"e.f.g\"]]\ny = 2.5\n[[z]]\n[z.'h.i']\n", three));
    EXPECT_TRUE(forms::toml_parse("[a]\nb = { c = { d = 1 } }\ne.f = 1\n", three));
    EXPECT_FALSE(forms::toml_parse("[a.b.c.d]\n", three));
    // Three keys plus the list that the double brackets create make 4.
    EXPECT_FALSE(forms::toml_parse("[[a.b.c]]\n", three));
    // The last part of a dotted key names the value and adds no level: a, b, c and d make 4, and e
    // does not count.
    EXPECT_FALSE(forms::toml_parse("[a.b]\nc.d.e = 1\n", three));
    EXPECT_FALSE(forms::toml_parse("[a]\nb = { c = { d = { e = 1 } } }\n", three));
    // Dotted keys add to the inline table around them: a, b, c and d again make 4.
    EXPECT_FALSE(forms::toml_parse("[a]\nb = { c.d.e = 1 }\n", three));
    // Brackets and dots inside texts and comments do not count.
    EXPECT_TRUE(forms::toml_parse("a = \"[[[[.{{{\" # [[[[ {{{\nb = \"\"\"\n[[[[\n\"\"\"\nc = '[[[['\n", three));
}

TEST(Forms, ArbitraryTextNeverBreaksTheReaders) {
    // Malformed text of the characters that steer the nesting scan: each parse returns.
    const std::string_view alphabet = "[]{}.=\"'#\n ab1,\\";
    // A fixed seed makes every run try the same texts, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        for (int i = 0; i < 40; ++i) {
            // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on.
            // The low bits of such a generator repeat after a short cycle, so the next line picks
            // with the high ones.
            seed = seed * 1664525u + 1013904223u;
            text += alphabet[(seed >> 16) % alphabet.size()];
        }
        (void)forms::toml_parse(text, {.max_bytes = 100, .max_depth = 4});
        (void)forms::json_parse(text, {.max_bytes = 100, .max_depth = 4});
    }
}

TEST(Forms, ParseFailuresCarryTheirPlace) {
    auto t = forms::toml_parse("a = 1\na = 2\n");
    ASSERT_FALSE(t);
    // The first line is good by itself; the fault is the repeated key, so the place is that of the
    // second `a`.
    EXPECT_EQ(t.error().line, 2u);
    struct Case {
        std::string_view json;
        std::size_t line, column;
        std::string_view says;
    };
    // A number too large for a double is refused like any other malformed JSON, at the number.
    const Case cases[] = {
        {"{\n\"a\": }", 2, 6, "syntax error"},
        {"1e400", 1, 1, "number overflow parsing '1e400'"},
        {"{\"a\":1e500}", 1, 6, "number overflow parsing '1e500'"},
        {"[1,\n -1e400]", 2, 2, "number overflow parsing '-1e400'"},
    };
    // Lines and columns count from 1: in {"a":1e500} the number starts at the sixth character.
    for (const Case& c : cases) {
        auto j = forms::json_parse(c.json);
        ASSERT_FALSE(j) << c.json;
        EXPECT_EQ(j.error().line, c.line) << c.json;
        EXPECT_EQ(j.error().column, c.column) << c.json;
        // Searches for a part of the message, because the parser puts more text around it.
        EXPECT_NE(j.error().message.find(c.says), std::string::npos) << j.error().message;
    }
    // Large numbers that a double holds still read.
    auto big = forms::json_parse("[1e308, -1e308, 18446744073709551616]");
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_EQ(big->at(0).get<double>(), 1e308);
}

// Signed 32-bit fields take exactly the range of the type, on the TOML and the JSON routes.
TEST(Forms, SignedBoundsOnEveryRoute) {
    struct Case {
        std::string_view number;
        bool reads;
    };
    // Each bound is paired with the number just past it. The lower bound is one further from zero
    // than the upper, so a check on the absolute value would get one of them wrong.
    const Case cases[] = {
        {"2147483647", true}, {"2147483648", false}, {"-2147483648", true}, {"-2147483649", false},
    };
    for (const Case& c : cases) {
        const std::string toml_text = "curve = " + std::string(c.number) + "\n";
        const std::string json_text = "{\"curve\": " + std::string(c.number) + "}";
        const auto from_toml = forms_test_record_from_toml(toml(toml_text));
        const auto from_json = forms_test_record_from_json(nlohmann::json::parse(json_text));
        // Reading must match the table before either branch opens the result as a value or as an
        // error.
        ASSERT_EQ(from_toml.has_value(), c.reads) << c.number;
        ASSERT_EQ(from_json.has_value(), c.reads) << c.number;
        if (c.reads) {
            EXPECT_EQ(std::to_string(from_toml->curve), c.number);
            EXPECT_EQ(std::to_string(from_json->curve), c.number);
        } else {
            // The message leaves out the path, so both routes can be held to the same text.
            const std::string refusal = "invalid value: integer `" + std::string(c.number) + "`, expected i32";
            EXPECT_EQ(from_toml.error().message, refusal);
            EXPECT_EQ(from_json.error().message, refusal);
        }
    }
}

// The nesting scan steps over every string form, multi-line strings that end in one or two quotes
// of their own included, and counts the brackets after them right: five lines of such values nest
// no deeper than one of them.
TEST(Forms, NestingScanSkipsStringsWithTheirOwnQuotes) {
    struct Case {
        std::string value;
        // The deepest nesting of the value; the key in front of it adds none.
        std::size_t depth;
        std::string first;  // the first element's text, for a string
    };
    // Up to two quotes may stand right before the closing three: in """q"""" the first of the four
    // belongs to the text and the rest close it. Eight quotes in a row are three to open, two of
    // text and three to close.
    const Case cases[] = {
        {R"(["""q""", [1]])", 2, "q"},
        {R"(["""q"""", [1]])", 2, "q\""},
        {R"(["""q""""", [1]])", 2, "q\"\""},
        {R"(['''q''', [1]])", 2, "q"},
        {R"(['''q'''', [1]])", 2, "q'"},
        {R"(['''q''''', [1]])", 2, "q''"},
        {R"(["""""""", [1]])", 2, "\"\""},
        {R"(["""q\""""", [1]])", 2, "q\"\""},  // an escaped quote, then a run of four
        {R"([{ x = """q"""", y = [1] }, [1]])", 3, ""},
        {R"([{ x = '''q''''', y = [1] }, [1]])", 3, ""},
        {R"({ x = """q""""", y = { z = [1] } })", 3, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        // A scan that ended a string at the wrong quote would take the following lines for text,
        // or carry brackets over from line to line. The repetition makes such an error exceed the
        // limit or spoil a later key.
        for (int i = 0; i < 5; ++i) text += "a" + std::to_string(i) + " = " + c.value + "\n";
        auto r = forms::toml_parse(text, {.max_bytes = 1000, .max_depth = c.depth});
        ASSERT_TRUE(r) << c.value << ": " << r.error().message;
        // The last of the five keys, found only if all the lines before it were read as separate
        // values.
        const TomlValue* a = r->find("a4");
        ASSERT_NE(a, nullptr) << c.value;
        // An empty text marks the cases whose value does not start with a string.
        if (!c.first.empty()) {
            ASSERT_TRUE(a->is_array()) << c.value;
            EXPECT_EQ(a->as_array().at(0).as_string(), c.first) << c.value;
        }
        // One level less is refused within the first line.
        auto shallow = forms::toml_parse(text, {.max_bytes = 1000, .max_depth = c.depth - 1});
        ASSERT_FALSE(shallow) << c.value;
        EXPECT_EQ(shallow.error().line, 1u) << c.value;
    }
}

TEST(Forms, FailureOffsetsPointIntoTheText) {
    const std::string text = "level = 1\nitems = [[1, 2]]\n";
    auto r = forms_test_record_from_toml(toml(text));
    ASSERT_FALSE(r);
    // The offset is that of the 2, the element that should be a text, and not that of the entry or
    // the list around it. It leads to the exact value even though the path would say no more than
    // `items`.
    EXPECT_EQ(r.error().offset, text.find("2]]"));
}

}  // namespace
}  // namespace orvane
