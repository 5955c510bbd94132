/*
 * Turns configuration text into the small set of values the simulated unit works with, and turns
 * captured calibration back into text. Reading goes through either the quiet host parser or the
 * strict device parser, and both successful paths end in facts_of, which flattens the parsed
 * records into SimConfigFacts. Only the strict path also runs validation and reports a line and
 * rule code on refusal. Saving a calibration parses the text, edits its calibration lists and
 * writes the whole configuration out again in compact form. The functions keep no state between
 * calls apart from the factory text, which is built once.
 */
#include "device/simulator/config_access.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/factory/factory.hpp"
#include "config/records/config.hpp"
#include "config/rules/keys.hpp"
#include "config/rules/validate.hpp"
#include "config/text/compact.hpp"
#include "config/text/compare.hpp"
#include "config/text/text.hpp"
#include "device/simulator/simulator.hpp"

namespace orvane {
namespace {

// These codes travel in the 4-byte rule field of a Validation answer, where three characters leave
// one byte of zero padding.
constexpr std::string_view kRuleVersion = "E01";
constexpr std::string_view kRuleSyntax = "E02";
constexpr std::string_view kRuleUnknownField = "E03";
constexpr std::string_view kRuleBadValue = "E04";
constexpr std::string_view kFactoryTextFailed = "the factory default config must serialise";

SimRefusal refusal(std::uint16_t line, std::string_view rule) { return {line, std::string(rule)}; }

// Slot is index minus one, and a slot already filled is left alone, so with two controls of index
// 2 the first in the list decides slot 1. Indexes outside 1..4 are skipped, which also keeps the
// subtraction from wrapping at 0.
template <class Control>
void first_channels(const std::vector<Control>& controls, std::array<std::optional<std::uint8_t>, 4>& channels) {
    for (const Control& c : controls) {
        if (c.index >= 1 && c.index <= 4 && !channels[c.index - 1]) channels[c.index - 1] = c.channel;
    }
}

// The device, USB, LED and full-scale values are filled whether or not the active preset exists.
// The channel lists need the preset itself, so they stay empty without one.
SimConfigFacts facts_of(const Config& config) {
    SimConfigFacts facts;
    facts.active_preset = config.device.active_preset;
    facts.midi_channel = config.device.midi_channel;
    facts.usb_name = config.usb.name;
    facts.keyboard_enabled = config.usb.keyboard_enabled;
    facts.led_budget_ma = config.led.current_budget_ma;
    for (std::uint8_t i = 0; i < 4; ++i) {
        // The second argument picks the kind of control, 0 for faders and 1 for pots, and the
        // third is the control index counted from 1.
        facts.fader_full_scale[i] = config_control_full_scale(config, 0, static_cast<std::uint8_t>(i + 1));
        facts.pot_full_scale[i] = config_control_full_scale(config, 1, static_cast<std::uint8_t>(i + 1));
    }
    // A stored 0 counts as preset 1, while facts.active_preset keeps the 0. The number is a
    // position in the list: with 3 presets, 4 returns early with has_active_preset still false.
    const std::size_t number = config.device.active_preset == 0 ? 1 : config.device.active_preset;
    if (number > config.preset.size()) return facts;
    facts.has_active_preset = true;
    const Preset& preset = config.preset[number - 1];
    first_channels(preset.fader, facts.fader_channels);
    first_channels(preset.pot, facts.pot_channels);
    for (const KeyMap& key : preset.key) {
        // Several ids may lead to the same panel position; the first key with a parsable id gives
        // the channel, and ids that do not parse are passed over.
        const auto id = key_id_parse(key.id);
        if (!id) continue;
        auto& channel = facts.key_channels[panel_key_index(*id)];
        if (!channel) channel = key.channel;
    }
    return facts;
}

// The validation a unit makes with its own limits: the rule of the first error, if any.
std::optional<std::string> unit_validation_error(const Config& config) {
    const ValidationLimits limits{kSimAdcFullScale, kSimFaders, kSimPots, kSimPresets};
    const ValidationReport report = config_validate(config, limits);
    if (report.errors.empty()) return std::nullopt;
    // Errors after the first are dropped, since a refusal has room for one rule code.
    return report.errors.front().rule;
}

// The line the strict reading names in its dotted-key refusal ("line 7: a dotted key; ..."), or
// none for any other message.
std::optional<std::uint16_t> dotted_key_line(std::string_view message) {
    // The message template is split at its "{}" placeholder, so the wording lives in one place.
    // The template has to keep exactly that placeholder for the line number.
    const std::string_view form = config_texts::dotted_key;
    const std::string_view head = form.substr(0, form.find("{}"));
    const std::string_view tail = form.substr(form.find("{}") + 2);
    // The size test demands at least one character between head and tail, and stops the two from
    // overlapping in a short message, which would make the length below wrap.
    if (!message.starts_with(head) || !message.ends_with(tail) || message.size() <= head.size() + tail.size())
        return std::nullopt;
    const std::string_view digits = message.substr(head.size(), message.size() - head.size() - tail.size());
    std::size_t line = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Clamping at every digit keeps the product small however long the number is: "70000"
        // gives 7000, then 70000, which is held at 65535.
        line = std::min<std::size_t>(line * 10 + static_cast<std::size_t>(c - '0'), 0xFFFF);
    }
    return static_cast<std::uint16_t>(line);
}

}  // namespace

// Sorts by error kind first, then by the wording of the parse message. The substring tests depend
// on the parser's texts: a reworded message falls through to the syntax code.
SimRefusal config_error_rule_code(const ConfigError& error, std::string_view text) {
    switch (error.kind) {
        case ConfigErrorKind::UnsupportedVersion:
        case ConfigErrorKind::MissingVersion: return refusal(0, kRuleVersion);
        case ConfigErrorKind::Serialize: return refusal(0, kRuleSyntax);
        case ConfigErrorKind::Parse: break;
    }
    std::uint16_t line = 0;
    if (error.start != forms::no_offset) {
        const auto before = static_cast<std::ptrdiff_t>(std::min(error.start, text.size()));
        const auto lines = 1 + std::count(text.begin(), text.begin() + before, '\n');
        line = static_cast<std::uint16_t>(std::min<std::ptrdiff_t>(lines, 0xFFFF));
    }
    const std::string_view message = error.message;
    // The unit's strict reading names the line of a dotted key in its message.
    if (auto dotted = dotted_key_line(message)) return refusal(*dotted, kRuleUnknownField);
    if (message.find("unknown field") != std::string_view::npos) return refusal(line, kRuleUnknownField);
    if (message.find("unknown variant") != std::string_view::npos ||
        message.find(config_texts::bare_shift) != std::string_view::npos) {
        return refusal(line, kRuleBadValue);
    }
    return refusal(line, kRuleSyntax);
}

// Returns a copy of the static text, so a caller may change its own without touching later units.
std::string sim_factory_config_text() {
    // The same text every time, and writing it is the dearest step of creating a unit: made once.
    static const std::string text = [] {
        auto written = config_to_compact_toml_text(config_factory_default_build());
        // The precision argument is needed because a string_view carries its length and does not
        // promise a terminating zero.
        if (!written) {
            // No input reaches this: only a broken build can fail to write its own defaults.
            std::fprintf(stderr, "%.*s\n", static_cast<int>(kFactoryTextFailed.size()), kFactoryTextFailed.data());
            std::abort();
        }
        return std::move(*written);
    }();
    return text;
}

// The lenient counterpart of sim_config_accept: no validation runs, so facts can come from a text
// the unit itself would refuse.
std::optional<SimConfigFacts> sim_config_read(std::string_view text) {
    auto config = config_from_toml_text_quiet(text);
    if (!config) return std::nullopt;
    return facts_of(*config);
}

std::expected<SimConfigFacts, SimRefusal> sim_config_accept(std::string_view text) {
    auto config = config_parse_as_device(text);
    if (!config) return std::unexpected(config_error_rule_code(config.error(), text));
    if (auto rule = unit_validation_error(*config)) return std::unexpected(refusal(0, *rule));
    return facts_of(*config);
}

std::expected<std::string, SimRefusal> sim_calibration_save(std::string_view text, std::uint8_t target,
                                                            std::span<const SimCalibrationRecord> records) {
    auto config = config_from_toml_text_quiet(text);
    if (!config) return std::unexpected(refusal(0, kRuleSyntax));
    CalibrationSection& cal = config->calibration;
    // Builds a predicate for one index. It is generic because fader and pot entries are different
    // types.
    auto same_index = [](std::uint8_t index) { return [index](const auto& e) { return e.index == index; }; };
    for (const SimCalibrationRecord& r : records) {
        if (target == 0) {
            // An existing entry is updated in place, so its other settings survive; a missing one
            // is appended. The iterator is taken again from insert, because growing the vector can
            // invalidate the old one.
            auto found = std::find_if(cal.fader.begin(), cal.fader.end(), same_index(r.index));
            if (found == cal.fader.end()) {
                FaderCalibration entry;  // with the unit's default deadband
                entry.index = r.index;
                found = cal.fader.insert(cal.fader.end(), entry);
            }
            found->raw_min = r.min;
            found->raw_max = r.max;
        } else {
            auto found = std::find_if(cal.pot.begin(), cal.pot.end(), same_index(r.index));
            if (found == cal.pot.end()) {
                PotCalibration entry;  // with the unit's default detent width
                entry.index = r.index;
                found = cal.pot.insert(cal.pot.end(), entry);
            }
            found->raw_min = r.min;
            found->raw_max = r.max;
            // Without a marked centre the midpoint is used: 100 and 3900 give 2000. The sum is
            // computed as int, so two large 16-bit values do not overflow.
            found->raw_center = r.centre.value_or(static_cast<std::uint16_t>((r.min + r.max) / 2));
        }
    }
    auto by_index = [](const auto& a, const auto& b) { return a.index < b.index; };
    // Appended entries move to their place by index, and the stable sort keeps entries of equal
    // index in their earlier order. Both lists are sorted whichever target was saved.
    std::stable_sort(cal.fader.begin(), cal.fader.end(), by_index);
    std::stable_sort(cal.pot.begin(), cal.pot.end(), by_index);
    auto written = config_to_compact_toml_text(*config);
    if (!written) return std::unexpected(refusal(0, kRuleSyntax));
    return std::move(*written);
}

}  // namespace orvane
