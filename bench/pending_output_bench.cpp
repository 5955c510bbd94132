// The pump takes each unit's staged LED output every 10 ms, and the page lists the units several
// times a second: both must cost next to nothing. Reference in the same run: copying the record.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "state/app_state.hpp"
#include "state/pending_output.hpp"
#include "state/sessions.hpp"

namespace orvane {
namespace {

const TimePoint t0{};

PendingOutput all_set() {
    PendingOutput out;
    for (std::size_t i = 0; i < kPendingLedSlots; ++i) led_slot_stage(out, i, 10, 20, static_cast<std::uint8_t>(i));
    return out;
}

void BM_CopyRecord(benchmark::State& st) {
    const PendingOutput out = all_set();
    for (auto _ : st) {
        PendingOutput copy = out;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyRecord);

// Nothing changed and no refresh due: the common cycle.
void BM_TakeNothingDue(benchmark::State& st) {
    PendingOutput out = all_set();
    (void)led_output_take(out, t0, true, 900);
    for (auto _ : st) benchmark::DoNotOptimize(led_output_take(out, t0 + std::chrono::milliseconds(10), true, 900));
}
BENCHMARK(BM_TakeNothingDue);

// One colour changed every cycle, sent as a full live frame.
void BM_TakeFullFrame(benchmark::State& st) {
    PendingOutput out = all_set();
    std::uint8_t v = 0;
    for (auto _ : st) {
        led_slot_stage(out, 5, ++v, 0, 0);
        benchmark::DoNotOptimize(led_output_take(out, t0, true, 0));
    }
}
BENCHMARK(BM_TakeFullFrame);

// One colour changed every cycle on a unit without live frames: one LED_SET entry.
void BM_TakeEntries(benchmark::State& st) {
    PendingOutput out = all_set();
    std::uint8_t v = 0;
    for (auto _ : st) {
        led_slot_stage(out, 5, ++v, 0, 0);
        benchmark::DoNotOptimize(led_output_take(out, t0, false, 0));
    }
}
BENCHMARK(BM_TakeEntries);

// The device list of eight built-in simulators, one of them edited.
void BM_DeviceList8(benchmark::State& st) {
    ManualClock clock;
    AppState state(clock, hid_system_library());
    auto s = state.lock();
    for (int i = 0; i < 8; ++i) {
        session_park(*s);
        transport_simulator_attach(*s);
    }
    for (auto& p : s->parked) p.working.preset.at(2).name = "Edited";
    for (auto _ : st) benchmark::DoNotOptimize(devices_list_build(*s));
}
BENCHMARK(BM_DeviceList8);

}  // namespace
}  // namespace orvane
