// The assignment of one pot on every route, and its normalisation.
#include <gtest/gtest.h>

#include <string>

#include "config/records/pot_map.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

using testing::failure;
using testing::json;
using testing::message;
using testing::toml;
using testing::toml_value;

// The tail of the unknown-field message, shared by the tests below. Its 19 names are in
// declaration order, which is also the order of the array form and of the numbers the identify
// functions return.
constexpr std::string_view pot_keys =
    "one of `index`, `enabled`, `channel`, `cc`, `resolution`, `curve`, `invert`, `pickup`, `mode`, "
    "`detent_snap`, `dead_low`, `dead_high`, `dead_center`, `cc_left`, `channel_left`, `curve_left`, `min`, "
    "`max`, `extra`";

// Index is the one field without a default when reading, so this is the value expected from any
// input that gives nothing else.
PotMap pot(std::uint8_t index) {
    PotMap p;
    p.index = index;
    return p;
}

// Ten of the 19 fields are left out of the output while they are unset or, for extra, empty. The
// other nine are written even when they hold their defaults.
TEST(PotMap, OnlyIndexReadsAsTheDefaultsAndWritesNineKeys) {
    auto r = pot_map_from_toml(toml("index = 3\n"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, pot(3));
    EXPECT_EQ(r->mode, PotMode::absolute);
    EXPECT_TRUE(r->detent_snap);
    EXPECT_EQ(pot_map_to_json(*r),
              R"({"index":3,"enabled":true,"channel":0,"resolution":"7bit","curve":0,"invert":false,)"
              R"("pickup":"jump","mode":"absolute","detent_snap":true})");
    EXPECT_EQ(forms::toml_inline_text(pot_map_to_toml(*r)),
              R"({ index = 3, enabled = true, channel = 0, resolution = "7bit", curve = 0, invert = false, )"
              R"(pickup = "jump", mode = "absolute", detent_snap = true })");
}

// Zero and unset are different states for an optional field. The six set to 0 here must appear in
// the output, while dead_low, dead_high and max stay unset and must not.
TEST(PotMap, SetOptionalsAreWrittenEvenAtZero) {
    PotMap p = pot(1);
    p.cc = 0;
    p.dead_center = 0;
    p.cc_left = 0;
    p.channel_left = 0;
    p.curve_left = 0;  // written whatever the mode: clearing it is the normalisation's
    p.min = 0;
    EXPECT_EQ(pot_map_to_json(p),
              R"({"index":1,"enabled":true,"channel":0,"cc":0,"resolution":"7bit","curve":0,"invert":false,)"
              R"("pickup":"jump","mode":"absolute","detent_snap":true,"dead_center":0,"cc_left":0,)"
              R"("channel_left":0,"curve_left":0,"min":0})");
    // Reading the text back shows that the zeros return as set values and do not collapse into
    // unset ones.
    EXPECT_EQ(*pot_map_from_json(json(pot_map_to_json(p))), p);
    EXPECT_EQ(*pot_map_from_toml(pot_map_to_toml(p)), p);
}

// Failures at the top level, such as a missing index or an unknown key, carry no path line.
// Failures inside a value do, and an entry of a list is named without its position, as in
// `extra.curve`.
TEST(PotMap, TomlFailures) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    const Case cases[] = {
        {"enabled = true\nmode = \"split\"\ncc_left = 3\n", "missing field `index`\n"},
        {"index = 1\nchannel = 300\n", "invalid value: integer `300`, expected u8\nin `channel`\n"},
        {"index = 1\nchannel = -1\n", "invalid value: integer `-1`, expected u8\nin `channel`\n"},
        {"index = 1\nmin = 70000\n", "invalid value: integer `70000`, expected u16\nin `min`\n"},
        {"index = 1\ncc = 1.5\n", "invalid type: floating point `1.5`, expected u8\nin `cc`\n"},
        {"index = 1\nenabled = 1\n", "invalid type: integer `1`, expected a boolean\nin `enabled`\n"},
        {"index = 1\ndetent_snap = \"on\"\n", "invalid type: string \"on\", expected a boolean\nin `detent_snap`\n"},
        {"index = 1\ncolour = \"red\"\n", "unknown field `colour`, expected " + std::string(pot_keys) + "\n"},
        {"index = 1\nmode = \"Split\"\n",
         "unknown variant `Split`, expected one of `absolute`, `bipolar`, `split`\nin `mode`\n"},
        {"index = 1\nmode = { split = 1 }\n", "expected table, found integer\nin `mode`\n"},
        {"index = 1\ncurve_left = 1.5\n", "data did not match any variant of untagged enum Raw\nin `curve_left`\n"},
        {"index = 1\nchannel_left = 256\n", "invalid value: integer `256`, expected u8\nin `channel_left`\n"},
        {"index = 1\nextra = {}\n", "invalid type: map, expected a sequence\nin `extra`\n"},
        {"index = 1\n[[extra]]\ncc = 1\ncurve = \"exp\"\n",
         "invalid type: string \"exp\", expected i32\nin `extra.curve`\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(pot_map_from_toml(toml(c.text))), c.expected) << c.text;
    // A pot can be read from a table or an array, so these use other kinds: a string, a number and
    // a date-time. Only the end of the message is compared, because its start depends on the kind
    // that was found.
    for (std::string_view v : {"\"pot\"", "7", "1979-05-27T07:32:00"})
        EXPECT_TRUE(failure(pot_map_from_toml(toml_value(v))).ends_with(", expected struct PotMap\n")) << v;
}

// Elements are matched by position and the tail may be missing, so [2] is a pot with index 2 and
// defaults elsewhere. An empty array fails because index has no default.
TEST(PotMap, ArrayForms) {
    EXPECT_EQ(*pot_map_from_toml(toml_value("[2]")), pot(2));
    EXPECT_EQ(*pot_map_from_preset_toml(toml_value("[2]")), pot(2));
    EXPECT_EQ(message(pot_map_from_json(json("[]"))), "invalid length 0, expected struct PotMap with 19 elements");
    nlohmann::json twenty = nlohmann::json::array();
    // Starts with null in all 20 places. The assignments below then fill the fields that cannot be
    // null, leaving 3 and 10 to 17 for the optional ones and 19 as the surplus element.
    for (int i = 0; i < 20; ++i) twenty.push_back(nullptr);
    twenty[0] = 1;
    twenty[1] = true;
    twenty[2] = 0;
    twenty[4] = "7bit";
    twenty[5] = 0;
    twenty[6] = false;
    twenty[7] = "jump";
    twenty[8] = "split";
    twenty[9] = true;
    twenty[18] = nlohmann::json::array();
    EXPECT_EQ(message(pot_map_from_json_array(twenty)), "invalid length 20, expected fewer elements in array");
    // Removing the surplus element is the only change, so the same 19 values now reading well
    // shows that the length alone caused the failure above.
    twenty.erase(19);
    auto nineteen = pot_map_from_json_tree_array(twenty);
    ASSERT_TRUE(nineteen) << nineteen.error().message;
    EXPECT_EQ(nineteen->mode, PotMode::split);
    EXPECT_EQ(nineteen->curve_left, std::nullopt);  // null in the array form: not set
}

// Null means unset only for fields that are optional. For enabled or mode it is a value of the
// wrong type and an error.
TEST(PotMap, JsonRoutes) {
    EXPECT_EQ(pot_map_from_json(json(R"({"index": 1, "cc": null})"))->cc, std::nullopt);
    EXPECT_EQ(message(pot_map_from_json(json(R"({"index": 1, "enabled": null})"))),
              "invalid type: unit value, expected a boolean");
    EXPECT_EQ(message(pot_map_from_json_tree(json(R"({"index": 1, "mode": null})"))),
              "invalid type: unit value, expected string or map");
    // An unknown key and a faulty `cc`: whichever sorts first is reported.
    EXPECT_EQ(message(pot_map_from_json(json(R"({"index": 1, "zz": 1, "cc": 500})"))),
              "invalid value: integer `500`, expected u8");
    // The JSON object keeps its keys sorted and the reader stops at the first fault. Here aa comes
    // before cc, so the unknown field is reported; with zz above, cc came first and its 500 was
    // reported.
    EXPECT_EQ(message(pot_map_from_json(json(R"({"index": 1, "aa": 1, "cc": 500})"))),
              "unknown field `aa`, expected " + std::string(pot_keys));
    // The missing index is reported only when every key present read well.
    EXPECT_EQ(message(pot_map_from_json(json(R"({"cc": 500})"))), "invalid value: integer `500`, expected u8");
    EXPECT_EQ(message(pot_map_from_json(json(R"({"cc": 5})"))), "missing field `index`");
}

// Turns a key into its position in the declaration order, counted from 0, so curve_left is 15 and
// extra is 18. Matching respects case, so "Mode" is unknown although "mode" is a field.
TEST(PotMap, Identification) {
    EXPECT_EQ(*pot_map_fields_identify("index"), 0u);
    EXPECT_EQ(*pot_map_fields_identify_json("curve_left"), 15u);
    EXPECT_EQ(*pot_map_fields_identify_preset_toml("extra"), 18u);
    EXPECT_EQ(message(pot_map_fields_identify_json_tree("Mode")), "unknown field `Mode`, expected " + std::string(pot_keys));
}

// One list may mix pots written as objects and as arrays. A fault deep inside one element, here an
// extra without cc in the second pot, fails the whole list.
TEST(PotMap, MergeTreeLists) {
    auto list = pot_maps_from_json_tree(json(R"([{"index": 1, "mode": "split", "cc_left": 4}, [2]])"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].cc_left, 4);
    EXPECT_EQ(message(pot_maps_from_json_tree(json(R"([{"index": 1}, {"index": 2, "extra": [{"kind": "zone"}]}])"))),
              "missing field `cc`");
}

// The left curve survives only when the mode is split and it differs from the curve. With curve
// -50 and left curve 0 it stays 0, because 0 is a set value; with 40 and 40 it says nothing new
// and is cleared.
TEST(PotMap, Normalisation) {
    struct Case {
        PotMode mode;
        std::int32_t curve;
        std::optional<std::int32_t> curve_left, expected;
    };
    const Case cases[] = {
        {PotMode::split, 0, 40, 40},               // split, differs: kept
        {PotMode::split, 40, 40, std::nullopt},    // split, same as the curve: cleared
        {PotMode::split, 0, std::nullopt, std::nullopt},
        {PotMode::split, -50, 0, 0},               // 0 is a value
        {PotMode::absolute, 0, 40, std::nullopt},  // not split: cleared
        {PotMode::bipolar, 0, -40, std::nullopt},
        {PotMode::absolute, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        PotMap p = pot(1);
        p.mode = c.mode;
        p.curve = c.curve;
        p.curve_left = c.curve_left;
        // Gives two other fields contents that the normalisation must leave alone, so clearing the
        // left-hand side as a whole would show up in the comparison below.
        p.cc_left = 9;
        p.extra.push_back(ContinuousExtra{});
        const PotMap n = pot_map_normalise(p);
        EXPECT_EQ(n.curve_left, c.expected) << static_cast<int>(c.mode) << " " << c.curve;
        // Every other field is the same.
        PotMap rest = n;
        // Puts the original left curve back, so that one comparison covers all remaining fields,
        // including any added to the record later that its equality takes in.
        rest.curve_left = p.curve_left;
        EXPECT_EQ(rest, p);
        // A second pass must change nothing, so callers may normalise a pot that already went
        // through it.
        EXPECT_EQ(pot_map_normalise(n), n);
    }
}

TEST(PotMap, NormalisedLeftCurveVanishesFromTheWrittenTable) {
    // What the compact writer sees: a left curve equal to the curve reads back normalised without it.
    auto read = pot_map_from_toml(toml("index = 2\nmode = \"split\"\ncc_left = 5\ncurve = \"log\"\ncurve_left = -50\n"));
    ASSERT_TRUE(read);
    // The left curve is cleared in split mode only if it equals the curve, so this also shows that
    // the word "log" reads as -50.
    const PotMap n = pot_map_normalise(*read);
    EXPECT_EQ(n.curve_left, std::nullopt);
    EXPECT_EQ(pot_map_to_toml(n).find("curve_left"), nullptr);
    // The cleared field is absent from the written table and reads back as unset, so a write and a
    // read give the same pot again.
    EXPECT_EQ(pot_map_normalise(*pot_map_from_toml(pot_map_to_toml(n))), n);
}

}  // namespace
}  // namespace orvane
