// Reading and compacting a full configuration: 8 presets of 4 faders, 4 pots and 24 keys with lights,
// feedback and extra messages, scenes, and a 64-entry palette. The live preview compacts on every
// change, so compacting must stay well under 2 ms. Reference in the same run: toml++ parsing the same
// text alone, and our own bounded parse into the ordered tree.
#include <benchmark/benchmark.h>

#include "bench_sections.hpp"

#include <algorithm>
#include <cstdio>

#include <toml++/toml.h>

#include "config/rules/keys.hpp"
#include "config/text/compact.hpp"
#include "config/text/text.hpp"

namespace orvane {
namespace {

Config full_config() {
    Config c = config_default();
    c.device.name = "Bench";
    c.led.brightness = 70;
    c.led.idle_brightness = 70;
    bench_palette_and_calibration(c);
    for (int n = 0; n < 8; ++n) {
        Preset p;
        p.name = "Preset " + std::to_string(n + 1);
        for (std::uint8_t i = 1; i <= 4; ++i) {
            FaderMap f;
            f.index = i;
            f.channel = static_cast<std::uint8_t>(n + 1);
            f.cc = static_cast<std::uint8_t>(20 + i);
            f.resolution = i == 1 ? Resolution::bit14 : Resolution::bit7;
            p.fader.push_back(f);
            PotMap pot;
            pot.index = i;
            pot.cc = static_cast<std::uint8_t>(30 + i);
            pot.mode = i == 2 ? PotMode::split : PotMode::absolute;
            if (i == 2) pot.cc_left = 40;
            pot.curve_left = 10;
            p.pot.push_back(pot);
        }
        std::uint8_t position = 0;
        for (const PanelKey& key : panel_keys_list()) {
            KeyMap k;
            k.id = key_id_display(key);
            k.mode = position % 3 == 0 ? KeyMode::cc : KeyMode::note;
            k.note = static_cast<std::uint8_t>(36 + position);
            if (k.mode == KeyMode::cc) k.cc = static_cast<std::uint8_t>(60 + position);
            KeyLed led;
            led.idle = "#101010";
            led.pressed = "#FFFFFF";
            k.led = led;
            if (position % 4 == 0) {
                KeyFeedback fb;
                k.feedback = fb;
            }
            if (position % 6 == 0) {
                KeyExtra e;
                e.mode = ExtraMode::cc;
                e.cc = 90;
                k.extra.push_back(e);
            }
            p.key.push_back(k);
            ++position;
        }
        Effect effect;
        effect.kind = EffectKind::ripple;
        effect.color = "#00FF00";
        p.effect = effect;
        Ambient ambient;
        ambient.kind = AmbientKind::wave;
        ambient.color = "#0000FF";
        p.ambient = ambient;
        Scene scene;
        scene.time_ms = 1000;
        p.scene = {scene, scene};
        c.preset.push_back(p);
    }
    return c;
}

// The machine is shared: repeat each benchmark and report the fastest run beside the mean.
benchmark::internal::Benchmark* repeated(benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMicrosecond)
        ->Repetitions(7)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

const Config& bench_config() {
    static const Config c = full_config();
    return c;
}

const std::string& bench_text() {
    static const std::string text = *config_to_compact_toml_text(bench_config());
    return text;
}

void BM_ConfigCompact(benchmark::State& state) {
    const Config& c = bench_config();
    for (auto _ : state) benchmark::DoNotOptimize(config_to_compact_toml_text(c));
    state.counters["bytes"] = static_cast<double>(bench_text().size());
}
BENCHMARK(BM_ConfigCompact)->Apply([](benchmark::internal::Benchmark* b) { repeated(b); });

// The same configuration as it comes back from reading text: pots normalised, so no left curve
// holds the emptied sections back and the root pass drops them.
void BM_ConfigCompactNormalised(benchmark::State& state) {
    Config c = bench_config();
    for (auto& p : c.preset)
        for (auto& pot : p.pot) pot = pot_map_normalise(pot);
    for (auto _ : state) benchmark::DoNotOptimize(config_to_compact_toml_text(c));
}
BENCHMARK(BM_ConfigCompactNormalised)->Apply([](benchmark::internal::Benchmark* b) { repeated(b); });

void BM_ConfigRead(benchmark::State& state) {
    const std::string& text = bench_text();
    for (auto _ : state) benchmark::DoNotOptimize(config_from_toml_text(text));
}
BENCHMARK(BM_ConfigRead)->Apply([](benchmark::internal::Benchmark* b) { repeated(b); });

void BM_ConfigReadFullText(benchmark::State& state) {
    static const std::string full = forms::toml_print(config_to_toml(bench_config()));
    for (auto _ : state) benchmark::DoNotOptimize(config_from_toml_text(full));
    state.counters["bytes"] = static_cast<double>(full.size());
}
BENCHMARK(BM_ConfigReadFullText)->Apply([](benchmark::internal::Benchmark* b) { repeated(b); });

// Reference: toml++ alone parsing the compact text.
void BM_TomlppParseReference(benchmark::State& state) {
    const std::string& text = bench_text();
    for (auto _ : state) benchmark::DoNotOptimize(toml::parse(text));
}
BENCHMARK(BM_TomlppParseReference)->Apply([](benchmark::internal::Benchmark* b) { repeated(b); });

// Our bounded parse into the ordered tree (toml++ plus the document order and offsets).
void BM_TomlTreeParse(benchmark::State& state) {
    const std::string& text = bench_text();
    for (auto _ : state) benchmark::DoNotOptimize(forms::toml_parse(text));
}
BENCHMARK(BM_TomlTreeParse)->Apply([](benchmark::internal::Benchmark* b) { repeated(b); });

}  // namespace
}  // namespace orvane
