// The rules of one preset's lights, name, faders and pots.
#include <array>
#include "common/text_format.hpp"

#include "config/rules/colour.hpp"
#include "config/rules/formula.hpp"
#include "config/rules/validate.hpp"

namespace orvane {

namespace {

// The scene count is tested against this limit once for the whole list. Exactly 12 scenes pass.
constexpr std::size_t scenes_max = 12;
// Bytes, not characters: seven two-byte letters make 14 bytes and are too long. The message in
// preset_name_validate spells out the 12, so the two numbers have to change together.
constexpr std::size_t preset_name_max_bytes = 12;

// One optional number with its inclusive bounds. The name serves twice: it ends the field's path
// and it appears in the message, so it has to match the key in the file.
struct Range {
    std::string_view name;
    std::optional<std::uint32_t> value;
    std::uint32_t min;
    std::uint32_t max;
};

// Parses each colour only to learn whether it can be read; the parsed value is dropped. A missing
// colour passes, and the two are tested apart, so one light can give two findings.
void colours_check(const std::optional<std::string>& color, const std::optional<std::string>& color2,
                   const std::string& path, ValidationReport& report) {
    if (color)
        if (auto parsed = colour_parse(*color); !parsed) report.error("E17", path + ".color", parsed.error());
    if (color2)
        if (auto parsed = colour_parse(*color2); !parsed) report.error("E17", path + ".color2", parsed.error());
}

// "{section}.{field} must be {min} to {max}" at the field's path.
void ranges_check(std::span<const Range> ranges, std::string_view section, const std::string& path,
                  ValidationReport& report) {
    for (const auto& range : ranges) {
        // A missing value passes and both bounds belong to the range: for 200 to 30000, 200 and
        // 30000 pass while 199 and 30001 are reported.
        if (range.value && (*range.value < range.min || *range.value > range.max))
            report.error("E04", path + "." + std::string(range.name),
                         text_format("{}.{} must be {} to {}", section, range.name, range.min, range.max));
    }
}

// The scene table in preset_lights_validate repeats these three ranges beside its own two, so a
// changed bound has to be changed there as well.
void light_ranges_check(const LightSettings& light, std::string_view section, const std::string& path,
                        ValidationReport& report) {
    const std::array ranges{
        Range{"period_ms", light.period_ms, 200, 30000},
        Range{"period_beats", light.period_beats, 1, 64},
        Range{"length", light.length, 20, 1000},
    };
    ranges_check(ranges, section, path, report);
}

// The control's default CC: index + offset on a byte, index 0 counting as 1.
std::uint8_t default_cc(std::uint8_t index, std::uint8_t offset) {
    // The sum is made as an int and cut back to a byte: index 3 with offset 15 gives 18, and an
    // index of 250 wraps from 265 to 9. An index out of range is reported by control_index_check,
    // so the wrapped value is only a stand-by that keeps the CC check running.
    return static_cast<std::uint8_t>((index == 0 ? 1 : index) + offset);
}

// Index in 1..count, each once per preset; an index out of range is not entered.
void control_index_check(std::uint8_t index, std::uint8_t count, std::set<std::uint8_t>& seen, std::string_view what,
                         const std::string& path, ValidationReport& report) {
    // The cast folds both bounds into one comparison. With a count of 4, index 0 wraps to 255 and
    // fails, 4 becomes 3 and passes, 5 becomes 4 and fails.
    if (static_cast<std::uint8_t>(index - 1) >= count)
        report.error("E05", path + ".index", text_format("index must be 1 to {}", count));
    else if (!seen.insert(index).second)
        report.error("E05", path + ".index", text_format("{} index {} appears twice", what, index));
}

}  // namespace

// Starts the state that the checks of one preset pass along. The index sets and CC tables in it
// fill up as faders and pots are checked, so each preset needs a fresh one; a reused one would
// report fader 1 of a second preset as a duplicate.
PresetCheck preset_check_new(std::size_t i, const Config& config) {
    PresetCheck check;
    check.path = text_format("preset[{}]", i);
    check.global_channel = config.device.midi_channel;
    check.keyboard_enabled = config.usb.keyboard_enabled;
    return check;
}

// Takes from the check only its path and registers nothing in it, so its place among the fader and
// pot checks does not affect their results. Scenes are checked even when the preset has no ambient
// light.
void preset_lights_validate(const PresetCheck& check, const Preset& preset, ValidationReport& report) {
    const auto& p = check.path;
    if (preset.effect) {
        const auto& effect = *preset.effect;
        const std::string path = p + ".effect";
        colours_check(effect.color, effect.color2, path, report);
        const std::array ranges{
            Range{"speed", effect.speed, 20, 2000},
            Range{"width", effect.width, 5, 100},
            Range{"decay_ms", effect.decay_ms, 50, 5000},
        };
        ranges_check(ranges, "effect", path, report);
    }
    if (preset.ambient) {
        const auto& ambient = *preset.ambient;
        const std::string path = p + ".ambient";
        colours_check(ambient.color, ambient.color2, path, report);
        light_ranges_check(ambient, "ambient", path, report);
        if (ambient.code)
            if (auto checked = light_code_check(*ambient.code); !checked)
                report.error("E04", path + ".code",
                             text_format("ambient.code: not a formula the device can run (at character {})",
                                         checked.error().position + 1));
        // A sequence needs the ambient formula as soon as one of its scenes is a code light, so
        // the scenes are searched before the formula is judged missing.
        bool any_code_scene = false;
        for (const auto& scene : preset.scene) any_code_scene = any_code_scene || scene.kind == AmbientKind::code;
        const bool formula_light =
            ambient.kind == AmbientKind::code || (ambient.kind == AmbientKind::sequence && any_code_scene);
        // An empty formula counts as a missing one. Both give a warning, not an error.
        if (formula_light && (!ambient.code || ambient.code->empty()))
            report.warning("W10", path + ".code", "the formula light has no formula; its keys stay at the base colour");
        if (ambient.kind == AmbientKind::sequence && preset.scene.empty())
            report.warning("W10", p + ".scene", "the sequence has no steps; the keys show their idle colours");
    }
    // Too many scenes give one finding here, and the loop still checks all of them, so a bad
    // colour in the thirteenth is reported too.
    if (preset.scene.size() > scenes_max)
        report.error("E04", p + ".scene", text_format("at most {} scenes", scenes_max));
    for (std::size_t n = 0; n < preset.scene.size(); ++n) {
        const auto& scene = preset.scene[n];
        const std::string s = text_format("{}.scene[{}]", p, n);
        // This lists the kinds that are refused, so a kind added to the enum is accepted as a
        // scene until it is named here. Code is accepted, which is why the formula test above
        // looks at the scenes.
        if (scene.kind == AmbientKind::none || scene.kind == AmbientKind::showcase ||
            scene.kind == AmbientKind::sequence)
            report.error("E04", s + ".kind", "a scene is one of the plain moving lights");
        colours_check(scene.color, scene.color2, s, report);
        const std::array ranges{
            Range{"period_ms", scene.period_ms, 200, 30000}, Range{"period_beats", scene.period_beats, 1, 64},
            Range{"length", scene.length, 20, 1000},         Range{"time_ms", scene.time_ms, 500, 60000},
            Range{"blend_ms", scene.blend_ms, 0, 10000},
        };
        ranges_check(ranges, "scene", s, report);
    }
}

void preset_name_validate(const PresetCheck& check, const Preset& preset, ValidationReport& report) {
    // A missing name passes, but a name that is present and empty is an error.
    if (preset.name && (preset.name->empty() || preset.name->size() > preset_name_max_bytes))
        report.error("E04", check.path + ".name", "preset name must be 1 to 12 bytes");
}

namespace {

// The steps faders and pots share: index, channel, CC, extra messages, dead zones and curve, min and
// max. Gives the tables the control registers in (none when it is disabled).
template <class Control, std::size_t N>
UsageTables control_validate(PresetCheck& check, const Control& control, const std::string& path, std::uint8_t count,
                             std::set<std::uint8_t>& indexes, std::string_view what, std::uint8_t cc_offset,
                             const std::array<PercentItem, N>& dead_zones, ValidationReport& report) {
    const bool fourteen = control.resolution == Resolution::bit14;
    // The tables point into `check`, so they must not outlive it. A disabled control only loses
    // its registration: its index, values and curve are checked like any other, and its index
    // still counts as taken.
    const UsageTables tables = control.enabled ? UsageTables{&check.cc_users, &check.fourteen_bit} : UsageTables{};
    control_index_check(control.index, count, indexes, what, path, report);
    channel_check(control.channel, path, report);
    // Without a written CC the default is checked and registered in its place: a fader with index
    // 2 is tested as CC 17.
    cc_check(control.cc.value_or(default_cc(control.index, cc_offset)), fourteen, control.channel,
             check.global_channel, path, tables, report);
    continuous_extras_check(control.extra, path, check.global_channel, tables, report);
    percent_and_curve_check(control.curve, dead_zones, path, report);
    min_max_check(control.min, control.max, fourteen, path, report);
    // Handed back so that a split pot can register its left CC in the same tables, or in none when
    // it is disabled.
    return tables;
}

}  // namespace

void preset_faders_validate(PresetCheck& check, const Preset& preset, const ValidationLimits& limits,
                            ValidationReport& report) {
    // The path carries the position in the list, not the fader's own index: the first entry is
    // fader[0] even when its index is 3.
    for (std::size_t n = 0; n < preset.fader.size(); ++n) {
        const auto& fader = preset.fader[n];
        const std::array items{PercentItem{"dead_low", fader.dead_low}, PercentItem{"dead_high", fader.dead_high}};
        control_validate(check, fader, text_format("{}.fader[{}]", check.path, n), limits.faders,
                         check.fader_indexes, "fader", 15, items, report);
    }
}

// Pots register in the same CC tables as the faders but keep their indexes in a set of their own,
// so fader 1 and pot 1 can stand side by side.
void preset_pots_validate(PresetCheck& check, const Preset& preset, const ValidationLimits& limits,
                          ValidationReport& report) {
    for (std::size_t n = 0; n < preset.pot.size(); ++n) {
        const auto& pot = preset.pot[n];
        const std::string t = text_format("{}.pot[{}]", check.path, n);
        const std::array items{PercentItem{"dead_low", pot.dead_low}, PercentItem{"dead_high", pot.dead_high},
                               PercentItem{"dead_center", pot.dead_center}};
        // Offset 19 makes CC 20 the default of pot 1, one above the 19 of fader 4.
        const UsageTables tables =
            control_validate(check, pot, t, limits.pots, check.pot_indexes, "pot", 19, items, report);
        const bool fourteen = pot.resolution == Resolution::bit14;

        const std::string left = t + ".cc_left";
        // Only in split mode is the left CC required and passed to the full CC check, with the
        // pot's resolution and tables. In other modes a written value is held to 0 to 127 and
        // registered nowhere.
        if (pot.mode == PotMode::split) {
            if (!pot.cc_left) {
                report.error("E10", left, "`mode = \"split\"` needs `cc_left`");
            } else {
                // A left channel that is missing or 0 falls back to the pot's own: 0 with pot
                // channel 3 gives 3, while 5 gives 5.
                const std::uint8_t channel =
                    pot.channel_left && *pot.channel_left != 0 ? *pot.channel_left : pot.channel;
                cc_check(*pot.cc_left, fourteen, channel, check.global_channel, left, tables, report);
            }
        } else if (pot.cc_left && *pot.cc_left > 127) {
            report.error("E04", left, "cc_left must be 0 to 127");
        }
        if (pot.curve_left && (*pot.curve_left < -100 || *pot.curve_left > 100))
            report.error("E04", t + ".curve_left", "curve_left must be -100 to 100");
        // 0 is allowed because it means the pot's own channel, as the split branch reads it. This
        // test and the one on curve_left run in every mode.
        if (pot.channel_left && *pot.channel_left > 16)
            report.error("E04", t + ".channel_left", "channel_left must be 0 to 16");
    }
}

}  // namespace orvane
