/*
 * Turns a stream of capture words into statistics and a spectrum per input. adc_stream_analyse
 * derives the rates, sorts the readings into one list per input and passes the lists on; each list
 * that is not empty gets its mean and spread first, then a windowed copy that is transformed bin
 * by bin. The sine table is built anew for each list from its own length, so no state is shared
 * between calls. The transform visits every reading for every bin, so its time grows with the
 * square of the record length.
 */
#include "adc/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane {

// Each angle is computed from k directly, so rounding does not build up along the table. For n = 4
// the entries are, up to rounding, (1, 0), (0, 1), (-1, 0) and (0, -1).
AdcSpectrumTables adc_spectrum_tables(std::size_t n) {
    AdcSpectrumTables t;
    t.n = n;
    t.table.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        t.table[k] = {std::cos(angle), std::sin(angle)};
    }
    return t;
}

// Needs t.n above 0, at least t.n values in s and a window_sum other than 0, as it divides by both
// and does not check them.
double adc_spectrum_bin(const AdcSpectrumTables& t, std::span<const double> s, std::size_t j, double window_sum) {
    const std::size_t n = t.n;
    const AdcSpectrumTables::Entry* e = t.table.data();
    // (i * j) mod n by stepping, in four interleaved streams (readings i, i+1, i+2, i+3) so the
    // table reads and the sums of one stream do not wait for another's.
    const std::size_t step = j % n;
    // With n = 10 and j = 3 the streams start at 0, 3, 6, 9 and step4 is 12 % 10 = 2, so the next
    // round reads 2, 5, 8, 1.
    const std::size_t step4 = (4 * step) % n;
    // Index and step are both below n, so their sum is below 2n and one subtraction replaces a
    // division.
    auto wrap = [n](std::size_t v) { return v >= n ? v - n : v; };
    std::size_t k0 = 0, k1 = step, k2 = (2 * step) % n, k3 = (3 * step) % n;
    double re0 = 0, re1 = 0, re2 = 0, re3 = 0, im0 = 0, im1 = 0, im2 = 0, im3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        re0 += s[i] * e[k0].cos;
        im0 += s[i] * e[k0].sin;
        re1 += s[i + 1] * e[k1].cos;
        im1 += s[i + 1] * e[k1].sin;
        re2 += s[i + 2] * e[k2].cos;
        im2 += s[i + 2] * e[k2].sin;
        re3 += s[i + 3] * e[k3].cos;
        im3 += s[i + 3] * e[k3].sin;
        k0 = wrap(k0 + step4);
        k1 = wrap(k1 + step4);
        k2 = wrap(k2 + step4);
        k3 = wrap(k3 + step4);
    }
    // Up to three readings remain when n is not a multiple of 4. k0 already stands at i * j mod n,
    // so it goes on alone, now by the single step.
    for (; i < n; ++i) {
        re0 += s[i] * e[k0].cos;
        im0 += s[i] * e[k0].sin;
        k0 = wrap(k0 + step);
    }
    const double re = (re0 + re1) + (re2 + re3);
    const double im = -((im0 + im1) + (im2 + im3));
    // A real signal splits its amplitude between a bin and its mirror, hence the factor 2. Bin n/2
    // of an even record is its own mirror and counts once; for odd n the test never holds.
    const double gain = 2 * j == n ? 1.0 : 2.0;
    return std::sqrt(re * re + im * im) * gain / window_sum;
}

std::vector<std::vector<std::uint16_t>> adc_samples_split_channels(std::size_t inputs) {
    return std::vector<std::vector<std::uint16_t>>(inputs);
}

AdcInputStats adc_channel_analyse(std::uint8_t input, std::span<const std::uint16_t> x, double sample_hz) {
    AdcInputStats out;
    out.input = input;
    out.samples.assign(x.begin(), x.end());
    const std::size_t n = x.size();
    // Without readings there is no mean to divide out and no minimum to dereference; the spectrum
    // still gets its one zero bin.
    if (n == 0) {
        out.spectrum = {0.0};
        return out;
    }
    double sum = 0;
    for (std::uint16_t v : x) sum += v;
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (std::uint16_t v : x) squares += (v - mean) * (v - mean);
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    out.mean = mean;
    out.min = *lo;
    out.max = *hi;
    out.std = std::sqrt(squares / static_cast<double>(n));
    if (n == 1) {
        out.spectrum = {0.0};
        return out;
    }

    // Periodic Hann window over the whole record, built from the cosine table.
    const AdcSpectrumTables tables = adc_spectrum_tables(n);
    std::vector<double> s(n);
    double window_sum = 0;
    // The mean is taken out before weighting, or the window would spread it into the low bins. For
    // n = 4 the weights are 0, 0.5, 1, 0.5 and sum to 2.
    for (std::size_t k = 0; k < n; ++k) {
        const double w = 0.5 - 0.5 * tables.table[k].cos;
        window_sum += w;
        s[k] = (x[k] - mean) * w;
    }
    // Bins 0 to n/2: 8 readings give 5 bins, 7 give 4. Bin 0 stays 0 because the mean is gone.
    const std::size_t bins = n / 2 + 1;
    out.spectrum.assign(bins, 0.0);
    for (std::size_t j = 1; j < bins; ++j) out.spectrum[j] = adc_spectrum_bin(tables, s, j, window_sum);

    // The peak from bin 2 on: a bin wins only when strictly larger, so ties keep the lower bin and
    // a spectrum without a positive bin keeps bin 0.
    std::size_t best_bin = 0;
    double best = 0;
    // Fewer than four readings have no bin 2 and report a peak of 0 counts at 0 Hz.
    if (bins >= 3) {
        for (std::size_t j = 2; j < bins; ++j) {
            if (out.spectrum[j] > best) {
                best = out.spectrum[j];
                best_bin = j;
            }
        }
    }
    out.peak_counts = best;
    // Uses this record's own length, while the report's bin_hz follows the longest input. At 1000
    // Hz, 500 readings and bin 25 give 50 Hz.
    out.peak_hz = sample_hz / static_cast<double>(n) * static_cast<double>(best_bin);
    return out;
}

std::vector<AdcInputStats> adc_channels_analyse_collect(const std::vector<std::vector<std::uint16_t>>& channels,
                                                        double sample_hz) {
    std::vector<AdcInputStats> out;
    for (std::size_t input = 0; input < channels.size(); ++input) {
        // The list's position is the input number, so a skipped list leaves a gap and the later
        // ones keep their numbers.
        if (channels[input].empty()) continue;
        out.push_back(adc_channel_analyse(static_cast<std::uint8_t>(input), channels[input], sample_hz));
    }
    return out;
}

AdcReport adc_stream_analyse(std::span<const std::uint16_t> words, std::uint32_t conv_ns, std::uint8_t inputs,
                             std::uint8_t restarts) {
    const std::size_t n_inputs = inputs == 0 ? 1 : inputs;
    // Divided by exact powers of ten rather than multiplied by their inexact inverses.
    const double conversion_s = static_cast<double>(conv_ns) / 1e9;
    // Inputs are converted in turn, so one is read once per round: 5 inputs at 2000 ns make 10 µs,
    // or 100 kHz each.
    const double per_round = static_cast<double>(n_inputs) * conversion_s;

    AdcReport report;
    report.conv_ns = conv_ns;
    report.restarts = restarts;
    report.sample_hz = per_round > 0 ? 1.0 / per_round : 0.0;

    auto channels = adc_samples_split_channels(n_inputs);
    for (auto& list : channels) list.reserve(words.size() / n_inputs + 1);
    for (std::uint16_t word : words) {
        // 0x3ABC is input 3 with reading 0xABC.
        const std::size_t input = word >> kAdcInputShift;
        if (input < n_inputs) channels[input].push_back(word & kAdcReadingMask);
    }
    std::size_t longest = 0;
    for (const auto& list : channels) longest = std::max(longest, list.size());
    report.bin_hz = longest > 0 ? report.sample_hz / static_cast<double>(longest) : 0.0;
    report.duration_ms = static_cast<double>(words.size()) * static_cast<double>(conv_ns) / 1e6;
    report.inputs = adc_channels_analyse_collect(channels, report.sample_hz);
    return report;
}

nlohmann::ordered_json adc_report_to_json(const AdcReport& r) {
    using J = nlohmann::ordered_json;
    // nlohmann writes a value that is not finite as null, and every other double in its shortest
    // form that reads back to the same value.
    J inputs = J::array();
    for (const AdcInputStats& s : r.inputs) {
        J o = J::object();
        o["input"] = s.input;
        o["samples"] = s.samples;
        o["mean"] = s.mean;
        o["min"] = s.min;
        o["max"] = s.max;
        o["std"] = s.std;
        o["spectrum"] = s.spectrum;
        o["peak_hz"] = s.peak_hz;
        o["peak_counts"] = s.peak_counts;
        // Moved, as the object holds the full sample and spectrum arrays.
        inputs.push_back(std::move(o));
    }
    J o = J::object();
    o["conv_ns"] = r.conv_ns;
    o["sample_hz"] = r.sample_hz;
    o["bin_hz"] = r.bin_hz;
    o["duration_ms"] = r.duration_ms;
    o["restarts"] = r.restarts;
    o["inputs"] = std::move(inputs);
    return o;
}

}  // namespace orvane
