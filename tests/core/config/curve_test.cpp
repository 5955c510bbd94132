// The enumerations of the fader and pot records and the curve value, in every form a reader takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/records/control_enums.hpp"
#include "config/records/fader_map.hpp"
#include "config/records/pot_map.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

using testing::json;
using testing::message;
using testing::toml_value;

// Every variant of an enumeration reads from each form, writes as its word, and reads back.
template <class E>
void expect_variants(std::vector<std::string> words) {
    // Checking the count first does two jobs: a variant added without its word fails here, and the
    // loop never casts an index beyond the named variants. The words must be listed in enumerator
    // order, counted from 0, because the index is cast straight to the enumeration.
    ASSERT_EQ(forms::EnumDesc<E>::names.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto e = static_cast<E>(i);
        const std::string& w = words[i];
        EXPECT_EQ(forms::enum_text(e), w);
        // TOML may give a variant as a bare string or as a table with one key whose payload is
        // empty, either {} or []. JSON uses null as that payload. For "jump" the five texts are
        // "jump", { "jump" = {} }, { "jump" = [] }, "jump" and {"jump": null}.
        EXPECT_EQ(*forms::from_toml<E>(toml_value("\"" + w + "\"")), e) << w;
        EXPECT_EQ(*forms::from_toml<E>(toml_value("{ \"" + w + "\" = {} }")), e) << w;
        EXPECT_EQ(*forms::from_toml<E>(toml_value("{ \"" + w + "\" = [] }")), e) << w;
        EXPECT_EQ(*forms::from_json<E>(json("\"" + w + "\"")), e) << w;
        EXPECT_EQ(*forms::from_json<E>(json("{\"" + w + "\": null}")), e) << w;
        // Whatever form was read, writing gives the bare word, so the table form does not survive
        // a round trip.
        EXPECT_EQ(forms::to_toml(e), TomlValue::string(w));
        EXPECT_EQ(forms::to_json_tree(e), nlohmann::json(w));
        EXPECT_EQ(*forms::from_toml<E>(forms::to_toml(e)), e);
        EXPECT_EQ(*forms::from_json<E>(forms::to_json_tree(e)), e);
    }
}

TEST(ControlEnums, EveryVariantInEveryForm) {
    // Position decides the pairing: "7bit" is checked against value 0 and "14bit" against value 1.
    // Reordering an enumeration means reordering its list here.
    expect_variants<Resolution>({"7bit", "14bit"});
    expect_variants<Pickup>({"jump", "pickup", "scale"});
    expect_variants<PotMode>({"absolute", "bipolar", "split"});
    expect_variants<ExtraKind>({"follow", "zone"});
    expect_variants<ZoneMode>({"note", "cc"});
    expect_variants<ZoneDirection>({"both", "up", "down"});
}

TEST(ControlEnums, FullScaleOfAResolution) {
    // The largest value that fits the bits: 2^7 - 1 = 127 and 2^14 - 1 = 16383.
    EXPECT_EQ(resolution_full_scale(Resolution::bit7), 127);
    EXPECT_EQ(resolution_full_scale(Resolution::bit14), 16383);
}

TEST(ControlEnums, UnknownVariantListsTheWords) {
    struct Case {
        Read<std::size_t> got;
        std::string_view expected;
    };
    // Turns a result of any of these enumerations into one common type, so that they fit in a
    // single table. An error passes through unchanged, and the error text is what the cases
    // compare.
    auto index = [](auto r) -> Read<std::size_t> {
        if (!r) return std::unexpected(r.error());
        return static_cast<std::size_t>(*r);
    };
    // Matching is exact: letter case, a hyphen or a leading space makes a word unknown, and the
    // message quotes the input as given. The list of words reads "a or b" for two variants and
    // "one of a, b, c" for three.
    const Case cases[] = {
        {index(resolution_variants_identify("14BIT")), "unknown variant `14BIT`, expected `7bit` or `14bit`"},
        {index(resolution_variants_identify("14Bit")), "unknown variant `14Bit`, expected `7bit` or `14bit`"},
        {index(resolution_variants_identify("14-bit")), "unknown variant `14-bit`, expected `7bit` or `14bit`"},
        {index(resolution_variants_identify(" 14bit")), "unknown variant ` 14bit`, expected `7bit` or `14bit`"},
        {index(pickup_variants_identify("slow")), "unknown variant `slow`, expected one of `jump`, `pickup`, `scale`"},
        {index(pot_mode_variants_identify("Split")),
         "unknown variant `Split`, expected one of `absolute`, `bipolar`, `split`"},
        {index(extra_kind_variants_identify("band")), "unknown variant `band`, expected `follow` or `zone`"},
        {index(zone_mode_variant_from_str("CC")), "unknown variant `CC`, expected `note` or `cc`"},
        {index(zone_direction_variants_identify("left")),
         "unknown variant `left`, expected one of `both`, `up`, `down`"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(c.got), c.expected);
    // The accepted words sit beside the refusals to show that the same functions succeed on the
    // exact spelling.
    EXPECT_EQ(*resolution_variants_identify("14bit"), Resolution::bit14);
    EXPECT_EQ(*zone_mode_variant_from_str("cc"), ZoneMode::cc);
}

TEST(ControlEnums, TomlFormsThatFail) {
    struct Case {
        std::string_view value, expected;
    };
    // The cases also fix the order of the checks. { slow = 0 } has both a wrong name and a wrong
    // payload, and the name is what gets reported. A filled array and a filled table have their
    // own messages, while a payload of another type is named by that type. A value that is neither
    // string nor table gives one shared message, whatever its type.
    const Case cases[] = {
        {"{ scale = 0 }", "expected table, found integer"},
        {"{ scale = \"x\" }", "expected table, found string"},
        {"{ scale = 1.5 }", "expected table, found float"},
        {"{ scale = true }", "expected table, found boolean"},
        {"{ scale = 1979-05-27 }", "expected table, found datetime"},
        {"{ scale = [1] }", "expected empty array"},
        {"{ scale = { a = 1 } }", "expected empty table"},
        {"{ slow = 0 }", "unknown variant `slow`, expected one of `jump`, `pickup`, `scale`"},
        {"{}", "wanted exactly 1 element, found 0 elements"},
        {"{ jump = {}, scale = {} }", "wanted exactly 1 element, more than 1 element"},
        {"2", "invalid type: unit variant, expected string only"},
        {"[\"scale\"]", "invalid type: unit variant, expected string only"},
        {"true", "invalid type: unit variant, expected string only"},
        {"1.0", "invalid type: unit variant, expected string only"},
        {"1979-05-27T07:32:00Z", "invalid type: unit variant, expected string only"},
        {"\"Jump\"", "unknown variant `Jump`, expected one of `jump`, `pickup`, `scale`"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(pickup_from_toml(toml_value(c.value))), c.expected) << c.value;
}

TEST(ControlEnums, JsonFormsThatFail) {
    struct Case {
        std::string_view value, expected;
    };
    // The payload must be null here, where TOML takes an empty table or array. An empty object and
    // one with two keys give the same message, unlike TOML, which tells the two apart. A value of
    // the wrong type is named together with its content, as in integer `1`.
    const Case cases[] = {
        {R"({"14bit": 0})", "invalid type: integer `0`, expected unit"},
        {R"({"14bit": "x"})", "invalid type: string \"x\", expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"7bit": null, "14bit": null})", "invalid value: map, expected map with a single key"},
        {R"({"16bit": null})", "unknown variant `16bit`, expected `7bit` or `14bit`"},
        {"1", "invalid type: integer `1`, expected string or map"},
        {"null", "invalid type: unit value, expected string or map"},
        {"[\"7bit\"]", "invalid type: sequence, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(resolution_from_json_tree(json(c.value))), c.expected) << c.value;
    EXPECT_EQ(*resolution_from_json_tree(json(R"({"14bit": null})")), Resolution::bit14);
}

TEST(ControlEnums, OptionalEnumerationsInJson) {
    // The optional readers treat null as none and hand other values to the same rules as the plain
    // reader, so the 3 below fails with the plain reader's message.
    EXPECT_EQ(*zone_mode_opt_from_json(json("null")), std::nullopt);
    EXPECT_EQ(*zone_direction_opt_from_json(json("null")), std::nullopt);
    EXPECT_EQ(*zone_mode_opt_from_json(json(R"("note")")), ZoneMode::note);
    EXPECT_EQ(*zone_direction_opt_from_json(json(R"({"down": null})")), ZoneDirection::down);
    EXPECT_EQ(message(zone_mode_opt_from_json(json("3"))), "invalid type: integer `3`, expected string or map");

    // The positional reader's next element: none at the end, none for null, else the variant.
    const auto array = json(R"(["up", null, "sideways"])");
    // The reader moves this index on by one per call, so the three calls below see elements 0, 1
    // and 2 and cannot be reordered.
    std::size_t at = 0;
    auto first = zone_direction_json_tree_next_opt(array, at);
    // The result has three layers: the outer one says whether reading failed, the next whether an
    // element was left, and the inner one whether that element was null. The first * reaches the
    // second layer and ** the inner optional.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, ZoneDirection::up);
    auto second = zone_direction_json_tree_next_opt(array, at);
    ASSERT_TRUE(second && *second);
    // A null element still counts as an element: the middle layer is filled and the inner one is
    // empty.
    EXPECT_EQ(**second, std::nullopt);
    EXPECT_EQ(message(zone_direction_json_tree_next_opt(array, at)),
              "unknown variant `sideways`, expected one of `both`, `up`, `down`");
    // Index 3 is the size of the array, so nothing is left. That is a success with an empty middle
    // layer, not a failure.
    std::size_t end = 3;
    auto past = zone_mode_json_tree_next_opt(array, end);
    ASSERT_TRUE(past);
    EXPECT_FALSE(*past);
}

TEST(ControlEnums, WritersPutTheBareWordAndNothingForNone) {
    // An ordered object keeps the order of the puts, so the text compared below checks that order
    // too, and shows that the none for "mode" leaves no key behind.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    resolution_json_field_put(o, "resolution", Resolution::bit14);
    pickup_json_field_put(o, "pickup", Pickup::scale);
    zone_mode_json_field_put(o, "mode", std::nullopt);
    zone_direction_json_field_put(o, "direction", ZoneDirection::up);
    EXPECT_EQ(forms::json_text(o), R"({"resolution":"14bit","pickup":"scale","direction":"up"})");
    TomlValue t = TomlValue::table();
    pot_mode_toml_field_put(t, "mode", PotMode::split);
    EXPECT_EQ(forms::toml_inline_text(t), "{ mode = \"split\" }");
    nlohmann::json tree = nlohmann::json::object();
    extra_kind_json_tree_field_put(tree, "kind", ExtraKind::zone);
    EXPECT_EQ(tree.dump(), R"({"kind":"zone"})");
    EXPECT_EQ(pickup_to_json_tree(Pickup::pickup), nlohmann::json("pickup"));
}

// ---- The curve value ----

TEST(Curve, TomlForms) {
    struct Case {
        std::string_view value;
        std::int32_t expected;
    };
    // Several names share a number: "linear" and "s" give 0, and "exp", "power" and "table" give
    // 50, so the name cannot be recovered from the value. Integers beyond 32 bits are held at the
    // nearest limit: 3000000000 becomes 2147483647. Nothing narrower is applied, as 150 stays 150.
    const Case reads[] = {
        {"\"linear\"", 0}, {"\"s\"", 0},          {"\"log\"", -50},         {"\"exp\"", 50},
        {"\"power\"", 50}, {"\"table\"", 50},     {"40", 40},               {"150", 150},
        {"-7", -7},        {"3000000000", 2147483647}, {"-3000000000", -2147483648},
        {"9223372036854775807", 2147483647},      {"-9223372036854775808", -2147483648},
    };
    for (const auto& c : reads) {
        auto r = raw_from_toml(toml_value(c.value));
        ASSERT_TRUE(r) << c.value << ": " << r.error().message;
        EXPECT_EQ(*r, c.expected) << c.value;
    }
    struct Failure {
        std::string_view value, expected;
    };
    // A string has to be a known name in exact case; digits in quotes are not read as a number. A
    // date takes the same path as a string and is quoted in the message. A float is refused even
    // when it is whole, as with 12.0.
    const Failure fails[] = {
        {"\"LOG\"", "curve `LOG` is not a number or a known name"},
        {"\"\"", "curve `` is not a number or a known name"},
        {"\"40\"", "curve `40` is not a number or a known name"},
        {"1979-05-27", "curve `1979-05-27` is not a number or a known name"},
        {"12.0", "data did not match any variant of untagged enum Raw"},
        {"true", "data did not match any variant of untagged enum Raw"},
        {"[0]", "data did not match any variant of untagged enum Raw"},
        {"{ log = {} }", "data did not match any variant of untagged enum Raw"},
    };
    for (const auto& c : fails) EXPECT_EQ(message(raw_from_toml(toml_value(c.value))), c.expected) << c.value;
}

TEST(Curve, JsonForms) {
    struct Case {
        std::string_view value;
        std::int32_t expected;
    };
    // The last two values are the ends of the signed 64-bit range. They are still read and clamped
    // to 32 bits.
    const Case reads[] = {
        {R"("log")", -50},
        {R"("table")", 50},
        {"40", 40},
        {"-40", -40},
        {"3000000000", 2147483647},
        {"-3000000000", -2147483648},
        {"9223372036854775807", 2147483647},
        {"-9223372036854775808", -2147483648},
    };
    for (const auto& c : reads) {
        auto r = raw_from_json_tree(json(c.value));
        ASSERT_TRUE(r) << c.value << ": " << r.error().message;
        EXPECT_EQ(*r, c.expected) << c.value;
    }
    struct Failure {
        std::string_view value, expected;
    };
    // 9223372036854775808 is one more than the largest signed 64-bit value, so it is refused where
    // its neighbour above is clamped. 1e3 parses as a float in JSON, and so fails like 12.0
    // although it equals 1000.
    const Failure fails[] = {
        {R"("Exp")", "curve `Exp` is not a number or a known name"},
        {R"("")", "curve `` is not a number or a known name"},
        {R"("40")", "curve `40` is not a number or a known name"},
        {"9223372036854775808", "data did not match any variant of untagged enum Raw"},
        {"12.0", "data did not match any variant of untagged enum Raw"},
        {"1e3", "data did not match any variant of untagged enum Raw"},
        {"true", "data did not match any variant of untagged enum Raw"},
        {"null", "data did not match any variant of untagged enum Raw"},
        {"[1]", "data did not match any variant of untagged enum Raw"},
        {R"({"log": null})", "data did not match any variant of untagged enum Raw"},
    };
    for (const auto& c : fails) EXPECT_EQ(message(raw_from_json_tree(json(c.value))), c.expected) << c.value;
}

TEST(Curve, InsideTheRecords) {
    // A name is held and written back as its number; the key path names the field.
    auto f = fader_map_from_toml(testing::toml("index = 1\ncurve = \"log\"\n"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->curve, -50);
    // The record has no memory of the name, so a file that said "log" is written back with -50.
    EXPECT_EQ(*fader_map_to_toml(*f).find("curve"), TomlValue::integer(-50));
    // The TOML failure ends with a line naming the key, here the optional left curve.
    EXPECT_EQ(testing::failure(pot_map_from_toml(testing::toml("index = 1\ncurve_left = \"LOG\"\n"))),
              "curve `LOG` is not a number or a known name\nin `curve_left`\n");
    // JSON null: none for the optional left curve, a failure for the curve itself.
    EXPECT_EQ(pot_map_from_json(json(R"({"index": 1, "curve_left": null})")) ->curve_left, std::nullopt);
    // The curve itself is not optional, so null goes to the curve reader, which has no form for
    // it. Reading from JSON gives the message without a key path.
    EXPECT_EQ(message(pot_map_from_json(json(R"({"index": 1, "curve": null})"))),
              "data did not match any variant of untagged enum Raw");
    // An extra's curve is a plain number: no names and no clamping.
    EXPECT_EQ(pot_map_from_json(json(R"({"index": 1, "curve": "exp"})"))->curve, 50);
    // The name that the pot's own curve accepts is a type error in an extra, because its field is
    // read as a plain i32.
    EXPECT_EQ(message(continuous_extra_from_json(json(R"({"cc": 1, "curve": "exp"})"))),
              "invalid type: string \"exp\", expected i32");

    const auto array = json(R"([null, "log", 5])");
    // Shared by the four calls below, each of which moves it on by one, so their order matters.
    std::size_t at = 0;
    EXPECT_EQ(**raw_json_tree_next_opt(array, at), std::nullopt);
    EXPECT_EQ(**raw_json_tree_next_opt(array, at), -50);
    EXPECT_EQ(**raw_json_tree_next_opt(array, at), 5);
    // A single * stops at the layer that says whether an element was left. After three reads the
    // index equals the array size, so that layer is empty.
    EXPECT_FALSE(*raw_json_tree_next_opt(array, at));
}

TEST(Curve, FailureOffsetPointsAtTheValue) {
    const std::string text = "index = 1\ncurve = \"steep\"\n";
    auto r = fader_map_from_toml(testing::toml(text));
    ASSERT_FALSE(r);
    // The offset counts from the start of the text and marks the opening quote of the value, not
    // the key. The first line takes 10 characters and "curve = " another 8, so the expected offset
    // is 18, while the key starts at 10.
    EXPECT_EQ(r.error().offset, text.find("\"steep\""));
}

}  // namespace
}  // namespace orvane
