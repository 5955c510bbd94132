// The factory configuration: the eight presets with their names, channels, notes, lights and
// effects, and its round trip through the compact text.
#include <gtest/gtest.h>

#include "built_presets.hpp"
#include "config/factory/factory.hpp"

namespace orvane {
namespace {

using testing::key_of;

TEST(Factory, EightPresetsNamedInOrderOnTheDefaultSections) {
    const Config c = config_factory_default_build();
    // The checks below index presets up to 7, so a wrong count has to stop the test here.
    ASSERT_EQ(c.preset.size(), 8u);
    const std::vector<std::string> names = {"Basic", "Toggles", "14-bit", "QLab", "VRChat", "Basic 2", "Basic 3", "Basic 4"};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(c.preset[i].name, names[i]);
    // A copy with its presets cleared lets one comparison cover every other member of Config, so a
    // section the factory changed by accident shows up without being listed here.
    Config sections = c;
    sections.preset.clear();
    EXPECT_EQ(sections, config_default());
    // A second build must equal the first: the result depends on nothing left over from an earlier
    // call.
    EXPECT_EQ(c, config_factory_default_build());
}

TEST(Factory, ShapeOfEveryPreset) {
    const Config c = config_factory_default_build();
    for (std::size_t i = 0; i < c.preset.size(); ++i) {
        const Preset& p = c.preset[i];
        SCOPED_TRACE(i + 1);
        ASSERT_EQ(p.fader.size(), 4u);
        ASSERT_EQ(p.pot.size(), 4u);
        ASSERT_EQ(p.key.size(), 24u);
        EXPECT_TRUE(p.scene.empty());
        // Control indexes count from 1 while the vectors count from 0, hence j + 1.
        for (std::size_t j = 0; j < 4; ++j) {
            EXPECT_EQ(p.fader[j].index, j + 1);
            EXPECT_EQ(p.pot[j].index, j + 1);
            EXPECT_FALSE(p.fader[j].cc.has_value());
            EXPECT_FALSE(p.pot[j].cc.has_value());
            // The factory has to set this itself, at least for faders: a FaderMap left at its
            // defaults has Pickup::jump.
            EXPECT_EQ(p.fader[j].pickup, Pickup::pickup);
            EXPECT_EQ(p.pot[j].pickup, Pickup::pickup);
        }
        const auto keys = panel_keys_list();
        for (std::size_t j = 0; j < 24; ++j) {
            // The keys of a preset stand in the order of panel_keys_list(), so a change to that
            // order also reorders every preset.
            EXPECT_EQ(p.key[j].id, key_id_display(keys[j]));
            EXPECT_EQ(p.key[j].mode, KeyMode::note);
        }
        // Notes are 36 plus the bottom-up key number checked in KeyNumberings: pad:4:1 is 0 and
        // gives 36, pad:1:4 is 15 and gives 51, fn:1 is 16 and gives 52, ch:4 is 23 and gives 59.
        EXPECT_EQ(key_of(p, "pad:4:1").note, 36);
        EXPECT_EQ(key_of(p, "pad:1:4").note, 51);
        EXPECT_EQ(key_of(p, "fn:1").note, 52);
        EXPECT_EQ(key_of(p, "ch:4").note, 59);
        // With i counting from 0, the first preset is the one without an effect and the eighth is
        // the one with an ambient light.
        EXPECT_EQ(p.effect.has_value(), i != 0);
        EXPECT_EQ(p.ambient.has_value(), i == 7);
    }
}

// Channel, behaviour and resolution by preset, checked on a fader, a pot and two keys of each.
TEST(Factory, ChannelBehaviourAndResolutionByPreset) {
    struct Row {
        std::uint8_t channel;
        KeyBehavior behavior;
        Resolution resolution;
    };
    // Row i belongs to preset i + 1. The first five share channel 0 and differ in behaviour or
    // resolution; the last three keep the plain behaviour and move to channels 2, 3 and 4.
    const Row rows[8] = {
        {0, KeyBehavior::momentary, Resolution::bit7}, {0, KeyBehavior::toggle, Resolution::bit7},
        {0, KeyBehavior::momentary, Resolution::bit14}, {0, KeyBehavior::momentary, Resolution::bit7},
        {0, KeyBehavior::momentary, Resolution::bit7}, {2, KeyBehavior::momentary, Resolution::bit7},
        {3, KeyBehavior::momentary, Resolution::bit7}, {4, KeyBehavior::momentary, Resolution::bit7},
    };
    const Config c = config_factory_default_build();
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i + 1);
        const Preset& p = c.preset[i];
        // Different positions are sampled for channel and resolution, so a value applied to just
        // the first control of a kind would be noticed.
        EXPECT_EQ(p.fader[0].channel, rows[i].channel);
        EXPECT_EQ(p.pot[3].channel, rows[i].channel);
        EXPECT_EQ(p.fader[2].resolution, rows[i].resolution);
        EXPECT_EQ(p.pot[1].resolution, rows[i].resolution);
        for (std::string_view id : {"pad:4:1", "ch:4"}) {
            EXPECT_EQ(key_of(p, id).channel, rows[i].channel);
            EXPECT_EQ(key_of(p, id).behavior, rows[i].behavior);
        }
    }
}

TEST(Factory, KeyLights) {
    struct Cell {
        // Counts from 1, as the preset numbers do; the loop subtracts 1 to index the vector.
        std::uint8_t preset;
        std::string_view key;
        std::optional<std::string> idle;
        std::optional<std::string> pressed;
        // False means the key has no led record at all, which differs from a led record whose idle
        // or pressed colour is unset.
        bool lit = true;
    };
    // Where both colours are given, idle is a third of pressed, rounded per channel as in
    // ColourThird. For #FFB000 that is 255 / 3 = 85 (55), 176 / 3 = 58.67, rounded to 59 (3B), and
    // 0, so #553B00.
    const Cell cells[] = {
        {1, "pad:4:1", "#808080", std::nullopt},
        {1, "ch:4", "#808080", std::nullopt},
        {2, "fn:3", "#7C40FF", std::nullopt},
        {3, "pad:1:1", "#00FFA0", std::nullopt},
        {4, "pad:3:2", "#555555", "#FFFFFF"},
        {4, "fn:2", "#550000", "#FF0000"},
        {4, "fn:3", "#553B00", "#FFB000"},
        {4, "ch:4", "#005535", "#00FFA0"},
        {5, "pad:1:4", "#350206", "#9F0613"},
        {5, "pad:2:3", "#2F001F", "#8D005C"},
        {5, "fn:2", "#552E00", "#FF8B00"},
        {5, "ch:3", "#505551", "#EFFFF3"},
        {5, "pad:2:4", std::nullopt, std::nullopt, false},
        {5, "pad:4:1", std::nullopt, std::nullopt, false},
        {6, "pad:2:2", "#00C0FF", std::nullopt},
        {7, "ch:1", "#FFD000", std::nullopt},
        {8, "pad:4:1", std::nullopt, std::nullopt, false},
        {8, "fn:4", std::nullopt, std::nullopt, false},
    };
    const Config c = config_factory_default_build();
    for (const auto& cell : cells) {
        SCOPED_TRACE(std::to_string(cell.preset) + " " + std::string(cell.key));
        const KeyMap& k = key_of(c.preset[cell.preset - 1], cell.key);
        // Stops on a mismatch, because the checks after it read through the optional; cells
        // without a light leave the loop body on the next line.
        ASSERT_EQ(k.led.has_value(), cell.lit);
        if (!cell.lit) continue;
        EXPECT_EQ(k.led->idle, cell.idle);
        EXPECT_EQ(k.led->pressed, cell.pressed);
        EXPECT_FALSE(k.led->host.has_value());
        EXPECT_FALSE(k.led->press.has_value());
    }
}

TEST(Factory, EffectsAndAmbient) {
    const Config c = config_factory_default_build();
    EXPECT_FALSE(c.preset[0].effect.has_value());
    const Effect& e2 = *c.preset[1].effect;
    EXPECT_EQ(e2.kind, EffectKind::ripple);
    EXPECT_EQ(e2.color, "#B8FFFF");
    EXPECT_EQ(e2.color2, "#8A34FF");
    EXPECT_EQ(e2.speed, 160u);
    EXPECT_EQ(e2.width, 34u);
    EXPECT_EQ(e2.decay_ms, 2600u);
    const Effect& e7 = *c.preset[6].effect;
    EXPECT_EQ(e7.color, "#E8F8FF");
    EXPECT_EQ(e7.decay_ms, 1300u);
    const Ambient& a = *c.preset[7].ambient;
    EXPECT_EQ(a.kind, AmbientKind::wave);
    EXPECT_EQ(a.color, "#FF4A00");
    EXPECT_EQ(a.color2, "#120200");
    EXPECT_EQ(a.period_ms, 2600u);
    EXPECT_EQ(a.direction, Direction::up);
    EXPECT_EQ(a.length, 110u);
    // The period is given in milliseconds, so the one in beats stays unset.
    EXPECT_FALSE(a.period_beats.has_value());
    EXPECT_FALSE(a.code.has_value());
}

TEST(Factory, PresetOneWritesNeitherEffectNorAmbient) {
    // factory_preset_build takes the preset number counted from 1. An unset optional and an empty
    // scene list must leave no key behind, not an empty table or array.
    const TomlValue t = preset_to_preset_toml(factory_preset_build(1));
    EXPECT_EQ(t.find("effect"), nullptr);
    EXPECT_EQ(t.find("ambient"), nullptr);
    EXPECT_EQ(t.find("scene"), nullptr);
    // The counterpart: preset 8 does write the key, so the null results above mean absence and not
    // a name that find could not match.
    EXPECT_NE(preset_to_preset_toml(factory_preset_build(8)).find("ambient"), nullptr);
}

TEST(Factory, RangesOfControls) {
    // The arguments are the first and last index, both included. A first above the last gives an
    // empty list, and 2 to 3 gives two maps.
    EXPECT_TRUE(fader_maps_factory(3, 2).empty());
    EXPECT_TRUE(pot_maps_factory(5, 1).empty());
    const auto f = fader_maps_factory(2, 3);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].index, 2);
    EXPECT_EQ(f[1].index, 3);
    // The top of the 8-bit range must still end: a loop counting in eight bits up to and including
    // 255 would wrap to 0 and run on.
    EXPECT_EQ(pot_maps_factory(255, 255).size(), 1u);
}

TEST(Factory, KeyNumberings) {
    struct Row {
        std::string_view id;
        int bottom_up;
        int top_down;
    };
    // Bottom-up numbers start at the lowest pad row, then fn, then ch: pad:2:3 is (4 - 2) * 4 + 2
    // = 10. Top-down numbers start at the highest pad row, then ch, then fn: pad:2:3 is (2 - 1) *
    // 4 + 2 = 6.
    const Row rows[] = {{"pad:1:1", 12, 0}, {"pad:4:1", 0, 12}, {"pad:4:4", 3, 15}, {"pad:2:3", 10, 6},
                        {"fn:1", 16, 20},   {"fn:4", 19, 23},   {"ch:1", 20, 16},   {"ch:4", 23, 19}};
    for (const auto& r : rows) {
        const auto key = key_id_parse(r.id);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key_number_bottom_up(*key), r.bottom_up) << r.id;
        EXPECT_EQ(key_number_top_down(*key), r.top_down) << r.id;
    }
}

TEST(Factory, ColourThird) {
    // Each channel is divided by 3 and rounded to nearest: in #020100, 2 becomes 1 and 1 becomes
    // 0. Lower-case digits are accepted, and text that is not a colour comes back unchanged.
    EXPECT_EQ(colour_third("#FFFFFF"), "#555555");
    EXPECT_EQ(colour_third("#ff0000"), "#550000");
    EXPECT_EQ(colour_third("#020100"), "#010000");
    EXPECT_EQ(colour_third("nope"), "nope");
}

TEST(Factory, ReadsBackEqualFromItsCompactText) {
    // The helper hands back the text it produced, so the search below runs on the same text that
    // was read back.
    const std::string text = testing::expect_compact_round_trip(config_factory_default_build());
    // The factory's controls send their default CCs, and its keys play notes: no cc in the text.
    EXPECT_EQ(text.find("cc ="), std::string::npos);
}

}  // namespace
}  // namespace orvane
