/*
 * Checks how the OLED and OSC sections are read and written as TOML and JSON. Most tests parse a
 * short text, pass it to a section reader and compare the result with an expected section or the
 * exact failure message. Missing fields take their defaults, so an empty table or object is a full
 * section. Failures are checked word for word, which makes the messages, the key order and the
 * field names part of what these tests fix.
 */
#include <gtest/gtest.h>

#include "config/records/oled_osc.hpp"
#include "sections_root.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

TEST(OledOscSections, EmptyFormsReadTheDefaultsAndWriteEveryKey) {
    const OledSection o = *oled_section_from_json(json("{}"));
    EXPECT_EQ(o, oled_section_default());
    // Filled by position, so this also pins the order of the fields: contrast 128, no timeout,
    // dimming after 600 seconds, MIDI input hidden, channel 0.
    EXPECT_EQ(o, (OledSection{128, 0, 600, false, 0}));
    EXPECT_EQ(oled_section_to_json(o),
              R"({"contrast":128,"timeout_s":0,"dim_after_s":600,"show_midi_in":false,"midi_in_channel":0})");
    const OscSection s = *osc_section_from_toml(TomlValue::table());
    EXPECT_EQ(s, osc_section_default());
    EXPECT_EQ(osc_section_to_json(s),
              R"({"enabled":false,"host":"127.0.0.1","send_port":9000,"recv_port":9001,"prefix":"/orvane","send_rate_hz":60})");
    EXPECT_EQ(osc_host_default(), "127.0.0.1");
    EXPECT_EQ(osc_prefix_default(), "/orvane");
}

// An array fills the fields in declaration order and may stop early: [true] sets only enabled and
// leaves send_port at 9000. Too many elements is an error, so seven fail for the six OSC fields
// and six fail for the five OLED fields.
TEST(OledOscSections, ArrayForms) {
    auto s = osc_section_from_json(json(R"([true, "studio.local"])"));
    ASSERT_TRUE(s);
    OscSection expected;
    expected.enabled = true;
    expected.host = "studio.local";
    EXPECT_EQ(*s, expected);
    EXPECT_EQ(osc_section_from_json_tree(json("[true]"))->send_port, 9000);
    EXPECT_EQ(message(osc_section_from_json(json(R"([true, "h", 1, 2, "/p", 3, 4])"))),
              "invalid length 7, expected fewer elements in array");
    EXPECT_EQ(message(oled_section_from_json(json("[1, 2, 3, true, 4, 5]"))),
              "invalid length 6, expected fewer elements in array");
    EXPECT_EQ(*oled_section_from_json_tree(json("[]")), oled_section_default());
}

TEST(OledOscSections, EmptyTextsStayEmpty) {
    auto s = osc_section_from_json(json(R"({"host": "", "prefix": ""})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->host, "");
    EXPECT_EQ(s->prefix, "");
    EXPECT_EQ(*osc_section_from_toml(osc_section_to_toml(*s)), *s);
}

// Reading checks only that a number fits its integer type. Channel 17 passes although MIDI has 16
// channels, and 4294967295 is the largest value 32 bits can hold.
TEST(OledOscSections, WidthsAreTheOnlyLimit) {
    auto o = oled_section_from_toml(toml("contrast = 255\ntimeout_s = 5000\nmidi_in_channel = 17\ndim_after_s = 4294967295\n"));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->dim_after_s, 4294967295u);
    EXPECT_EQ(osc_section_from_toml(toml("send_port = 65535\n"))->send_port, 65535);
}

// Each text is a document with its section header, so the last line of the message gives the full
// path. For an unknown or mistyped section the path stops at the section, as in `oled`.
TEST(OledOscSections, FailureTexts) {
    struct Case {
        std::string_view text, expected;
    };
    const Case cases[] = {
        {"[oled]\ncontrast = 256\n", "invalid value: integer `256`, expected u8\nin `oled.contrast`\n"},
        {"[oled]\ncontrast = -1\n", "invalid value: integer `-1`, expected u8\nin `oled.contrast`\n"},
        {"[oled]\nsoftkey = 1\n",
         "unknown field `softkey`, expected one of `contrast`, `timeout_s`, `dim_after_s`, `show_midi_in`, "
         "`midi_in_channel`\nin `oled`\n"},
        {"oled = 3\n", "invalid type: integer `3`, expected struct OledSection\nin `oled`\n"},
        {"[osc]\nsend_port = 65536\n", "invalid value: integer `65536`, expected u16\nin `osc.send_port`\n"},
        {"[osc]\nsend_port = -1\n", "invalid value: integer `-1`, expected u16\nin `osc.send_port`\n"},
        {"[osc]\nsend_port = \"9000\"\n", "invalid type: string \"9000\", expected u16\nin `osc.send_port`\n"},
        {"[osc]\nenabled = \"true\"\n", "invalid type: string \"true\", expected a boolean\nin `osc.enabled`\n"},
        {"[osc]\nenabled = 1\n", "invalid type: integer `1`, expected a boolean\nin `osc.enabled`\n"},
        {"[osc]\nport = 1\n",
         "unknown field `port`, expected one of `enabled`, `host`, `send_port`, `recv_port`, `prefix`, "
         "`send_rate_hz`\nin `osc`\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(sections_failure(c.text), c.expected) << c.text;
    // Null is not a way to ask for the default: a key that is present must hold a value of its
    // type.
    EXPECT_EQ(message(osc_section_from_json(json(R"({"host": null})"))), "invalid type: unit value, expected a string");
    // A date-time is taken as its text on the TOML routes.
    EXPECT_EQ(osc_section_from_toml(toml("host = 07:32:00\n"))->host, "07:32:00");
}

// Both keys already hold plain numbers. The put must overwrite them, so the object still has two
// entries and each reads back as a section.
TEST(OledOscSections, FieldPutReplacesAnExistingEntry) {
    nlohmann::json o = {{"osc", 1}, {"oled", 2}};
    OscSection s;
    s.enabled = true;
    osc_section_json_tree_field_put(o, "osc", s);
    oled_section_json_tree_field_put(o, "oled", OledSection{});
    EXPECT_EQ(o.size(), 2u);
    EXPECT_EQ(*osc_section_from_json_tree(o["osc"]), s);
    // Positions count from 0 in declaration order: the last of five fields is 4 and the last of
    // six is 5.
    EXPECT_EQ(*oled_section_fields_identify_json("midi_in_channel"), 4u);
    EXPECT_EQ(*osc_section_fields_identify("send_rate_hz"), 5u);
}

}  // namespace
}  // namespace orvane
