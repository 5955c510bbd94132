// One poll of a control inspection: a reading appended to a trace and its verdict computed, for a
// trace that already holds 100 and 100,000 readings (the page polls every 50 ms for as long as the
// step is shown). The cost must not grow with the trace. Reference in the same run: appending the
// reading alone.
#include <benchmark/benchmark.h>

#include "inspect/trace.hpp"

namespace orvane {
namespace {

ControlTrace bench_trace(std::size_t readings) {
    ControlTrace t(inspection_limits_new(4095), true);
    for (std::size_t i = 0; i < readings; ++i) trace_sample_push(t, static_cast<std::uint16_t>((i * 37) % 4096));
    t.centre_mark = 2000;
    return t;
}

void BM_trace_poll(benchmark::State& state) {
    ControlTrace t = bench_trace(static_cast<std::size_t>(state.range(0)));
    std::uint16_t v = 0;
    for (auto _ : state) {
        trace_sample_push(t, v);
        v = static_cast<std::uint16_t>((v + 61) & 0x0FFF);
        benchmark::DoNotOptimize(trace_verdict(t));
    }
}
BENCHMARK(BM_trace_poll)->Arg(100)->Arg(100000)->Unit(benchmark::kNanosecond);

void BM_trace_push_reference(benchmark::State& state) {
    ControlTrace t = bench_trace(static_cast<std::size_t>(state.range(0)));
    std::uint16_t v = 0;
    for (auto _ : state) {
        trace_sample_push(t, v);
        v = static_cast<std::uint16_t>((v + 61) & 0x0FFF);
        benchmark::DoNotOptimize(t.samples().data());
    }
}
BENCHMARK(BM_trace_push_reference)->Arg(100)->Arg(100000)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace orvane
