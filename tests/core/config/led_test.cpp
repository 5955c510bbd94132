/*
 * Fixes how the LED section is read from settings tables, page JSON and the merge tree, and how it
 * is written back to each. The tests begin with the values that absent keys take, go on to the
 * written keys and their order, and then cover the other accepted shapes: positional arrays,
 * palette entries and enumerations given as one-key maps. The last test reads whole settings texts
 * through a root record, so its expected messages also carry the key path at which reading
 * stopped.
 */
#include <gtest/gtest.h>

#include "config/records/led.hpp"
#include "sections_root.hpp"
#include "test_values.hpp"
#include "support/checked.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

// The tail of the unknown-field message, listing the keys in the record's field order. A field
// that is added, renamed or moved has to change here as well, and in the positional arrays below.
const char* const kLedSectionKeys =
    "one of `brightness`, `idle_brightness`, `current_budget_ma`, `host_control`, `host_timeout_ms`, "
    "`midi_feedback`, `feedback_timeout_ms`, `local_press`, `local_press_ms`, `demo`, `palette_base`, "
    "`light_channel`, `palette`";

// The same field has two fallbacks: 60 when the section as a whole comes from its default, and 20
// when the section is read but the key is absent. Merging the two would change what an existing
// settings text means.
TEST(LedSection, MissingKeysReadTwentyIdleWhileTheDefaultHoldsSixty) {
    LedSection expected = led_section_default();
    EXPECT_EQ(expected.idle_brightness, 60);
    expected.idle_brightness = 20;
    EXPECT_EQ(led_section_from_toml(TomlValue::table()), expected);
    EXPECT_EQ(led_section_from_json(json("{}")), expected);
    // An empty array is a positional form with no elements, so it falls back field by field just
    // as the empty table and object do.
    EXPECT_EQ(led_section_from_json_tree(json("[]")), expected);
    // Apart from the idle brightness changed above, these are the values of the section default
    // itself, so they pin both fallbacks at once.
    const LedSection& l = expected;
    EXPECT_EQ(l.brightness, 60);
    EXPECT_EQ(l.current_budget_ma, 350u);
    EXPECT_TRUE(l.host_control);
    EXPECT_EQ(l.host_timeout_ms, 2000u);
    EXPECT_TRUE(l.midi_feedback);
    EXPECT_EQ(l.feedback_timeout_ms, 0u);
    EXPECT_EQ(l.local_press, LocalPress::flash);
    EXPECT_EQ(l.local_press_ms, 120u);
    EXPECT_FALSE(l.demo);
    EXPECT_EQ(l.palette_base, PaletteBase::orvane);
    EXPECT_EQ(l.light_channel, 0);
    EXPECT_TRUE(l.palette.empty());
    // A root without an `led` table holds the section default.
    EXPECT_EQ(value_of(sections_test_root_from_toml(toml("schema_version = 1\n"))).led.idle_brightness, 60);
    // Naming the table, even with nothing in it, is enough to have the section read key by key,
    // and the absent key then gives 20.
    EXPECT_EQ(value_of(sections_test_root_from_toml(toml("schema_version = 1\n[led]\n"))).led.idle_brightness, 20);
}

// The last four keys are left out while they hold their defaults, so the default section ends at
// `local_press_ms`. Setting each of them to something else brings out all 13 keys, and the result
// must survive a round trip on every route.
TEST(LedSection, WrittenKeys) {
    EXPECT_EQ(led_section_to_json(led_section_default()),
              R"({"brightness":60,"idle_brightness":60,"current_budget_ma":350,"host_control":true,)"
              R"("host_timeout_ms":2000,"midi_feedback":true,"feedback_timeout_ms":0,"local_press":"flash",)"
              R"("local_press_ms":120})");
    LedSection l;
    l.demo = true;
    l.palette_base = PaletteBase::rgb;
    l.light_channel = 3;
    l.palette = {{5, "#808080"}};
    const auto written = forms::to_json(l);
    std::vector<std::string> keys;
    // The written object keeps insertion order, so this collects the keys in the order the page
    // receives them.
    for (const auto& [k, v] : written.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"brightness", "idle_brightness", "current_budget_ma", "host_control",
                                              "host_timeout_ms", "midi_feedback", "feedback_timeout_ms", "local_press",
                                              "local_press_ms", "demo", "palette_base", "light_channel", "palette"}));
    EXPECT_EQ(written["palette"].dump(), R"([{"index":5,"color":"#808080"}])");
    EXPECT_EQ(led_section_from_json(nlohmann::json::parse(led_section_to_json(l))), l);
    EXPECT_EQ(led_section_from_toml(led_section_to_toml(l)), l);
    EXPECT_EQ(led_section_from_json_tree(led_section_to_json_tree(l)), l);
}

// Elements fill the fields in declaration order, and fields past the end of a short array take the
// absent-key values: `[80]` sets the brightness and leaves the idle brightness at 20. The section
// has 13 fields, so the long array gives a fitting value for each and fails on its 14th element
// alone.
TEST(LedSection, ArrayForms) {
    auto l = led_section_from_toml(toml_value("[80]"));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->brightness, 80);
    EXPECT_EQ(l->idle_brightness, 20);
    auto two = led_section_from_json(json("[80, 30]"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->idle_brightness, 30);
    EXPECT_EQ(two->current_budget_ma, 350u);
    EXPECT_EQ(message(led_section_from_json(json("[1,1,1,true,1,true,1,\"flash\",1,false,\"orvane\",0,[],1]"))),
              "invalid length 14, expected fewer elements in array");
}

// Both fields of an entry are required, so a short array is refused here, unlike one for the
// section. With both keys missing, the message names `index`, the first field.
TEST(LedSection, PaletteEntries) {
    EXPECT_EQ(palette_entry_from_json(json(R"([5, "#808080"])")), (PaletteEntry{5, "#808080"}));
    EXPECT_EQ(message(palette_entry_from_json(json("[3]"))), "invalid length 1, expected struct PaletteEntry with 2 elements");
    EXPECT_EQ(message(palette_entry_from_json(json("[]"))), "invalid length 0, expected struct PaletteEntry with 2 elements");
    EXPECT_EQ(message(palette_entry_from_json(json(R"([3, "#000000", 1])"))), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(message(palette_entry_from_json(json(R"({"index": 3})"))), "missing field `color`");
    EXPECT_EQ(message(palette_entry_from_json(json(R"({"color": "#000000"})"))), "missing field `index`");
    EXPECT_EQ(message(palette_entry_from_json(json("{}"))), "missing field `index`");
    EXPECT_EQ(message(palette_entry_from_json(json("7"))), "invalid type: integer `7`, expected struct PaletteEntry");
    // Duplicate indices are both kept, in file order.
    auto l = led_section_from_toml(toml("[[palette]]\nindex = 1\ncolor = \"#000001\"\n[[palette]]\nindex = 1\ncolor = \"#000002\"\n"));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->palette, (std::vector<PaletteEntry>{{1, "#000001"}, {1, "#000002"}}));
    // The merge tree's palette, objects and arrays mixed.
    auto entries = palette_entries_from_json_tree(json(R"([{"color": "#0000FF", "index": 2}, [3, "#00FF00"]])"));
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::vector<PaletteEntry>{{2, "#0000FF"}, {3, "#00FF00"}}));
    EXPECT_EQ(message(palette_entries_from_json_tree(json(R"([[1, "#000000"], null])"))),
              "invalid type: unit value, expected struct PaletteEntry");
    nlohmann::json o = nlohmann::json::object();
    palette_json_tree_field_put(o, "palette", *entries);
    // The tree is a plain nlohmann::json object, which sorts its keys, so `color` comes before
    // `index` here, while the page JSON above keeps field order. The entry that was read as an
    // array is written as an object.
    EXPECT_EQ(o.dump(), R"({"palette":[{"color":"#0000FF","index":2},{"color":"#00FF00","index":3}]})");
}

// An enumeration may also be written as a map with the variant as its one key and an empty value:
// null in JSON, an empty table in TOML. Writing always gives the plain name, so `{"apc": null}`
// goes back out as `"apc"`.
TEST(LedSection, EnumerationForms) {
    EXPECT_EQ(value_of(led_section_from_json(json(R"({"local_press": {"hold": null}})"))).local_press, LocalPress::hold);
    EXPECT_EQ(value_of(led_section_from_toml(toml("local_press = { hold = {} }\n"))).local_press, LocalPress::hold);
    auto l = led_section_from_json_tree(json(R"({"palette_base": {"apc": null}})"));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->palette_base, PaletteBase::apc);
    EXPECT_EQ(led_section_to_json_tree(*l)["palette_base"], "apc");
    EXPECT_EQ(local_press_variants_identify("off"), LocalPress::off);
}

// The path names the deepest key reached. A bad value is reported at its own key, while an unknown
// or missing field is reported at the table that should hold it, so a missing `index` gives
// `led.palette` but a wrongly typed color gives `led.palette.color`. List positions do not appear
// in the path. The numbers 256 and 4294967296 are the first that no longer fit u8 and u32.
TEST(LedSection, FailureTexts) {
    struct Case {
        std::string_view text;
        // Owns its text because one expected message is put together at run time from the key list
        // above.
        std::string expected;
    };
    const Case cases[] = {
        {"[led]\nbrightness = 300\n", "invalid value: integer `300`, expected u8\nin `led.brightness`\n"},
        {"[led]\nbrightness = 256\n", "invalid value: integer `256`, expected u8\nin `led.brightness`\n"},
        {"[led]\nbrightness = -1\n", "invalid value: integer `-1`, expected u8\nin `led.brightness`\n"},
        {"[led]\nbrightness = 60.0\n", "invalid type: floating point `60.0`, expected u8\nin `led.brightness`\n"},
        {"[led]\ncurrent_budget_ma = 4294967296\n",
         "invalid value: integer `4294967296`, expected u32\nin `led.current_budget_ma`\n"},
        {"[led]\nhost_control = \"yes\"\n", "invalid type: string \"yes\", expected a boolean\nin `led.host_control`\n"},
        {"[led]\nlocal_press = \"Hold\"\n",
         "unknown variant `Hold`, expected one of `flash`, `hold`, `off`\nin `led.local_press`\n"},
        {"[led]\nlocal_press = \"Flash\"\n",
         "unknown variant `Flash`, expected one of `flash`, `hold`, `off`\nin `led.local_press`\n"},
        {"[led]\npalette_base = \"novation\"\n",
         "unknown variant `novation`, expected one of `orvane`, `apc`, `launchpad`, `rgb`\nin `led.palette_base`\n"},
        {"[led]\nbright = 1\n", std::string("unknown field `bright`, expected ") + kLedSectionKeys + "\nin `led`\n"},
        {"led = 5\n", "invalid type: integer `5`, expected struct LedSection\nin `led`\n"},
        {"[led.palette]\nindex = 1\n", "invalid type: map, expected a sequence\nin `led.palette`\n"},
        {"[[led.palette]]\ncolor = \"#000000\"\n", "missing field `index`\nin `led.palette`\n"},
        {"[[led.palette]]\nindex = 1\ncolor = \"#000000\"\nname = \"x\"\n",
         "unknown field `name`, expected `index` or `color`\nin `led.palette`\n"},
        {"[[led.palette]]\nindex = 1\ncolour = \"#000000\"\n",
         "unknown field `colour`, expected `index` or `color`\nin `led.palette`\n"},
        {"[[led.palette]]\nindex = 1\ncolor = 5\n", "invalid type: integer `5`, expected a string\nin `led.palette.color`\n"},
        {"[led]\npalette = [[3]]\n", "invalid length 1, expected struct PaletteEntry with 2 elements\nin `led.palette`\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(sections_failure(c.text), c.expected) << c.text;
    // Values that fit their width are the validation's business.
    auto l = led_section_from_toml(toml("brightness = 255\nlight_channel = 17\n"));
    ASSERT_TRUE(l);
    // 255 is the largest u8, so reading accepts it, although 256 is refused in the table above.
    EXPECT_EQ(l->brightness, 255);
}

}  // namespace
}  // namespace orvane
