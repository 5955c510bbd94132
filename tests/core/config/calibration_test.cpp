// The calibration entries and section on every route.
#include <gtest/gtest.h>

#include <string>

#include "config/records/calibration.hpp"
#include "test_values.hpp"

namespace orvane {
namespace {

using testing::failure;
using testing::json;
using testing::message;
using testing::toml;
using testing::toml_value;

// The section as it stands under `calibration` of a configuration, so the key paths are real.
struct CalibrationTestRoot {
    CalibrationSection calibration;
    bool operator==(const CalibrationTestRoot&) const = default;
};

}  // namespace

ORVANE_RECORD(CalibrationTestRoot,
    forms::field("calibration", &CalibrationTestRoot::calibration).written_if(+[](const CalibrationTestRoot& r) {
        // Drops the key while the section is empty, so that an untouched configuration prints no
        // trace of it.
        return !r.calibration.empty();
    }));
// Gives the root its reading and writing functions, such as calibration_test_root_from_toml, under
// the name passed first.
ORVANE_RECORD_ROUTES(calibration_test_root, CalibrationTestRoot)

namespace {

// Arguments follow the field order of the record. The deadband of 6 equals the record's own
// default, so an entry read without a deadband compares equal to one built here without it.
FaderCalibration fader(std::uint8_t index, std::uint16_t lo, std::uint16_t hi, std::uint8_t deadband = 6) {
    return {index, lo, hi, deadband};
}

// The index is the one key an entry must have. The others are filled in on reading and then
// written out in full, so the text grows from one key to the whole entry.
TEST(Calibration, OnlyIndexReadsAsTheDefaults) {
    auto f = fader_calibration_from_toml(toml("index = 2\n"));
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, fader(2, 0, 4095));
    EXPECT_EQ(fader_calibration_to_json(*f), R"({"index":2,"raw_min":0,"raw_max":4095,"deadband":6})");
    auto p = pot_calibration_from_toml(toml("index = 1\n"));
    ASSERT_TRUE(p);
    // The centre has no default value: it stays unset and is missing from the written text, while
    // the other defaults appear.
    EXPECT_EQ(p->raw_center, std::nullopt);
    EXPECT_EQ(p->detent_width, 24);
    EXPECT_EQ(pot_calibration_to_json(*p), R"({"index":1,"raw_min":0,"raw_max":4095,"detent_width":24})");
}

// A centre of 0 must be written and must compare unequal to an unset one, since both would look
// alike if the field were a plain number.
TEST(Calibration, CentreZeroIsAValue) {
    auto p = pot_calibration_from_toml(toml("index = 1\nraw_center = 0\n"));
    ASSERT_TRUE(p);
    EXPECT_EQ(pot_calibration_to_json(*p), R"({"index":1,"raw_min":0,"raw_max":4095,"raw_center":0,"detent_width":24})");
    PotCalibration without = *p;
    without.raw_center.reset();
    EXPECT_NE(*p, without);
}

// The entries are read on their own here, so a path names just the field, and failures about the
// entry as a whole, such as a missing index or an unknown key, carry no path.
TEST(Calibration, EntryFailures) {
    struct Case {
        std::string_view text, expected;
    };
    // The numbers step just outside the types: 256 and -1 for u8, 65536 for u16. Key names must
    // match exactly, so `Raw_min` and `dead_band` are unknown, and neither 100.0 nor "100" is
    // turned into an integer.
    const Case fader_cases[] = {
        {"raw_min = 1\nraw_max = 2\ndeadband = 3\n", "missing field `index`\n"},
        {"index = 1\ndeadband = 256\n", "invalid value: integer `256`, expected u8\nin `deadband`\n"},
        {"index = 1\ndeadband = -1\n", "invalid value: integer `-1`, expected u8\nin `deadband`\n"},
        {"index = 1\nraw_max = 65536\n", "invalid value: integer `65536`, expected u16\nin `raw_max`\n"},
        {"index = 1\nraw_min = 100.0\n", "invalid type: floating point `100.0`, expected u16\nin `raw_min`\n"},
        {"index = 1\nraw_min = \"100\"\n", "invalid type: string \"100\", expected u16\nin `raw_min`\n"},
        {"index = 1\nRaw_min = 1\n",
         "unknown field `Raw_min`, expected one of `index`, `raw_min`, `raw_max`, `deadband`\n"},
        {"index = 1\ndead_band = 1\n",
         "unknown field `dead_band`, expected one of `index`, `raw_min`, `raw_max`, `deadband`\n"},
    };
    for (const auto& c : fader_cases) EXPECT_EQ(failure(fader_calibration_from_toml(toml(c.text))), c.expected) << c.text;
    EXPECT_EQ(failure(pot_calibration_from_toml(toml("index = 1\nraw_centre = 1\n"))),
              "unknown field `raw_centre`, expected one of `index`, `raw_min`, `raw_max`, `raw_center`, `detent_width`\n");
    EXPECT_EQ(failure(pot_calibration_from_toml(toml("index = 1\ndetent_width = 70000\n"))),
              "invalid value: integer `70000`, expected u16\nin `detent_width`\n");
    // The largest values the types can hold are accepted by the reading, although 65535 is far
    // above the default raw_max of 4095.
    auto wide = fader_calibration_from_toml(toml("index = 255\nraw_max = 65535\ndeadband = 255\n"));
    ASSERT_TRUE(wide);  // the validation judges these against the unit
    EXPECT_EQ(*wide, fader(255, 0, 65535, 255));
    EXPECT_EQ(failure(fader_calibration_from_toml(toml_value("true"))),
              "invalid type: boolean `true`, expected struct FaderCalibration\n");
}

TEST(Calibration, ArrayForms) {
    // Positions are index, raw_min, raw_max, deadband. The missing fourth element takes its
    // default of 6.
    EXPECT_EQ(*fader_calibration_from_toml(toml_value("[1, 10, 4000]")), fader(1, 10, 4000));
    EXPECT_EQ(fader_calibration_to_json(fader(1, 10, 4000)), R"({"index":1,"raw_min":10,"raw_max":4000,"deadband":6})");
    // An empty array fails because the index has no default to fall back on; the message names the
    // full number of fields, not the number required.
    EXPECT_EQ(message(fader_calibration_from_json(json("[]"))),
              "invalid length 0, expected struct FaderCalibration with 4 elements");
    EXPECT_EQ(message(pot_calibration_from_json(json("[]"))),
              "invalid length 0, expected struct PotCalibration with 5 elements");
    EXPECT_EQ(message(pot_calibration_from_json(json("[1, 2, 3, 4, 5, 6]"))),
              "invalid length 6, expected fewer elements in array");
    // The null holds the fourth place, which leaves the centre unset and lets 5 land in
    // detent_width.
    auto p = pot_calibration_from_json(json("[1, 2, 3, null, 5]"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->raw_center, std::nullopt);
    EXPECT_EQ(p->detent_width, 5);
}

TEST(Calibration, SectionForms) {
    // An absent section, an empty table and an empty array all mean the same on both routes: no
    // entries.
    for (const auto& r : {calibration_section_from_toml(toml("")), calibration_section_from_toml(toml_value("[]")),
                          calibration_section_from_json(json("{}")), calibration_section_from_json(json("[]"))}) {
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty());
    }
    EXPECT_EQ(calibration_section_to_json(CalibrationSection{}), "{}");
    // Empty: the configuration leaves `calibration` out.
    EXPECT_EQ(forms::toml_print(calibration_test_root_to_toml(CalibrationTestRoot{})), "");
    EXPECT_EQ(calibration_test_root_to_json(CalibrationTestRoot{}), "{}");

    CalibrationSection faders_only;
    // The empty pot list is left out of the written section instead of appearing as [].
    faders_only.fader = {fader(1, 0, 4095)};
    EXPECT_EQ(calibration_section_to_json(faders_only), R"({"fader":[{"index":1,"raw_min":0,"raw_max":4095,"deadband":6}]})");

    // Three levels of arrays: the section holds the fader list and then the pot list, each list
    // holds entries, and each entry holds its fields. [2, 5] is therefore index 2 with raw_min 5
    // and the default raw_max of 4095.
    auto positional = calibration_section_from_json(json(R"([[[2, 5]], [[1]]])"));
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(positional->fader, std::vector<FaderCalibration>{fader(2, 5, 4095)});
    ASSERT_EQ(positional->pot.size(), 1u);
    // The section has two lists, so a third element is refused even though it is empty.
    EXPECT_EQ(message(calibration_section_from_json(json("[[], [], []]"))),
              "invalid length 3, expected fewer elements in array");

    // Duplicate indices are kept in their order; only the validation refuses them.
    auto twice = calibration_section_from_toml(toml("[[fader]]\nindex = 1\n[[fader]]\nindex = 1\nraw_min = 9\n"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->fader, (std::vector<FaderCalibration>{fader(1, 0, 4095), fader(1, 9, 4095)}));
}

// Reads through the root so that the paths start at `calibration`. As the case with two entries
// shows, the path names the field but not which entry failed.
TEST(Calibration, SectionFailuresCarryTheirPath) {
    struct Case {
        std::string_view text, expected;
    };
    const Case cases[] = {
        {"[[calibration.fader]]\nindex = 1\nraw_max = 70000\n",
         "invalid value: integer `70000`, expected u16\nin `calibration.fader.raw_max`\n"},
        {"[[calibration.fader]]\nraw_max = 1\n", "missing field `index`\nin `calibration.fader`\n"},
        {"[[calibration.fader]]\nindex = 1\nspan = 1\n",
         "unknown field `span`, expected one of `index`, `raw_min`, `raw_max`, `deadband`\nin `calibration.fader`\n"},
        {"[[calibration.faders]]\nindex = 1\n",
         "unknown field `faders`, expected `fader` or `pot`\nin `calibration`\n"},
        {"calibration = 3\n", "invalid type: integer `3`, expected struct CalibrationSection\nin `calibration`\n"},
        {"[calibration]\nfader = 3\n", "invalid type: integer `3`, expected a sequence\nin `calibration.fader`\n"},
        // The second entry fails: nothing of the section is kept.
        {"[[calibration.fader]]\nindex = 1\n[[calibration.fader]]\nindex = 2\nraw_min = 70000\n",
         "invalid value: integer `70000`, expected u16\nin `calibration.fader.raw_min`\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(calibration_test_root_from_toml(toml(c.text))), c.expected) << c.text;

    // Null means unset for optional fields alone. A list and raw_min refuse it, while raw_center
    // accepts it and stays without a value.
    EXPECT_EQ(message(calibration_section_from_json(json(R"({"fader": null})"))),
              "invalid type: unit value, expected a sequence");
    EXPECT_EQ(message(calibration_section_from_json(json(R"({"pot": [{"index": 1, "raw_min": null}]})"))),
              "invalid type: unit value, expected u16");
    EXPECT_EQ(calibration_section_from_json(json(R"({"pot": [{"index": 1, "raw_center": null}]})"))->pot[0].raw_center,
              std::nullopt);
    EXPECT_EQ(message(calibration_section_from_json(json(R"("x")"))),
              "invalid type: string \"x\", expected struct CalibrationSection");
}

// Looking up a name gives the field's position counted from 0: a pot has index, raw_min and
// raw_max before raw_center, hence 3. The comparison heeds case, so `Pot` fails with the same text
// as an unknown key.
TEST(Calibration, Identification) {
    EXPECT_EQ(*fader_calibration_fields_identify("deadband"), 3u);
    EXPECT_EQ(*pot_calibration_fields_identify("raw_center"), 3u);
    EXPECT_EQ(*calibration_section_fields_identify("pot"), 1u);
    EXPECT_EQ(message(calibration_section_fields_identify("Pot")), "unknown field `Pot`, expected `fader` or `pot`");
}

}  // namespace
}  // namespace orvane
