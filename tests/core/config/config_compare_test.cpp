// Comparing, copying and querying configurations; the changed-preset list and the preview.
#include <gtest/gtest.h>

#include "config/text/compare.hpp"

namespace orvane {
namespace {

KeyMap key(std::string id) {
    KeyMap k;
    k.id = std::move(id);
    return k;
}

// Names run from P1 upwards, so presets differ from one another, and the two keys of each preset
// have different ids, so a change in their order can be seen.
Config with_presets(std::size_t n) {
    Config c = config_default();
    for (std::size_t i = 0; i < n; ++i) {
        Preset p;
        p.name = "P" + std::to_string(i + 1);
        p.key = {key("pad:1:1"), key("pad:1:2")};
        c.preset.push_back(p);
    }
    return c;
}

TEST(ConfigCompare, Equalities) {
    const Config a = with_presets(8);
    Config b = a;
    EXPECT_TRUE(config_eq(a, b));
    std::swap(b.preset[0].key[0], b.preset[0].key[1]);  // same keys, other order
    EXPECT_FALSE(config_eq(a, b));
    EXPECT_FALSE(key_maps_equal(a.preset[0].key, b.preset[0].key));

    // An absent name and an empty one are different values, and the comparison must keep them
    // apart.
    Preset unnamed, empty_name;
    empty_name.name = "";
    EXPECT_FALSE(presets_equal({unnamed}, {empty_name}));
    // This rests on the default speed not being 0; with a default of 0 both effects would be equal
    // and the check would fail.
    EXPECT_FALSE(effect_eq(Effect{}, [] {
        Effect e;
        e.speed = 0;
        return e;
    }()));
    LedSection led;
    led.palette.push_back(PaletteEntry{1, "#000000"});
    EXPECT_FALSE(led_section_eq(led, LedSection{}));
    EXPECT_TRUE(palette_entries_equal(led.palette, led.palette));
}

TEST(ConfigCompare, PresetChanged) {
    const Config eight = with_presets(8);
    const Config none = config_default();
    // A preset missing on both sides counts as unchanged, while one present on a single side
    // counts as changed, whichever side that is.
    EXPECT_FALSE(config_preset_changed(none, none, 3));
    EXPECT_TRUE(config_preset_changed(none, eight, 3));
    EXPECT_TRUE(config_preset_changed(eight, none, 3));
    Config edited = eight;
    // Edits are made at indexes 2 and 6. config_preset_changed takes the index from zero, but
    // presets_changed_collect returns numbers from one, so the same edits come out as 3 and 7.
    edited.preset[2].key[1].channel = 4;
    edited.preset[6].name.reset();
    EXPECT_TRUE(config_preset_changed(eight, edited, 2));
    EXPECT_FALSE(config_preset_changed(eight, edited, 3));
    EXPECT_EQ(presets_changed_collect(eight, edited), (std::vector<std::uint8_t>{3, 7}));
    // With the bounds 3 and 8, the edit at index 2 falls outside and the one at index 6 inside:
    // the start counts from zero although the result counts from one.
    EXPECT_EQ(presets_changed_collect(eight, edited, 3, 8), (std::vector<std::uint8_t>{7}));
    EXPECT_EQ(presets_changed_collect(none, eight), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ConfigCompare, CloneSharesNothing) {
    const Config a = with_presets(2);
    Config b = config_clone(a);
    EXPECT_TRUE(config_eq(a, b));
    b.preset[1].key[0].led = KeyLed{};
    // The write went into the clone, so a light appearing in the source would mean that the two
    // share storage.
    EXPECT_FALSE(a.preset[1].key[0].led.has_value());
    const Preset p = preset_clone(a.preset[0]);
    EXPECT_TRUE(presets_equal({p}, {a.preset[0]}));
    EXPECT_EQ(preset_list_clone(a.preset), a.preset);
}

TEST(ConfigCompare, ActivePresetFollowsTheUnit) {
    struct Case {
        std::uint8_t stored, working, n, stored_after, working_after;
    };
    // The stored number takes n when n lies in 1 to 8; 0 and 9 leave both sides alone. The working
    // number follows only if it equalled the stored one before: from 3 and 3, n = 5 gives 5 and 5,
    // but from 3 and 2 it gives 5 and 2.
    const Case cases[] = {{3, 3, 5, 5, 5}, {3, 2, 5, 5, 2}, {3, 3, 0, 3, 3}, {3, 3, 9, 3, 3}, {1, 1, 8, 8, 8}};
    for (const auto& c : cases) {
        Config stored = config_default(), working = config_default();
        stored.device.active_preset = c.stored;
        working.device.active_preset = c.working;
        config_active_preset_set(stored, working, c.n);
        EXPECT_EQ(stored.device.active_preset, c.stored_after) << int(c.n);
        EXPECT_EQ(working.device.active_preset, c.working_after) << int(c.n);
    }
}

TEST(ConfigCompare, ControlFullScale) {
    Config c = with_presets(3);
    // The active preset counts from one, so 2 selects preset[1], the only one given a pot and a
    // fader here.
    c.device.active_preset = 2;
    PotMap pot;
    pot.index = 2;
    pot.resolution = Resolution::bit14;
    c.preset[1].pot.push_back(pot);
    FaderMap fader;
    fader.index = 1;
    c.preset[1].fader.push_back(fader);
    // The second argument picks the kind of control, 0 for faders and 1 for pots, and the third is
    // its index. A 14-bit pot gives 2^14 - 1 = 16383; a pot without a map, a default fader and the
    // unknown kind 2 all give 127.
    EXPECT_EQ(config_control_full_scale(c, 1, 2), 16383);
    EXPECT_EQ(config_control_full_scale(c, 1, 3), 127);
    EXPECT_EQ(config_control_full_scale(c, 0, 1), 127);
    EXPECT_EQ(config_control_full_scale(c, 2, 2), 127);
    c.device.active_preset = 0;  // reads as the first preset
    EXPECT_EQ(config_control_full_scale(c, 1, 2), 127);
    EXPECT_EQ(config_control_full_scale(config_default(), 1, 2), 127);
}

TEST(ConfigCompare, PreviewShowsOnePresetOfTheWorkingConfiguration) {
    Config stored = with_presets(8);
    stored.calibration.fader.push_back(FaderCalibration{1, 5, 4000, 6});
    Config working = stored;
    for (auto& p : working.preset) p.name = "edited";
    working.usb.keyboard_enabled = true;
    working.led.brightness = 10;
    working.calibration.fader.clear();
    // Both 0 and 1 show the first preset, and 4 shows preset[3].
    for (std::uint8_t p : {0, 1, 4}) {
        const Config preview = preview_config_build(stored, working, p);
        const std::size_t shown = p == 0 ? 0 : p - 1u;
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(preview.preset[i].name, i == shown ? "edited" : stored.preset[i].name) << int(p) << " " << i;
        // The keyboard switch and the calibration were edited in the working configuration too,
        // yet the preview keeps the stored ones; the LED section is taken from the working side.
        EXPECT_EQ(preview.usb, stored.usb);
        EXPECT_EQ(preview.calibration, stored.calibration);
        EXPECT_EQ(preview.led.brightness, 10);
    }
    // Presets the stored configuration lacks stay as the working configuration has them.
    const Config from_empty = preview_config_build(config_default(), working, 2);
    EXPECT_EQ(from_empty.preset, working.preset);
}

}  // namespace
}  // namespace orvane
