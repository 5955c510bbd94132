// The engine record, its life cycle, control events as inputs, the feedback rules, and texts as
// OSC arguments.
#include "osc/engine/engine.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvane {

MappingEngine mapping_engine_new(MappingSet set) {
    MappingEngine engine;
    engine.set = std::move(set);
    return engine;
}

void mapping_engine_load(MappingEngine& engine, MappingSet set) {
    engine.set = std::move(set);
    // States are keyed by position in the lists, so old ones would attach to whatever rule now has
    // that position. Clearing the held keys also means that a key still down gives no hold repeats
    // until it is pressed again.
    engine.binding_states.clear();
    engine.template_states.clear();
    engine.held.clear();
    engine.press_presets.clear();
}

void mapping_engine_set_texts(MappingEngine& engine, std::string_view prefix, std::string_view device) {
    engine.prefix = std::string(prefix);
    engine.device = std::string(device);
}

void mapping_engine_set_device(MappingEngine& engine, MappingDeviceContext context) {
    // The preset must be read before the context is moved from on the next line.
    engine.active_preset = context.preset == 0 ? 1 : context.preset;
    engine.context = std::move(context);
}

namespace {

// 127, or 16383 when the active preset of the stored configuration runs this fader or pot in 14 bits.
std::uint32_t configured_full_scale(const events::ControlMoved& e, const Config* stored) {
    if (stored == nullptr || (e.kind != 0 && e.kind != 1)) return 127;
    // Preset numbers start at 1 and the list at 0, hence the bound check and the subtraction
    // below. Number 3 with two stored presets falls back to 127.
    const std::size_t number = stored->device.active_preset == 0 ? 1 : stored->device.active_preset;
    if (number > stored->preset.size()) return 127;
    const Preset& preset = stored->preset[number - 1];
    if (e.kind == 0) {
        // Entries are matched by their index field and not by their place in the list; the first
        // match wins, and without one the scale is 127.
        for (const FaderMap& f : preset.fader)
            if (f.index == e.index) return resolution_full_scale(f.resolution);
    } else {
        for (const PotMap& p : preset.pot)
            if (p.index == e.index) return resolution_full_scale(p.resolution);
    }
    return 127;
}

}  // namespace

std::optional<MappingInput> mapping_input_from_control_event(const DeviceEvent& event, const Config* stored) {
    const auto* e = std::get_if<events::ControlMoved>(&event);
    // Either of the two low flag bits is enough to drop the event.
    if (e == nullptr || (e->flags & 0x03) != 0) return std::nullopt;
    // A scale carried by the event wins over the stored configuration. It is raised to at least 1
    // because the value is divided by it below.
    const std::uint32_t full_scale =
        e->full_scale ? std::max<std::uint32_t>(*e->full_scale, 1) : configured_full_scale(*e, stored);
    MappingInput input;
    input.raw = e->value;
    switch (e->kind) {
        case 0:
        case 1: {
            if (e->index < 1 || e->index > 4) return std::nullopt;
            // A value above the scale is held at 1, while raw keeps what the unit sent. With scale
            // 127, a value of 64 gives about 0.504 and 200 gives 1.
            input.norm = std::min(static_cast<float>(e->value) / static_cast<float>(full_scale), 1.0f);
            input.source = e->kind == 0 ? BindingSource::fader(e->index) : BindingSource::pot(e->index);
            return input;
        }
        case 2: {
            const auto key = panel_key_from_index(e->index);
            if (!key) return std::nullopt;
            // Any value but 0 counts as fully down, so how large it was survives only in raw.
            input.norm = e->value != 0 ? 1.0f : 0.0f;
            input.source = BindingSource::key(*key);
            return input;
        }
        default: return std::nullopt;
    }
}

namespace {

// The first argument that is a number or a boolean decides; others, such as strings, are passed
// over. None means that no argument had a level, which the caller treats differently from 0.
std::optional<float> message_level(const OscMessage& message) {
    for (const OscArg& a : message.args) {
        if (const auto* v = a.get_if<std::int32_t>()) return static_cast<float>(*v);
        if (const auto* v = a.get_if<float>()) return *v;
        if (const auto* v = a.get_if<std::int64_t>()) return static_cast<float>(*v);
        if (const auto* v = a.get_if<double>()) return static_cast<float>(*v);
        if (const auto* v = a.get_if<bool>()) return *v ? 1.0f : 0.0f;
    }
    return std::nullopt;
}

}  // namespace

std::vector<FeedbackCommand> mapping_feedback_commands(const MappingEngine& engine, const OscMessage& message) {
    std::vector<FeedbackCommand> out;
    for (const Feedback& rule : engine.set.feedback) {
        // Addresses are compared as exact text, so a pattern in either one is not expanded.
        // Several rules may match one message, and each adds its own order.
        if (!rule.enabled || rule.address != message.address) continue;
        const std::optional<float> level = message_level(message);
        switch (rule.action) {
            case FeedbackAction::led: {
                // These breaks leave only the switch: a rule without a readable key gives no
                // order, and the rules after it still run.
                if (!rule.key) break;
                const auto key = key_id_parse(*rule.key);
                if (!key) break;
                // A message without a level, such as one with no arguments, switches the LED on;
                // only a level of exactly 0 picks the off colour.
                const bool on = !level || *level != 0.0f;  // a NaN level is on
                std::string colour = on ? rule.color.value_or("#FFFFFF") : rule.off_color.value_or("#000000");
                out.push_back(FeedbackLed{*key, std::move(colour)});
                break;
            }
            case FeedbackAction::oled_line:
                out.push_back(FeedbackOledLine{rule.line.value_or(0), osc_args_first_text(message.args)});
                break;
            case FeedbackAction::oled_softkey:
                out.push_back(FeedbackOledSoftkey{rule.line.value_or(1), osc_args_first_text(message.args)});
                break;
        }
    }
    return out;
}

std::string osc_args_first_text(const std::vector<OscArg>& args) {
    for (const OscArg& a : args) {
        // Only these three types give a text. Arguments of 64 bits and booleans are passed over,
        // so true followed by "A" gives "A", although message_level would take the true.
        if (const auto* v = a.get_if<std::int32_t>()) return std::to_string(*v);
        if (const auto* v = a.get_if<float>()) return osc_float_text(*v);
        if (const auto* v = a.get_if<std::string>()) return *v;
    }
    return {};
}

// This looks only at which characters occur: "1e" and "1-2" pass, and float_number has the last
// word on them. Its use is to keep out "inf" and "nan", which from_chars would read as numbers.
bool osc_text_is_numeric(std::string_view text) {
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return false;
    }
    return digit;
}

namespace {

// An optional sign, then one or more digits and nothing else; none when it does not fit 64 bits.
std::optional<std::int64_t> whole_number(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // An empty text or a lone sign ends here, which also makes the later look at the first
    // character valid.
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes "-" but not "+".
    const std::string_view parse = text.front() == '+' ? text.substr(1) : text;
    std::int64_t value = 0;
    const auto r = std::from_chars(parse.data(), parse.data() + parse.size(), value);
    // Both checks are needed: the error code catches numbers beyond 64 bits, the end pointer
    // anything left unread.
    if (r.ec != std::errc{} || r.ptr != parse.data() + parse.size()) return std::nullopt;
    return value;
}

// Decimal notation with an optional exponent, read to the nearest float.
std::optional<float> float_number(std::string_view text) {
    std::string_view parse = text;
    if (!parse.empty() && parse.front() == '+') parse.remove_prefix(1);
    // Without the sign check "+-1" would lose its plus and be read as -1. The text has a first
    // character here, since what is left after the plus is not empty.
    if (parse.empty() || (text.front() == '+' && (parse.front() == '+' || parse.front() == '-'))) return std::nullopt;
    float value = 0.0f;
    const auto r = std::from_chars(parse.data(), parse.data() + parse.size(), value, std::chars_format::general);
    // A number outside the range of a float, such as "1e999", also gives none, and the callers
    // then keep the text as a string.
    if (r.ec != std::errc{} || r.ptr != parse.data() + parse.size()) return std::nullopt;
    return value;
}

}  // namespace

std::int32_t osc_round_i32(float x) {
    if (std::isnan(x)) return 0;
    // The limits are compared as doubles because a float cannot hold 2147483647 exactly. Both
    // comparisons must come before the cast, since converting a number out of range is undefined.
    // 2.5 gives 3 and -2.5 gives -3.
    const double r = std::round(static_cast<double>(x));
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

float osc_clamp01(float x) { return std::isnan(x) ? x : std::clamp(x, 0.0f, 1.0f); }

OscArg osc_arg_from_text(std::string_view text) {
    // A whole number that does not fit 32 bits is not cut but falls through to the float below:
    // "12" becomes an int32, "3000000000" a float32, and "1e" stays a string.
    if (const auto whole = whole_number(text);
        whole && *whole >= std::numeric_limits<std::int32_t>::min() && *whole <= std::numeric_limits<std::int32_t>::max())
        return OscArg::int32(static_cast<std::int32_t>(*whole));
    if (osc_text_is_numeric(text))
        if (const auto x = float_number(text)) return OscArg::float32(*x);
    return OscArg::string(std::string(text));
}

OscArg osc_arg_from_typed_text(std::string_view text, ValueType type) {
    // Whole numbers are handled apart so that an int32 does not pass through a float and lose
    // digits. Unlike osc_arg_from_text, "3000000000" as int32 is held at 2147483647. For the
    // string type the text stays as written, so "+05" keeps its sign and zero.
    if (const auto whole = whole_number(text)) {
        switch (type) {
            case ValueType::float32: return OscArg::float32(static_cast<float>(*whole));
            case ValueType::int32:
                return OscArg::int32(static_cast<std::int32_t>(std::clamp<std::int64_t>(
                    *whole, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
            case ValueType::bool_: return OscArg::boolean(*whole != 0);
            case ValueType::string: return OscArg::string(std::string(text));
        }
    }
    if (osc_text_is_numeric(text)) {
        // Fractions, exponents and whole numbers beyond 64 bits are read here. "0.4" gives 0 as an
        // int32 but true as a boolean, because the boolean tests the number before any rounding.
        if (const auto x = float_number(text)) {
            switch (type) {
                case ValueType::float32: return OscArg::float32(*x);
                case ValueType::int32: return OscArg::int32(osc_round_i32(*x));
                case ValueType::bool_: return OscArg::boolean(*x != 0.0f);
                case ValueType::string: return OscArg::string(std::string(text));
            }
        }
    }
    // Text that is no number stays a string whatever type was asked for, so the argument's type
    // can differ from the requested one.
    return OscArg::string(std::string(text));
}

}  // namespace orvane
