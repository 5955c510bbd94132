/*
 * Checks how the device, USB and MIDI sections read from TOML and JSON, what they write back and
 * how they fail. Tests of good input mostly call a section's own reader, while the two failure
 * tables read a whole root, so that TOML errors show the full key path and JSON errors the bare
 * message. Most comparisons are on exact text, so a change to field order, to a skip rule or to
 * the wording of a message shows up here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "config/records/device.hpp"
#include "sections_root.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

TEST(DeviceSection, EmptyFormsReadTheDefault) {
    // The named default is spelled out first, then serves as the yardstick for the empty inputs
    // below.
    const DeviceSection d = device_section_default();
    EXPECT_EQ(d.name, "ORVANE");
    EXPECT_EQ(d.midi_channel, 1);
    EXPECT_EQ(d.active_preset, 1);
    EXPECT_EQ(d.held_keys, HeldKeys::keep);
    EXPECT_EQ(d.latched_toggles, LatchedToggles::keep);
    EXPECT_EQ(d.shift_pickup, ShiftPickup::control);
    EXPECT_EQ(*device_section_from_toml(TomlValue::table()), d);
    // An empty array is the positional form with no values given, so each field falls back to its
    // default just as with an empty table.
    EXPECT_EQ(*device_section_from_toml(TomlValue::array()), d);
    EXPECT_EQ(*device_section_from_json(json("{}")), d);
    EXPECT_EQ(*device_section_from_json_tree(json("[]")), d);
}

TEST(DeviceSection, WrittenKeysAndSkipRules) {
    // The first three keys are written even at their defaults. The three enumerations are left out
    // while they hold theirs, which keeps the default text short.
    EXPECT_EQ(device_section_to_json(device_section_default()), R"({"name":"ORVANE","midi_channel":1,"active_preset":1})");
    DeviceSection d;
    // One enumeration stays at its default between two that do not, so the expected text shows
    // that the skip is decided field by field.
    d.held_keys = HeldKeys::follow;
    d.latched_toggles = LatchedToggles::keep;
    d.shift_pickup = ShiftPickup::scale;
    EXPECT_EQ(device_section_to_json(d),
              R"({"name":"ORVANE","midi_channel":1,"active_preset":1,"held_keys":"follow","shift_pickup":"scale"})");
    EXPECT_EQ(forms::toml_print(device_section_to_toml(d)),
              "name = \"ORVANE\"\nmidi_channel = 1\nactive_preset = 1\nheld_keys = \"follow\"\nshift_pickup = \"scale\"\n");
    d.latched_toggles = LatchedToggles::off;
    // The tree is a plain JSON object, which sorts its keys, so they come out alphabetically here
    // and not in record order as in the text above.
    EXPECT_EQ(device_section_to_json_tree(d).dump(),
              R"({"active_preset":1,"held_keys":"follow","latched_toggles":"off","midi_channel":1,"name":"ORVANE","shift_pickup":"scale"})");
}

TEST(DeviceSection, KeepGivenExplicitlyIsNotWrittenBack) {
    // The record holds a value and not whether it was given, so an explicit default cannot be told
    // from a missing key.
    auto d = device_section_from_toml(toml("held_keys = \"keep\"\n"));
    ASSERT_TRUE(d);
    EXPECT_EQ(forms::toml_print(device_section_to_toml(*d)), "name = \"ORVANE\"\nmidi_channel = 1\nactive_preset = 1\n");
}

TEST(DeviceSection, ReaderLeavesRangesToTheValidation) {
    // The three values fit the u8 the field is read as, so the reader takes them although 0 and 17
    // lie outside the 16 MIDI channels. 256 no longer fits and fails in the table of TOML
    // failures.
    for (std::string_view ch : {"0", "17", "255"}) {
        auto d = device_section_from_toml(toml("midi_channel = " + std::string(ch) + "\n"));
        ASSERT_TRUE(d) << ch;
        EXPECT_EQ(d->midi_channel, std::stoi(std::string(ch)));
    }
}

TEST(DeviceSection, ArrayForms) {
    // Values go to fields by position, and the fields left over at the end keep their defaults.
    // Two values set the name and the channel and nothing more.
    auto d = device_section_from_json(json(R"(["A", 2])"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "A");
    EXPECT_EQ(d->midi_channel, 2);
    EXPECT_EQ(d->active_preset, 1);
    EXPECT_EQ(d->shift_pickup, ShiftPickup::control);
    // The record has six fields, so the seventh element is refused even though the six before it
    // are valid.
    EXPECT_EQ(message(device_section_from_json(json(R"(["A", 1, 1, "keep", "keep", "control", 7])"))),
              "invalid length 7, expected fewer elements in array");
}

TEST(DeviceSection, EnumerationTableFormReadsAndIsWrittenAsText) {
    // This header makes held_keys a table with one empty entry named follow, which is the table
    // form of a variant. Writing turns it into the plain string.
    auto d = device_section_from_toml(toml("[held_keys.follow]\n"));
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->held_keys, HeldKeys::follow);
    EXPECT_EQ(device_section_to_toml(*d).find("held_keys")->as_string(), "follow");
    EXPECT_EQ(device_section_from_toml(toml("shift_pickup = { jump = {} }\n"))->shift_pickup, ShiftPickup::jump);
    // The payload differs by format: an empty table in TOML, null in JSON.
    EXPECT_EQ(device_section_from_json(json(R"({"shift_pickup": {"jump": null}})"))->shift_pickup, ShiftPickup::jump);
}

TEST(UsbMidiSections, DefaultsAndWrittenKeys) {
    const UsbSection u = *usb_section_from_toml(TomlValue::table());
    EXPECT_FALSE(u.keyboard_enabled);
    EXPECT_TRUE(u.msc_enabled);
    EXPECT_FALSE(u.name);
    EXPECT_EQ(u.keyboard_layout, KeyboardLayout::us);
    // The two booleans are written at their defaults, while the unset name and the default layout
    // are left out.
    EXPECT_EQ(usb_section_to_json(u), R"({"keyboard_enabled":false,"msc_enabled":true})");
    EXPECT_EQ(usb_section_to_json(*usb_section_from_toml(toml("keyboard_layout = \"us\"\n"))),
              R"({"keyboard_enabled":false,"msc_enabled":true})");
    UsbSection named;
    named.name = "ORVANE Studio";
    named.keyboard_layout = KeyboardLayout::jis;
    EXPECT_EQ(usb_section_to_json(named),
              R"({"keyboard_enabled":false,"msc_enabled":true,"name":"ORVANE Studio","keyboard_layout":"jis"})");

    const MidiSection m = *midi_section_from_json(json("[]"));
    // The braces follow field order: usb_to_trs, trs_to_usb, trs_thru. The middle one is on by
    // default, so [true] below changes the first field and gives true, true, false.
    EXPECT_EQ(m, (MidiSection{false, true, false}));
    EXPECT_EQ(midi_section_to_json(m), R"({"usb_to_trs":false,"trs_to_usb":true,"trs_thru":false})");
    EXPECT_EQ(*midi_section_from_toml(toml_value("[true]")), (MidiSection{true, true, false}));
}

TEST(UsbMidiSections, JsonNullNameIsUnset) {
    // The name is optional here, so null means unset and the key is not written again. The device
    // name is not optional, and null fails there.
    auto u = usb_section_from_json(json(R"({"name": null, "keyboard_enabled": true})"));
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->name);
    EXPECT_EQ(usb_section_to_json(*u), R"({"keyboard_enabled":true,"msc_enabled":true})");
}

TEST(SectionFailures, TomlTextsWithTheirPaths) {
    struct Case {
        std::string_view text, expected;
    };
    // The path names the field for a bad value but the section for an unknown key, since there is
    // no field to point at. Numbers are checked against the type: 255 is the largest u8, so 256 is
    // the first to fail. A date in place of a section is reported as a string. Arrays fail at one
    // element more than the record has fields: five for usb, four for midi.
    const Case cases[] = {
        {"device = 5\n", "invalid type: integer `5`, expected struct DeviceSection\nin `device`\n"},
        {"device = 1979-05-27\n", "invalid type: string \"1979-05-27\", expected struct DeviceSection\nin `device`\n"},
        {"[device]\nmidi_channel = 256\n", "invalid value: integer `256`, expected u8\nin `device.midi_channel`\n"},
        {"[device]\nmidi_channel = 300\n", "invalid value: integer `300`, expected u8\nin `device.midi_channel`\n"},
        {"[device]\ncolour = 1\n",
         "unknown field `colour`, expected one of `name`, `midi_channel`, `active_preset`, `held_keys`, "
         "`latched_toggles`, `shift_pickup`\nin `device`\n"},
        {"[device]\nchannel = 1\n",
         "unknown field `channel`, expected one of `name`, `midi_channel`, `active_preset`, `held_keys`, "
         "`latched_toggles`, `shift_pickup`\nin `device`\n"},
        {"[device]\nName = \"x\"\n",
         "unknown field `Name`, expected one of `name`, `midi_channel`, `active_preset`, `held_keys`, "
         "`latched_toggles`, `shift_pickup`\nin `device`\n"},
        {"[device]\nheld_keys = \"Follow\"\n",
         "unknown variant `Follow`, expected `keep` or `follow`\nin `device.held_keys`\n"},
        {"[device]\nshift_pickup = \"off\"\n",
         "unknown variant `off`, expected one of `control`, `jump`, `pickup`, `scale`\nin `device.shift_pickup`\n"},
        {"[device]\nshift_pickup = { jump = {}, scale = {} }\n",
         "wanted exactly 1 element, more than 1 element\nin `device.shift_pickup`\n"},
        {"[device]\nshift_pickup = { jump = 1 }\n", "expected table, found integer\nin `device.shift_pickup`\n"},
        {"[device]\nshift_pickup = 2\n", "invalid type: unit variant, expected string only\nin `device.shift_pickup`\n"},
        {"[device]\nlatched_toggles = \"on\"\n",
         "unknown variant `on`, expected `keep` or `off`\nin `device.latched_toggles`\n"},
        {"[usb]\nkeyboard_layout = \"UK\"\n", "unknown variant `UK`, expected `us` or `jis`\nin `usb.keyboard_layout`\n"},
        {"[usb]\nkeyboard_layout = \"US\"\n", "unknown variant `US`, expected `us` or `jis`\nin `usb.keyboard_layout`\n"},
        {"[usb]\nmidi_thru = true\n",
         "unknown field `midi_thru`, expected one of `keyboard_enabled`, `msc_enabled`, `name`, `keyboard_layout`\n"
         "in `usb`\n"},
        {"[usb]\nkeyboard_enabled = 1\n", "invalid type: integer `1`, expected a boolean\nin `usb.keyboard_enabled`\n"},
        {"usb = [true, true, \"x\", \"us\", 1]\n", "invalid length 5, expected fewer elements in array\nin `usb`\n"},
        {"[midi]\ntrs_thru = 1\n", "invalid type: integer `1`, expected a boolean\nin `midi.trs_thru`\n"},
        {"[midi]\nthru = true\n",
         "unknown field `thru`, expected one of `usb_to_trs`, `trs_to_usb`, `trs_thru`\nin `midi`\n"},
        {"midi = [true, true, true, true]\n", "invalid length 4, expected fewer elements in array\nin `midi`\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(sections_failure(c.text), c.expected) << c.text;
}

TEST(SectionFailures, JsonTextsAreTheMessageAlone) {
    struct Case {
        std::string_view json, expected;
    };
    // Null is refused by fields that are not optional, and each message names what the field
    // expects. No path follows, even for a value nested inside a section.
    const Case cases[] = {
        {R"({"device": {"name": null}})", "invalid type: unit value, expected a string"},
        {R"({"device": {"shift_pickup": {}}})", "invalid value: map, expected map with a single key"},
        {R"({"device": {"shift_pickup": {"jump": 1}}})", "invalid type: integer `1`, expected unit"},
        {R"({"device": {"shift_pickup": true}})", "invalid type: boolean `true`, expected string or map"},
        {R"({"device": {"held_keys": null}})", "invalid type: unit value, expected string or map"},
        {R"({"usb": {"name": 5}})", "invalid type: integer `5`, expected a string"},
        {R"({"midi": {"trs_thru": null}})", "invalid type: unit value, expected a boolean"},
        {R"({"device": 5})", "invalid type: integer `5`, expected struct DeviceSection"},
        // Keys are taken in byte order: `midi_channel` before `zzz`.
        {R"({"device": {"zzz": 1, "midi_channel": -1}})", "invalid value: integer `-1`, expected u8"},
    };
    for (const auto& c : cases) {
        // Set on each case so that the schema version cannot be what the reader complains about,
        // which would hide the failure under test.
        nlohmann::json v = json(c.json);
        v["schema_version"] = 1;
        EXPECT_EQ(message(sections_test_root_from_json(v)), c.expected) << c.json;
        // The two JSON readers are separate entry points and must agree on the message for the
        // same value.
        EXPECT_EQ(message(sections_test_root_from_json_tree(v)), c.expected) << c.json;
    }
}

TEST(SectionEnumerations, NamedPieces) {
    EXPECT_EQ(*held_keys_variants_identify("follow"), HeldKeys::follow);
    EXPECT_EQ(held_keys_variants_identify("Keep").error().message, "unknown variant `Keep`, expected `keep` or `follow`");
    EXPECT_EQ(*keyboard_layout_variants_identify("jis"), KeyboardLayout::jis);
    EXPECT_EQ(latched_toggles_text(LatchedToggles::off), "off");
    const TomlValue table = toml("scale = 3\n");
    // Finds the variant from the table's one key and hands back the payload unchecked, which is
    // why a 3 comes through here although the full reader would refuse it.
    auto entry = shift_pickup_toml_table_variant(table);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->first, ShiftPickup::scale);
    EXPECT_EQ(entry->second->as_integer(), 3);
    TomlValue t = TomlValue::table();
    held_keys_toml_field_put(t, "held_keys", HeldKeys::follow);
    // The second put replaces the first value under the same key. It also writes "keep", so
    // leaving out defaults is a rule of the record and not of this function.
    held_keys_toml_field_put(t, "held_keys", HeldKeys::keep);
    EXPECT_EQ(forms::toml_print(t), "held_keys = \"keep\"\n");
    nlohmann::json o = nlohmann::json::object();
    shift_pickup_json_tree_field_put(o, "shift_pickup", ShiftPickup::pickup);
    EXPECT_EQ(o.dump(), R"({"shift_pickup":"pickup"})");
    // The identifiers return the field's position counted from 0: shift_pickup is the last of six
    // and gives 5, keyboard_layout the last of four and gives 3. Reordering the fields changes
    // these numbers and the positional forms with them.
    EXPECT_EQ(*device_section_fields_identify("shift_pickup"), 5u);
    EXPECT_EQ(*usb_section_fields_identify_json_tree("keyboard_layout"), 3u);
}

}  // namespace
}  // namespace orvane
