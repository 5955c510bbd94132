// The configuration root and the preset on every route: defaults, required and unknown members,
// the array forms, and the members written only when they hold something.
#include <gtest/gtest.h>

#include "config/records/config.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

using testing::failure;
using testing::json;
using testing::message;
using testing::toml;

Preset named(std::string name) {
    Preset p;
    p.name = std::move(name);
    return p;
}

PotCalibration pot_calibration(std::uint8_t index) {
    PotCalibration c;
    c.index = index;
    return c;
}

// The names stand in the order in which the array form takes its elements, and the message for an
// unknown member repeats them in that order.
constexpr const char* config_members =
    "one of `schema_version`, `device`, `usb`, `midi`, `led`, `oled`, `osc`, `calibration`, `preset`";
constexpr const char* preset_fields = "one of `name`, `fader`, `pot`, `key`, `effect`, `ambient`, `scene`";

TEST(ConfigRecord, DefaultIsVersionOneWithDefaultSectionsAndNoPresets) {
    const Config c = config_default();
    EXPECT_EQ(c.schema_version, 1u);
    EXPECT_EQ(c.device, device_section_default());
    EXPECT_EQ(c.led, led_section_default());
    EXPECT_TRUE(c.calibration.empty());
    EXPECT_TRUE(c.preset.empty());
}

// The word "read" in expected marks a text that must be accepted; anything else is compared with
// the whole error message.
struct JsonCase {
    const char* text;
    const char* expected;  // "read" or the reader's message
};

TEST(ConfigRecord, JsonForms) {
    // In the array form elements fill the members in order and the missing ones take defaults, so
    // `[1]` is enough. `[]` fails because the version is required, and ten elements are one more
    // than the nine members. Version 7 is read as it stands: this reader does not judge the
    // number.
    const JsonCase cases[] = {
        {R"({"schema_version": 1})", "read"},
        {R"([1])", "read"},
        {R"({"schema_version": 7})", "read"},
        {R"({})", "missing field `schema_version`"},
        {R"({"schema_version": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"schema_version": "1"})", "invalid type: string \"1\", expected u32"},
        {R"([])", "invalid length 0, expected struct Config with 9 elements"},
        {R"([1, {}, {}, {}, {}, {}, {}, {}, [], 5])", "invalid length 10, expected fewer elements in array"},
        {R"("config")", "invalid type: string \"config\", expected struct Config"},
    };
    for (const auto& c : cases) {
        auto r = config_from_json(json(c.text));
        if (std::string(c.expected) == "read") {
            ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
            Config want = config_default();
            // Only the version can differ from the defaults in the accepted texts, so it is taken
            // from the text itself; the array case holds 1.
            want.schema_version = json(c.text).is_object() ? json(c.text)["schema_version"].get<std::uint32_t>() : 1;
            EXPECT_EQ(*r, want) << c.text;
        } else {
            EXPECT_EQ(message(r), c.expected) << c.text;
        }
    }
}

TEST(ConfigRecord, UnknownMemberListsTheNine) {
    EXPECT_EQ(message(config_from_json(json(R"({"schema_version": 1, "devices": {}})"))),
              std::string("unknown field `devices`, expected ") + config_members);
}

TEST(ConfigRecord, TomlReadAttachesKeyPaths) {
    // An error inside a member gets a second line naming its key. The missing version belongs to
    // the root, so its message ends without such a line.
    EXPECT_EQ(failure(config_from_toml(toml("schema_version = 1\noled = 5\n"))),
              "invalid type: integer `5`, expected struct OledSection\nin `oled`\n");
    // `[preset]` makes a single table where a list is needed; presets must be written as
    // `[[preset]]`.
    EXPECT_EQ(failure(config_from_toml(toml("schema_version = 1\n[preset]\nname = \"x\"\n"))),
              "invalid type: map, expected a sequence\nin `preset`\n");
    EXPECT_EQ(failure(config_from_toml(toml("[device]\nname = \"x\"\n"))), "missing field `schema_version`\n");
}

TEST(ConfigRecord, WritesSevenMembersUntilCalibrationOrPresetsHoldSomething) {
    Config c = config_default();
    // Collects the keys in the order of the table, so the comparisons below check the order of
    // writing as well as the set of members.
    auto keys = [](const TomlValue& t) {
        std::vector<std::string> out;
        for (const auto& e : t.as_table()) out.push_back(e.key);
        return out;
    };
    const std::vector<std::string> seven = {"schema_version", "device", "usb", "midi", "led", "oled", "osc"};
    EXPECT_EQ(keys(config_to_toml(c)), seven);
    // One pot is enough to bring the calibration into the output, after the seven. Its fader list
    // is still empty and is left out, as is the empty preset list.
    c.calibration.pot.push_back(pot_calibration(1));
    auto with_calibration = seven;
    with_calibration.push_back("calibration");
    EXPECT_EQ(keys(config_to_toml(c)), with_calibration);
    const nlohmann::json tree = config_to_json_tree(c);
    EXPECT_FALSE(tree["calibration"].contains("fader"));
    EXPECT_FALSE(tree.contains("preset"));
}

TEST(ConfigRecord, EveryRouteReadsBackWhatItWrote) {
    Config c = config_default();
    c.device.name = "Left";
    c.calibration.fader.push_back(FaderCalibration{2, 10, 4095, 6});
    Preset p;
    // An empty name and a default effect are set values, not absent ones, and each route must keep
    // them. The second, wholly default preset must survive as an element of its own.
    p.name = "";
    p.key.push_back(KeyMap{});
    p.key.back().id = "pad:1:1";
    p.effect = Effect{};
    c.preset = {p, Preset{}};
    EXPECT_EQ(config_from_toml(config_to_toml(c)), c);
    EXPECT_EQ(config_from_json(json(config_to_json(c))), c);
    EXPECT_EQ(config_from_json_tree(config_to_json_tree(c)), c);
    // A default preset has no keys to write, but its header must still appear: without it the text
    // would read back with no presets instead of one.
    const std::string one_empty = forms::toml_print(config_to_toml([] {
        Config one = config_default();
        one.preset.push_back(Preset{});
        return one;
    }()));
    EXPECT_EQ(one_empty, forms::toml_print(config_to_toml(config_default())) + "\n[[preset]]\n");
}

TEST(ConfigRecord, TreeNumbersAreUnsignedUnlessNegative) {
    Config c = config_default();
    Preset p;
    PotMap pot;
    pot.index = 1;
    pot.curve = 5;
    // A negative value beside a positive one shows both number kinds: 5 must be stored as unsigned
    // and -5 as signed. nlohmann's parser makes the same choice, so a built tree and a parsed one
    // agree in kind as well as in value.
    pot.curve_left = -5;
    p.pot.push_back(pot);
    c.preset.push_back(p);
    const nlohmann::json tree = config_to_json_tree(c);
    const nlohmann::json& t = tree["preset"][0]["pot"][0];
    EXPECT_TRUE(t["curve"].is_number_unsigned());
    EXPECT_TRUE(t["curve_left"].is_number_integer() && !t["curve_left"].is_number_unsigned());
    EXPECT_TRUE(tree["schema_version"].is_number_unsigned());
    // The same kinds as the JSON parser gives the same text.
    EXPECT_EQ(nlohmann::json::parse(tree.dump()).dump(), tree.dump());
}

TEST(ConfigRecord, CloneAndCalibrationReplace) {
    Config a = config_default();
    a.preset.push_back(named("A"));
    Config b = config_clone(a);
    EXPECT_EQ(a, b);
    // Changing the name in the clone must leave the source at "A", which proves that the presets
    // were copied and not shared.
    b.preset[0].name = "B";
    EXPECT_EQ(a.preset[0].name, "A");

    Config source = config_default();
    a.calibration.fader.push_back(FaderCalibration{.index = 1});
    // The source has no calibration, and replacing still takes effect: the fader entry is cleared,
    // not merged or kept. The preset checked at the end shows that nothing but the calibration
    // moves.
    config_calibration_replace(a, source);
    EXPECT_TRUE(a.calibration.empty());
    source.calibration.pot.push_back(pot_calibration(3));
    config_calibration_replace(a, source);
    EXPECT_EQ(a.calibration, source.calibration);
    EXPECT_EQ(a.preset[0].name, "A");
}

TEST(ConfigRecord, CommandArgument) {
    // The argument wraps the configuration under `config`. A missing wrapper and a fault inside it
    // give different messages, and the array form is accepted there too.
    EXPECT_EQ(config_from_command_arg(json(R"({})")).error(), "missing field `config`");
    EXPECT_EQ(config_from_command_arg(json(R"({"config": {}})")).error(), "missing field `schema_version`");
    EXPECT_EQ(config_from_command_arg(json(R"({"config": [1]})")), config_default());
}

TEST(PresetRecord, EmptyFormsReadAsDefault) {
    // For the optional members null means absent, so all three texts give the default preset.
    for (const char* text : {"{}", "[]", R"({"name": null, "effect": null, "ambient": null})"})
        EXPECT_EQ(preset_from_json(json(text)), Preset{}) << text;
    EXPECT_EQ(preset_from_toml(TomlValue::table()), Preset{});
    EXPECT_EQ(preset_to_json(Preset{}), "{}");
    EXPECT_TRUE(preset_to_toml(Preset{}).as_table().empty());
}

TEST(PresetRecord, Failures) {
    // Null is no substitute for an empty list: `fader` refuses it, although name, effect and
    // ambient accept it. The array with eight elements is one longer than the seven fields.
    const JsonCase cases[] = {
        {R"({"fader": null})", "invalid type: unit value, expected a sequence"},
        {R"({"key": {}})", "invalid type: map, expected a sequence"},
        {R"({"name": 3})", "invalid type: integer `3`, expected a string"},
        {R"(["a", [], [], [], null, null, [], 8])", "invalid length 8, expected fewer elements in array"},
        {R"(5)", "invalid type: integer `5`, expected struct Preset"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(preset_from_json(json(c.text))), c.expected) << c.text;
    // `Name` is among the refused keys because member names are matched by exact case.
    for (const char* key : {"shift", "keys", "Name"})
        EXPECT_EQ(message(preset_from_json(json(std::string("{\"") + key + "\": 1}"))),
                  std::string("unknown field `") + key + "`, expected " + preset_fields);
}

TEST(PresetRecord, ArrayFormAndKeptDistinctions) {
    // The first element of the array form is the name; the fields after it keep their defaults.
    EXPECT_EQ(preset_from_json(json(R"(["Drums"])")), named("Drums"));
    auto empty_fader = preset_from_json(json(R"({"fader": []})"));
    ASSERT_TRUE(empty_fader);
    // An empty list and an absent one are the same preset, so the list is not written back. The
    // empty name and the `none` effect below are different: both are kept and written again.
    EXPECT_EQ(preset_to_json(*empty_fader), "{}");
    auto r = preset_from_toml(toml("name = \"\"\n[effect]\nkind = \"none\"\n"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->effect, Effect{});
    EXPECT_EQ(forms::toml_print(preset_to_toml(*r)), "name = \"\"\n\n[effect]\nkind = \"none\"\n");
}

TEST(PresetRecord, MergeTreeList) {
    // One bad element fails the whole list, even after a good one. The elements may mix forms:
    // `["b"]` is a preset in array form whose name is "b".
    EXPECT_EQ(message(presets_from_json_tree(json(R"([{}, 5])"))), "invalid type: integer `5`, expected struct Preset");
    auto two = presets_from_json_tree(json(R"([{"name": "a"}, ["b"]])"));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].name, "b");
}

}  // namespace
}  // namespace orvane
