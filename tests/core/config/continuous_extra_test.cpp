// The extra messages and zones of a fader or pot.
#include <gtest/gtest.h>

#include <string>

#include "config/records/continuous_extra.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

using testing::failure;
using testing::json;
using testing::message;
using testing::toml;
using testing::toml_value;

// The tail of the unknown-field messages. The names stand in declared order, which is also the
// order of writing, of the positional array and of the indexes in `Identification`.
constexpr std::string_view all_keys =
    "one of `kind`, `channel`, `cc`, `resolution`, `min`, `max`, `curve`, `dead_low`, `dead_high`, `from`, "
    "`to`, `direction`, `mode`, `note`, `velocity`, `cc_on`, `cc_off`";

// An extra with just these two fields changed from their defaults, for comparing whole values.
ContinuousExtra follow(std::uint8_t channel, std::uint8_t cc) {
    ContinuousExtra e;
    e.channel = channel;
    e.cc = cc;
    return e;
}

// Sets all 17 fields, many at the edge of their type, such as 65535, 255 and the lowest i32. The
// zeros matter too: in an optional field a 0 must be written and read back as set, not taken for
// unset. The values need not make a sensible zone, since ranges are not checked by the reading.
ContinuousExtra every_field_set() {
    ContinuousExtra e;
    e.kind = ExtraKind::zone;
    e.channel = 16;
    e.cc = 0;
    e.resolution = Resolution::bit14;
    e.min = 0;
    e.max = 65535;
    e.curve = -2147483648;
    e.dead_low = 0;
    e.dead_high = 255;
    e.from = 10;
    e.to = 60;
    e.direction = ZoneDirection::both;
    e.mode = ZoneMode::cc;
    e.note = 0;
    e.velocity = 127;
    e.cc_on = 127;
    e.cc_off = 0;
    return e;
}

TEST(ContinuousExtra, OnlyCcReadsAsAFollowExtraAndWritesThreeKeys) {
    ContinuousExtra expected;
    expected.cc = 20;
    // Naming the default kind makes no difference to the value read, and `kind` is left out again
    // on writing. `channel` and `resolution` are written even at their defaults.
    for (std::string_view text : {"cc = 20\n", "kind = \"follow\"\ncc = 20\n"}) {
        auto r = continuous_extra_from_toml(toml(text));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, expected);
        EXPECT_EQ(forms::toml_inline_text(continuous_extra_to_toml(*r)), R"({ channel = 0, cc = 20, resolution = "7bit" })");
        EXPECT_EQ(continuous_extra_to_json(*r), R"({"channel":0,"cc":20,"resolution":"7bit"})");
    }
}

TEST(ContinuousExtra, ZoneIsWrittenInDeclaredOrderWithItsSetFieldsOnly) {
    // The keys are given in reverse of the declared order, so the expected text shows that the
    // order of writing does not depend on the input.
    auto r = continuous_extra_from_toml(toml("note = 60\nmode = \"note\"\nto = 60\nfrom = 10\ncc = 0\nkind = \"zone\"\n"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(continuous_extra_to_json(*r),
              R"({"kind":"zone","channel":0,"cc":0,"resolution":"7bit","from":10,"to":60,"mode":"note","note":60})");
    EXPECT_EQ(r->direction, std::nullopt);  // unset: both directions
}

TEST(ContinuousExtra, EveryFieldSetRoundTripsOnEveryRoute) {
    const ContinuousExtra e = every_field_set();
    EXPECT_EQ(forms::to_json(e).size(), 17u);
    EXPECT_EQ(*continuous_extra_from_toml(continuous_extra_to_toml(e)), e);
    // This route goes through printed text and parses it again, so it covers the printing as well
    // as the tree.
    EXPECT_EQ(*continuous_extra_from_preset_toml(toml(forms::toml_print(continuous_extra_to_preset_toml(e)))), e);
    EXPECT_EQ(*continuous_extra_from_json(json(continuous_extra_to_json(e))), e);
    EXPECT_EQ(*continuous_extra_from_json_tree(continuous_extra_to_json_tree(e)), e);
    // Positional: the written values in order.
    nlohmann::json array = nlohmann::json::array();
    // The array is built from the written values, so this relies on `page` keeping the declared
    // order. It is a named variable because `items()` refers to the object it is called on.
    const auto page = forms::to_json(e);
    for (const auto& [k, v] : page.items()) array.push_back(json(v.dump()));
    EXPECT_EQ(*continuous_extra_from_json_array(array), e);
    // A positional array may stop after the third element, `cc`, the last one without which it
    // cannot be read. The rest take their defaults.
    EXPECT_EQ(*continuous_extra_from_json(json(R"(["follow", 1, 7])")), follow(1, 7));
}

TEST(ContinuousExtra, TomlFailures) {
    struct Case {
        std::string_view text, expected;
    };
    const std::string unknown_kind = "unknown field `Kind`, expected " + std::string(all_keys) + "\n";
    const std::string unknown_page = "unknown field `label`, expected " + std::string(all_keys) + "\n";
    // Unknown keys are reported before a missing `cc`, and names are case-sensitive. A number
    // outside its integer type is an invalid value, while another type, even the float 1.0, is an
    // invalid type. Each fault inside a field adds a line with its path; faults of the table as a
    // whole have none.
    const Case cases[] = {
        {"kind = \"zone\"\nnote = 60\nmode = \"note\"\n", "missing field `cc`\n"},
        {"Kind = \"zone\"\ncc = 1\n", unknown_kind},
        {"label = \"x\"\n", unknown_page},  // unknown key wins over the missing cc
        {"cc = 300\n", "invalid value: integer `300`, expected u8\nin `cc`\n"},
        {"cc = -1\n", "invalid value: integer `-1`, expected u8\nin `cc`\n"},
        {"cc = 1\nmax = 70000\n", "invalid value: integer `70000`, expected u16\nin `max`\n"},
        {"cc = 1\ncurve = \"log\"\n", "invalid type: string \"log\", expected i32\nin `curve`\n"},
        {"cc = 1\ncurve = 3000000000\n", "invalid value: integer `3000000000`, expected i32\nin `curve`\n"},
        {"cc = 1\nnote = 1.0\n", "invalid type: floating point `1.0`, expected u8\nin `note`\n"},
        {"cc = 1\nchannel = true\n", "invalid type: boolean `true`, expected u8\nin `channel`\n"},
        {"cc = 1\nkind = \"band\"\n", "unknown variant `band`, expected `follow` or `zone`\nin `kind`\n"},
        {"cc = 1\nmode = 1\n", "invalid type: unit variant, expected string only\nin `mode`\n"},
        {"cc = 1\ndirection = \"Up\"\n",
         "unknown variant `Up`, expected one of `both`, `up`, `down`\nin `direction`\n"},
        {"cc = 1\nresolution = { \"14bit\" = 1 }\n", "expected table, found integer\nin `resolution`\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(continuous_extra_from_toml(toml(c.text))), c.expected) << c.text;
    // A value that is neither table nor array.
    EXPECT_EQ(failure(continuous_extra_from_toml(toml_value("5"))),
              "invalid type: integer `5`, expected struct ContinuousExtra\n");
    // Accepted widths: the ranges belong to the validation.
    auto wide = continuous_extra_from_toml(toml("cc = 255\nmax = 16383\ncurve = -40\n"));
    // 255 is accepted for `cc` because it fits a u8.
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->max, 16383);
    EXPECT_EQ(wide->curve, -40);
}

TEST(ContinuousExtra, JsonFailuresAndNulls) {
    struct Case {
        std::string_view text, expected;
    };
    // Null is refused for `cc` and for the fields that have a plain default: `channel`, `kind` and
    // `resolution`. Arrays that are too short all report length 2, whether they hold 0, 1 or 2
    // elements: the number is the index of the missing `cc`, not the length given. With 18
    // elements the excess is reported unless an earlier element fails first.
    const Case cases[] = {
        {R"({"cc": 1, "channel": null})", "invalid type: unit value, expected u8"},
        {R"({"cc": null})", "invalid type: unit value, expected u8"},
        {R"({"cc": 1, "kind": null})", "invalid type: unit value, expected string or map"},
        {R"({"cc": 1, "resolution": null})", "invalid type: unit value, expected string or map"},
        {R"({"cc": 300})", "invalid value: integer `300`, expected u8"},
        {R"({"cc": 1, "curve": 3000000000})", "invalid value: integer `3000000000`, expected i32"},
        {R"({"zz": 1, "cc": 300})", "invalid value: integer `300`, expected u8"},  // byte order of keys
        {R"({"kind": "zone"})", "missing field `cc`"},
        {R"(["zone", 1])", "invalid length 2, expected struct ContinuousExtra with 17 elements"},
        {R"(["zone"])", "invalid length 2, expected struct ContinuousExtra with 17 elements"},
        {R"([])", "invalid length 2, expected struct ContinuousExtra with 17 elements"},
        {R"(["zone", 1, 2, "7bit", 1, 2, 3, 4, 5, 6, 7, "up", "cc", 8, 9, 10, 11, 12])",
         "invalid length 18, expected fewer elements in array"},
        {R"(["zone", 1, 2, "7bit", 1, 2, 3, 4, 5, 6, 7, "up", "cc", 8, 9, 10, 300, 12])",
         "invalid value: integer `300`, expected u8"},  // a failing element wins over the excess
        {R"("zone")", "invalid type: string \"zone\", expected struct ContinuousExtra"},
        {"null", "invalid type: unit value, expected struct ContinuousExtra"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(continuous_extra_from_json(json(c.text))), c.expected) << c.text;
    // Keys are visited in sorted order and the first fault wins. `aa` sorts before `cc`, so here
    // the unknown field is reported; `zz` in the table above sorts after it, so there the bad 300
    // is.
    EXPECT_EQ(message(continuous_extra_from_json(json(R"({"aa": 1, "cc": 300})"))),
              "unknown field `aa`, expected " + std::string(all_keys));
    // For the optional fields a null means unset. The result equals an extra without them, and
    // writing leaves them out.
    auto r = continuous_extra_from_json(json(R"({"cc": 3, "from": null, "direction": null, "mode": null})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, follow(0, 3));
    EXPECT_EQ(continuous_extra_to_json(*r), R"({"channel":0,"cc":3,"resolution":"7bit"})");
}

TEST(ContinuousExtra, Identification) {
    // The index counts from 0 in the order of `all_keys`, so the last of the 17 names gives 16.
    EXPECT_EQ(*continuous_extra_fields_identify("kind"), 0u);
    EXPECT_EQ(*continuous_extra_fields_identify("cc_off"), 16u);
    EXPECT_EQ(message(continuous_extra_fields_identify("Kind")),
              "unknown field `Kind`, expected " + std::string(all_keys));
}

TEST(ContinuousExtra, ListsInTheMergeTree) {
    auto five = continuous_extras_from_json_tree(json(R"([{"cc":1},{"cc":2},{"cc":3},{"cc":4},{"cc":5}])"));
    ASSERT_TRUE(five);  // the limit of four per control is the validation's
    EXPECT_EQ(five->size(), 5u);
    // The list stops at its first bad element: the second lacks `cc`, and the 999 in the third is
    // not reported.
    EXPECT_EQ(message(continuous_extras_from_json_tree(json(R"([{"cc":1},{"kind":"zone"},{"cc":999}])"))),
              "missing field `cc`");
    // A single extra is not taken as a list of one; it has to stand in an array.
    EXPECT_EQ(message(continuous_extras_from_json_tree(json(R"({"cc":1})"))), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace orvane
