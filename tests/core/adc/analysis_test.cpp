// Noise analysis of captures: the split by input, the statistics, the windowed spectrum and its
// peak, rates and durations, and the report's JSON form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "adc/analysis.hpp"

namespace orvane {
namespace {

// Builds n readings that cover the given number of periods. A whole number of periods puts the
// tone exactly on the spectrum bin of that number. Centre minus amplitude must not fall below
// zero, since the readings are unsigned.
std::vector<std::uint16_t> sine(std::size_t n, double periods, double amplitude, double centre) {
    std::vector<std::uint16_t> out;
    for (std::size_t k = 0; k < n; ++k)
        out.push_back(static_cast<std::uint16_t>(
            std::lround(centre + amplitude * std::sin(2 * std::numbers::pi * periods * double(k) / double(n)))));
    return out;
}

TEST(AdcAnalysis, AlternatingReadings) {
    // Eight readings at 8000 Hz give bins 1000 Hz apart, from 0 to 4000 Hz, hence five of them.
    // Every reading lies 500 from the mean of 500, so the standard deviation is 500 as well.
    const std::vector<std::uint16_t> x = {0, 1000, 0, 1000, 0, 1000, 0, 1000};
    const AdcInputStats s = adc_channel_analyse(0, x, 8000.0);
    EXPECT_DOUBLE_EQ(s.mean, 500.0);
    EXPECT_DOUBLE_EQ(s.std, 500.0);
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.max, 1000);
    ASSERT_EQ(s.spectrum.size(), 5u);
    EXPECT_NEAR(s.spectrum[4], 500.0, 1e-9);  // half the rate: weight 1
    // The window spreads a tone over its neighbour bins; bin 3 has weight 2 and shows it whole.
    EXPECT_NEAR(s.spectrum[3], 500.0, 1e-9);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(s.spectrum[j], 0.0, 1e-9) << j;
    EXPECT_NEAR(s.peak_counts, 500.0, 1e-9);
    // Bins 3 and 4 are equal but for rounding, so the peak may be reported at 3000 or at 4000 Hz.
    EXPECT_TRUE(s.peak_hz == 8000.0 / 8 * 3 || s.peak_hz == 8000.0 / 8 * 4) << s.peak_hz;
}

TEST(AdcAnalysis, SinePeaksAtItsBin) {
    // Bins are 6400 / 64 = 100 Hz apart, so five periods peak at 500 Hz. The tolerances below
    // leave room for the rounding to whole counts.
    const auto x = sine(64, 5, 100, 2048);
    const AdcInputStats s = adc_channel_analyse(3, x, 6400.0);
    ASSERT_EQ(s.spectrum.size(), 33u);
    EXPECT_NEAR(s.peak_counts, 100.0, 1.0);
    EXPECT_DOUBLE_EQ(s.peak_hz, 5 * 6400.0 / 64);
    EXPECT_EQ(s.input, 3);
    EXPECT_NEAR(s.mean, 2048.0, 0.1);
    EXPECT_NEAR(s.std, 100 / std::numbers::sqrt2, 0.5);
    // Longer records keep the peak on the bin of the frequency.
    for (std::size_t n : {256u, 1000u, 4096u}) {
        const auto y = sine(n, 37, 50, 1000);
        // With a rate equal to the length the bins are 1 Hz apart, so 37 periods give 37 Hz at
        // every length.
        const AdcInputStats t = adc_channel_analyse(0, y, double(n));
        EXPECT_DOUBLE_EQ(t.peak_hz, 37.0) << n;
        EXPECT_NEAR(t.peak_counts, 50.0, 0.5) << n;
    }
}

// The table-stepped transform equals the textbook sum with each angle computed afresh, for
// lengths that are and are not multiples of four.
TEST(AdcAnalysis, SpectrumMatchesTheDirectSum) {
    for (std::size_t n : {2u, 3u, 5u, 7u, 8u, 13u, 64u, 101u, 1000u}) {
        std::vector<std::uint16_t> x;
        // A fixed start value gives the same readings in every run. The arithmetic wraps at 32
        // bits, and the shift by 20 keeps the top 12 bits, values from 0 to 4095.
        std::uint32_t r = 99;
        for (std::size_t k = 0; k < n; ++k) {
            r = r * 1664525u + 1013904223u;
            x.push_back(static_cast<std::uint16_t>(r >> 20));
        }
        const AdcInputStats got = adc_channel_analyse(0, x, 1.0);
        double mean = 0;
        for (auto v : x) mean += v;
        mean /= double(n);
        double w_sum = 0;
        std::vector<double> s(n);
        for (std::size_t k = 0; k < n; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(k) / double(n));
            w_sum += w;
            // The mean is removed before the window is applied; otherwise the constant part would
            // leak into bin 1.
            s[k] = (x[k] - mean) * w;
        }
        ASSERT_EQ(got.spectrum.size(), n / 2 + 1) << n;
        for (std::size_t j = 1; j <= n / 2; ++j) {
            double re = 0, im = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double angle = 2 * std::numbers::pi * double(i) * double(j) / double(n);
                re += s[i] * std::cos(angle);
                im -= s[i] * std::sin(angle);
            }
            // Dividing by the sum of the window turns the result into an amplitude. Each bin
            // stands for itself and its mirror image and counts twice, except the bin at half the
            // rate, which exists for even lengths and has no mirror.
            const double expected = std::hypot(re, im) * (2 * j == n ? 1.0 : 2.0) / w_sum;
            EXPECT_NEAR(got.spectrum[j], expected, 1e-9 * (1 + expected)) << n << " bin " << j;
        }
    }
}

TEST(AdcAnalysis, ShortAndFlatRecords) {
    struct Case {
        std::vector<std::uint16_t> x;
        std::size_t bins;
        double std;
    };
    // The number of bins is n / 2 + 1 in whole numbers, so three readings give 2. For 10, 20, 30
    // the squared distances from the mean add up to 200, and the deviation divides by n, not n -
    // 1.
    const Case cases[] = {
        {{1234}, 1, 0.0},
        {{10, 20}, 2, 5.0},
        {{10, 20, 30}, 2, std::sqrt(200.0 / 3)},
        {{700, 700, 700, 700, 700, 700}, 4, 0.0},
    };
    for (const Case& c : cases) {
        const AdcInputStats s = adc_channel_analyse(0, c.x, 1000.0);
        EXPECT_EQ(s.spectrum.size(), c.bins) << c.x.size();
        EXPECT_NEAR(s.std, c.std, 1e-9);
        // Records of up to three readings report no peak even when they vary, and neither does the
        // longer flat one.
        EXPECT_EQ(s.peak_hz, 0.0);
        EXPECT_EQ(s.peak_counts, 0.0);
        if (c.std == 0.0) {
            for (double b : s.spectrum) EXPECT_EQ(b, 0.0);
        }
    }
}

TEST(AdcAnalysis, StreamSplitRatesAndDuration) {
    // Two inputs; a word of input 2 is dropped but counts in the duration.
    const std::vector<std::uint16_t> words = {0x0123, 0x1456, 0x0124, 0x2ABC};
    // The top four bits of a word are the input and the lower twelve the reading, so 0x1456 is
    // 1110 on input 1. Two inputs share the converter, which gives each 200 kHz, while the
    // duration counts all four words: 0.01 ms.
    const AdcReport r = adc_stream_analyse(words, 2500, 2, 4);
    EXPECT_EQ(r.conv_ns, 2500u);
    EXPECT_EQ(r.restarts, 4);
    EXPECT_DOUBLE_EQ(r.sample_hz, 1.0 / (2 * 2500e-9));
    EXPECT_DOUBLE_EQ(r.bin_hz, r.sample_hz / 2);
    EXPECT_DOUBLE_EQ(r.duration_ms, 4 * 2500e-6);
    ASSERT_EQ(r.inputs.size(), 2u);
    EXPECT_EQ(r.inputs[0].input, 0);
    EXPECT_EQ(r.inputs[0].samples, (std::vector<std::uint16_t>{291, 292}));
    EXPECT_EQ(r.inputs[1].input, 1);
    EXPECT_EQ(r.inputs[1].samples, (std::vector<std::uint16_t>{1110}));

    struct Case {
        std::vector<std::uint16_t> words;
        std::uint32_t conv_ns;
        std::uint8_t inputs;
        std::size_t reported_inputs;
        double sample_hz;
    };
    // The rate follows from the configured number of inputs and not from those that delivered:
    // four inputs at 1000 ns give 250 kHz each, even for an empty capture.
    const Case cases[] = {
        {{}, 1000, 4, 0, 250000.0},                      // empty capture
        {{0x0FFF}, 1000, 1, 1, 1e6},                     // one word
        {{0x0001, 0x1002}, 1000, 0, 1, 1e6},             // 0 inputs counts as 1: input 1 dropped
        {{0x0001, 0x0002, 0x0003}, 0, 1, 1, 0.0},        // no conversion time: no rates
        {{0x3001, 0x3002}, 1000, 4, 1, 250000.0},        // only the last input delivered
    };
    for (const Case& c : cases) {
        const AdcReport rep = adc_stream_analyse(c.words, c.conv_ns, c.inputs, 0);
        EXPECT_EQ(rep.inputs.size(), c.reported_inputs) << c.words.size();
        EXPECT_DOUBLE_EQ(rep.sample_hz, c.sample_hz);
        if (c.conv_ns == 0) {
            EXPECT_EQ(rep.bin_hz, 0.0);
            EXPECT_EQ(rep.duration_ms, 0.0);
            for (const auto& in : rep.inputs) EXPECT_EQ(in.peak_hz, 0.0);
        }
        if (c.words.empty()) {
            EXPECT_EQ(rep.bin_hz, 0.0);
        }
    }
    // An input keeps its own number in the report, so position 0 holds input 3 here.
    const AdcReport only_last = adc_stream_analyse(std::vector<std::uint16_t>{0x3001, 0x3002}, 1000, 4, 0);
    ASSERT_EQ(only_last.inputs.size(), 1u);
    EXPECT_EQ(only_last.inputs[0].input, 3);
}

TEST(AdcAnalysis, ReportJson) {
    // One conversion per millisecond gives 1000 Hz, and two readings make bins of 500 Hz. The
    // spectrum shows 500 in bin 1, but a record this short has no peak.
    const AdcReport r = adc_stream_analyse(std::vector<std::uint16_t>{0x0000, 0x03E8}, 1000000, 1, 2);
    EXPECT_EQ(adc_report_to_json(r).dump(),
              R"({"conv_ns":1000000,"sample_hz":1000.0,"bin_hz":500.0,"duration_ms":2.0,"restarts":2,"inputs":[)"
              R"({"input":0,"samples":[0,1000],"mean":500.0,"min":0,"max":1000,"std":500.0,"spectrum":[0.0,500.0],)"
              R"("peak_hz":0.0,"peak_counts":0.0}]})");
    AdcReport odd;
    // JSON has no way to write infinity, so such a value becomes null and the report remains
    // valid.
    odd.sample_hz = std::numeric_limits<double>::infinity();
    odd.bin_hz = 0.1;
    const std::string text = adc_report_to_json(odd).dump();
    EXPECT_NE(text.find(R"("sample_hz":null,"bin_hz":0.1,)"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane
