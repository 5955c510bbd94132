// The compact text: golden text of the default configuration, what stays and what goes, and the
// round trip of a configuration that sets every record.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/text/compact.hpp"
#include "config/text/text.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Config fixture_config(const std::string& name) {
    auto r = config_from_toml(testing::toml(read_file(std::string(ORVANE_FIXTURES) + "/config/" + name)));
    EXPECT_TRUE(r.has_value()) << name << ": " << testing::failure(r);
    return r ? *r : Config{};
}

// Every record with fields away from their defaults: the sections, the calibration, faders, pots,
// keys with lights, feedback and extras, effects, ambient lights and scenes.
Config rich_config() {
    Config c = fixture_config("config.toml");
    const Config controls = fixture_config("controls.toml");
    const Config keys = fixture_config("keys.toml");
    c.calibration = controls.calibration;
    std::vector<Preset> presets = controls.preset;
    presets.insert(presets.end(), keys.preset.begin(), keys.preset.end());
    presets.insert(presets.end(), c.preset.begin(), c.preset.end());
    c.preset = presets;
    return c;
}

Config pots_normalised(Config c) {
    for (auto& p : c.preset)
        for (auto& pot : p.pot) pot = pot_map_normalise(pot);
    return c;
}

std::string compact(const Config& c) {
    auto text = config_to_compact_toml_text(c);
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
}

TEST(CompactText, DefaultConfiguration) {
    EXPECT_EQ(compact(config_default()), read_file(std::string(ORVANE_FIXTURES) + "/config/text/default_compact.toml"));
}

TEST(CompactText, AnEmptiedSectionStaysWhenDroppingItChangesTheRead) {
    Config c = config_default();
    // 20 is what the LED reader gives a table without the key, while an absent section holds 60.
    c.led.idle_brightness = 20;
    EXPECT_EQ(compact(c), "schema_version = 1\n\n[led]\n");
}

TEST(CompactText, ASectionKeepsOnlyWhatDiffers) {
    Config c = config_default();
    c.device.midi_channel = 7;
    c.oled.contrast = 10;
    EXPECT_EQ(compact(c), "schema_version = 1\n\n[device]\nmidi_channel = 7\n\n[led]\nidle_brightness = 60\n\n[oled]\ncontrast = 10\n");
}

TEST(CompactText, NamingKeysStay) {
    Config c = config_default();
    c.led.idle_brightness = 20;
    c.calibration.fader.push_back(FaderCalibration{1, 0, 4095, 6});
    Preset p;
    p.fader.push_back(FaderMap{});
    p.fader.back().index = 1;
    p.key.push_back(KeyMap{});
    p.key.back().id = "pad:1:1";
    c.preset.push_back(p);
    EXPECT_EQ(compact(c),
              "schema_version = 1\n\n[led]\n\n[[calibration.fader]]\nindex = 1\n\n[[preset]]\n\n[[preset.fader]]\nindex = 1\n\n"
              "[[preset.key]]\nid = \"pad:1:1\"\n");
}

TEST(CompactText, KeyLightTablesLoseTheirDefaults) {
    Config c = config_default();
    c.led.idle_brightness = 20;
    Preset p;
    KeyMap k;
    k.id = "fn:1";
    k.led = KeyLed{};  // every key at its default: the table must stay, as the key map read without it differs
    k.feedback = KeyFeedback{};
    p.key.push_back(k);
    c.preset.push_back(p);
    EXPECT_EQ(compact(c), "schema_version = 1\n\n[led]\n\n[[preset]]\n\n[[preset.key]]\nid = \"fn:1\"\n\n[preset.key.led]\n\n[preset.key.feedback]\n");
}

TEST(CompactText, IrrelevantLeftCurveGoesAndKeepsEmptiedSections) {
    Config c = config_default();
    c.led.idle_brightness = 20;
    Preset p;
    PotMap pot;
    pot.index = 2;
    pot.curve_left = 20;  // not split: normalisation clears it
    p.pot.push_back(pot);
    c.preset.push_back(p);
    // The root pass compares without normalisation, so every emptied section keeps its header.
    EXPECT_EQ(compact(c),
              "schema_version = 1\n\n[device]\n\n[usb]\n\n[midi]\n\n[led]\n\n[oled]\n\n[osc]\n\n[[preset]]\n\n"
              "[[preset.pot]]\nindex = 2\n");
}

TEST(CompactText, PresetOwnKeysStayAsWritten) {
    Config c = config_default();
    Preset p;
    p.name = "";
    p.effect = Effect{};
    c.preset.push_back(p);
    const std::string text = compact(c);
    EXPECT_NE(text.find("[[preset]]\nname = \"\"\n\n[preset.effect]\nkind = \"none\"\n"), std::string::npos) << text;
}

TEST(CompactText, StringsAreBasicStringsWithEscapes) {
    Config c = config_default();
    c.device.name = "a\"b\\c\td\x01\xC3\xA9";
    const std::string text = compact(c);
    EXPECT_NE(text.find("name = \"a\\\"b\\\\c\\td\\u0001\xC3\xA9\"\n"), std::string::npos) << text;
    EXPECT_EQ(config_from_toml_text_quiet(text)->device.name, c.device.name);
}

TEST(CompactText, RichConfigurationRoundTrips) {
    const Config rich = rich_config();
    ASSERT_GE(rich.preset.size(), 4u);
    const std::string text = compact(rich);
    // The typed read of the text gives the configuration back, once pots are normalised.
    auto typed = config_from_toml(testing::toml(text));
    ASSERT_TRUE(typed.has_value()) << testing::failure(typed) << text;
    EXPECT_EQ(pots_normalised(*typed), pots_normalised(rich));
    // The unit's strict reading accepts our own output: no dotted keys, no inline tables.
    EXPECT_EQ(config_text_find_dotted_key(text), std::nullopt);
    EXPECT_EQ(text.find('{'), std::string::npos);
    auto strict = config_parse_as_device(text);
    ASSERT_TRUE(strict.has_value()) << config_error_fmt(strict.error());
    EXPECT_EQ(*strict, pots_normalised(rich));
    // And the ordinary reading, where the idle brightness follows the brightness.
    Config same_idle = rich;
    same_idle.led.idle_brightness = same_idle.led.brightness;
    auto read = config_from_toml_text(compact(same_idle));
    ASSERT_TRUE(read.has_value()) << config_error_fmt(read.error());
    EXPECT_EQ(read->config, pots_normalised(same_idle));
    EXPECT_TRUE(read->notices.empty());
    // Compacting is stable: the text of what was read is the same text.
    EXPECT_EQ(compact(read->config), compact(same_idle));
}

TEST(CompactText, TableCompactTriesEachKeyOnce) {
    TomlValue t = testing::toml("index = 3\nchannel = 0\nenabled = true\n[led]\nidle = \"#000000\"\n");
    int trials = 0;
    table_compact(t, [&](const TomlValue&) {
        ++trials;
        return true;
    });
    // led.idle, then channel, enabled and the emptied led; index is protected.
    EXPECT_EQ(trials, 4);
    EXPECT_EQ(t, testing::toml("index = 3\n"));
    EXPECT_TRUE(table_remove_key(t, "index"));
    EXPECT_FALSE(table_remove_key(t, "index"));
}

}  // namespace
}  // namespace orvane
