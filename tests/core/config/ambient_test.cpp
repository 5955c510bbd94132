/*
 * Reads ambient and scene records from TOML and JSON, writes them back, and compares values,
 * printed text and exact failure texts. The two records share most of their fields but differ in
 * the default kind, none for an ambient and wave for a scene, and in their last fields: `code` for
 * an ambient, `time_ms` and `blend_ms` for a scene. Most cases read one record directly, while the
 * TOML failures go through a whole `[[preset]]` text so that the key path is part of the result.
 */
#include <gtest/gtest.h>

#include "config/records/ambient.hpp"
#include "sections_root.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

// The tail of the message for an unknown kind, in the order the message lists them, kept apart
// because of its length.
const char* const kKinds =
    "one of `none`, `breathe`, `cycle`, `rainbow`, `wave`, `solid`, `scan`, `sparkle`, `comet`, `showcase`, "
    "`sequence`, `code`";

TEST(AmbientScene, EmptyFormsReadTheirOwnDefaultKind) {
    EXPECT_EQ(*ambient_from_toml(TomlValue::table()), Ambient{});
    EXPECT_EQ(ambient_from_json(json("[]"))->kind, AmbientKind::none);
    EXPECT_EQ(scene_from_toml(TomlValue::array())->kind, AmbientKind::wave);
    EXPECT_EQ(*scene_from_json_tree(json("{}")), Scene{});
    // The kind is written even when it is the default; the optional fields are left out while
    // unset.
    EXPECT_EQ(ambient_to_json(Ambient{}), R"({"kind":"none"})");
    EXPECT_EQ(scene_to_json(Scene{}), R"({"kind":"wave"})");
    EXPECT_EQ(forms::toml_print(ambient_to_toml(Ambient{})), "kind = \"none\"\n");
}

TEST(AmbientScene, OnlySetFieldsAreWritten) {
    auto s = scene_from_toml(toml("time_ms = 500\n"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, AmbientKind::wave);
    EXPECT_EQ(s->time_ms, 500u);
    EXPECT_EQ(scene_to_json(*s), R"({"kind":"wave","time_ms":500})");

    // A JSON null on an optional field reads as unset, so the result equals a record in which only
    // the kind was given.
    auto a = ambient_from_json(json(R"({"kind": "breathe", "color": null, "period_ms": null, "direction": null})"));
    ASSERT_TRUE(a);
    Ambient breathe;
    breathe.kind = AmbientKind::breathe;
    EXPECT_EQ(*a, breathe);
    EXPECT_EQ(ambient_to_json(*a), R"({"kind":"breathe"})");

    // An empty text is a value, not an absence: the colour is set to "" and is written back,
    // unlike the null above.
    auto empty_colour = ambient_from_json(json(R"({"color": ""})"));
    ASSERT_TRUE(empty_colour);
    EXPECT_EQ(empty_colour->color, "");
    EXPECT_EQ(ambient_to_json(*empty_colour), R"({"kind":"none","color":""})");
}

// Elements fill the fields by position, in the order the unknown-field messages list them: kind,
// color, color2, period_ms, period_beats, direction, length, then the record's own last fields.
// Positions missing at the end keep their defaults.
TEST(AmbientScene, ArrayForms) {
    auto a = ambient_from_json(json(R"(["comet", "#808080"])"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, AmbientKind::comet);
    EXPECT_EQ(a->color, "#808080");
    EXPECT_FALSE(a->color2);
    EXPECT_EQ(ambient_from_toml(toml_value(R"(["breathe", "#FF0000"])"))->color, "#FF0000");
    // An ambient has 8 fields. The null in eighth place leaves `code` unset and the ninth element
    // is one too many; the message gives the full length of the array.
    EXPECT_EQ(message(ambient_from_json(json(R"(["none",null,null,null,null,null,null,null,1])"))),
              "invalid length 9, expected fewer elements in array");
    // The same length fits a scene, which has 9 fields: "up" lands in direction and the final 1 in
    // blend_ms.
    EXPECT_TRUE(scene_from_json(json(R"(["scan",null,null,null,null,"up",null,null,1])")));
    EXPECT_EQ(message(scene_from_json_tree(json(R"(["none",null,null,null,null,null,null,null,null,1])"))),
              "invalid length 10, expected fewer elements in array");
    // A null element leaves an optional field unset; a short array keeps the scene's own kind.
    auto s = scene_from_json_tree(json(R"([])"));
    EXPECT_EQ(s->kind, AmbientKind::wave);
}

// A period of 0 must survive the round trip as a set value and not collapse into unset. The last
// check reads the largest u32, 4294967295.
TEST(AmbientScene, UnsetDiffersFromZero) {
    Ambient zero;
    zero.period_ms = 0;
    EXPECT_NE(zero, Ambient{});
    EXPECT_EQ(*ambient_from_toml(ambient_to_toml(zero)), zero);
    EXPECT_EQ(ambient_from_toml(toml("period_ms = 4294967295\n"))->period_ms, 4294967295u);
}

TEST(AmbientScene, KindsAndDirections) {
    // A variant may be written as a table with one key, the variant's name, holding nothing: an
    // empty array or table in TOML, null in JSON.
    EXPECT_EQ(ambient_from_toml(toml("kind = { wave = [] }\n"))->kind, AmbientKind::wave);
    EXPECT_EQ(ambient_from_toml(toml("kind = \"solid\"\n"))->kind, AmbientKind::solid);
    EXPECT_EQ(scene_from_json_tree(json(R"({"kind": {"wave": null}})"))->kind, AmbientKind::wave);
    EXPECT_EQ(scene_from_json(json(R"({"direction": {"in": null}})"))->direction, Direction::in);
    // The table header alone gives direction a single empty entry named `out`, the same form as an
    // inline table.
    EXPECT_EQ(ambient_from_toml(toml("[direction.out]\n"))->direction, Direction::out);
    EXPECT_EQ(*ambient_kind_variants_identify("code"), AmbientKind::code);
    EXPECT_EQ(direction_text(Direction::right), "right");
    // Two layers: the outer result says the reading succeeded, the inner optional is unset. So
    // null is a successful reading of no direction.
    EXPECT_EQ(*direction_opt_from_json(json("null")), std::nullopt);
    EXPECT_EQ(*direction_opt_from_json(json(R"("left")")), Direction::left);
    EXPECT_EQ(*ambient_opt_from_json(json("null")), std::nullopt);
    // An empty object is a present ambient with its defaults, which differs from the null just
    // before.
    EXPECT_EQ(ambient_opt_from_json(json("{}"))->value(), Ambient{});
}

// A wrong value is reported at the key that holds it, an unknown key at the table around it. The
// paths carry no position for entries of `[[preset]]` or `[[preset.scene]]`.
TEST(AmbientScene, FailureTexts) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    // Some cases sit right at a border: 4294967296 is one more than a u32 holds, 4000.0 is refused
    // although it is whole, `Wave` fails on its capital letter, and a direction table must have
    // exactly one key.
    const Case cases[] = {
        {"[[preset]]\n[preset.ambient]\nkind = \"wave\"\nspeed = 1\n",
         "unknown field `speed`, expected one of `kind`, `color`, `color2`, `period_ms`, `period_beats`, `direction`, "
         "`length`, `code`\nin `preset.ambient`\n"},
        {"[[preset]]\n[preset.ambient]\ntime_ms = 1\n",
         "unknown field `time_ms`, expected one of `kind`, `color`, `color2`, `period_ms`, `period_beats`, "
         "`direction`, `length`, `code`\nin `preset.ambient`\n"},
        {"[[preset]]\n[[preset.scene]]\ncode = \"x\"\n",
         "unknown field `code`, expected one of `kind`, `color`, `color2`, `period_ms`, `period_beats`, `direction`, "
         "`length`, `time_ms`, `blend_ms`\nin `preset.scene`\n"},
        {"[[preset]]\n[preset.ambient]\nkind = \"Wave\"\n",
         std::string("unknown variant `Wave`, expected ") + kKinds + "\nin `preset.ambient.kind`\n"},
        {"[[preset]]\n[preset.ambient]\nkind = 4\n",
         "invalid type: unit variant, expected string only\nin `preset.ambient.kind`\n"},
        {"[[preset]]\n[preset.ambient]\ndirection = {}\n",
         "wanted exactly 1 element, found 0 elements\nin `preset.ambient.direction`\n"},
        {"[[preset]]\n[preset.ambient]\ndirection = { up = {}, down = {} }\n",
         "wanted exactly 1 element, more than 1 element\nin `preset.ambient.direction`\n"},
        {"[[preset]]\n[preset.ambient]\ndirection = { up = \"x\" }\n",
         "expected table, found string\nin `preset.ambient.direction`\n"},
        {"[[preset]]\n[preset.ambient]\ndirection = \"north\"\n",
         "unknown variant `north`, expected one of `up`, `down`, `left`, `right`, `out`, `in`\n"
         "in `preset.ambient.direction`\n"},
        {"[[preset]]\n[[preset.scene]]\ntime_ms = -1\n",
         "invalid value: integer `-1`, expected u32\nin `preset.scene.time_ms`\n"},
        {"[[preset]]\n[preset.ambient]\nperiod_ms = 4294967296\n",
         "invalid value: integer `4294967296`, expected u32\nin `preset.ambient.period_ms`\n"},
        {"[[preset]]\n[preset.ambient]\nperiod_ms = 4000.0\n",
         "invalid type: floating point `4000.0`, expected u32\nin `preset.ambient.period_ms`\n"},
        {"[[preset]]\nambient = \"breathe\"\n",
         "invalid type: string \"breathe\", expected struct Ambient\nin `preset.ambient`\n"},
        {"[[preset]]\nscene = [5]\n", "invalid type: integer `5`, expected struct Scene\nin `preset.scene`\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(sections_failure(c.text), c.expected) << c.text;
}

TEST(AmbientScene, JsonFailureTexts) {
    // JSON passes over the unknown key, so the failure is about the colour. The same content in
    // TOML stops at `zzz`.
    EXPECT_EQ(message(ambient_from_json(json(R"({"zzz": 1, "color": 5})"))),
              "invalid type: integer `5`, expected a string");
    // The first 19 characters are exactly the words up to the closing quote of `zzz`; the list of
    // expected fields after them is left out of the comparison.
    EXPECT_EQ(failure(ambient_from_toml(toml("zzz = 1\ncolor = 5\n"))).substr(0, 19), "unknown field `zzz`");
    // The kind is not optional, so null is refused here while it is accepted for the colour or the
    // direction.
    EXPECT_EQ(message(scene_from_json_tree(json(R"({"kind": null})"))),
              "invalid type: unit value, expected string or map");
    // The value under a variant's name must be null in JSON; even 0 is refused.
    EXPECT_EQ(message(scene_from_json(json(R"({"direction": {"in": 0}})"))), "invalid type: integer `0`, expected unit");
    EXPECT_EQ(message(scene_from_json(json(R"({"direction": 3})"))), "invalid type: integer `3`, expected string or map");
    // One bad element fails the whole list, although the empty scene before it is valid.
    EXPECT_EQ(message(scenes_from_json_tree(json(R"([{}, 5])"))), "invalid type: integer `5`, expected struct Scene");
    EXPECT_EQ(message(scenes_from_json_tree(json(R"({})"))), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace orvane
