// The three-way merge: the cases the session code meets when a unit is read again or comes back
// with unwritten edits, and the rules of the value-tree merge itself.
#include <gtest/gtest.h>

#include "config/factory/factory.hpp"
#include "config/text/merge.hpp"

namespace orvane {
namespace {

using PlainJson = nlohmann::json;

// Takes the config by value, so the caller's copy keeps its own palette. The old entries are
// dropped first, which makes the palette's length exactly that of the list. The index is stored as
// given, not worked out from the position, and fields other than index and colour keep their
// defaults.
Config with_palette(Config c, std::vector<std::pair<std::uint8_t, std::string>> entries) {
    c.led.palette.clear();
    for (auto& [index, colour] : entries) {
        PaletteEntry e;
        e.index = index;
        e.color = colour;
        c.led.palette.push_back(e);
    }
    return c;
}

// One row of the rebase table. It is filled by position, and the four configs share one type, so
// two of them swapped in a row would still compile: keep the order base, incoming, edits,
// expected. Base is the state that both other sides are measured against.
struct RebaseCase {
    const char* name;
    Config base;
    Config incoming;
    Config edits;
    Config expected;
};

// Builds each row from a copy of the factory or default config and changes only the fields the row
// is about. The blocks give every row its own scope, so the same names can be used again without
// one row's changes reaching the next.
std::vector<RebaseCase> rebase_cases() {
    std::vector<RebaseCase> out;
    const Config factory = config_factory_default_build();
    {
        Config incoming = factory;
        incoming.device.name = "STAGE";
        incoming.preset[5].key[3].note = 90;
        out.push_back({"edits equal to base take incoming whole", factory, incoming, factory, incoming});
    }
    {
        // Dropping the last preset gives the edits a shorter list than base and incoming. As those
        // two agree, the shorter list must come through whole and the dropped preset must not
        // return.
        Config edits = factory;
        edits.led.brightness = 30;
        edits.preset.pop_back();
        out.push_back({"incoming equal to base keeps the edits", factory, factory, edits, edits});
    }
    {
        Config incoming = factory, edits = factory, expected = factory;
        incoming.device.name = "STAGE";
        edits.led.brightness = 30;
        expected.device.name = "STAGE";
        expected.led.brightness = 30;
        out.push_back({"the unit's name and the user's brightness both stay", factory, incoming, edits, expected});
    }
    {
        // Brightness is 80 from the unit and 30 from the user, both set on the same field. The
        // result is 30, so the expected config is simply the edits.
        Config incoming = factory, edits = factory;
        incoming.led.brightness = 80;
        edits.led.brightness = 30;
        out.push_back({"both changed one value: the user's wins", factory, incoming, edits, edits});
    }
    {
        // All three preset lists have the same length, so the merge can go down into preset[1] and
        // treat its name and its key[5] as separate changes. Were the preset taken as one value,
        // either the new name or the new note would be lost.
        Config incoming = factory, edits = factory, expected = factory;
        incoming.preset[1].name = "Live";
        edits.preset[1].key[5].note = 70;
        edits.preset[1].key[5].behavior = KeyBehavior::momentary;
        expected.preset[1].name = "Live";
        expected.preset[1].key[5].note = 70;
        expected.preset[1].key[5].behavior = KeyBehavior::momentary;
        out.push_back({"the unit renames preset 2 while the user edits one of its keys", factory, incoming, edits,
                       expected});
    }
    {
        // The lengths are 2, 2 and 3, so entries are not paired up. The unit's #FF0000 for entry 0
        // is lost although the user never touched that entry, and the user's three entries stand
        // as they are.
        const Config base = with_palette(factory, {{0, "#000000"}, {1, "#111111"}});
        const Config incoming = with_palette(factory, {{0, "#FF0000"}, {1, "#111111"}});
        const Config edits = with_palette(factory, {{0, "#000000"}, {1, "#222222"}, {2, "#333333"}});
        out.push_back({"palettes of different lengths: the user's palette whole", base, incoming, edits, edits});
    }
    {
        // With two entries on every side, each is merged alone: entry 0 changed only on the unit
        // and becomes #FF0000, entry 1 changed only in the edits and becomes #222222.
        const Config base = with_palette(factory, {{0, "#000000"}, {1, "#111111"}});
        const Config incoming = with_palette(factory, {{0, "#FF0000"}, {1, "#111111"}});
        const Config edits = with_palette(factory, {{0, "#000000"}, {1, "#222222"}});
        const Config expected = with_palette(factory, {{0, "#FF0000"}, {1, "#222222"}});
        out.push_back({"palettes of one length merge entry by entry", base, incoming, edits, expected});
    }
    {
        Config base = factory, incoming = factory, edits = factory, expected = factory;
        base.led.demo = true;
        base.usb.name = "ORVANE Desk";
        base.preset[0].key[0].velocity = 100;
        // Must follow the three assignments to base, so that the edits hold the same demo flag,
        // USB name and velocity. Only then do these count as untouched by the user and follow the
        // unit.
        edits = base;
        edits.led.brightness = 30;
        expected.led.brightness = 30;  // demo, the USB name and the velocity go back to unset
        out.push_back({"fields the unit dropped and the user kept as they were disappear", base, incoming, edits,
                       expected});
    }
    {
        // Base and edits agree on having no presets, so the preset list counts as changed by the
        // unit alone and comes in whole. Contrast 9 is the one thing the user changed, and it is
        // laid over the unit's config.
        Config base = config_default(), edits = config_default();
        edits.oled.contrast = 9;
        Config expected = factory;
        expected.oled.contrast = 9;
        out.push_back({"base and edits without presets, incoming with eight", base, factory, edits, expected});
    }
    {
        Config incoming = factory, edits = factory;
        incoming.preset[7].ambient.reset();
        // Reaches through the optional, so this row relies on the factory's last preset having an
        // ambient light.
        edits.preset[7].ambient->length = 50;
        // The unit dropped the ambient light while the user changed one of its fields: the kinds
        // differ (nothing against a record), so the user's light stays whole.
        out.push_back({"an optional record dropped by the unit and edited by the user", factory, incoming, edits, edits});
    }
    return out;
}

// Runs every row through the whole rebase and compares configs, not text. The trees are dumped
// only for the failure message, where the two lines can be compared by eye.
TEST(Rebase, Cases) {
    for (const auto& c : rebase_cases()) {
        const Config merged = config_rebase(c.base, c.incoming, c.edits);
        EXPECT_TRUE(merged == c.expected) << c.name << "\n" << config_to_json_tree(merged).dump() << "\n"
                                          << config_to_json_tree(c.expected).dump();
    }
}

// Reading back the merged tree can fail, and then the user's edits must come back unchanged.
// Brightness 12 marks the edits, so the result can be told apart from the default config that the
// last two checks expect.
TEST(Rebase, AMergedTreeThatDoesNotReadGivesTheEdits) {
    Config edits = config_factory_default_build();
    edits.led.brightness = 12;
    PlainJson without_version = config_to_json_tree(edits);
    without_version.erase("schema_version");
    PlainJson wrong_kind = config_to_json_tree(config_default());
    // A string where a number belongs: the tree still has every key, so this fails on the kind of
    // one value and not on a missing field.
    wrong_kind["led"]["brightness"] = "bright";
    for (const PlainJson& merged : {without_version, wrong_kind, PlainJson("text"), PlainJson(5), PlainJson::array()})
        EXPECT_EQ(config_rebase_read_back(merged, edits), edits) << merged.dump().substr(0, 60);
    // The counterpart of the loop: trees that do read are used and the edits are ignored. An array
    // holding just 1 is such a tree and gives the default config, while the empty array above is
    // refused.
    EXPECT_EQ(config_rebase_read_back(config_to_json_tree(config_default()), edits), config_default());
    EXPECT_EQ(config_rebase_read_back(PlainJson::array({1}), edits), config_default());
}

TEST(MergeValueTrees, Rules) {
    struct Case {
        const char* name;
        PlainJson base, incoming, edits, expected;
    };
    // For removed keys, take base {a:1, b:1}, incoming {b:2} and edits {a:1, b:3}. The user left a
    // alone, so the unit's removal holds. Both sides changed b, so the user's 3 wins and the
    // result is {b:3}. A braced list of pairs that each start with a string becomes an object,
    // other lists become arrays.
    const Case cases[] = {
        {"only the unit changed", 1, 2, 1, 2},
        {"only the user changed", 1, 1, 3, 3},
        {"both changed alike", 1, 4, 4, 4},
        {"both changed differently", 1, 2, 3, 3},
        {"kinds differ", 1, "a", true, true},
        {"arrays of one length element by element", PlainJson({1, 2, 3}), PlainJson({9, 2, 3}), PlainJson({1, 2, 8}), PlainJson({9, 2, 8})},
        {"arrays of other lengths: edits whole", PlainJson({1, 2}), PlainJson({9, 2}), PlainJson({1, 2, 8}), PlainJson({1, 2, 8})},
        {"objects key by key", PlainJson{{"a", 1}, {"b", 1}}, PlainJson{{"a", 2}, {"b", 1}}, PlainJson{{"a", 1}, {"b", 3}},
         PlainJson{{"a", 2}, {"b", 3}}},
        {"a key the unit removed goes", PlainJson{{"a", 1}, {"b", 1}}, PlainJson{{"b", 2}}, PlainJson{{"a", 1}, {"b", 3}},
         PlainJson{{"b", 3}}},
        {"a key the user removed goes", PlainJson{{"a", 1}, {"b", 1}}, PlainJson{{"a", 1}, {"b", 2}}, PlainJson{{"b", 1}},
         PlainJson{{"b", 2}}},
        {"keys added on both sides stay", PlainJson{{"a", 1}}, PlainJson{{"a", 2}, {"u", 1}}, PlainJson{{"a", 3}, {"e", 1}},
         PlainJson{{"a", 3}, {"e", 1}, {"u", 1}}},
        {"numbers held differently differ", PlainJson(1u), PlainJson(5), PlainJson(1), PlainJson(1)},
        {"a float is not an integer", PlainJson(1), PlainJson(1.0), PlainJson(2), PlainJson(2)},
    };
    for (const auto& c : cases) {
        const PlainJson merged = merge_value_trees(c.base, c.incoming, c.edits);
        // Compared with value_trees_equal because the JSON library's own == takes 1, 1u and 1.0 as
        // equal, which would hide a result of the wrong number kind.
        EXPECT_TRUE(value_trees_equal(merged, c.expected)) << c.name << ": " << merged.dump();
    }
}

TEST(MergeValueTrees, Equality) {
    EXPECT_TRUE(value_trees_equal(PlainJson{{"a", PlainJson::array({1u, "x"})}}, PlainJson{{"a", PlainJson::array({1u, "x"})}}));
    // The signed, unsigned and floating kinds of a number count as different values here, so a
    // merge sees a change of kind alone as a change.
    EXPECT_FALSE(value_trees_equal(PlainJson(1u), PlainJson(1)));
    EXPECT_FALSE(value_trees_equal(PlainJson(1), PlainJson(1.0)));
    EXPECT_FALSE(value_trees_equal(PlainJson::array({1}), PlainJson::array({1, 1})));
    EXPECT_FALSE(value_trees_equal(PlainJson{{"a", 1}}, PlainJson{{"b", 1}}));
    EXPECT_FALSE(value_trees_equal(PlainJson::object(), PlainJson::array()));
    EXPECT_FALSE(value_trees_equal(PlainJson(nullptr), PlainJson::object()));
    EXPECT_TRUE(value_trees_equal(PlainJson(nullptr), PlainJson(nullptr)));
}

}  // namespace
}  // namespace orvane
