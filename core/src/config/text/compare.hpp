#pragma once
// Comparing, copying and querying configurations. Equality is structural and exact: every field,
// lists position by position (nothing matched by `index` or `id`), an absent optional never equal to
// a present one. All are pure.
#include <cstdint>
#include <vector>

#include "config/records/config.hpp"

namespace orvane {

bool config_eq(const Config& a, const Config& b);
bool led_section_eq(const LedSection& a, const LedSection& b);
bool osc_section_eq(const OscSection& a, const OscSection& b);
bool calibration_section_eq(const CalibrationSection& a, const CalibrationSection& b);
bool effect_eq(const Effect& a, const Effect& b);
bool ambient_eq(const Ambient& a, const Ambient& b);
bool presets_equal(const std::vector<Preset>& a, const std::vector<Preset>& b);
bool fader_maps_equal(const std::vector<FaderMap>& a, const std::vector<FaderMap>& b);
bool pot_maps_equal(const std::vector<PotMap>& a, const std::vector<PotMap>& b);
bool key_maps_equal(const std::vector<KeyMap>& a, const std::vector<KeyMap>& b);
bool key_extras_equal(const std::vector<KeyExtra>& a, const std::vector<KeyExtra>& b);
bool continuous_extras_equal(const std::vector<ContinuousExtra>& a, const std::vector<ContinuousExtra>& b);
bool scenes_equal(const std::vector<Scene>& a, const std::vector<Scene>& b);
bool palette_entries_equal(const std::vector<PaletteEntry>& a, const std::vector<PaletteEntry>& b);

// Whether preset i (from 0) differs; a preset that only one of the two has counts as changed.
bool config_preset_changed(const Config& a, const Config& b, std::size_t i);
// The numbers (index + 1), ascending, of the presets in [first, end) that differ.
std::vector<std::uint8_t> presets_changed_collect(const Config& a, const Config& b, std::size_t first = 0,
                                                  std::size_t end = 8);

// Takes over the active preset the unit reports (n from 1 to 8): the stored configuration always,
// the working one only when it showed the same preset as the stored one.
void config_active_preset_set(Config& stored, Config& working, std::uint8_t n);

// The largest value fader (kind 0) or pot (kind 1) `index` of the active preset sends: 16383 at
// 14-bit resolution, else 127 (also for a missing preset or control and any other kind).
std::uint16_t config_control_full_scale(const Config& config, std::uint8_t kind, std::uint8_t index);

// What a preview of preset p shows: the working configuration with every other preset, the usb
// section and the calibration taken from the stored one.
Config preview_config_build(const Config& stored, const Config& working, std::uint8_t p);

}  // namespace orvane
