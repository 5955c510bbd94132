#pragma once
// The device-wide parts both configuration benchmarks share: a 64-entry palette and a full
// calibration section.
#include <cstdio>

#include "config/records/config.hpp"

namespace orvane {

inline void bench_palette_and_calibration(Config& c) {
    for (int i = 0; i < 64; ++i) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02X%02X%02X", i * 4, 255 - i * 4, i);
        c.led.palette.push_back(PaletteEntry{static_cast<std::uint8_t>(i), colour});
    }
    for (std::uint8_t f = 1; f <= 4; ++f) c.calibration.fader.push_back(FaderCalibration{f, 10, 4080, 6});
    for (std::uint8_t p = 1; p <= 4; ++p) c.calibration.pot.push_back(PotCalibration{p, 5, 4090, 2048, 24});
}

}  // namespace orvane
