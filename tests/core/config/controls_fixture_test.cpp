// The fixture sets every fader, pot, extra and calibration field, holds split pots and a full
// calibration section; it must come back equal from every route.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/records/calibration.hpp"
#include "config/records/fader_map.hpp"
#include "config/records/pot_map.hpp"
#include "test_values.hpp"

namespace orvane {

// Stand-ins for the configuration root and the preset, holding the records as they do, so the
// tests see real key paths and nesting on every route.
struct ControlsTestPreset {
    // Both lists carry unless_empty() below, so a preset without faders or pots writes no key for
    // them, and reading that back gives the same empty list.
    std::vector<FaderMap> fader;
    std::vector<PotMap> pot;
    bool operator==(const ControlsTestPreset&) const = default;
};
ORVANE_RECORD(ControlsTestPreset,
    forms::field("fader", &ControlsTestPreset::fader).unless_empty(),
    forms::field("pot", &ControlsTestPreset::pot).unless_empty());

struct ControlsTestRoot {
    // The key is required when reading, although the member starts at 1, so a text without it
    // fails instead of taking that value.
    std::uint32_t schema_version = 1;
    CalibrationSection calibration;
    std::vector<ControlsTestPreset> preset;
    bool operator==(const ControlsTestRoot&) const = default;
};
ORVANE_RECORD(ControlsTestRoot,
    forms::field("schema_version", &ControlsTestRoot::schema_version).required(),
    forms::field("calibration", &ControlsTestRoot::calibration).unless(CalibrationSection{}),
    forms::field("preset", &ControlsTestRoot::preset).unless_empty());
ORVANE_RECORD_ROUTES(controls_test_root, ControlsTestRoot)

namespace {

// Binary mode keeps the bytes as stored, so the multi-line searches in
// CurveNamesReadAsTheirNumbers need plain LF line ends in the fixture. A file that cannot be
// opened gives an empty string here and no error; the preset count in SetUp then stops the test at
// the latest.
std::string fixture_text() {
    std::ifstream in(ORVANE_FIXTURES "/config/controls.toml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The page's JSON object turned into the positional array of its values.
nlohmann::json positional(const nlohmann::ordered_json& object) {
    // The parameter is an ordered_json because its items come out in the order the writer put
    // them; a plain json object would give them sorted by key. For example {"b":1,"a":2} becomes
    // [1,2]. A key that the writer skipped leaves no gap, so later values move one place left.
    // Callers must pass a fully written record or fill the gap themselves. The dump and parse
    // carry each value from one JSON type to the other.
    nlohmann::json a = nlohmann::json::array();
    for (const auto& [k, v] : object.items()) a.push_back(nlohmann::json::parse(v.dump()));
    return a;
}

class ControlsFixture : public ::testing::Test {
protected:
    // Runs afresh before each test, so a test may not rely on what another did to the members. A
    // failed ASSERT here keeps the test body from running, which is why the bodies can use root
    // and document without checking them.
    void SetUp() override {
        text = fixture_text();
        auto doc = forms::toml_parse(text);
        ASSERT_TRUE(doc) << doc.error().message;
        document = *doc;
        auto r = controls_test_root_from_toml(document);
        ASSERT_TRUE(r) << r.error().text();
        root = *r;
        // full_fader() and full_pot() index preset 0 without a check of their own, so the count
        // has to hold before a body runs.
        ASSERT_EQ(root.preset.size(), 2u);
    }
    const FaderMap& full_fader() const { return root.preset[0].fader[0]; }
    const PotMap& full_pot() const { return root.preset[0].pot[0]; }

    std::string text;
    TomlValue document;
    ControlsTestRoot root;
};

// A route that lost a field would bring it back as its default. If the fixture held that default,
// the round trips below could not see the loss, so each new field needs a different value in the
// fixture and a term here.
TEST_F(ControlsFixture, EveryFieldIsSetAwayFromItsDefault) {
    const FaderMap& f = full_fader();
    const FaderMap fd;
    EXPECT_TRUE(f.enabled != fd.enabled && f.channel != fd.channel && f.cc && f.resolution != fd.resolution &&
                f.curve != fd.curve && f.invert != fd.invert && f.pickup != fd.pickup && f.dead_low && f.dead_high &&
                f.min && f.max && !f.extra.empty());
    const PotMap& p = full_pot();
    const PotMap pd;
    EXPECT_TRUE(p.enabled != pd.enabled && p.channel != pd.channel && p.cc && p.resolution != pd.resolution &&
                p.curve != pd.curve && p.invert != pd.invert && p.pickup != pd.pickup && p.mode == PotMode::split &&
                p.detent_snap != pd.detent_snap && p.dead_low && p.dead_high && p.dead_center && p.cc_left &&
                p.channel_left && p.curve_left && p.min && p.max && !p.extra.empty());
    // The later positional reading of extra[2] depends on this count: a skipped key would shift
    // the values after it. A new field in the record changes the 17.
    for (const ContinuousExtra& e : {f.extra[2], p.extra[0]})
        EXPECT_EQ(forms::to_json(e).size(), 17u);  // every field written
    const CalibrationSection& c = root.calibration;
    ASSERT_EQ(c.fader.size(), 2u);
    ASSERT_EQ(c.pot.size(), 3u);
    // The three pots cover a centre that is set, one that is zero and one that is absent. Zero
    // must survive as a value and not turn into none on any route.
    EXPECT_EQ(c.pot[0].raw_center, 2050);
    EXPECT_EQ(c.pot[1].raw_center, 0);
    EXPECT_EQ(c.pot[2].raw_center, std::nullopt);
}

TEST_F(ControlsFixture, WrittenTomlIsTheFixture) {
    const TomlValue written = controls_test_root_to_toml(root);
    // This compares trees, so the fixture has to spell values as the writer does. A curve, for
    // instance, must stand there as -50 and not as "log", and a key that the writer would skip
    // must not appear.
    EXPECT_EQ(written, document);
    EXPECT_EQ(calibration_section_to_toml(root.calibration), *document.find("calibration"));
    // The printer lays lists of tables out under headers; the tree is the same.
    auto printed = forms::toml_parse(forms::toml_print(written));
    ASSERT_TRUE(printed);
    EXPECT_EQ(*printed, document);
}

TEST_F(ControlsFixture, EveryRouteReadsBackEqual) {
    const TomlValue written = controls_test_root_to_toml(root);
    EXPECT_EQ(*controls_test_root_from_toml(written), root);
    EXPECT_EQ(*controls_test_root_from_preset_toml(written), root);
    auto reparsed = forms::toml_parse(forms::toml_print(written));
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(*controls_test_root_from_toml(*reparsed), root);

    auto page = forms::json_parse(controls_test_root_to_json(root));
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(*controls_test_root_from_json(*page), root);
    // The tree route goes from record to JSON value and back without passing through text, unlike
    // the page route above it.
    EXPECT_EQ(*controls_test_root_from_json_tree(controls_test_root_to_json_tree(root)), root);

    // Each record on its own, through each route.
    for (const ControlsTestPreset& preset : root.preset) {
        for (const FaderMap& f : preset.fader) {
            EXPECT_EQ(*fader_map_from_toml(fader_map_to_toml(f)), f);
            EXPECT_EQ(*fader_map_from_preset_toml(fader_map_to_preset_toml(f)), f);
            EXPECT_EQ(*fader_map_from_json(nlohmann::json::parse(fader_map_to_json(f))), f);
            EXPECT_EQ(*fader_map_from_json_tree(fader_map_to_json_tree(f)), f);
        }
        for (const PotMap& p : preset.pot) {
            EXPECT_EQ(*pot_map_from_toml(pot_map_to_toml(p)), p);
            EXPECT_EQ(*pot_map_from_preset_toml(pot_map_to_preset_toml(p)), p);
            EXPECT_EQ(*pot_map_from_json(nlohmann::json::parse(pot_map_to_json(p))), p);
            EXPECT_EQ(*pot_map_from_json_tree(pot_map_to_json_tree(p)), p);
        }
        // The list readers take one array of trees and must keep its order, since vectors compare
        // element by element.
        nlohmann::json trees = nlohmann::json::array();
        for (const PotMap& p : preset.pot) trees.push_back(pot_map_to_json_tree(p));
        EXPECT_EQ(*pot_maps_from_json_tree(trees), preset.pot);
        nlohmann::json fader_trees = nlohmann::json::array();
        for (const FaderMap& f : preset.fader) fader_trees.push_back(fader_map_to_json_tree(f));
        EXPECT_EQ(*fader_maps_from_json_tree(fader_trees), preset.fader);
    }
    // The positional forms of the records with every field written.
    EXPECT_EQ(*fader_map_from_json_array(positional(forms::to_json(full_fader()))), full_fader());
    EXPECT_EQ(*pot_map_from_json_tree_array(positional(forms::to_json(full_pot()))), full_pot());
    const ContinuousExtra& e = full_fader().extra[2];
    EXPECT_EQ(*continuous_extra_from_json_array(positional(forms::to_json(e))), e);

    const CalibrationSection& c = root.calibration;
    EXPECT_EQ(*calibration_section_from_json(nlohmann::json::parse(calibration_section_to_json(c))), c);
    EXPECT_EQ(*calibration_section_from_json_tree(calibration_section_to_json_tree(c)), c);
    EXPECT_EQ(*calibration_section_from_toml(calibration_section_to_toml(c)), c);
    for (const PotCalibration& p : c.pot) {
        nlohmann::json a = positional(forms::to_json(p));
        // The test is for presence, so the centre of 0 passes through untouched. For the absent
        // one the writer skipped the key; the null goes in at index 3, after three values, so that
        // anything behind it keeps its place.
        if (!p.raw_center) a.insert(a.begin() + 3, nullptr);  // the positional form has a place for it
        EXPECT_EQ(*pot_calibration_from_json_array(a), p);
    }
}

TEST_F(ControlsFixture, SplitPotsNormalise) {
    // Normalising drops the left curve when it says nothing extra. The first pot is already in
    // normal form, so it must come back unchanged as a whole.
    const auto& pots = root.preset[0].pot;
    EXPECT_EQ(pot_map_normalise(pots[0]).curve_left, -50);          // split, differs from the curve
    EXPECT_EQ(pot_map_normalise(pots[1]).curve_left, std::nullopt);  // split, same as the curve
    EXPECT_EQ(pot_map_normalise(pots[2]).curve_left, std::nullopt);  // not split
    EXPECT_EQ(pot_map_normalise(pots[0]), pots[0]);
}

TEST_F(ControlsFixture, CurveNamesReadAsTheirNumbers) {
    // The same fixture with names for the curves reads as the same records.
    std::string named = text;
    // Replaces the first match and leaves later ones as numbers. The ASSERT leaves the lambda
    // alone, not the test, so a missing pattern is reported and the remaining steps still run.
    auto replace = [&](std::string_view from, std::string_view to) {
        const auto at = named.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        named.replace(at, from.size(), to);
    };
    // The two following lines are part of the pattern to pick out one particular curve. The names
    // must stand for the numbers they replace: "log" is -50 and "power" is 50, otherwise the final
    // comparison fails.
    replace("curve = -50\ninvert = true\npickup = \"scale\"", "curve = \"log\"\ninvert = true\npickup = \"scale\"");
    replace("curve = 50\n", "curve = \"power\"\n");
    replace("curve_left = -50\n", "curve_left = \"log\"\n");
    auto doc = forms::toml_parse(named);
    ASSERT_TRUE(doc);
    auto r = controls_test_root_from_toml(*doc);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, root);
}

}  // namespace
}  // namespace orvane
