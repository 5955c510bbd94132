// Reading configuration text: the common checks, the migrations with their notices, the typed read
// and its error places, the unit's strict reading, preset-file inspection and the size notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "config/text/migrations.hpp"
#include "config/text/text.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

// Opens the file in binary, so line ends and odd bytes reach the parser as they are stored. A file
// that cannot be opened fails the test through `EXPECT_TRUE` but does not stop it: the caller goes
// on with an empty string, so read the first failure reported, not the later ones.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ORVANE_FIXTURES) + "/config/text/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// For texts that must be accepted. A refusal is reported with the text and its formatted error,
// and a default `ConfigWithNotices` is returned, so the caller's later checks still run and may
// fail as a consequence.
ConfigWithNotices read_ok(std::string_view text) {
    auto r = config_from_toml_text(text);
    EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : config_error_fmt(r.error()));
    return r ? *r : ConfigWithNotices{};
}

// Folds both outcomes into one string, with "read" standing for success, so a table of cases can
// hold accepted and refused texts in the same column.
std::string refusal(const std::expected<Config, ConfigError>& r) { return r ? "read" : config_error_fmt(r.error()); }

// Returns the first key with this id, or null if there is none. The pointer goes into `p.key`, so
// it holds only while that preset lives and its key list is unchanged.
const KeyMap* key_named(const Preset& p, std::string_view id) {
    for (const auto& k : p.key)
        if (k.id == id) return &k;
    return nullptr;
}

// The common ending of the SHIFT notices. The expected texts below append it to their own first
// sentence, so a change of wording in the migration must be matched here.
const std::string gone = "The SHIFT layer is gone from the firmware; move its assignments to another preset.";
// The refusal of a NUL, naming the first text that holds one.
std::string e02(const std::string& path) {
    return "config.toml could not be parsed: a string holds a NUL (\\u0000), which the device cannot keep (E02)\nin `" +
           path + "`";
}

// Sections left out of the text take their defaults, and filling them in is not a migration, so it
// gives no notice.
TEST(ConfigText, OnlyTheVersionReadsAsTheDefault) {
    auto r = read_ok("schema_version = 1\n");
    EXPECT_EQ(r.config, config_default());
    EXPECT_TRUE(r.notices.empty());
}

TEST(ConfigText, RefusedTexts) {
    struct Case {
        std::string text;
        ConfigErrorKind kind;
        std::string display;
    };
    // The order of the checks shows in the rows: a text with version 2 and a NUL is refused for
    // the NUL, so that check comes before the version. A version that is a string, a float or a
    // boolean counts as missing, not as unsupported. Columns count characters, not bytes: in `x =
    // ["é", é]` the second é is character 11 but byte 12. A no-break space is shown as an escape,
    // and so is a byte that starts no character.
    const Case cases[] = {
        {fixture("nul.toml"), ConfigErrorKind::Parse, e02("device.name")},
        {"schema_version = 2\n[[preset]]\n[[preset.key]]\nid = \"a\\u0000\"\n", ConfigErrorKind::Parse,
         e02("preset[0].key[0].id")},
        {"schema_version = 1\n\"k\\u0000\" = 1\n", ConfigErrorKind::Parse, e02("k\\u0000")},
        {"schema_version = 1\nx = [[\"a\", \"\\u0000\"]]\n", ConfigErrorKind::Parse, e02("x[0][1]")},
        {fixture("version_2.toml"), ConfigErrorKind::UnsupportedVersion, "schema_version 2 is not supported (expected 1)"},
        {fixture("no_version.toml"), ConfigErrorKind::MissingVersion, "config.toml has no schema_version"},
        {"schema_version = \"1\"\n", ConfigErrorKind::MissingVersion, "config.toml has no schema_version"},
        {"schema_version = 1.0\n", ConfigErrorKind::MissingVersion, "config.toml has no schema_version"},
        {"schema_version = true\n", ConfigErrorKind::MissingVersion, "config.toml has no schema_version"},
        // Bytes above 0x7F outside strings and comments are refused before the TOML library sees them.
        {"\xC6\xAD", ConfigErrorKind::Parse,
         "config.toml could not be parsed: expected ASCII outside strings and comments, saw '\xC6\xAD' at line 1, "
         "column 1"},
        {"schema_version = 1\n[device]\nname = \"x\" \xC3\xA9\n", ConfigErrorKind::Parse,
         "config.toml could not be parsed: expected ASCII outside strings and comments, saw '\xC3\xA9' at line 3, "
         "column 12"},
        {"schema_version = 1\n[device]\nn\xC3\xA4me = \"x\"\n", ConfigErrorKind::Parse,
         "config.toml could not be parsed: expected ASCII outside strings and comments, saw '\xC3\xA4' at line 3, "
         "column 2"},
        {"schema_version = 1\n[d\xC3\xA9vice]\n", ConfigErrorKind::Parse,
         "config.toml could not be parsed: expected ASCII outside strings and comments, saw '\xC3\xA9' at line 2, "
         "column 3"},
        {"schema_version = 1\nx = [\"\xC3\xA9\", \xC3\xA9]\n", ConfigErrorKind::Parse,
         "config.toml could not be parsed: expected ASCII outside strings and comments, saw '\xC3\xA9' at line 2, "
         "column 11"},
        {"schema_version = 1\xC2\xA0\n", ConfigErrorKind::Parse,
         "config.toml could not be parsed: expected ASCII outside strings and comments, saw '\\u00A0' at line 1, "
         "column 19"},
        {"\xFF = 1\n", ConfigErrorKind::Parse,
         "config.toml could not be parsed: expected ASCII outside strings and comments, saw '\\xFF' at line 1, "
         "column 1"},
        // Invalid UTF-8 inside a string is the TOML library's to refuse, cleanly.
        {"schema_version = 1\n[device]\nname = \"\xC3\"\n", ConfigErrorKind::Parse,
         "config.toml could not be parsed: Encountered invalid utf-8 sequence at line 3, column 8"},
    };
    for (const auto& c : cases) {
        auto r = config_from_toml_text(c.text);
        // This must stop the test and not just report: calling `error()` on an expected that holds
        // a value is undefined.
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
        EXPECT_EQ(config_error_fmt(r.error()), c.display) << c.text;
    }
    // The table compares just the kind and the text, so the two version numbers carried by the
    // error are checked here.
    auto v2 = config_from_toml_text(fixture("version_2.toml"));
    ASSERT_FALSE(v2);
    EXPECT_EQ(v2.error().found, 2);
    EXPECT_EQ(v2.error().expected, 1u);
}

// Non-ASCII text is fine inside strings and comments, and a leading byte-order mark is read past.
TEST(ConfigText, NonAsciiInsideStringsAndComments) {
    // Between them the texts put non-ASCII bytes in a comment, a basic string, a multi-line
    // literal string and a quoted key. The quoted key is accepted where the same letters in a bare
    // key are refused above.
    const std::string texts[] = {
        "schema_version = 1 # caf\xC3\xA9\n[device] # \xE2\x80\x83\nname = \"caf\xC3\xA9\"\n",
        "schema_version = 1\n[device]\nname = '''caf\xC3\xA9\n'''\n",
        "\xEF\xBB\xBFschema_version = 1\n[device]\n\"n\xC3\xA4me\" = 'caf\xC3\xA9'\n",
    };
    for (const auto& text : texts) {
        // Stops at the value tree on purpose of the third text: its key `näme` is no field of
        // `device`, so the typed read would refuse it.
        auto value = config_text_to_value(text);
        ASSERT_TRUE(value) << text << "\n" << config_error_fmt(value.error());
        const TomlValue* device = value->find("device");
        ASSERT_NE(device, nullptr) << text;
        // With exactly one entry in the table, the check below can take entry 0 whatever its key
        // is called.
        ASSERT_EQ(device->as_table().size(), 1u) << text;
        // A search and not an equality, because the multi-line string also holds the line break
        // before its closing quotes.
        EXPECT_NE(device->as_table()[0].value.as_string().find("caf\xC3\xA9"), std::string::npos) << text;
    }
}

// A multi-line string may end with one or two quotes of its own before its closing three: texts of
// many such lines nest only one level deep.
TEST(ConfigText, MultiLineStringsEndingInQuotes) {
    std::string seventy = "schema_version = 1\n";
    // Each line reads like `k0 = ["""q"""", 1]`: of the four quotes after q the first belongs to
    // the string and the last three close it. A depth count that closed at the first three would
    // take the fourth as the start of another string and miss the `]` after it. Seventy lines are
    // enough for such an error to pass the limit of 64 levels.
    for (int i = 0; i < 70; ++i) seventy += "k" + std::to_string(i) + " = [\"\"\"q\"\"\"\", 1]\n";
    auto value = config_text_to_value(seventy);
    ASSERT_TRUE(value) << config_error_fmt(value.error());
    // The last key is looked up to show that the reading got through all seventy lines.
    const TomlValue* last = value->find("k69");
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(last->is_array());
    EXPECT_EQ(last->as_array().at(0).as_string(), "q\"");
}

// A long header after such a string is still measured: a header of 50,000 parts would overflow the
// TOML library's stack.
TEST(ConfigText, LongHeaderAfterAStringEndingInQuotesIsRefused) {
    // The two forms cover both quote characters and both lengths: the first string ends in one
    // quote of its own (four in a row), the second in two (five in a row).
    for (const std::string quotes : {"\"\"\"q\"\"\"\"", "'''q'''''"}) {
        std::string crash = "schema_version = 1\nk = [" + quotes + ", 1]\n[a";
        // Every `.a` adds one part to the header, and the parts of a header count as nesting
        // levels. The text must therefore be refused by the depth check, since parsing it would
        // exhaust the stack and end the whole test run.
        for (int i = 0; i < 50000; ++i) crash += ".a";
        crash += "]\n";
        auto r = config_from_toml_text(crash);
        ASSERT_FALSE(r) << quotes;
        EXPECT_EQ(r.error().kind, ConfigErrorKind::Parse);
        EXPECT_EQ(r.error().line, 3u) << quotes;
        EXPECT_NE(r.error().message.find("values are nested more than 64 levels deep"), std::string::npos)
            << r.error().message;
    }
}

TEST(ConfigText, SyntaxErrorsCarryTheirPlace) {
    // The fault is the repeated key `name`, which TOML forbids. The second one starts at byte 39
    // (19 + 9 + 11 bytes of earlier lines). `start` counts from 0 and `column` from 1, hence the
    // `- 1` in the check of the offset.
    const std::string text = "schema_version = 1\n[device]\nname = \"a\"\nname = \"b\"\n";
    auto r = config_from_toml_text(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ConfigErrorKind::Parse);
    EXPECT_EQ(r.error().line, 4u);
    // The place is within the second `name` line, and the offsets agree with line and column.
    EXPECT_EQ(r.error().start, text.find("name = \"b\"") + r.error().column - 1);
    EXPECT_NE(r.error().message.find("at line 4"), std::string::npos) << r.error().message;
}

TEST(ConfigText, TypedReadErrorsCarryTheKeyPathAndPlace) {
    const std::string text = "schema_version = 1\n\n[device]\nnme = \"x\"\n";
    auto r = config_from_toml_text(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(config_error_fmt(r.error()),
              "config.toml could not be parsed: unknown field `nme`, expected one of `name`, `midi_channel`, "
              "`active_preset`, `held_keys`, `latched_toggles`, `shift_pickup`\nin `device`\n");
    // For an unknown field the path names the table that holds it, not the field itself. A bad
    // value of a known field has its own key in the path, as in `PlacesPointIntoTheUsersText`.
    EXPECT_EQ(r.error().key_path, (std::vector<std::string>{"device"}));
    EXPECT_EQ(r.error().start, text.find("nme"));
    EXPECT_EQ(r.error().line, 4u);
    EXPECT_EQ(r.error().column, 1u);
}

TEST(ConfigText, LegacyTextMigratesWithNotices) {
    auto r = read_ok(fixture("legacy.toml"));
    const Config& c = r.config;
    EXPECT_TRUE(c.midi.usb_to_trs);
    // Comparing with an empty section shows that nothing of the old keys is left in it.
    EXPECT_EQ(c.usb, UsbSection{});
    EXPECT_EQ(c.led.idle_brightness, 80);
    EXPECT_EQ(c.oled, OledSection{});
    ASSERT_EQ(c.preset.size(), 1u);
    const Preset& p = c.preset[0];
    EXPECT_FALSE(p.ambient.has_value());
    ASSERT_EQ(p.key.size(), 24u);
    // The colour is checked on all 24 keys. The `ASSERT_TRUE` guards the `k.led->` after it, as
    // `led` is optional.
    for (const auto& k : p.key) {
        ASSERT_TRUE(k.led.has_value()) << k.id;
        EXPECT_EQ(k.led->idle, "#FF0000") << k.id;
    }
    EXPECT_EQ(p.key[0].note, 40);
    EXPECT_EQ(p.key[1].mode, KeyMode::none);
    // The whole list is compared, so order, rule, path and wording all count, and any further
    // notice would fail the test. For one key the order is mode, shift, then the LED colour.
    const std::vector<ValidationIssue> notices = {
        {"H01", "preset[0].key[1].mode", "`mode = \"shift\"` was read as `none`; the key now does nothing. " + gone},
        {"H01", "preset[0].key[1].shift", "`[preset.key.shift]` was dropped. " + gone},
        {"H01", "preset[0].key[1].led.shift_idle", "`shift_idle` was dropped: LEDs have no SHIFT colours any more. " + gone},
    };
    EXPECT_EQ(r.notices, notices);
}

// The old `usb.midi_thru` is carried over to `midi.usb_to_trs`, but a `usb_to_trs` that is already
// written wins, even when it is false.
TEST(ConfigMigrations, MidiThru) {
    EXPECT_TRUE(read_ok("schema_version = 1\n[usb]\nmidi_thru = true\n").config.midi.usb_to_trs);
    EXPECT_FALSE(read_ok("schema_version = 1\n[usb]\nmidi_thru = true\n[midi]\nusb_to_trs = false\n").config.midi.usb_to_trs);
    // Here `midi` is a number and cannot take the new key. The old key is removed all the same and
    // the number stays as it was. The migration is called directly on the tree, which it changes
    // in place.
    TomlValue odd = testing::toml("midi = 3\n[usb]\nmidi_thru = true\n");
    config_migrate_midi_thru(odd);
    EXPECT_EQ(odd, testing::toml("midi = 3\n[usb]\n"));
}

TEST(ConfigMigrations, SolidAmbient) {
    auto r = read_ok(
        "schema_version = 1\n[[preset]]\nambient = { kind = \"solid\", color = \"#FF0000\" }\n"
        "[[preset.key]]\nid = \"pad:1:1\"\n[[preset.key]]\nid = \"pad:2:2\"\n[[preset.key]]\nid = \"pad:3:3\"\n"
        "[[preset.key]]\nid = \"fn:2\"\n");
    const Preset& p = r.config.preset.at(0);
    // A solid ambient colour is turned into keys: the 4 keys in the text stay in front in their
    // written order, and the 20 that were missing are added behind them. So index 3 is still
    // `fn:2`, and index 4 is `pad:1:2`, because `pad:1:1` is already there.
    ASSERT_EQ(p.key.size(), 24u);
    EXPECT_EQ(p.key[3].id, "fn:2");
    EXPECT_EQ(p.key[4].id, "pad:1:2");  // the first added, in panel order
    // Added keys get the default note of their place on the panel, not one counted from their
    // position in the list: `pad:4:1` has 36 and `pad:1:4` has 51.
    EXPECT_EQ(key_named(p, "pad:4:1")->note, 36);
    EXPECT_EQ(key_named(p, "pad:1:4")->note, 51);
    EXPECT_EQ(key_named(p, "ch:4")->note, 59);
    EXPECT_EQ(key_named(p, "ch:4")->channel, 10);
    // A key that was already in the text takes the ambient colour as well, not just the added
    // ones.
    EXPECT_EQ(key_named(p, "pad:2:2")->led->idle, "#FF0000");

    // Without a colour the light counts as white. The preset lists no keys, so all 24 are added
    // and index 23 is the last.
    auto white = read_ok("schema_version = 1\n[[preset]]\nambient = { kind = \"solid\" }\n");
    EXPECT_EQ(white.config.preset[0].key.at(23).led->idle, "#FFFFFF");

    // Other kinds of ambient light are left alone: the light stays and no keys are filled in.
    auto wave = read_ok("schema_version = 1\n[[preset]]\nambient = { kind = \"wave\" }\n[[preset.key]]\nid = \"fn:1\"\n");
    EXPECT_EQ(wave.config.preset[0].key.size(), 1u);
    EXPECT_TRUE(wave.config.preset[0].ambient.has_value());

    // When `key` is not an array there is nothing to extend. The solid light is still dropped and
    // the odd value is kept as written.
    TomlValue string_keys = testing::toml("[[preset]]\nkey = \"x\"\nambient = { kind = \"solid\" }\n");
    config_migrate_solid_ambient(string_keys);
    EXPECT_EQ(string_keys, testing::toml("[[preset]]\nkey = \"x\"\n"));
}

TEST(ConfigMigrations, IdleBrightnessFollowsBrightness) {
    EXPECT_EQ(read_ok("schema_version = 1\n[led]\nbrightness = 35\n").config.led.idle_brightness, 35);
    EXPECT_EQ(read_ok("schema_version = 1\n[led]\n").config.led.idle_brightness, 60);
    // The idle value follows `brightness` even when the text sets its own: 80 replaces the written
    // 20. Without a `brightness` it is 60, whether or not there is an `[led]` header.
    EXPECT_EQ(read_ok("schema_version = 1\n[led]\nbrightness = 80\nidle_brightness = 20\n").config.led.idle_brightness, 80);
    EXPECT_EQ(read_ok("schema_version = 1\n").config.led.idle_brightness, 60);
}

TEST(ConfigMigrations, ShiftLayerNoticesInOrder) {
    // The empty first preset and the three plain keys push the SHIFT key to `preset[1].key[3]`, so
    // a wrong or missing index would show in the paths. The old `[oled]` keys are dropped without
    // a notice, which leaves three.
    auto r = read_ok(
        "schema_version = 1\n[oled]\nsoftkey = 1\nmenu = true\nshow_values = true\n[[preset]]\n[[preset]]\n"
        "[[preset.key]]\nid = \"pad:1:1\"\n[[preset.key]]\nid = \"pad:1:2\"\n[[preset.key]]\nid = \"pad:1:3\"\n"
        "[[preset.key]]\nid = \"pad:1:4\"\nmode = \"shift\"\nshift = { note = 1 }\nled = { shift_idle = \"#000000\" }\n"
        "[[preset.key]]\nid = \"fn:1\"\nmode = \"shift\"\nshift_preset = 2\n");
    ASSERT_EQ(r.notices.size(), 3u);
    EXPECT_EQ(r.notices[0].path, "preset[1].key[3].mode");
    EXPECT_EQ(r.notices[1].path, "preset[1].key[3].shift");
    EXPECT_EQ(r.notices[2].path, "preset[1].key[3].led.shift_idle");
    // A key with `shift_preset` uses the present meaning of `shift`. It keeps its mode and gives
    // no notice, unlike key 3, which has none.
    EXPECT_EQ(r.config.preset[1].key[4].mode, KeyMode::shift);
    EXPECT_TRUE(read_ok("schema_version = 1\n").notices.empty());
}

TEST(ConfigText, PotsAreNormalised) {
    auto r = read_ok(
        "schema_version = 1\n[[preset]]\n"
        "[[preset.pot]]\nindex = 1\nmode = \"absolute\"\ncurve_left = 20\n"
        "[[preset.pot]]\nindex = 2\nmode = \"split\"\ncurve = 10\ncurve_left = 10\n"
        "[[preset.pot]]\nindex = 3\nmode = \"split\"\ncurve = 0\ncurve_left = -30\n");
    const auto& pots = r.config.preset[0].pot;
    // `curve_left` is kept just where it has an effect: pot 1 is not split, and in pot 2 it equals
    // `curve` (10 and 10), so both lose it. Pot 3 is split with 0 and -30 and keeps it.
    EXPECT_FALSE(pots[0].curve_left.has_value());
    EXPECT_FALSE(pots[1].curve_left.has_value());
    EXPECT_EQ(pots[2].curve_left, -30);
}

TEST(ConfigStrict, Refusals) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The strict reading refuses what the ordinary one tolerates. The rows fix the order of its
    // checks: the shift check, then the scan for dotted keys, then the typed read. In the first
    // row `led` would also be an unknown field of `device`, yet the dotted key is what gets
    // reported. A boolean `show_values` is dropped, while a numeric one or `menu` is an unknown
    // field.
    const Case cases[] = {
        {"schema_version = 1\n[device]\nname = \"x\"\n  led.brightness = 5\n",
         "config.toml could not be parsed: line 4: a dotted key; the device reads every table from its own [header] (E03)"},
        // The header line and the comment's dot are not dotted keys; the key table is no array.
        {"schema_version = 1\n[[preset]]\n[preset.key.led]\nidle = \"#000000\" # a.b\n",
         "config.toml could not be parsed: invalid type: map, expected a sequence\nin `preset.key`\n"},
        // Both faults in one text: the shift check comes first.
        {"schema_version = 1\nled.brightness = 5\n[[preset]]\n[[preset.key]]\nid = \"fn:1\"\nmode = \"shift\"\n",
         "config.toml could not be parsed: shift needs shift_preset"},
        // A dotted key is refused whether or not a boolean `show_values` is dropped.
        {"schema_version = 1\nled.brightness = 5\n[oled]\nshow_values = true\n",
         "config.toml could not be parsed: line 2: a dotted key; the device reads every table from its own [header] (E03)"},
        {"schema_version = 1\nled.brightness = 5\n[oled]\n",
         "config.toml could not be parsed: line 2: a dotted key; the device reads every table from its own [header] (E03)"},
        {"\xEF\xBB\xBF# a.b = 1\nschema_version = 1\n", "read"},
        {"schema_version = 1\n[led]\nbrightness = 5 # see a.b\n", "read"},
        {"schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"fn:1\"\nmode = \"shift\"\n",
         "config.toml could not be parsed: shift needs shift_preset"},
        {"schema_version = 1\n[oled]\nshow_values = true\n", "read"},
        {"schema_version = 1\n[oled]\nshow_values = 1\n",
         "config.toml could not be parsed: unknown field `show_values`, expected one of `contrast`, `timeout_s`, "
         "`dim_after_s`, `show_midi_in`, `midi_in_channel`\nin `oled`\n"},
        {"schema_version = 1\n[oled]\nmenu = true\n", "config.toml could not be parsed: unknown field `menu`, expected one of "
                                                     "`contrast`, `timeout_s`, `dim_after_s`, `show_midi_in`, `midi_in_channel`\nin `oled`\n"},
        {fixture("version_2.toml"), "schema_version 2 is not supported (expected 1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(config_parse_as_device(c.text)), c.expected) << c.text;
}

// With a boolean `show_values` dropped, a later fault is still placed in the user's own text.
TEST(ConfigStrict, PlacesPointIntoTheUsersText) {
    const std::string texts[] = {
        "schema_version = 1\n[oled]\nshow_values = true\ncontrast = 1\n\n[led]\nbrightness = 300\n",
        "schema_version = 1\n[oled]\ncontrast = 1\n\n\n[led]\nbrightness = 300\n",
    };
    for (const std::string& text : texts) {
        auto r = config_parse_as_device(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().line, 7u) << text;
        // The place is that of the value, not of its key: `start` points at the first digit of
        // 300.
        EXPECT_EQ(r.error().start, text.find("300")) << text;
        EXPECT_EQ(r.error().key_path, (std::vector<std::string>{"led", "brightness"})) << text;
    }
}

TEST(ConfigStrict, KeepsWhatTheOrdinaryReadingMigrates) {
    auto r = config_parse_as_device(
        "schema_version = 1\n[usb]\nmidi_thru = true\n[led]\nbrightness = 80\nidle_brightness = 20\n"
        "[[preset]]\n[[preset.pot]]\nindex = 1\ncurve_left = 5\n");
    ASSERT_TRUE(r.has_value()) << refusal(r);
    // Of the migrations tried here, just the move of `midi_thru` is applied. The idle brightness
    // stays 20 beside a brightness of 80, and `curve_left` survives on a pot that is not split,
    // where the ordinary reading would change both.
    EXPECT_TRUE(r->midi.usb_to_trs);
    EXPECT_EQ(r->led.idle_brightness, 20);
    EXPECT_EQ(r->preset[0].pot[0].curve_left, 5);
    // A solid ambient light stays as it is.
    auto solid = config_parse_as_device("schema_version = 1\n[[preset]]\n[preset.ambient]\nkind = \"solid\"\n");
    ASSERT_TRUE(solid.has_value()) << refusal(solid);
    EXPECT_EQ(solid->preset[0].ambient->kind, AmbientKind::solid);
    // No keys are filled in either, where the ordinary reading would add all 24.
    EXPECT_TRUE(solid->preset[0].key.empty());
}

TEST(ConfigStrict, DottedKeyScan) {
    struct Case {
        std::string text;
        std::optional<std::size_t> line;
    };
    // Lines count from 1 and end in either LF or CRLF. The scan works on the text and not on
    // parsed TOML, so a quoted key with a dot in it counts as well. Leading blanks include the
    // no-break space and the em space, and a byte-order mark is skipped, so a comment behind one
    // is still seen as a comment. Dots in headers, values and comments do not count.
    const Case cases[] = {
        {"a = 1\n  led.brightness = 5\n", 2},
        {"a = 1\r\n\"x.y\" = 2\r\n", 2},
        {"\xC2\xA0" "b.c = 1\n", 1},
        {"\xE2\x80\x83" "b.c = 1\n", 1},
        {"\xEF\xBB\xBF# a.b = 1\n", std::nullopt},
        {"\xEF\xBB\xBF" "a.b = 1\n", 1},
        // A space cut short at the end of a line is no space: nothing is read past the line.
        {"x = 1\n\xE2\x80", std::nullopt},
        {"x = 1\n\xE2\x80\r\n", std::nullopt},
        {"\xE2", std::nullopt},
        {"a = 1\n\xC2", std::nullopt},
        {"# a.b = 1\n[preset.key.led]\ncolor = \"#FFFFFF\" # x.y\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each text in a buffer of exactly its size: a read past its end is caught by the sanitizers.
        const std::unique_ptr<char[]> exact(new char[c.text.size()]);
        std::copy(c.text.begin(), c.text.end(), exact.get());
        // The view is not NUL-terminated, so the scan has to go by the given size alone.
        EXPECT_EQ(config_text_find_dotted_key(std::string_view(exact.get(), c.text.size())), c.line) << c.text;
    }
}

TEST(PresetFileInspect, TellsPresetFilesFromConfigurations) {
    struct Case {
        std::string text;
        PresetFileInspection expected;
    };
    std::string eight;
    // Eight presets are the case where the count alone does not settle the kind of file; the rows
    // below try it with and without `binding`.
    for (int i = 0; i < 8; ++i) eight += "[[preset]]\nname = \"p\"\n";
    // A single preset makes a preset file. Eight presets read as a whole configuration unless a
    // `binding` key is present, even an empty one, and a `[device]` table marks a whole
    // configuration at once. Where the answer is no, the count is 0, whatever the text holds. Two
    // byte-order marks in a row are read past.
    const Case cases[] = {
        {"schema_version = 1\n[[preset]]\nname = \"one\"\n", {true, 1}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "schema_version = 1\n[[preset]]\n", {true, 1}},
        {"schema_version = 1\nbinding = []\n" + eight, {true, 8}},
        {"schema_version = 1\n" + eight, {false, 0}},
        {"schema_version = 1\n[device]\n[[preset]]\n", {false, 0}},
        {"not toml", {false, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(preset_file_inspect(c.text), c.expected) << c.text;
}

// No result means there is nothing to advise, not that the text is readable: broken TOML gives
// none either. An empty text counts as a file with 0 presets, while `[device]` without a preset is
// taken for a whole configuration. No `schema_version` is needed for either answer.
TEST(PresetFileInspect, CheckSingle) {
    EXPECT_EQ(preset_text_check_single(""), "This file holds 0 presets. Load it under All presets.");
    EXPECT_EQ(preset_text_check_single("[[preset]]\n[[preset]]\n"), "This file holds 2 presets. Load it under All presets.");
    EXPECT_EQ(preset_text_check_single("schema_version = 1\n[[preset]]\n"), std::nullopt);
    EXPECT_EQ(preset_text_check_single("[device]\n"),
              "This is a file of the whole configuration. Load it under Whole configuration.");
    EXPECT_EQ(preset_text_check_single("= broken"), std::nullopt);
}

TEST(ConfigSizeNotice, UsableSizeIsCapacityLessReserve) {
    // 4096 less the reserve of 1024 leaves 3072, and a size of exactly that still fits; 3073 is
    // the first to give a notice.
    EXPECT_EQ(config_size_notice(3072, 4096), std::nullopt);
    // A capacity of 0 gives no notice at all, whatever the size.
    EXPECT_EQ(config_size_notice(5000, 0), std::nullopt);
    auto over = config_size_notice(3073, 4096);
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(over->rule, "H02");
    EXPECT_EQ(over->path, "");
    EXPECT_EQ(over->message,
              "The settings come to 3073 bytes; the device keeps 4096, of which 1024 stay free for its own calibration "
              "and panel changes, so at most 3072. Remove extra messages, key colours or feedback rules, or reset "
              "presets you do not use.");
    // The capacity is smaller than the reserve. The usable size must stop at 0; an unsigned 1000 -
    // 1024 would wrap to a huge number and the notice would be lost.
    auto small = config_size_notice(1, 1000);
    ASSERT_TRUE(small.has_value());
    EXPECT_NE(small->message.find("so at most 0."), std::string::npos);
}

}  // namespace
}  // namespace orvane
