/*
 * Checks how an effect entry is read from TOML and JSON, in keyed and positional form, and written
 * back. Each test feeds a small text or a built record to the readers and writers, then compares
 * the record, the written text or the exact failure message. TOML failures are mostly provoked
 * through a whole configuration root, so their text ends with the path of the bad value, while the
 * JSON readers called directly give a message without a path. The tests share only constants and a
 * builder, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "config/records/effect.hpp"
#include "keys_root.hpp"

namespace orvane {
namespace {

using namespace testing;

// The failure texts list the accepted names in this order, so adding, renaming or moving a field
// of the record means changing this string too.
const char* const kEffectKeys = "one of `kind`, `color`, `color2`, `speed`, `width`, `decay_ms`";
const char* const kKinds = "one of `none`, `ripple`, `cross`, `afterglow`";

// Sets all six fields, so a reader or writer that drops one is noticed. The numbers sit on edges:
// speed is the largest u32, and width is a present 0, which must not be taken for an unset value.
Effect full_effect() {
    Effect e;
    e.kind = EffectKind::afterglow;
    e.color = "red";
    e.color2 = "#00ff00";
    e.speed = 4294967295u;
    e.width = 0;
    e.decay_ms = 750;
    return e;
}

TEST(Effect, EmptyFormsReadKindNone) {
    EXPECT_EQ(*effect_from_toml(TomlValue::table()), Effect{});
    EXPECT_EQ(*effect_from_preset_toml(TomlValue::array()), Effect{});
    EXPECT_EQ(*effect_from_json(json("{}")), Effect{});
    EXPECT_EQ(*effect_from_json_tree_array(json("[]")), Effect{});
    EXPECT_EQ(Effect{}.kind, EffectKind::none);
    // The kind is written even at its default, while unset optional fields leave no key behind.
    EXPECT_EQ(effect_to_json(Effect{}), R"({"kind":"none"})");
    EXPECT_EQ(forms::toml_print(effect_to_preset_toml(Effect{})), "kind = \"none\"\n");
}

TEST(Effect, WrittenEntries) {
    // The color comes before the kind in the input, but the text written below starts with the
    // kind: output order follows the record, not the source.
    auto e = effect_from_toml(toml("color = \"#FF0000\"\nkind = \"ripple\"\n"));
    ASSERT_TRUE(e);
    EXPECT_EQ(effect_to_json(*e), R"({"kind":"ripple","color":"#FF0000"})");
    EXPECT_EQ(effect_to_json(full_effect()),
              R"({"kind":"afterglow","color":"red","color2":"#00ff00","speed":4294967295,"width":0,"decay_ms":750})");
    testing::expect_every_route(full_effect());
    // An unquoted TOML date-time is accepted where a string is expected and is kept as its text.
    EXPECT_EQ(effect_from_toml(toml("color = 1979-05-27T07:32:00Z\n"))->color, "1979-05-27T07:32:00Z");
}

// An optional effect has two states that must stay apart: absent, and present with kind none. An
// empty [effect] header gives the second and a JSON null the first, so writing must keep the
// kind-none entry instead of dropping it as a default.
TEST(Effect, KindNoneDiffersFromNoEffect) {
    KeysTestPreset none_effect;
    none_effect.effect = Effect{};
    const KeysTestPreset no_effect;
    EXPECT_NE(none_effect, no_effect);
    EXPECT_EQ(keys_test_preset_to_json(none_effect), R"({"effect":{"kind":"none"}})");
    EXPECT_EQ(keys_test_preset_to_json(no_effect), "{}");
    testing::expect_every_route(none_effect);
    testing::expect_every_route(no_effect);
    EXPECT_EQ(*keys_test_preset_from_toml(toml("[effect]\n")), none_effect);
    EXPECT_EQ(*keys_test_preset_from_json(json(R"({"effect": null})")), no_effect);
    EXPECT_EQ(*effect_opt_from_json(json("null")), std::nullopt);
    EXPECT_EQ(*effect_opt_from_json(json("[]")), Effect{});
    EXPECT_EQ(message(effect_opt_from_json(json(R"("ripple")"))),
              "invalid type: string \"ripple\", expected struct Effect");
}

TEST(Effect, JsonNull) {
    // Null unsets the optional fields, but the kind is not optional, so null fails there in both
    // the keyed and the positional form.
    auto e = effect_from_json(json(R"({"kind": "cross", "color": null, "decay_ms": null})"));
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->color);
    EXPECT_EQ(effect_to_json(*e), R"({"kind":"cross"})");
    EXPECT_EQ(message(effect_from_json(json(R"({"kind": null})"))), "invalid type: unit value, expected string or map");
    EXPECT_EQ(*effect_from_json(json(R"(["none", null, null, null, null, null])")), Effect{});
    EXPECT_EQ(message(effect_from_json(json(R"([null])"))), "invalid type: unit value, expected string or map");
}

TEST(Effect, ArrayLengths) {
    // Positional entries fill the fields in declaration order, and a short array leaves the rest
    // at their defaults: two elements set the kind and the color only.
    auto two = effect_from_json(json(R"(["cross", "#123456"])"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->kind, EffectKind::cross);
    EXPECT_EQ(two->color, "#123456");
    // Each operand tests for presence, not for the number held, so a stray 0 in speed, width or
    // decay_ms would fail this too.
    EXPECT_FALSE(two->color2 || two->speed || two->width || two->decay_ms);
    EXPECT_EQ(*effect_from_json_array(testing::positional(full_effect())), full_effect());
    EXPECT_EQ(*effect_from_toml(toml_value(R"(["afterglow", "red", "#00ff00", 4294967295, 0, 750])")), full_effect());
    // Six fields allow six elements, so the seventh is refused and not ignored. The TOML failure
    // below carries the same words plus a closing newline.
    EXPECT_EQ(message(effect_from_json(json(R"(["none", null, null, 1, 2, 3, 4])"))),
              "invalid length 7, expected fewer elements in array");
    EXPECT_EQ(failure(effect_from_preset_toml(toml_value(R"(["none", "a", "b", 1, 2, 3, 4])"))),
              "invalid length 7, expected fewer elements in array\n");
}

TEST(Effect, Kinds) {
    for (auto k : {EffectKind::none, EffectKind::ripple, EffectKind::cross, EffectKind::afterglow}) {
        Effect e;
        e.kind = k;
        testing::expect_every_route(e);
        EXPECT_EQ(*effect_kind_variants_identify(effect_kind_text(k)), k);
    }
    // A kind may also be written as a map whose single key is its name, holding an empty table in
    // TOML or null in JSON.
    EXPECT_EQ(effect_from_toml(toml("kind = { ripple = {} }\n"))->kind, EffectKind::ripple);
    EXPECT_EQ(effect_from_json_tree(json(R"({"kind": {"cross": null}})"))->kind, EffectKind::cross);
}

TEST(Effect, FailureTexts) {
    // An unknown name is reported at the effect itself, a bad value at its own field. Names are
    // case-sensitive, so `Kind` is unknown, and 4294967296 is one past the largest u32.
    const FailureCase cases[] = {
        {"colour = \"#000000\"\n", std::string("unknown field `colour`, expected ") + kEffectKeys + "\nin `preset.effect`\n"},
        {"Kind = \"none\"\n", std::string("unknown field `Kind`, expected ") + kEffectKeys + "\nin `preset.effect`\n"},
        {"kind = \"Ripple\"\n", std::string("unknown variant `Ripple`, expected ") + kKinds + "\nin `preset.effect.kind`\n"},
        {"kind = 1\n", "invalid type: unit variant, expected string only\nin `preset.effect.kind`\n"},
        {"kind = { ripple = 1 }\n", "expected table, found integer\nin `preset.effect.kind`\n"},
        {"speed = 4294967296\n", "invalid value: integer `4294967296`, expected u32\nin `preset.effect.speed`\n"},
        {"width = -1\n", "invalid value: integer `-1`, expected u32\nin `preset.effect.width`\n"},
        {"decay_ms = 2.5\n", "invalid type: floating point `2.5`, expected u32\nin `preset.effect.decay_ms`\n"},
        {"color2 = false\n", "invalid type: boolean `false`, expected a string\nin `preset.effect.color2`\n"},
    };
    expect_root_failures("[[preset]]\n[preset.effect]\n", cases);
    // Here the effect itself has the wrong type, so the path stops at `preset.effect` without
    // naming a field.
    EXPECT_EQ(root_failure("[[preset]]\neffect = \"ripple\"\n"),
              "invalid type: string \"ripple\", expected struct Effect\nin `preset.effect`\n");
    EXPECT_EQ(message(effect_from_json(json(R"({"speed": "fast"})"))), "invalid type: string \"fast\", expected u32");
    // The wording depends on the format: an integer kind gives "expected string or map" in JSON,
    // but "expected string only" in the TOML case above.
    EXPECT_EQ(message(effect_from_json(json(R"({"kind": 2})"))), "invalid type: integer `2`, expected string or map");
    EXPECT_EQ(message(effect_from_json_tree(json(R"({"kind": "Ripple"})"))),
              std::string("unknown variant `Ripple`, expected ") + kKinds);
    EXPECT_EQ(message(effect_from_json(json("3"))), "invalid type: integer `3`, expected struct Effect");
}

}  // namespace
}  // namespace orvane
