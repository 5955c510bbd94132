// The fixture configuration sets every section and lighting field to a value other than its
// default; it must come back equal from every route.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sections_root.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

// The macro is a string literal joined to the path at compile time. Binary mode keeps the line
// ends as they are in the file. A file that cannot be opened gives an empty text here and not an
// error.
std::string fixture_text() {
    std::ifstream in(ORVANE_FIXTURES "/config/config.toml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The test framework makes a new object for each test, so every test reads the file again and none
// can see another's changes to the document or the root.
class SectionsFixture : public ::testing::Test {
protected:
    // The parse must be checked before its result is used. A failed ASSERT leaves SetUp at once,
    // and the framework then skips the test body, so no test runs on a half-filled root.
    void SetUp() override {
        auto doc = forms::toml_parse(fixture_text());
        ASSERT_TRUE(doc) << doc.error().message;
        document = *doc;
        auto r = sections_test_root_from_toml(document);
        ASSERT_TRUE(r) << r.error().text();
        root = *r;
    }
    // The parsed file is kept beside the record read from it, so the written tables can be
    // compared with the source and not just with another reading.
    TomlValue document;
    SectionsTestRoot root;
};

// Guards the other tests: a field that held its default would still compare equal after a route
// had dropped it, and the loss would go unnoticed. A field added to a section needs a value in the
// fixture and a line here.
TEST_F(SectionsFixture, NoFieldHoldsItsDefault) {
    const SectionsTestRoot defaults{};
    EXPECT_NE(root.device.name, defaults.device.name);
    EXPECT_NE(root.device.midi_channel, defaults.device.midi_channel);
    EXPECT_NE(root.device.active_preset, defaults.device.active_preset);
    EXPECT_NE(root.device.held_keys, defaults.device.held_keys);
    EXPECT_NE(root.device.latched_toggles, defaults.device.latched_toggles);
    EXPECT_NE(root.device.shift_pickup, defaults.device.shift_pickup);
    EXPECT_NE(root.usb.keyboard_enabled, defaults.usb.keyboard_enabled);
    EXPECT_NE(root.usb.msc_enabled, defaults.usb.msc_enabled);
    EXPECT_NE(root.usb.name, defaults.usb.name);
    EXPECT_NE(root.usb.keyboard_layout, defaults.usb.keyboard_layout);
    EXPECT_NE(root.midi.usb_to_trs, defaults.midi.usb_to_trs);
    EXPECT_NE(root.midi.trs_to_usb, defaults.midi.trs_to_usb);
    EXPECT_NE(root.midi.trs_thru, defaults.midi.trs_thru);
    // Unlike the sections above, the lighting fields are compared with written-out numbers. If a
    // default changes, these lines do not follow it and must be changed by hand.
    const LedSection& l = root.led;
    EXPECT_NE(l.brightness, 60);
    EXPECT_NE(l.idle_brightness, 60);
    EXPECT_NE(l.idle_brightness, 20);
    EXPECT_NE(l.current_budget_ma, 350u);
    EXPECT_NE(l.host_control, true);
    EXPECT_NE(l.host_timeout_ms, 2000u);
    EXPECT_NE(l.midi_feedback, true);
    EXPECT_NE(l.feedback_timeout_ms, 0u);
    EXPECT_NE(l.local_press, LocalPress::flash);
    EXPECT_NE(l.local_press_ms, 120u);
    EXPECT_NE(l.demo, false);
    EXPECT_NE(l.palette_base, PaletteBase::orvane);
    EXPECT_NE(l.light_channel, 0);
    EXPECT_EQ(l.palette.size(), 2u);
    EXPECT_EQ(root.oled.contrast, 200);
    EXPECT_NE(root.oled, defaults.oled);
    EXPECT_NE(root.osc, defaults.osc);
    // The list works because both members have the same type; one pointer type has to fit all its
    // entries.
    for (auto member : {&OledSection::timeout_s, &OledSection::dim_after_s})
        EXPECT_NE(root.oled.*member, defaults.oled.*member);
    EXPECT_NE(root.oled.show_midi_in, defaults.oled.show_midi_in);
    EXPECT_NE(root.oled.midi_in_channel, defaults.oled.midi_in_channel);
    EXPECT_NE(root.osc.enabled, defaults.osc.enabled);
    EXPECT_NE(root.osc.host, defaults.osc.host);
    EXPECT_NE(root.osc.send_port, defaults.osc.send_port);
    EXPECT_NE(root.osc.recv_port, defaults.osc.recv_port);
    EXPECT_NE(root.osc.prefix, defaults.osc.prefix);
    EXPECT_NE(root.osc.send_rate_hz, defaults.osc.send_rate_hz);
    // These two stop the test on failure, since the lines below index the preset and reach through
    // its ambient light.
    ASSERT_EQ(root.preset.size(), 1u);
    ASSERT_TRUE(root.preset[0].ambient);
    const Ambient& a = *root.preset[0].ambient;
    // For the optional fields it is enough to be set, as unset is what a dropped field would turn
    // into.
    EXPECT_TRUE(a.kind != AmbientKind::none && a.color && a.color2 && a.period_ms && a.period_beats && a.direction &&
                a.length && a.code);
    // Uses at(), so a preset without scenes raises an exception where plain indexing would be
    // undefined.
    const Scene& s = root.preset[0].scene.at(0);
    EXPECT_TRUE(s.kind != AmbientKind::wave && s.color && s.color2 && s.period_ms && s.period_beats && s.direction &&
                s.length && s.time_ms && s.blend_ms);
}

TEST_F(SectionsFixture, WrittenTomlEqualsTheFixtureTables) {
    // Every key is set and in declaration order, so each written table is the fixture's own.
    EXPECT_EQ(device_section_to_toml(root.device), *document.find("device"));
    // find gives a pointer that is used directly, so the fixture has to contain each of these
    // tables.
    EXPECT_EQ(usb_section_to_toml(root.usb), *document.find("usb"));
    EXPECT_EQ(midi_section_to_toml(root.midi), *document.find("midi"));
    EXPECT_EQ(led_section_to_toml(root.led), *document.find("led"));
    EXPECT_EQ(oled_section_to_toml(root.oled), *document.find("oled"));
    EXPECT_EQ(osc_section_to_toml(root.osc), *document.find("osc"));
    // The whole document is compared as well, which also covers the presets and would show a table
    // that is written but not in the file, or the reverse.
    EXPECT_EQ(sections_test_root_to_toml(root), document);
}

TEST_F(SectionsFixture, EveryRouteReadsBackEqual) {
    const TomlValue written = sections_test_root_to_toml(root);
    EXPECT_EQ(sections_test_root_from_toml(written), root);
    EXPECT_EQ(sections_test_root_from_preset_toml(written), root);
    // Goes through real text. The two checks above hand the value tree straight back to the reader
    // and would not notice a fault in printing, such as a badly quoted string.
    auto reparsed = forms::toml_parse(forms::toml_print(written));
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(sections_test_root_from_toml(*reparsed), root);

    auto page = forms::json_parse(sections_test_root_to_json(root));
    ASSERT_TRUE(page);
    EXPECT_EQ(sections_test_root_from_json(*page), root);
    // This route hands over a JSON tree and involves no text, so it is checked apart from the
    // page's JSON above.
    EXPECT_EQ(sections_test_root_from_json_tree(sections_test_root_to_json_tree(root)), root);

    // Each section on its own, through each route.
    EXPECT_EQ(device_section_from_json(nlohmann::json::parse(device_section_to_json(root.device))), root.device);
    EXPECT_EQ(usb_section_from_json_tree(usb_section_to_json_tree(root.usb)), root.usb);
    EXPECT_EQ(midi_section_from_preset_toml(midi_section_to_preset_toml(root.midi)), root.midi);
    EXPECT_EQ(led_section_from_json(nlohmann::json::parse(led_section_to_json(root.led))), root.led);
    EXPECT_EQ(oled_section_from_json_tree(oled_section_to_json_tree(root.oled)), root.oled);
    EXPECT_EQ(osc_section_from_toml(osc_section_to_toml(root.osc)), root.osc);
    // Scenes are nested records, so they are also read alone, once from text and once from a tree,
    // to show that they do not depend on the preset around them.
    for (const Scene& s : root.preset[0].scene) {
        EXPECT_EQ(scene_from_json(nlohmann::json::parse(scene_to_json(s))), s);
        EXPECT_EQ(scene_from_json_tree(scene_to_json_tree(s)), s);
    }
}

TEST_F(SectionsFixture, ArrayFormsOfTheWrittenValuesReadBackEqual) {
    // The page's JSON values turned into positional arrays read as the same sections.
    auto positional = [](const nlohmann::ordered_json& o) {
        nlohmann::json a = nlohmann::json::array();
        // The ordered object yields its values in the order they were written, which the
        // positional form needs; a sorted one would mix the fields up. Dumping and parsing turns
        // each value into the plain JSON type the readers take.
        for (const auto& [k, v] : o.items()) a.push_back(nlohmann::json::parse(v.dump()));
        return a;
    };
    // This works only while every key is written. An unset optional would be left out of the
    // object, and each value after it would move one place forward and land in the wrong field.
    EXPECT_EQ(device_section_from_json_array(positional(forms::to_json(root.device))), root.device);
    EXPECT_EQ(usb_section_from_json_array(positional(forms::to_json(root.usb))), root.usb);
    EXPECT_EQ(led_section_from_json_tree_array(positional(forms::to_json(root.led))), root.led);
    EXPECT_EQ(oled_section_from_json_array(positional(forms::to_json(root.oled))), root.oled);
    EXPECT_EQ(osc_section_from_json_tree_array(positional(forms::to_json(root.osc))), root.osc);
    EXPECT_EQ(ambient_from_json_array(positional(forms::to_json(*root.preset[0].ambient))), *root.preset[0].ambient);
    EXPECT_EQ(scene_from_json_tree_array(positional(forms::to_json(root.preset[0].scene[0]))), root.preset[0].scene[0]);
}

}  // namespace
}  // namespace orvane
