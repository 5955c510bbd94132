// The assignment of one fader on every route.
#include <gtest/gtest.h>

#include <string>

#include "config/records/fader_map.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

using testing::failure;
using testing::json;
using testing::message;
using testing::toml;
using testing::toml_value;

// The ending of the unknown-field messages. It lists the names in field order, which is also the
// order of the positional array form and of the numbers from fader_map_fields_identify, so a new
// or moved field changes all three.
constexpr std::string_view fader_keys =
    "one of `index`, `enabled`, `channel`, `cc`, `resolution`, `curve`, `invert`, `pickup`, `dead_low`, "
    "`dead_high`, `min`, `max`, `extra`";

// Collects the keys in the order the table holds them, so comparing the result checks the writing
// order as well as which keys are present.
std::vector<std::string> written_keys(const TomlValue& table) {
    std::vector<std::string> keys;
    for (const auto& e : table.as_table()) keys.push_back(e.key);
    return keys;
}

TEST(FaderMap, OnlyIndexReadsAsTheDefaultsAndWritesSevenKeys) {
    auto r = fader_map_from_toml(toml("index = 3\n"));
    ASSERT_TRUE(r) << r.error().text();
    // Built from the struct's own defaults, so the comparison covers every field, including those
    // not named in the checks that follow.
    FaderMap expected;
    expected.index = 3;
    EXPECT_EQ(*r, expected);
    EXPECT_TRUE(r->enabled);
    EXPECT_EQ(r->cc, std::nullopt);
    EXPECT_EQ(r->pickup, Pickup::jump);
    // Unset optional fields and an empty extra list are left out, which leaves seven of the
    // thirteen keys. Plain fields are written even when they hold their defaults.
    EXPECT_EQ(written_keys(fader_map_to_toml(*r)),
              (std::vector<std::string>{"index", "enabled", "channel", "resolution", "curve", "invert", "pickup"}));
    EXPECT_EQ(fader_map_to_json(*r),
              R"({"index":3,"enabled":true,"channel":0,"resolution":"7bit","curve":0,"invert":false,"pickup":"jump"})");
}

TEST(FaderMap, ZeroIsAValueForOptionalFields) {
    auto r = fader_map_from_toml(toml("index = 1\ncc = 0\nextra = []\n"));
    ASSERT_TRUE(r);
    // A cc of 0 is a set value and must be written. An optional tested for a non-zero content
    // instead of for presence would lose it.
    EXPECT_EQ(r->cc, 0);
    // An empty list in the text reads the same as a missing one, so `extra` is not among the keys
    // written below.
    EXPECT_TRUE(r->extra.empty());
    EXPECT_EQ(written_keys(fader_map_to_toml(*r)),
              (std::vector<std::string>{"index", "enabled", "channel", "cc", "resolution", "curve", "invert", "pickup"}));
    FaderMap without = *r;
    // Clearing cc must make the records unequal, since 0 and unset are different assignments.
    without.cc.reset();
    EXPECT_NE(*r, without);
}

TEST(FaderMap, AcceptedWidths) {
    // The reader accepts whatever fits the type of the field: 255 passes as a channel although
    // MIDI has 16 of them, and 65535 is the largest u16. The curve name "exp" stands for 50.
    auto r = fader_map_from_toml(toml("index = 255\nchannel = 255\nmax = 65535\ncurve = \"exp\"\n"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->channel, 255);
    EXPECT_EQ(r->max, 65535);
    EXPECT_EQ(r->curve, 50);
}

TEST(FaderMap, TomlFailures) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    // An unknown or missing key of the record itself has no `in` line, since the failure lies in
    // the whole record and not in one of its fields.
    const std::string unknown = std::string(", expected ") + std::string(fader_keys) + "\n";
    // The `in` line gives the path to the fault without list positions: a bad number inside an
    // entry is reported in `extra.cc`, while a key missing from an entry is reported in `extra`,
    // the place of the entry.
    const Case cases[] = {
        {"enabled = true\nchannel = 1\ncc = 2\nresolution = \"14bit\"\ncurve = 1\ninvert = true\npickup = \"scale\"\n"
         "dead_low = 1\ndead_high = 1\nmin = 1\nmax = 2\nextra = []\n",
         "missing field `index`\n"},
        {"index = 1\nchannel = 256\n", "invalid value: integer `256`, expected u8\nin `channel`\n"},
        {"index = 1\nchannel = -1\n", "invalid value: integer `-1`, expected u8\nin `channel`\n"},
        {"index = 1\nmax = 65536\n", "invalid value: integer `65536`, expected u16\nin `max`\n"},
        {"index = 1\nmin = -1\n", "invalid value: integer `-1`, expected u16\nin `min`\n"},
        {"index = 1\nenabled = 1\n", "invalid type: integer `1`, expected a boolean\nin `enabled`\n"},
        {"index = 1\ninvert = \"yes\"\n", "invalid type: string \"yes\", expected a boolean\nin `invert`\n"},
        {"index = 1\nchannel = 2.0\n", "invalid type: floating point `2.0`, expected u8\nin `channel`\n"},
        {"index = 1\nmin = true\n", "invalid type: boolean `true`, expected u16\nin `min`\n"},
        {"index = 1\nEnabled = true\n", "unknown field `Enabled`" + unknown},
        {"index = 1\ndeadlow = 3\n", "unknown field `deadlow`" + unknown},
        {"index = 1\nextra = 5\n", "invalid type: integer `5`, expected a sequence\nin `extra`\n"},
        {"index = 1\nextra = [{ kind = \"zone\" }]\n", "missing field `cc`\nin `extra`\n"},
        {"index = 1\n[[extra]]\ncc = 300\n", "invalid value: integer `300`, expected u8\nin `extra.cc`\n"},
        {"index = 1\nresolution = \"14BIT\"\n", "unknown variant `14BIT`, expected `7bit` or `14bit`\nin `resolution`\n"},
        {"index = 1\npickup = 2\n", "invalid type: unit variant, expected string only\nin `pickup`\n"},
        {"index = 1\ncurve = \"steep\"\n", "curve `steep` is not a number or a known name\nin `curve`\n"},
        // The first fault in document order wins.
        {"zz = 1\nchannel = 300\n", "unknown field `zz`" + unknown},
        {"channel = 300\nzz = 1\n", "invalid value: integer `300`, expected u8\nin `channel`\n"},
    };
    // The source text is added to the output because all cases share this one line.
    for (const auto& c : cases) EXPECT_EQ(failure(fader_map_from_toml(toml(c.text))), c.expected) << c.text;
}

TEST(FaderMap, ArrayAndWrongKindForms) {
    // A record may also be written as an array of its fields in order. A short one leaves the rest
    // at their defaults, so [2] is the same as index = 2.
    auto two = fader_map_from_toml(toml_value("[2]"));
    ASSERT_TRUE(two);
    FaderMap expected;
    expected.index = 2;
    EXPECT_EQ(*two, expected);
    // An empty array fails because index is required and has no default to fall back on.
    EXPECT_EQ(failure(fader_map_from_toml(toml_value("[]"))),
              "invalid length 0, expected struct FaderMap with 13 elements\n");
    // Thirteen values fit the fields; the fourteenth is refused even though the ones before it are
    // good.
    EXPECT_EQ(failure(fader_map_from_toml(toml_value("[1, true, 0, 1, \"7bit\", 0, false, \"jump\", 1, 1, 1, 1, [], 9]"))),
              "invalid length 14, expected fewer elements in array\n");
    EXPECT_EQ(failure(fader_map_from_toml(toml_value("\"fader\""))),
              "invalid type: string \"fader\", expected struct FaderMap\n");
    // A TOML date counts as its text in messages, so it is reported as a string.
    EXPECT_EQ(failure(fader_map_from_toml(toml_value("1979-05-27"))),
              "invalid type: string \"1979-05-27\", expected struct FaderMap\n");
    EXPECT_EQ(message(fader_map_from_json(json("4"))), "invalid type: integer `4`, expected struct FaderMap");
    // A full positional form reads every field.
    auto full = fader_map_from_json(
        json(R"([4, false, 16, 0, "14bit", "log", true, "pickup", 1, 2, 3, 4, [{"cc": 9}]])"));
    // The array names no keys, so each value lands by position alone: "log" is the sixth and reads
    // as -50, and 4 is the twelfth, max.
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->curve, -50);
    EXPECT_EQ(full->pickup, Pickup::pickup);
    EXPECT_EQ(full->max, 4);
    ASSERT_EQ(full->extra.size(), 1u);
    EXPECT_EQ(full->extra[0].cc, 9);
}

TEST(FaderMap, JsonNulls) {
    // Null means unset for an optional field. The checks below show that a field that is not
    // optional refuses it, each with the wording of its own type.
    auto r = fader_map_from_json(json(R"({"index": 1, "cc": null, "dead_low": null, "min": null})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cc, std::nullopt);
    EXPECT_EQ(message(fader_map_from_json(json(R"({"index": 1, "channel": null})"))),
              "invalid type: unit value, expected u8");
    EXPECT_EQ(message(fader_map_from_json(json(R"({"index": 1, "extra": null})"))),
              "invalid type: unit value, expected a sequence");
    EXPECT_EQ(message(fader_map_from_json(json(R"({"index": 1, "pickup": null})"))),
              "invalid type: unit value, expected string or map");
    // Keys are taken in byte order: a faulty `cc` is met before an unknown `zz`.
    EXPECT_EQ(message(fader_map_from_json(json(R"({"zz": 1, "cc": 300})"))), "invalid value: integer `300`, expected u8");
}

TEST(FaderMap, Identification) {
    // Positions count from 0, so `extra`, the thirteenth field, is 12. Names match exactly,
    // including case.
    EXPECT_EQ(*fader_map_fields_identify("index"), 0u);
    EXPECT_EQ(*fader_map_fields_identify("extra"), 12u);
    EXPECT_EQ(message(fader_map_fields_identify("Index")), "unknown field `Index`, expected " + std::string(fader_keys));
}

TEST(FaderMap, MergeTreeLists) {
    // Entries in map form and in array form may be mixed in one list.
    auto list = fader_maps_from_json_tree(json(R"([{"index": 1}, [2], {"index": 3, "curve": "exp"}])"));
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[1].index, 2);
    EXPECT_EQ((*list)[2].curve, 50);
    // One bad entry fails the whole list; the two good entries before it are not returned.
    EXPECT_EQ(message(fader_maps_from_json_tree(json(R"([{"index": 1}, {"index": 2}, {"channel": 1}])"))),
              "missing field `index`");
    // No length limit on the list itself.
    nlohmann::json many = nlohmann::json::array();
    // The braces build an object with one member, so the list runs from {"index": 0} to {"index":
    // 39}. The reader does not refuse index 0 or an index above the number of faders.
    for (int i = 0; i < 40; ++i) many.push_back({{"index", i}});
    EXPECT_EQ(fader_maps_from_json_tree(many)->size(), 40u);
    EXPECT_EQ(message(fader_maps_from_json_tree(json("{}"))), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace orvane
