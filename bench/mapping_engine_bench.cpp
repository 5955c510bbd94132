// The pump runs every control movement through the unit's mapping engine and calls its timer step
// every 10 ms: both must cost a small fraction of a cycle. Reference in the same run: building one
// OSC message by hand (an address and one float).
#include <benchmark/benchmark.h>

#include "osc/engine/engine.hpp"
#include "osc/validate/mapping_validate.hpp"

namespace orvane {
namespace {

const TimePoint t0{};

MappingEngine engine_in_preset(std::uint8_t preset) {
    MappingEngine e = mapping_engine_new(mapping_default());
    MappingDeviceContext c;
    c.unit_id = "sim:1";
    c.preset_name = "VRChat";
    c.preset = preset;
    mapping_engine_set_device(e, c);
    return e;
}

void BM_ReferenceMessage(benchmark::State& st) {
    float v = 0;
    for (auto _ : st) {
        OscMessage m{"/orvane/fader/1", {OscArg::float32(v += 0.001f)}};
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_ReferenceMessage);

// A fader move in the VRChat preset, 10 ms after the last one: one binding and two templates send.
void BM_FaderMoveBuiltIn(benchmark::State& st) {
    MappingEngine e = engine_in_preset(5);
    TimePoint now = t0;
    int step = 0;
    for (auto _ : st) {
        now += std::chrono::milliseconds(10);
        const float v = static_cast<float>(++step % 100) / 100.0f;
        benchmark::DoNotOptimize(mapping_engine_on_input(e, MappingInput{v, static_cast<std::uint32_t>(step % 128),
                                                                         BindingSource::fader(1)},
                                                         now));
    }
}
BENCHMARK(BM_FaderMoveBuiltIn);

// A pad press and release in the QLab preset.
void BM_PadPressBuiltIn(benchmark::State& st) {
    MappingEngine e = engine_in_preset(4);
    TimePoint now = t0;
    const BindingSource pad = BindingSource::key(PanelKey{PanelKeyKind::pad, 2, 3});
    bool down = false;
    for (auto _ : st) {
        now += std::chrono::milliseconds(10);
        down = !down;
        benchmark::DoNotOptimize(mapping_engine_on_input(e, MappingInput{down ? 1.0f : 0.0f, down, pad}, now));
    }
}
BENCHMARK(BM_PadPressBuiltIn);

// The timer step of a pump cycle with nothing due (47 bindings looked at).
void BM_TickIdle(benchmark::State& st) {
    MappingEngine e = engine_in_preset(5);
    TimePoint now = t0;
    for (auto _ : st) {
        now += std::chrono::milliseconds(10);
        benchmark::DoNotOptimize(mapping_engine_tick(e, now));
    }
}
BENCHMARK(BM_TickIdle);

// A burst of fader moves 1 ms apart with a timer step every 10 ms: held-back values released.
void BM_FaderBurstWithTicks(benchmark::State& st) {
    MappingEngine e = engine_in_preset(5);
    TimePoint now = t0;
    int step = 0;
    for (auto _ : st) {
        for (int i = 0; i < 10; ++i) {
            now += std::chrono::milliseconds(1);
            const float v = static_cast<float>(++step % 97) / 97.0f;
            benchmark::DoNotOptimize(mapping_engine_on_input(e, MappingInput{v, 0, BindingSource::fader(1 + step % 4)}, now));
        }
        benchmark::DoNotOptimize(mapping_engine_tick(e, now));
    }
}
BENCHMARK(BM_FaderBurstWithTicks);

void BM_ValidateBuiltIn(benchmark::State& st) {
    const MappingSet m = mapping_default();
    for (auto _ : st) benchmark::DoNotOptimize(mapping_validate(m));
}
BENCHMARK(BM_ValidateBuiltIn);

}  // namespace
}  // namespace orvane
