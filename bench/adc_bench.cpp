// Noise analysis of a raw ADC capture: the words split by input, statistics, and the direct DFT of
// every input (about n*n/2 multiply-adds per input of n readings). The page runs it once per
// capture of up to 65,535 words. Reference in the same run: the same number of multiply-adds
// as plain dot products over contiguous arrays (what the transform would cost without its table
// look-ups).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "adc/analysis.hpp"

namespace orvane {
namespace {

// A noisy sine on every input, interleaved as the unit delivers them.
std::vector<std::uint16_t> bench_words(std::size_t count, std::size_t inputs) {
    std::vector<std::uint16_t> out;
    out.reserve(count);
    std::uint32_t noise = 12345;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t input = k % inputs;
        noise = noise * 1103515245u + 12345u;
        const double v = 2048 + 300 * std::sin(2 * std::numbers::pi * double(k / inputs) / 37.0) + double(noise >> 28);
        out.push_back(static_cast<std::uint16_t>((input << 12) | (static_cast<unsigned>(v) & 0x0FFF)));
    }
    return out;
}

void BM_adc_stream_analyse(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto inputs = static_cast<std::uint8_t>(state.range(1));
    const std::vector<std::uint16_t> words = bench_words(count, inputs);
    for (auto _ : state) benchmark::DoNotOptimize(adc_stream_analyse(words, 2500, inputs, 0));
    state.counters["words"] = static_cast<double>(count);
    state.counters["inputs"] = inputs;
}
BENCHMARK(BM_adc_stream_analyse)
    ->Args({4096, 1})
    ->Args({4096, 8})
    ->Args({65535, 8})
    ->Args({65535, 1})
    ->Unit(benchmark::kMillisecond);

// Reference: for each of the n/2 + 1 bins of each input, two dot products of n doubles (the real
// and imaginary sums) read in order.
void BM_adc_reference_dot_products(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto inputs = static_cast<std::size_t>(state.range(1));
    const std::size_t n = count / inputs;
    std::vector<double> s(n, 0.5), c(n, 0.25), d(n, 0.125);
    for (auto _ : state) {
        double total = 0;
        for (std::size_t input = 0; input < inputs; ++input) {
            for (std::size_t j = 1; j <= n / 2; ++j) {
                double re = 0, im = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    re += s[i] * c[i];
                    im -= s[i] * d[i];
                }
                total += re + im;
            }
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_adc_reference_dot_products)
    ->Args({4096, 1})
    ->Args({4096, 8})
    ->Args({65535, 8})
    ->Args({65535, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
