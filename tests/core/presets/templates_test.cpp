// The preset templates: the table, name fitting, the numbers each template gives its keys and
// controls, and their round trip through the compact text.
#include <gtest/gtest.h>

#include "config/rules/keys.hpp"
#include "core/config/built_presets.hpp"
#include "presets/templates.hpp"

namespace orvane {
namespace {

using testing::key_of;

// Stops a wrong id from being dereferenced: gtest's ASSERT macros need a function returning void,
// so a missing template is recorded with EXPECT and an empty Preset is returned. The loops over
// its keys then run zero times, but the test has already failed.
Preset built(std::string_view id) {
    auto t = preset_template_build(id);
    EXPECT_TRUE(t.has_value()) << id;
    return t ? t->preset : Preset{};
}

// The order is part of the contract, so ids are compared by position. The table holds the full
// title, while the built preset gets the fitted one: the first twelve characters of "Chromatic
// pads" are "Chromatic pa", and cutting at the last space leaves "Chromatic".
TEST(Templates, TableInOrderWithFullTitles) {
    const auto table = preset_template_table();
    ASSERT_EQ(table.size(), 5u);
    const std::string_view ids[] = {"learn", "chromatic", "osc-only", "banks", "sequencer"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(table[i].id, ids[i]);
    EXPECT_EQ(table[1].title, "Chromatic pads");
    EXPECT_EQ(built("chromatic").name, "Chromatic");
}

// Goes through preset_template_build, which adds the name; the entry's own build() leaves it
// unset, as the Shape test checks.
TEST(Templates, NamesFromTitles) {
    const std::pair<std::string_view, std::string_view> names[] = {
        {"learn", "Numbered CCs"}, {"chromatic", "Chromatic"}, {"osc-only", "OSC only"},
        {"banks", "Four banks"},   {"sequencer", "Sequencer"}};
    for (const auto& [id, name] : names) {
        auto t = preset_template_build(id);
        ASSERT_TRUE(t.has_value()) << id;
        EXPECT_EQ(t->preset.name, std::string(name));
        EXPECT_TRUE(t->binding.empty());
    }
}

// A title of up to twelve characters stays whole. A longer one is cut to twelve, then back to the
// last space if the cut fell inside a word. For "Größe über alles" the twelve characters are
// "Größe über a", giving "Größe über"; twelve bytes would end inside "über" and give only "Größe".
// A space in first place does not count as a cut point, since nothing would be left before it.
TEST(Templates, NameFitting) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Numbered CCs", "Numbered CCs"},     // twelve: whole
        {"Chromatic pads", "Chromatic"},      // cut before the last space of the twelve
        {"Twelve chars more", "Twelve chars"},  // the 13th is a space: the twelve, trimmed
        {"Abcdefghijklmnop", "Abcdefghijkl"},   // no space: the twelve
        {" Abcdefghijklmnop", " Abcdefghijk"},  // the only space is the first character
        {"Abcdefghijk  xyz", "Abcdefghijk"},    // trailing blank trimmed
        {"", ""},
        {"Größe über alles", "Größe über"},      // counted in characters, not bytes
    };
    for (const auto& [title, name] : cases) EXPECT_EQ(preset_name_fit(title), name) << title;
}

// Lookup ignores neither case nor blanks and accepts no prefix, and an unknown id gives an empty
// result instead of a fallback template.
TEST(Templates, IdsMatchExactly) {
    for (std::string_view id : {"Learn", "learn ", " learn", "", "osc_only", "learnx"})
        EXPECT_FALSE(preset_template_build(id).has_value()) << id;
}

TEST(Templates, Shape) {
    for (const auto& entry : preset_template_table()) {
        SCOPED_TRACE(entry.id);
        // Calls the table's builder directly, so the preset is seen before a name is put on it.
        const TemplatePreset t = entry.build();
        EXPECT_FALSE(t.preset.name.has_value());
        EXPECT_FALSE(t.preset.effect.has_value());
        EXPECT_FALSE(t.preset.ambient.has_value());
        EXPECT_TRUE(t.preset.scene.empty());
        EXPECT_TRUE(t.binding.empty());
        ASSERT_EQ(t.preset.fader.size(), 4u);
        ASSERT_EQ(t.preset.pot.size(), 4u);
        ASSERT_EQ(t.preset.key.size(), 24u);
        const auto keys = panel_keys_list();
        // Keys must come in the panel's own order, since entry i is compared with key i of
        // panel_keys_list.
        for (std::size_t i = 0; i < 24; ++i) {
            EXPECT_EQ(t.preset.key[i].id, key_id_display(keys[i]));
            EXPECT_EQ(t.preset.key[i].channel, 0);
            EXPECT_EQ(t.preset.key[i].behavior, KeyBehavior::momentary);
            EXPECT_TRUE(t.preset.key[i].extra.empty());
        }
        // Disabled controls keep their numbers: "osc-only" must still give faders CC 16 to 19 and
        // pots CC 20 to 23, with only the enabled flag differing.
        const bool enabled = entry.id != "osc-only";
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(t.preset.fader[i].index, i + 1);
            EXPECT_EQ(t.preset.fader[i].cc, i + 16);
            EXPECT_EQ(t.preset.fader[i].enabled, enabled);
            EXPECT_EQ(t.preset.fader[i].pickup, Pickup::jump);
            EXPECT_EQ(t.preset.pot[i].index, i + 1);
            EXPECT_EQ(t.preset.pot[i].cc, i + 20);
            EXPECT_EQ(t.preset.pot[i].enabled, enabled);
            EXPECT_EQ(t.preset.pot[i].mode, PotMode::absolute);
        }
        // Unset fields must be absent from the written tree, not written as empty values.
        const TomlValue written = preset_to_preset_toml(t.preset);
        for (std::string_view key : {"name", "effect", "ambient", "scene"}) EXPECT_EQ(written.find(key), nullptr) << key;
    }
}

// The number each template gives a key: a CC for "learn", a note for the others.
TEST(Templates, KeyNumbers) {
    struct Row {
        std::string_view id;
        std::string_view key;
        KeyMode mode;
        int number;
    };
    // "learn" counts pads row by row from the top: pad:2:4 is 24 + 4 + 3 = 31. The third row then
    // jumps to 102, and ch and fn keys follow the pads up to 117. "chromatic" counts from the
    // bottom left pad, so pad:1:1 is 36 + 3 * 4 = 48, with fn keys before ch keys. "sequencer"
    // starts at the top left with 36 and puts ch keys before fn keys.
    const Row rows[] = {
        {"learn", "pad:1:1", KeyMode::cc, 24},        {"learn", "pad:2:4", KeyMode::cc, 31},
        {"learn", "pad:3:1", KeyMode::cc, 102},       {"learn", "pad:4:4", KeyMode::cc, 109},
        {"learn", "ch:1", KeyMode::cc, 110},          {"learn", "fn:4", KeyMode::cc, 117},
        {"chromatic", "pad:1:1", KeyMode::note, 48},  {"chromatic", "pad:4:1", KeyMode::note, 36},
        {"chromatic", "fn:1", KeyMode::note, 52},     {"chromatic", "ch:4", KeyMode::note, 59},
        {"banks", "pad:4:1", KeyMode::note, 36},      {"banks", "ch:1", KeyMode::note, 56},
        {"sequencer", "pad:1:1", KeyMode::note, 36},  {"sequencer", "pad:4:4", KeyMode::note, 51},
        {"sequencer", "ch:1", KeyMode::note, 52},     {"sequencer", "fn:4", KeyMode::note, 59},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.id) + " " + std::string(r.key));
        const Preset p = built(r.id);
        const KeyMap& k = key_of(p, r.key);
        EXPECT_EQ(k.mode, r.mode);
        // A key carries the number of its own mode only; the other one must stay unset.
        if (r.mode == KeyMode::cc) {
            EXPECT_EQ(k.cc, r.number);
            EXPECT_EQ(k.cc_on, 127);
            EXPECT_EQ(k.cc_off, 0);
            EXPECT_FALSE(k.note.has_value());
        } else {
            EXPECT_EQ(k.note, r.number);
            EXPECT_FALSE(k.cc.has_value());
        }
    }
}

// KeyNumbers samples six of the "learn" keys; here the on and off values are checked on all of
// them.
TEST(Templates, LearnEveryKeySwitchesCc) {
    const Preset p = built("learn");
    for (const auto& k : p.key) {
        EXPECT_EQ(k.cc_on, 127) << k.id;
        EXPECT_EQ(k.cc_off, 0) << k.id;
    }
}

// Key fn:n leads to preset n + 1, so fn:1 reaches preset 2 and fn:4 preset 5. The value 16777215
// is 2^24 - 1, with as many set bits as the panel has keys, and 15 is 2^4 - 1, matching the four
// faders and four pots.
TEST(Templates, BanksFnKeysShiftToPresetsTwoToFive) {
    const Preset p = built("banks");
    for (unsigned n = 1; n <= 4; ++n) {
        const KeyMap& k = key_of(p, "fn:" + std::to_string(n));
        EXPECT_EQ(k.mode, KeyMode::shift);
        EXPECT_EQ(k.shift_preset, n + 1);
        EXPECT_EQ(k.shift_keys, 16777215u);
        EXPECT_EQ(k.shift_faders, 15u);
        EXPECT_EQ(k.shift_pots, 15u);
        EXPECT_FALSE(k.note.has_value());
        ASSERT_TRUE(k.led.has_value());
        EXPECT_EQ(k.led->idle, "#101000");
        EXPECT_EQ(k.led->pressed, "#FF8000");
    }
    // The colours belong to the shift keys; an ordinary pad keeps no LED entry of its own.
    EXPECT_FALSE(key_of(p, "pad:1:1").led.has_value());
}

TEST(Templates, SequencerKeysStartDarkAndFollowTheNoteSentBack) {
    const Preset p = built("sequencer");
    for (const auto& k : p.key) {
        ASSERT_TRUE(k.led.has_value()) << k.id;
        EXPECT_EQ(k.led->idle, "#000000");
        EXPECT_FALSE(k.led->pressed.has_value());
        ASSERT_TRUE(k.feedback.has_value()) << k.id;
        // Comparing with a default KeyFeedback in which two fields are set also fails if a
        // template changes one of the other compared fields.
        KeyFeedback expected;
        expected.source = FeedbackSource::auto_;
        expected.map = FeedbackMap::palette;
        EXPECT_EQ(*k.feedback, expected);
    }
}

TEST(Templates, OscOnlyDisablesControlsAndSendsNoMidiFromKeys) {
    const Preset p = built("osc-only");
    for (const auto& f : p.fader) EXPECT_FALSE(f.enabled);
    for (const auto& pot : p.pot) EXPECT_FALSE(pot.enabled);
    for (const auto& k : p.key) {
        EXPECT_EQ(k.mode, KeyMode::osc);
        // The whole key is compared with one holding just an id and a mode, so a leftover note, CC
        // or LED entry fails here.
        KeyMap bare;
        bare.id = k.id;
        bare.mode = KeyMode::osc;
        EXPECT_EQ(k, bare);
    }
}

// Both ends of a range are included, and a first number above the last gives an empty list. The CC
// follows the control's own number and not its place in the list: pot 2 gives 19 + 2 = 21 although
// it comes first.
TEST(Templates, NumberedRanges) {
    EXPECT_TRUE(fader_maps_numbered(4, 3).empty());
    EXPECT_TRUE(pot_maps_numbered_disabled(2, 1).empty());
    const auto pots = pot_maps_numbered(2, 3);
    ASSERT_EQ(pots.size(), 2u);
    EXPECT_EQ(pots[0].cc, 21);
    EXPECT_EQ(pots[1].cc, 22);
    EXPECT_EQ(fader_maps_numbered_disabled(1, 1)[0].cc, 16);
}

TEST(Templates, ReadBackEqualFromTheirCompactText) {
    for (const auto& entry : preset_template_table()) {
        SCOPED_TRACE(entry.id);
        Config c = config_default();
        // The ids come from the table itself, so the result is dereferenced without a check.
        // Building by id includes the name in the round trip.
        c.preset.push_back(preset_template_build(entry.id)->preset);
        testing::expect_compact_round_trip(c);
    }
}

}  // namespace
}  // namespace orvane
