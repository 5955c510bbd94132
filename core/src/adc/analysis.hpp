#pragma once
// Noise analysis of a raw ADC capture: the words split by input, each input's statistics and its
// amplitude spectrum (a direct DFT with a Hann window, no FFT), and the report with its JSON form.
#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// A capture word: the input number in bits 12..15, the reading in bits 0..11.
inline constexpr unsigned kAdcInputShift = 12;
inline constexpr std::uint16_t kAdcReadingMask = 0x0FFF;

struct AdcInputStats {
    std::uint8_t input = 0;
    std::vector<std::uint16_t> samples;  // the readings in capture order
    double mean = 0;
    std::uint16_t min = 0;
    std::uint16_t max = 0;
    double std = 0;                      // population standard deviation
    std::vector<double> spectrum;        // amplitude per bin in counts, bin 0 first
    double peak_hz = 0;
    double peak_counts = 0;

    bool operator==(const AdcInputStats&) const = default;
};

struct AdcReport {
    std::uint32_t conv_ns = 0;
    double sample_hz = 0;   // how often each input was read
    double bin_hz = 0;      // bin width of the longest input
    double duration_ms = 0;
    std::uint8_t restarts = 0;  // the unit's capture id at the end
    std::vector<AdcInputStats> inputs;  // inputs with readings, by number

    bool operator==(const AdcReport&) const = default;
};

// The cosine and sine of 2*pi*k/n for k = 0..n-1, computed once per record length. The transform
// steps its index by whole numbers modulo n, so no angle is ever accumulated in floating point.
// Each cosine sits beside its sine: the transform's index jumps through the table, and one cache
// line then serves both.
struct AdcSpectrumTables {
    struct Entry {
        double cos = 0;
        double sin = 0;
    };
    std::size_t n = 0;
    std::vector<Entry> table;
};

AdcSpectrumTables adc_spectrum_tables(std::size_t n);

// The amplitude of bin j (1..n/2) of windowed readings s (the mean already taken out), for a
// window whose weights sum to `window_sum`.
double adc_spectrum_bin(const AdcSpectrumTables& tables, std::span<const double> s, std::size_t j, double window_sum);

// One empty reading list per input.
std::vector<std::vector<std::uint16_t>> adc_samples_split_channels(std::size_t inputs);

AdcInputStats adc_channel_analyse(std::uint8_t input, std::span<const std::uint16_t> readings, double sample_hz);
// adc_channel_analyse over every list that holds readings, by input number.
std::vector<AdcInputStats> adc_channels_analyse_collect(const std::vector<std::vector<std::uint16_t>>& channels,
                                                        double sample_hz);

// Never fails: an input count of 0 counts as 1, words of higher inputs are dropped (they still
// count in the duration), a conversion time of 0 gives rates of 0.
AdcReport adc_stream_analyse(std::span<const std::uint16_t> words, std::uint32_t conv_ns, std::uint8_t inputs,
                             std::uint8_t restarts);

// Compact JSON with the keys in declared order; a value that is not finite is written as null.
nlohmann::ordered_json adc_report_to_json(const AdcReport& report);

}  // namespace orvane
