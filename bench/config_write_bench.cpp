// Writing a full configuration to a built-in simulator: through the page's command (dispatcher,
// locks taken per step, status first, validation, compact text, session update) against the raw
// transfer of the same text on a bare link (the reference, measured in the same run). Both run on
// a manual clock, so the pauses between steps cost nothing and only the work is measured.
#include <benchmark/benchmark.h>

#include "bench_sections.hpp"
#include "commands/command_groups.hpp"
#include "commands/device_commands.hpp"
#include "config/factory/factory.hpp"
#include "config/text/compact.hpp"
#include "device/simulator/simulator.hpp"
#include "device/transfer.hpp"
#include "dispatch/dispatcher.hpp"
#include "state/sessions.hpp"

namespace orvane {
namespace {

Config full_config() {
    Config c = config_factory_default_build();
    bench_palette_and_calibration(c);
    return c;
}

void BM_RawTransferWrite(benchmark::State& st) {
    ManualClock clock;
    DeviceLink link(simulator_new("SIM0000000000001", clock));
    const std::string text = *config_to_compact_toml_text(full_config());
    for (auto _ : st) {
        auto transfer = config_write_begin(link, text);
        if (!transfer) st.SkipWithError("begin failed");
        for (;;) {
            auto step = config_write_step(link, *transfer, clock);
            if (!step) st.SkipWithError("step failed");
            if (!step || *step) break;
        }
    }
    st.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_RawTransferWrite)->Unit(benchmark::kMicrosecond);

void BM_CommitThroughCommand(benchmark::State& st) {
    ManualClock clock;
    AppState state(clock, hid_system_library());
    {
        auto s = state.lock();
        transport_simulator_attach(*s);
        s->working = full_config();
        s->caps = device_capabilities_fallback();
        selection_mark(*s);
    }
    StateRegistry states{&state};
    for (auto _ : st) {
        bool ok = false;
        CommandRequest req{"config_commit", nlohmann::json::object(), &states, nullptr,
                           CommandResponder([&ok](bool resolved, std::string) { ok = resolved; })};
        command_dispatch(std::move(req), command_table());
        if (!ok) st.SkipWithError("commit failed");
    }
}
BENCHMARK(BM_CommitThroughCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
