// Preset files: the written layout, byte-for-byte round trips with and without bindings, and the
// reader's failures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/factory/factory.hpp"
#include "core/config/test_values.hpp"
#include "presets/preset_file.hpp"
#include "presets/templates.hpp"
#include "support/checked.hpp"

namespace orvane {
namespace {

using testing::value_of;

// Opened in binary mode so that line ends arrive untouched, since the text is compared byte for
// byte. A file that can't be opened fails the test with its path.
std::string fixture(const std::string& name) {
    const std::string path = std::string(ORVANE_FIXTURES) + "/presets/preset_file/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns a file into text with its own presets. A failed write is recorded and gives an empty
// string.
std::string write(const PresetFile& f) {
    auto text = preset_file_to_toml_text(f, f.preset);
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
}

// Goes the whole way from text through the TOML tree to a loaded file, and also demands that
// loading raised no notices. Input that is changed by migration would fail here, so such a test
// has to call the loader itself. After a failure an empty file is returned.
PresetFile read(std::string_view text) {
    auto parsed = forms::toml_parse(text);
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) return {};
    auto r = preset_file_from_toml_value(std::move(*parsed));
    EXPECT_TRUE(r.has_value()) << testing::failure(r);
    if (!r) return {};
    EXPECT_TRUE(r->notices.empty());
    return r->file;
}

// The bindings of the fixture, each read as a preset file reads it.
std::vector<Binding> bindings() {
    // Held in a variable because the loop walks an array inside it.
    const TomlValue doc = testing::toml(fixture("bindings.toml"));
    std::vector<Binding> out;
    for (const TomlValue& element : doc.find("binding")->as_array()) {
        auto b = binding_from_preset_toml(element);
        EXPECT_TRUE(b.has_value()) << testing::failure(b);
        if (b) out.push_back(*b);
    }
    // An element that can't be read is left out above, so the count also catches a shortened list.
    EXPECT_EQ(out.size(), 3u);
    return out;
}

// Every preset kind the program writes: the factory presets (lights, effects, an ambient light) and
// a template with light feedback.
std::vector<Preset> all_presets() {
    // The template replaces the third factory preset, so the number of presets stays the same and
    // the stored fixture depends on this position.
    std::vector<Preset> presets = config_factory_default_build().preset;
    presets[2] = value_of(preset_template_build("sequencer")).preset;
    return presets;
}

TEST(PresetFile, OnePresetGoldenText) {
    PresetFile f;
    f.preset.push_back(factory_preset_build(5));
    const std::string text = write(f);
    EXPECT_EQ(text, fixture("one_preset.toml"));
    // Spells out the start of the layout here, so a wrongly regenerated fixture can't hide a
    // change to it.
    EXPECT_TRUE(text.starts_with("schema_version = 1\n\n[[preset]]\nname = \"VRChat\"\n\n[[preset.fader]]\n"));
    // With no bindings the key is left out altogether, not written as an empty array.
    EXPECT_EQ(text.find("binding"), std::string::npos);
}

TEST(PresetFile, AllPresetsWithBindingsGoldenText) {
    PresetFile f;
    f.preset = all_presets();
    f.binding = bindings();
    EXPECT_EQ(write(f), fixture("all_presets_bindings.toml"));
}

// Compares twice for each case. Equality of the values shows that reading loses nothing, and
// equality of the second text shows that writing is stable. The last case has bindings but no
// presets, so the empty preset list has to be written and read alongside them.
TEST(PresetFile, RoundTripsByteForByte) {
    struct Case {
        const char* name;
        std::vector<Preset> presets;
        bool with_bindings;
    };
    const Case cases[] = {
        {"one preset", {factory_preset_build(4)}, false},
        {"one preset with bindings", {factory_preset_build(8)}, true},
        {"all presets", all_presets(), false},
        {"all presets with bindings", all_presets(), true},
        {"no presets with bindings", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PresetFile f;
        f.preset = c.presets;
        if (c.with_bindings) f.binding = bindings();
        const std::string first = write(f);
        const PresetFile back = read(first);
        EXPECT_EQ(back, f);
        EXPECT_EQ(write(back), first);
    }
}

// Goes the other way round, from stored text to values and back, so it also holds the reader to
// files that weren't written in the same run.
TEST(PresetFile, FixturesReadAndWriteBackUnchanged) {
    for (const char* name : {"one_preset.toml", "all_presets_bindings.toml"}) {
        const std::string text = fixture(name);
        EXPECT_EQ(write(read(text)), text) << name;
    }
    const PresetFile all = read(fixture("all_presets_bindings.toml"));
    EXPECT_EQ(all.preset.size(), 8u);
    EXPECT_EQ(all.binding, bindings());
}

// A pot may hold settings its mode doesn't use, and these don't survive a round trip. What comes
// back is therefore compared with the normalised form of the original, not with the original
// itself.
TEST(PresetFile, PotsReadBackAfterNormalising) {
    Preset p = factory_preset_build(1);
    p.pot[0].curve_left = 30;  // meaningless on an absolute pot
    // The counterpart to the absolute pot above: here the left-hand values belong to the mode.
    p.pot[1].mode = PotMode::split;
    p.pot[1].cc_left = 40;
    p.pot[1].curve_left = -50;
    PresetFile f;
    f.preset.push_back(p);
    const PresetFile back = read(write(f));
    ASSERT_EQ(back.preset.size(), 1u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(back.preset[0].pot[i], pot_map_normalise(p.pot[i])) << i;
    EXPECT_TRUE(back.binding.empty());
}

TEST(PresetFile, WrittenForms) {
    PresetFile empty;
    // An empty preset list is still written, as an inline array, while empty bindings leave no
    // key; the table therefore has exactly two entries, in this order.
    EXPECT_EQ(write(empty), "schema_version = 1\npreset = []\n");
    const TomlValue t = preset_file_to_toml(empty);
    ASSERT_EQ(t.as_table().size(), 2u);
    EXPECT_EQ(t.as_table()[0].key, "schema_version");
    EXPECT_EQ(t.as_table()[1].key, "preset");

    // Reader defaults vanish from the controls; the bindings keep every key their writer writes.
    PresetFile f;
    // A default preset leaves only its bare header. Of the fader just the index is written,
    // because channel 0 and enabled equal what the reader fills in.
    Preset p;
    FaderMap fader;
    fader.index = 2;
    fader.channel = 0;
    fader.enabled = true;
    p.fader.push_back(fader);
    f.preset.push_back(p);
    Binding b;
    b.source = BindingSource::fader(2);
    b.address = "/x";
    // 0.1f widened to a double is 0.10000000149011612, and the text shows that value. Writing 0.1
    // would read back as a different double.
    b.args = {ArgSpec::const_float(0.1f)};
    f.binding.push_back(b);
    EXPECT_EQ(write(f),
              "schema_version = 1\n\n[[preset]]\n\n[[preset.fader]]\nindex = 2\n\n"
              "[[binding]]\nenabled = true\nsource = \"fader:2\"\ntrigger = \"press\"\ntarget = \"\"\naddress = \"/x\"\n"
              "min = 0.0\nmax = 1.0\ninvert = false\ndeadband = 0.0\nrate_hz = 60\nvalue_type = \"float32\"\n"
              "curve = \"linear\"\nexponent = 1.0\nquantize = 0\npress_value = 1.0\nrelease_value = 0.0\n"
              "send_release = true\nbipolar = false\ndetent_deadband = 0.0\nsettle_ms = 250\nthreshold_low = 0.0\n"
              "threshold_high = 1.0\n\n[[binding.args]]\nconst_float = 0.10000000149011612\n");
}

// Only the version is required. The reader keeps a number other than 1 as it stands and doesn't
// refuse it.
TEST(PresetFile, ReadsTables) {
    const PresetFile only_version = read("schema_version = 1\n");
    EXPECT_TRUE(only_version.preset.empty());
    EXPECT_TRUE(only_version.binding.empty());
    EXPECT_EQ(read("schema_version = 7\n").schema_version, 7u);
}

// Messages are compared in full, so rewording one breaks its row. They cover the file's own keys,
// the bindings with their arguments, and the presets; an argument table must hold exactly one key,
// which is why `type` beside `value` is refused.
TEST(PresetFile, ReaderFailures) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"[[preset]]\nname = \"A\"\n", "missing field `schema_version`"},
        {"schema_version = 1\n[device]\nname = \"X\"\n",
         "unknown field `device`, expected one of `schema_version`, `preset`, `binding`"},
        {"schema_version = -1\n", "invalid value: integer `-1`, expected u32"},
        {"schema_version = \"1\"\n", "invalid type: string \"1\", expected u32"},
        {"schema_version = 1\nbinding = [1]\n", "invalid type: integer `1`, expected struct Binding"},
        {"schema_version = 1\n[[binding]]\nsource = \"pad:1:1\"\naddress = \"/x\"\n", "source `pad:1:1` is not a control"},
        {"schema_version = 1\n[[binding]]\naddress = \"/x\"\n", "missing field `source`"},
        {"schema_version = 1\n[[binding]]\nsource = \"pot:1\"\naddress = \"/x\"\n[[binding.args]]\ntype = \"f\"\nvalue = \"x\"\n",
         "wanted exactly 1 element, more than 1 element"},
        {"schema_version = 1\n[[binding]]\nsource = \"pot:1\"\naddress = \"/x\"\nargs = [5]\n",
         "invalid type: integer `5`, expected string only"},
        {"schema_version = 1\n[[preset]]\nname = 5\n", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto parsed = forms::toml_parse(c.text);
        // The text itself has to be valid TOML, so that the error below comes from the reader and
        // not from the parser.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        auto r = preset_file_visit_map(*parsed);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

// A file may also be given as an array, read by position: version, presets, bindings. Only the
// first is required, so `[7]` is a file of version 7 with nothing in it, `[]` is too short and a
// fourth element is too many. A date is reported as a string.
TEST(PresetFile, ArrayAndOtherForms) {
    auto at = [](std::string_view value) { return preset_file_visit_map(testing::toml_value(value)); };
    EXPECT_EQ(testing::message(at("[]")), "invalid length 0, expected struct PresetFile with 3 elements");
    auto one = at("[7]");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->schema_version, 7u);
    EXPECT_TRUE(one->preset.empty());
    auto three = at("[1, [{ name = \"A\" }], [{ source = \"pot:1\", address = \"/x\" }]]");
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(three->preset.size(), 1u);
    EXPECT_EQ(three->binding.size(), 1u);
    EXPECT_EQ(testing::message(at("[1, [], [], 4]")), "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(testing::message(at("\"x\"")), "invalid type: string \"x\", expected struct PresetFile");
    EXPECT_EQ(testing::message(at("1979-05-27")), "invalid type: string \"1979-05-27\", expected struct PresetFile");
}

// Calls the loader directly because a notice is expected. The solid ambient light is turned into
// the idle colour of the keys and then removed; all 24 keys get it, although the file lists just
// one. The shift mode becomes none, and the single notice names the place in the file where it
// stood.
TEST(PresetFile, LoadingMigratesSolidAmbientAndTheShiftLayer) {
    auto parsed = forms::toml_parse(
        "schema_version = 1\n[[preset]]\n[preset.ambient]\nkind = \"solid\"\ncolor = \"#123456\"\n"
        "[[preset.key]]\nid = \"fn:1\"\nmode = \"shift\"\n");
    ASSERT_TRUE(parsed.has_value());
    auto r = preset_file_from_toml_value(std::move(*parsed));
    ASSERT_TRUE(r.has_value()) << testing::failure(r);
    const Preset& p = r->file.preset.at(0);
    EXPECT_FALSE(p.ambient.has_value());
    // Stops here on a wrong count, since key[0] is read further down.
    ASSERT_EQ(p.key.size(), 24u);
    for (const auto& k : p.key) EXPECT_EQ(k.led->idle, "#123456") << k.id;
    EXPECT_EQ(p.key[0].mode, KeyMode::none);
    ASSERT_EQ(r->notices.size(), 1u);
    EXPECT_EQ(r->notices[0].path, "preset[0].key[0].mode");
}

}  // namespace
}  // namespace orvane
