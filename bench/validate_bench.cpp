// Validation of a full configuration: 8 presets of 4 faders and 4 pots with follow messages and zones,
// 24 keys of every common mode with lights, feedback and extra messages, an ambient formula with
// scenes, a 64-entry palette and calibration. The configuration view validates on every change, so it
// must stay far below a frame. Reference in the same run: a plain copy of the same configuration.
#include <benchmark/benchmark.h>

#include "bench_sections.hpp"

#include <cstdio>

#include "config/rules/keys.hpp"
#include "config/rules/validate.hpp"

namespace orvane {
namespace {

// Presets differ only in their name: n = 0 gives "Set 1", n = 7 gives "Set 8". Controls, keys,
// effect and scenes repeat, so each preset adds the same load.
Preset bench_preset(int n) {
    Preset p;
    p.name = "Set " + std::to_string(n + 1);
    for (std::uint8_t i = 1; i <= 4; ++i) {
        FaderMap f;
        f.index = i;
        // Fader 1 takes controller 1 and faders 2 to 4 take 18 to 20; the pots below take 21 to
        // 24, so the numbers do not meet.
        f.cc = static_cast<std::uint8_t>(i == 1 ? 1 : 16 + i);
        f.resolution = i == 1 ? Resolution::bit14 : Resolution::bit7;
        f.dead_low = 2;
        // The upper end has to fit the resolution set above: 16000 lies within 14 bits (at most
        // 16383), 120 within 7 bits (at most 127).
        f.max = i == 1 ? 16000 : 120;
        ContinuousExtra follow;
        follow.cc = static_cast<std::uint8_t>(70 + i);
        follow.curve = 20;
        ContinuousExtra zone;
        zone.kind = ExtraKind::zone;
        zone.from = 80;
        zone.to = 100;
        zone.mode = ZoneMode::note;
        zone.note = static_cast<std::uint8_t>(100 + i);
        f.extra = {follow, zone};
        p.fader.push_back(f);

        PotMap pot;
        pot.index = i;
        pot.channel = 2;
        pot.cc = static_cast<std::uint8_t>(20 + i);
        pot.mode = i == 2 ? PotMode::split : PotMode::absolute;
        if (i == 2) pot.cc_left = 40;
        pot.dead_center = 3;
        pot.curve_left = 10;
        p.pot.push_back(pot);
    }
    std::uint8_t position = 0;
    for (const PanelKey& key : panel_keys_list()) {
        KeyMap k;
        k.id = key_id_display(key);
        // The remainder deals the modes out in turn. Position 5 gives 5 % 4 = 1, a controller key
        // with number 85; position 14 gives 2 and the keystroke Ctrl+Shift+F3, because 14 % 12 = 2
        // and the count starts at F1.
        switch (position % 4) {
            case 0: k.mode = KeyMode::note; k.note = static_cast<std::uint8_t>(36 + position); break;
            case 1: k.mode = KeyMode::cc; k.cc = static_cast<std::uint8_t>(80 + position); k.cc_on = 127; break;
            case 2: k.mode = KeyMode::keyboard; k.keystroke = "Ctrl+Shift+F" + std::to_string(1 + position % 12); break;
            default: k.mode = KeyMode::program; k.program = position; break;
        }
        KeyLed led;
        led.idle = "#101010";
        led.pressed = "#FFFFFF";
        led.host = "#FF8000";
        k.led = led;
        KeyFeedback fb;
        fb.color = "#00FF00";
        k.feedback = fb;
        // Positions 0, 6, 12 and 18 get two extra messages; the second keeps KeyExtra's default
        // mode and sets only its note.
        if (position % 6 == 0) {
            KeyExtra e;
            e.mode = ExtraMode::cc;
            e.cc = 90;
            KeyExtra note;
            note.note = static_cast<std::uint8_t>(36 + position);
            k.extra = {e, note};
        }
        // The switch gave position 23 program mode (23 % 4 = 3). This replaces that mode, so it
        // has to come after the switch.
        if (position == 23) {
            k.mode = KeyMode::sysex;
            k.sysex = "F0 7D 01 02 03 F7";
        }
        p.key.push_back(k);
        ++position;
    }
    Effect effect;
    effect.kind = EffectKind::ripple;
    effect.color = "#00FF00";
    effect.speed = 400;
    p.effect = effect;
    Ambient ambient;
    ambient.kind = AmbientKind::sequence;
    ambient.color = "#0000FF";
    ambient.code = "mix(wave(t), tri(u), step(0.5, hash(i)))";
    p.ambient = ambient;
    for (int s = 0; s < 4; ++s) {
        Scene scene;
        scene.kind = s == 0 ? AmbientKind::code : AmbientKind::wave;
        scene.color = "#123456";
        scene.time_ms = 4000;
        p.scene.push_back(scene);
    }
    return p;
}

Config bench_config() {
    Config c = config_default();
    c.usb.keyboard_enabled = true;
    bench_palette_and_calibration(c);
    for (int n = 0; n < 8; ++n) c.preset.push_back(bench_preset(n));
    return c;
}

void BM_config_validate(benchmark::State& state) {
    const Config config = bench_config();
    // One validation before the loop checks the input itself: with errors the benchmark is
    // reported as failed and the timed loop runs no iteration. Warnings are only counted.
    const ValidationReport report = config_validate_entry(config);
    if (!report.errors.empty()) state.SkipWithError("the bench configuration has errors");
    state.counters["errors"] = static_cast<double>(report.errors.size());
    state.counters["warnings"] = static_cast<double>(report.warnings.size());
    for (auto _ : state) benchmark::DoNotOptimize(config_validate_entry(config));
}
BENCHMARK(BM_config_validate)->Unit(benchmark::kMicrosecond);

// Reference: copying the same configuration.
void BM_config_copy_reference(benchmark::State& state) {
    const Config config = bench_config();
    for (auto _ : state) {
        // The copy is made and destroyed within the iteration, so the time covers both, as it does
        // for the report in the benchmark above.
        Config copy = config;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_config_copy_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
