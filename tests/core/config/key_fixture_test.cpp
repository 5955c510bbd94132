// The key fixture: one key with every field set, its lights, light feedback and five extra
// messages, beside a fully set effect, an effect of kind none and an empty preset name. It must come
// back equal from the settings text, the preset file, the page's JSON and the merge tree.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "keys_root.hpp"

namespace orvane {
namespace {

std::string fixture_text() {
    std::ifstream in(ORVANE_FIXTURES "/config/keys.toml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fixture without its leading comment lines: the layout the printer writes.
std::string fixture_body() {
    std::string text = fixture_text();
    while (text.starts_with("#")) text.erase(0, text.find('\n') + 1);
    return text;
}

class KeysFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto doc = forms::toml_parse(fixture_text());
        ASSERT_TRUE(doc) << doc.error().message;
        document = *doc;
        auto r = keys_test_root_from_toml(document);
        ASSERT_TRUE(r) << r.error().text();
        root = *r;
        ASSERT_EQ(root.preset.size(), 3u);
        ASSERT_EQ(root.preset[0].key.size(), 2u);
    }
    const KeyMap& rich() const { return root.preset[0].key[0]; }
    TomlValue document;
    KeysTestRoot root;
};

TEST_F(KeysFixture, TheRichKeySetsEveryField) {
    const KeyMap& k = rich();
    EXPECT_NE(k.mode, KeyMode::note);
    EXPECT_NE(k.channel, 0);
    EXPECT_NE(k.behavior, KeyBehavior::momentary);
    EXPECT_TRUE(k.note && k.velocity && k.cc && k.cc_on && k.cc_off && k.program && k.keystroke && k.text &&
                k.macro && k.sysex && k.preset && k.shift_preset && k.shift_keys && k.shift_faders && k.shift_pots);
    ASSERT_TRUE(k.led && k.feedback);
    EXPECT_TRUE(k.led->idle && k.led->pressed && k.led->host && k.led->press);
    const KeyFeedback& f = *k.feedback;
    EXPECT_TRUE(f.source != FeedbackSource::auto_ && f.channel != 0 && f.omni && f.note && f.cc && f.program &&
                f.map != FeedbackMap::fixed && f.color && f.threshold);
    ASSERT_EQ(k.extra.size(), 5u);
    EXPECT_EQ(k.extra[3].mode, ExtraMode::cc);
    EXPECT_TRUE(k.extra[3].note && k.extra[3].velocity && k.extra[3].cc && k.extra[3].cc_on && k.extra[3].cc_off &&
                k.extra[3].program);
    EXPECT_EQ(k.extra[4], KeyExtra{});
    EXPECT_EQ(k.text, "Hello, \"stage\"\n");
    EXPECT_EQ(k.shift_keys, 61455u);
    EXPECT_TRUE(shift_mask_selects(*k.shift_keys, 16));
    EXPECT_FALSE(shift_mask_selects(*k.shift_keys, 5));
    ASSERT_TRUE(root.preset[0].effect);
    const Effect& e = *root.preset[0].effect;
    EXPECT_TRUE(e.kind != EffectKind::none && e.color && e.color2 && e.speed && e.width && e.decay_ms);
    // An empty name and an effect of kind none are values; the third preset has neither.
    EXPECT_EQ(root.preset[1].name, "");
    EXPECT_EQ(root.preset[1].effect, Effect{});
    EXPECT_EQ(root.preset[2], KeysTestPreset{});
}

TEST_F(KeysFixture, SettingsTextIsWrittenAsTheFixture) {
    const TomlValue written = keys_test_root_to_toml(root);
    EXPECT_EQ(written, document);
    EXPECT_EQ(forms::toml_print(written), fixture_body());
    auto reparsed = forms::toml_parse(forms::toml_print(written));
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(keys_test_root_from_toml(*reparsed), root);
}

TEST_F(KeysFixture, PresetFileRoute) {
    for (const KeysTestPreset& p : root.preset) {
        const TomlValue table = keys_test_preset_to_preset_toml(p);
        auto text = forms::toml_parse(forms::toml_print(table));
        ASSERT_TRUE(text);
        auto back = keys_test_preset_from_preset_toml(*text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, p);
    }
    for (const KeyMap& k : root.preset[0].key) EXPECT_EQ(key_map_from_preset_toml(key_map_to_preset_toml(k)), k);
    const Effect& e = *root.preset[0].effect;
    EXPECT_EQ(effect_from_preset_toml(effect_to_preset_toml(e)), e);
    EXPECT_EQ(key_led_from_preset_toml(key_led_to_preset_toml(*rich().led)), *rich().led);
    EXPECT_EQ(key_feedback_from_preset_toml(key_feedback_to_preset_toml(*rich().feedback)), *rich().feedback);
    for (const KeyExtra& x : rich().extra) EXPECT_EQ(key_extra_from_preset_toml(key_extra_to_preset_toml(x)), x);
}

TEST_F(KeysFixture, PageJsonRoute) {
    auto page = forms::json_parse(keys_test_root_to_json(root));
    ASSERT_TRUE(page);
    auto back = keys_test_root_from_json(*page);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, root);
    auto key = forms::json_parse(key_map_to_json(rich()));
    ASSERT_TRUE(key);
    EXPECT_EQ(key_map_from_json(*key), rich());
    // The page's text keeps declaration order: `led`, `feedback`, `extra` close the key.
    const std::string text = key_map_to_json(rich());
    EXPECT_TRUE(text.starts_with(R"({"id":"pad:2:3","mode":"cc","channel":12,"behavior":"toggle","note":0,)")) << text;
    EXPECT_LT(text.find(R"("led":)"), text.find(R"("feedback":)"));
    EXPECT_LT(text.find(R"("feedback":)"), text.find(R"("extra":)"));
    // Every record of the key in its positional form too.
    EXPECT_EQ(key_map_from_json_array(testing::positional(rich())), rich());
    EXPECT_EQ(key_led_from_json_array(testing::positional(*rich().led)), *rich().led);
    EXPECT_EQ(key_feedback_from_json(testing::positional(*rich().feedback)), *rich().feedback);
    EXPECT_EQ(key_extra_from_json_array(testing::positional(rich().extra[3])), rich().extra[3]);
    EXPECT_EQ(effect_from_json_array(testing::positional(*root.preset[0].effect)), *root.preset[0].effect);
    EXPECT_EQ(effect_opt_from_json(nlohmann::json::parse(effect_to_json(Effect{}))), Effect{});
}

TEST_F(KeysFixture, MergeTreeRoute) {
    const nlohmann::json tree = keys_test_root_to_json_tree(root);
    auto back = keys_test_root_from_json_tree(tree);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, root);
    const nlohmann::json& keys = tree["preset"][0]["key"];
    EXPECT_EQ(key_maps_from_json_tree(keys), root.preset[0].key);
    EXPECT_EQ(key_map_json_tree_next(keys), root.preset[0].key);
    EXPECT_EQ(key_extras_from_json_tree(keys[0]["extra"]), rich().extra);
    EXPECT_EQ(key_led_from_json_tree(key_led_to_json_tree(*rich().led)), *rich().led);
    EXPECT_EQ(key_feedback_from_json_tree(key_feedback_to_json_tree(*rich().feedback)), *rich().feedback);
    EXPECT_EQ(effect_from_json_tree(effect_to_json_tree(*root.preset[0].effect)), *root.preset[0].effect);
    // Its objects are sorted by key; the order carries no meaning there.
    EXPECT_EQ(keys[0].begin().key(), "behavior");
    // Positional keys in the merge tree's list read alongside objects.
    nlohmann::json mixed = keys;
    mixed[0] = testing::positional(rich());
    EXPECT_EQ(key_maps_from_json_tree(mixed), root.preset[0].key);
}

}  // namespace
}  // namespace orvane
