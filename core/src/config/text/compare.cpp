/*
 * Answers questions about pairs of configurations and builds new ones from them, resting
 * throughout on the records' own equality. The change query for one preset feeds the collector of
 * changed preset numbers, while the preview builder copies the working configuration and then lays
 * stored parts over the copy. Preset numbers count from 1 and list positions from 0, so the
 * functions convert between the two and deal with 0 on the way.
 */
#include "config/text/compare.hpp"

#include <algorithm>

namespace orvane {

// The records compare every declared field (their defaulted operator==), which is the equality here.
bool config_eq(const Config& a, const Config& b) { return a == b; }
bool led_section_eq(const LedSection& a, const LedSection& b) { return a == b; }
bool osc_section_eq(const OscSection& a, const OscSection& b) { return a == b; }
bool calibration_section_eq(const CalibrationSection& a, const CalibrationSection& b) { return a == b; }
bool effect_eq(const Effect& a, const Effect& b) { return a == b; }
bool ambient_eq(const Ambient& a, const Ambient& b) { return a == b; }
bool presets_equal(const std::vector<Preset>& a, const std::vector<Preset>& b) { return a == b; }
bool fader_maps_equal(const std::vector<FaderMap>& a, const std::vector<FaderMap>& b) { return a == b; }
bool pot_maps_equal(const std::vector<PotMap>& a, const std::vector<PotMap>& b) { return a == b; }
bool key_maps_equal(const std::vector<KeyMap>& a, const std::vector<KeyMap>& b) { return a == b; }
bool key_extras_equal(const std::vector<KeyExtra>& a, const std::vector<KeyExtra>& b) { return a == b; }
bool continuous_extras_equal(const std::vector<ContinuousExtra>& a, const std::vector<ContinuousExtra>& b) {
    return a == b;
}
bool scenes_equal(const std::vector<Scene>& a, const std::vector<Scene>& b) { return a == b; }
bool palette_entries_equal(const std::vector<PaletteEntry>& a, const std::vector<PaletteEntry>& b) { return a == b; }

bool config_preset_changed(const Config& a, const Config& b, std::size_t i) {
    // Past the end of both lists the answer is false, so a caller may ask about all eight
    // positions of shorter lists.
    if (i >= a.preset.size()) return i < b.preset.size();
    if (i >= b.preset.size()) return true;
    return !(a.preset[i] == b.preset[i]);
}

std::vector<std::uint8_t> presets_changed_collect(const Config& a, const Config& b, std::size_t first, std::size_t end) {
    std::vector<std::uint8_t> out;
    // The bound of 255 keeps i + 1 within a byte: the last position looked at is 254, reported as
    // 255.
    for (std::size_t i = first; i < end && i < 255; ++i)
        if (config_preset_changed(a, b, i)) out.push_back(static_cast<std::uint8_t>(i + 1));
    return out;
}

void config_active_preset_set(Config& stored, Config& working, std::uint8_t n) {
    // The cast wraps 0 to 255, so one comparison turns away both 0 and anything above 8.
    if (static_cast<std::uint8_t>(n - 1) > 7) return;
    // This must run before the stored value is overwritten, as it compares the two old values.
    if (working.device.active_preset == stored.device.active_preset) working.device.active_preset = n;
    stored.device.active_preset = n;
}

std::uint16_t config_control_full_scale(const Config& config, std::uint8_t kind, std::uint8_t index) {
    constexpr std::uint16_t seven_bit = 127, fourteen_bit = 16383;
    // An active preset of 0 is read as the first one, so 0 and 1 both give position 0 and 8 gives
    // 7.
    const std::size_t position = config.device.active_preset == 0 ? 0 : config.device.active_preset - 1u;
    if (position >= config.preset.size()) return seven_bit;
    const Preset& preset = config.preset[position];
    auto scale = [&](const auto& controls) {
        // Controls are matched by their `index` field, not by position, and the first match
        // decides.
        auto it = std::find_if(controls.begin(), controls.end(), [&](const auto& c) { return c.index == index; });
        return it != controls.end() && it->resolution == Resolution::bit14 ? fourteen_bit : seven_bit;
    };
    if (kind == 0) return scale(preset.fader);
    if (kind == 1) return scale(preset.pot);
    return seven_bit;
}

Config preview_config_build(const Config& stored, const Config& working, std::uint8_t p) {
    Config out = config_clone(working);
    // With p = 3 the working preset at position 2 is kept; p = 0 counts as 1.
    const std::size_t shown = std::max<std::uint8_t>(p, 1) - 1u;
    // Working presets beyond the end of the stored list have no counterpart and stay as they are.
    for (std::size_t i = 0; i < out.preset.size() && i < stored.preset.size(); ++i)
        if (i != shown) out.preset[i] = preset_clone(stored.preset[i]);
    out.usb = stored.usb;
    config_calibration_replace(out, stored);
    return out;
}

}  // namespace orvane
