// One edit as the server sees it, on the full configuration fixture with a built-in simulated unit
// connected: the request's JSON text parsed, the command dispatched (argument decoding, validation,
// compact text, comparison with the unit's copy, the view) and the answer's JSON text written.
// `config_set` changes one key's note on every call, as a page edit does; `config_get` (the same
// view of an unchanged configuration) is the reference measured in the same run. Each iteration is
// timed on its own, so the counters give the median and the 95th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "commands/command_groups.hpp"
#include "commands/device_commands.hpp"
#include "config/text/text.hpp"
#include "dispatch/dispatcher.hpp"
#include "state/osc_report.hpp"
#include "state/sessions.hpp"

namespace orvane {
namespace {

Config full_fixture() {
    std::ifstream in(ORVANE_BENCH_FIXTURES "/config/full.toml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    auto read = config_from_toml_text(s.str());
    return read ? read->config : Config{};
}

struct ConfigRig {
    ManualClock clock;
    AppState state{clock, hid_system_library()};
    StateRegistry states{&state};
    Config config = full_fixture();

    ConfigRig() {
        auto s = state.lock();
        transport_simulator_attach(*s);
        s->stored = config;
        s->working = config;
        s->caps = device_capabilities_fallback();
        selection_mark(*s);
        // The OSC bridge as connecting leaves it: in line with the working copy's OSC section.
        (void)osc_bridge_sync(*s);
    }

    // Parses the request text and dispatches it; false when the command failed.
    bool call(const std::string& name, const std::string& args_text, std::size_t& answer_bytes) {
        bool ok = false;
        CommandRequest req{name, nlohmann::json::parse(args_text), &states, nullptr,
                           CommandResponder([&](bool resolved, std::string text) {
                               ok = resolved;
                               answer_bytes = text.size();
                           })};
        command_dispatch(std::move(req), command_table());
        return ok;
    }
};

void percentiles(benchmark::State& st, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    st.counters["p50_ms"] = ms[ms.size() / 2];
    st.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

template <class Fn>
void timed(benchmark::State& st, Fn&& fn) {
    std::vector<double> ms;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!fn()) st.SkipWithError("the command failed");
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
        st.SetIterationTime(took.count() / 1000.0);
        ms.push_back(took.count());
    }
    percentiles(st, ms);
}

void BM_ConfigGetFull(benchmark::State& st) {
    ConfigRig rig;
    std::size_t bytes = 0;
    timed(st, [&] { return rig.call("config_get", "{}", bytes); });
    st.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConfigGetFull)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ConfigSetFull(benchmark::State& st) {
    ConfigRig rig;
    // Two requests that differ in one key's note, sent in turn so each call is an edit.
    std::string requests[2];
    for (int n = 0; n < 2; ++n) {
        Config c = rig.config;
        c.preset[2].key[5].note = static_cast<std::uint8_t>(40 + n);
        nlohmann::ordered_json args = nlohmann::ordered_json::object();
        args["config"] = forms::to_json(c);
        requests[n] = args.dump();
    }
    std::size_t bytes = 0;
    int turn = 0;
    timed(st, [&] { return rig.call("config_set", requests[turn++ & 1], bytes); });
    st.counters["request_bytes"] = static_cast<double>(requests[0].size());
    st.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConfigSetFull)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The request's own share: its JSON text parsed and read as a configuration.
void BM_ConfigSetRequestRead(benchmark::State& st) {
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    args["config"] = forms::to_json(full_fixture());
    const std::string text = args.dump();
    timed(st, [&] { return config_from_command_arg(nlohmann::json::parse(text)).has_value(); });
}
BENCHMARK(BM_ConfigSetRequestRead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace orvane
