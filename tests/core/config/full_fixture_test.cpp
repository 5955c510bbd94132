// The full configuration fixture: the largest configuration a unit holds. It must load without
// notices, pass every rule with no finding, and keep the sizes the benchmarks rely on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/rules/keys.hpp"
#include "config/rules/validate.hpp"
#include "config/text/compact.hpp"
#include "config/text/text.hpp"

namespace orvane {
namespace {

// Binary mode keeps the bytes as stored, so the size compared in the compact test is the size on
// disk. A file that cannot be opened is not reported here: nothing is inserted into the stream and
// the result is an empty string, which the tests then read as configuration text.
std::string full_text() {
    std::ifstream in(ORVANE_FIXTURES "/config/full.toml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FullFixture, LoadsAndPassesEveryRule) {
    auto read = config_from_toml_text(full_text());
    ASSERT_TRUE(read.has_value()) << config_error_fmt(read.error());
    EXPECT_TRUE(read->notices.empty());
    const Config& c = read->config;

    const ValidationReport report = config_validate_entry(c);
    // The streamed operands are evaluated only when the expectation fails, so front() is not
    // reached while the list is empty, where calling it would be undefined.
    EXPECT_TRUE(report.errors.empty()) << report.errors.front().path << ": " << report.errors.front().message;
    EXPECT_TRUE(report.warnings.empty()) << report.warnings.front().path << ": " << report.warnings.front().message;

    EXPECT_EQ(c.led.palette.size(), 64U);
    EXPECT_EQ(c.calibration.fader.size(), 4U);
    EXPECT_EQ(c.calibration.pot.size(), 4U);
    ASSERT_EQ(c.preset.size(), 8U);
    // Extras are summed over the faders, pots and keys of all presets, so 128 is the total for the
    // fixture, an average of 16 for each of its eight presets.
    std::size_t extras = 0;
    for (const Preset& p : c.preset) {
        EXPECT_EQ(p.fader.size(), 4U);
        EXPECT_EQ(p.pot.size(), 4U);
        EXPECT_EQ(p.key.size(), panel_key_count);
        for (const auto& f : p.fader) extras += f.extra.size();
        for (const auto& pot : p.pot) extras += pot.extra.size();
        for (const auto& k : p.key) {
            EXPECT_TRUE(k.led.has_value()) << k.id;
            extras += k.extra.size();
        }
    }
    EXPECT_EQ(extras, 128U);
}

TEST(FullFixture, CompactTextReadsBackTheSameConfiguration) {
    auto read = config_from_toml_text(full_text());
    ASSERT_TRUE(read.has_value());
    auto compact = config_to_compact_toml_text(read->config);
    ASSERT_TRUE(compact.has_value());
    EXPECT_LT(compact->size(), full_text().size());
    auto back = config_from_toml_text(*compact);
    ASSERT_TRUE(back.has_value()) << config_error_fmt(back.error());
    // The comparison is between records, so layout and spelling may differ between the two texts
    // but no value may.
    EXPECT_EQ(back->config, read->config);
}

}  // namespace
}  // namespace orvane
