// Evaluation: the bindings' nine triggers and value shaping, the fixed-map templates with their
// rate limit, the timer step that releases held-back values and hold repeats, and preset messages.
#include <algorithm>
#include <cmath>

#include "common/white_space.hpp"
#include "osc/engine/engine.hpp"

namespace orvane {

Duration rate_period(std::uint16_t rate_hz) {
    // A rate of 0 counts as 1, which avoids the division by zero. At 30 Hz the 32-bit quotient
    // gives 33333335 ns, where a quotient in double would give 33333333.
    const float seconds = 1.0f / static_cast<float>(std::max<std::uint16_t>(rate_hz, 1));
    return Duration(std::llround(static_cast<double>(seconds) * 1e9));
}

namespace {

// An earlier instant that lies after now counts as no time passed, so a limit stays closed instead
// of seeing a negative span.
Duration elapsed(TimePoint now, TimePoint earlier) { return now > earlier ? now - earlier : Duration::zero(); }

bool is_down(float v) { return v != 0.0f; }  // NaN counts as down

// Sources of this sort have a down and an up: they are entered in the held map, and their release
// is evaluated in the preset of the press.
bool presses(const BindingSource& s) { return s.is_key() || s.kind == SourceKind::softkey; }

bool address_blank(std::string_view address) { return trim_white_space(address).empty(); }

// Whether a binding takes part for this unit and preset (the source is checked by the caller).
bool binding_active(const Binding& b, const MappingEngine& engine, std::uint8_t preset) {
    // An empty device text or a missing preset places no limit. A binding with a blank address
    // never takes part, even when it has an up or down address.
    return b.enabled && !address_blank(b.address) && (b.device.empty() || b.device == engine.context.unit_id) &&
           (!b.preset || *b.preset == preset);
}

MappingOutput binding_output(const MappingEngine& engine, const Binding& b, OscMessage message) {
    TargetChoice choice = mapping_target_lookup(engine.set.target, b.target);
    MappingOutput out;
    out.message = std::move(message);
    // The bundle flag is read before the target is moved out. Without a target a binding is not
    // bundled, whereas a template takes the setting of the whole output.
    out.bundle = choice.target ? choice.target->bundle : false;
    out.target = std::move(choice.target);
    if (!choice.unknown.empty()) out.missing_target = std::move(choice.unknown);
    return out;
}

MappingOutput template_output(const MappingEngine& engine, const Template& t, OscMessage message) {
    TargetChoice choice = template_target_lookup(engine.set.target, t.target);
    MappingOutput out;
    out.message = std::move(message);
    // A named target decides on bundling for itself; the common output setting counts only when
    // the template has no target.
    out.bundle = choice.target ? choice.target->bundle : engine.set.output.bundle;
    out.target = std::move(choice.target);
    if (!choice.unknown.empty()) out.missing_target = std::move(choice.unknown);
    return out;
}

OscMessage message_to(const Binding& b, std::string_view address, float value, float norm,
                      const PlaceholderContext& context) {
    return binding_build_message(b, address, value, norm, context);
}


// Shapes a magnitude from 0 to 1, first by the curve and then by the steps, so the quantized
// levels are evenly spaced in the result. 0.25 gives 0.5 with log and 0.0625 with exp.
float curve_and_steps(const Binding& b, float m) {
    switch (b.curve) {
        case Curve::linear: break;
        case Curve::log: m = std::sqrt(m); break;
        case Curve::exp: m = m * m; break;
        case Curve::custom: {
            // The floor keeps the power usable at 0: an exponent of 0 would give 1 there and a
            // negative one infinity.
            const float e = (std::isnan(b.exponent) || b.exponent < 0.01f) ? 0.01f : b.exponent;
            m = std::pow(m, e);
            break;
        }
    }
    // The number counts levels, not gaps: 5 levels make 4 steps, so 0.3 becomes 1.2, rounds to 1
    // and gives 0.25. A count of 1 would divide by zero, so 0 and 1 both mean no steps.
    if (b.quantize >= 2) {
        const float steps = static_cast<float>(b.quantize - 1);
        m = std::round(m * steps) / steps;
    }
    return m;
}

// Templates evaluated for one input, after the bindings.
void templates_on_input(MappingEngine& engine, const MappingInput& input, TimePoint now,
                        std::vector<MappingOutput>& out) {
    const float v = input.norm;
    // With releases switched off no template sees the key going up. Bindings are not affected, as
    // they were evaluated before this call.
    if (presses(input.source) && v == 0.0f && !engine.set.output.send_release) return;
    const Duration period = rate_period(engine.set.output.rate_hz);
    for (std::size_t i = 0; i < engine.set.template_.size(); ++i) {
        const Template& t = engine.set.template_[i];
        // These checks come before the state is looked up, because the lookup creates an entry and
        // a template that does not serve this control should have none.
        if (!t.enabled || !template_kind_suits(t.kind, input.source) ||
            !template_address_for_source(t, input.source))
            continue;
        EvalState& state = engine.template_states[{i, input.source}];
        if (t.kind == TemplateKind::fader || t.kind == TemplateKind::fader_raw || t.kind == TemplateKind::pot) {
            // The two ends skip the rate limit, so a fader pushed to 0 or 1 reports it at once. At
            // 50 Hz, a 0.6 that comes 5 ms after a sent 0.5 is held back, but a 1.0 is sent.
            if (v > 0.0f && v < 1.0f && state.last_sent && elapsed(now, *state.last_sent) < period) {
                // A newer value replaces the one held back, so the timer step sends only the
                // latest.
                state.pending = PendingValue{v, input.raw, now};
                continue;
            }
            // Back at the value last sent, there is nothing to report, and a held-back value from
            // in between is dropped as outdated. Keys and the other kinds skip this check, since
            // each repeated press must send.
            if (state.last_value && *state.last_value == v) {
                state.pending.reset();
                continue;
            }
        }
        state.last_value = v;
        state.last_sent = now;
        state.pending.reset();
        out.push_back(template_message(engine, i, input.source, v, input.raw));
    }
}

}  // namespace

// No control maps to the preset kind, so those templates send only through
// mapping_preset_messages.
bool template_kind_suits(TemplateKind kind, const BindingSource& source) {
    switch (source.kind) {
        case SourceKind::fader: return kind == TemplateKind::fader || kind == TemplateKind::fader_raw;
        case SourceKind::pot: return kind == TemplateKind::pot;
        case SourceKind::softkey: return kind == TemplateKind::softkey;
        case SourceKind::pad: return kind == TemplateKind::pad;
        case SourceKind::ch: return kind == TemplateKind::ch;
        case SourceKind::fn: return kind == TemplateKind::fn;
    }
    return false;
}

float binding_apply_curve(const Binding& b, float v) {
    const float c = osc_clamp01(v);
    if (b.bipolar) {
        // The middle of the travel becomes 0 and the ends -1 and 1, so 0.25 gives -0.5.
        float x = (c - 0.5f) * 2.0f;
        // The detent is measured on the range from -1 to 1: a width of 0.1 covers positions
        // between 0.45 and 0.55 of the travel.
        if (std::fabs(x) < b.detent_deadband) x = 0.0f;
        if (b.invert) x = -x;
        // The sign is taken off before shaping and put back after it, because a square root or a
        // fractional power of a negative number is NaN. It also makes both halves mirror each
        // other.
        const float sign = std::signbit(x) ? -1.0f : 1.0f;
        return sign * curve_and_steps(b, std::fabs(x));
    }
    // Inversion comes before the curve: 0.25 inverted is 0.75, which exp turns into 0.5625. The
    // other order would give 0.9375.
    return curve_and_steps(b, b.invert ? 1.0f - c : c);
}

float binding_scaled_value(const Binding& b, float v) {
    const float r = binding_apply_curve(b, v);
    // The result runs from -1 to 1 here, so it is spread around the middle of the range. With min
    // 0 and max 10, -0.5 gives 5 - 2.5 = 2.5.
    if (b.bipolar) return (b.min + b.max) / 2.0f + r * (b.max - b.min) / 2.0f;
    return b.min + r * (b.max - b.min);
}

std::optional<OscMessage> binding_value_step(const Binding& b, float v, TimePoint now, EvalState& state,
                                             const PlaceholderContext& context) {
    // The distance is taken from the last value sent and not from the last input, so a slow drift
    // adds up and gets through in the end. With a deadband of 0.05 and 0.50 sent, 0.53 is dropped
    // and 0.56 passes. The two ends are never dropped here.
    if (b.deadband > 0.0f && state.last_value && v > 0.0f && v < 1.0f && std::fabs(v - *state.last_value) < b.deadband)
        return std::nullopt;
    if ((b.trigger == Trigger::change || b.trigger == Trigger::hold) && state.last_sent &&
        elapsed(now, *state.last_sent) < rate_period(b.rate_hz)) {
        // Only a change keeps the value for the timer step. A hold needs no copy, as the timer
        // step calls again with the same value. Unlike in the templates, 0 and 1 also wait for the
        // rate limit here.
        if (b.trigger == Trigger::change) state.pending = PendingValue{v, context.raw, now};
        return std::nullopt;
    }
    // The unscaled position is stored, because the deadband compares positions and not output
    // values.
    state.last_value = v;
    state.last_sent = now;
    state.pending.reset();
    return message_to(b, b.address, binding_scaled_value(b, v), v, context);
}

std::vector<MappingOutput> mapping_engine_on_input(MappingEngine& engine, const MappingInput& input, TimePoint now) {
    std::vector<MappingOutput> out;
    const float v = input.norm;
    const bool down = is_down(v);

    // A release is evaluated in the preset the key went down in.
    std::uint8_t preset = engine.active_preset;
    // Presses are recorded even when no binding uses the key, so a binding that becomes active
    // while it is down can still repeat.
    if (presses(input.source)) {
        if (down) {
            engine.held[input.source] = now;
            engine.press_presets[input.source] = engine.active_preset;
        } else {
            engine.held.erase(input.source);
            // Taking the entry out both reads and forgets it. Without one, for instance after a
            // new mapping was loaded in mid-press, the active preset is used.
            if (auto node = engine.press_presets.extract(input.source)) preset = node.mapped();
        }
    }

    for (std::size_t i = 0; i < engine.set.binding.size(); ++i) {
        const Binding& b = engine.set.binding[i];
        // With the preset of the press, a binding limited to preset 1 still gets its release after
        // the unit has gone to preset 2, so no note or switch is left on.
        if (b.source != input.source || !binding_active(b, engine, preset)) continue;
        const PlaceholderContext context = mapping_placeholder_context(engine, input.source, preset, input.raw);
        EvalState& state = engine.binding_states[i];
        // The timer step has no input of its own, so it builds later messages from this copy. It
        // is refreshed by every input that gets here, even one that sends nothing.
        state.context = context;

        std::vector<OscMessage> messages;
        switch (b.trigger) {
            case Trigger::press:
                if (down) messages.push_back(message_to(b, b.address, b.press_value, v, context));
                break;
            case Trigger::release:
                if (!down) messages.push_back(message_to(b, b.address, b.release_value, v, context));
                break;
            case Trigger::hold: break;  // the timer step repeats while the key is held
            case Trigger::press_release:
                if (down) messages.push_back(message_to(b, b.address, b.press_value, 1.0f, context));
                else if (b.send_release) messages.push_back(message_to(b, b.address, b.release_value, 0.0f, context));
                break;
            case Trigger::toggle:
                if (down) {
                    // Only going down flips the state. It starts as false, so the first press
                    // sends the press value, the second the release value, and key releases send
                    // nothing.
                    state.toggle = !state.toggle;
                    messages.push_back(state.toggle ? message_to(b, b.address, b.press_value, 1.0f, context)
                                                    : message_to(b, b.address, b.release_value, 0.0f, context));
                }
                break;
            case Trigger::change:
                if (auto m = binding_value_step(b, v, now, state, context)) messages.push_back(std::move(*m));
                break;
            case Trigger::throttle:
                // Unlike change, this applies no deadband. The first input always passes, and one
                // that comes too early waits for the timer step.
                if (!state.last_sent || elapsed(now, *state.last_sent) >= rate_period(b.rate_hz)) {
                    state.last_sent = now;
                    state.last_value = v;
                    state.pending.reset();
                    messages.push_back(message_to(b, b.address, binding_scaled_value(b, v), v, context));
                } else {
                    state.pending = PendingValue{v, input.raw, now};
                }
                break;
            // Each input replaces the value and its start time, so the wait begins anew with every
            // movement and nothing is sent while the control keeps moving.
            case Trigger::settle: state.pending = PendingValue{v, input.raw, now}; break;
            case Trigger::threshold: {
                const bool above = v >= b.threshold_high;
                const bool below = v <= b.threshold_low;
                // The old sides are read before being overwritten, so only a crossing sends. With
                // a high limit of 0.8, going from 0.7 to 0.85 sends, 0.9 does not, and a drop to
                // 0.75 arms it again.
                const bool was_above = state.above;
                const bool was_below = state.below;
                state.above = above;
                state.below = below;
                // The first input has no earlier value and so is no crossing; it only records on
                // which side the control stands.
                if (above && !was_above && state.last_value)
                    messages.push_back(message_to(b, b.up_address.empty() ? b.address : b.up_address,
                                                  binding_scaled_value(b, v), v, context));
                if (below && !was_below && state.last_value)
                    messages.push_back(message_to(b, b.down_address.empty() ? b.address : b.down_address,
                                                  binding_scaled_value(b, v), v, context));
                // For this trigger the value is stored on every input, sent or not, since it
                // serves to mark that an earlier input exists.
                state.last_value = v;
                break;
            }
        }
        for (OscMessage& m : messages) out.push_back(binding_output(engine, b, std::move(m)));
    }

    templates_on_input(engine, input, now, out);
    return out;
}

std::vector<MappingOutput> mapping_engine_on_input_now(MappingEngine& engine, const MappingInput& input,
                                                       const Clock& clock) {
    return mapping_engine_on_input(engine, input, clock.now());
}

MappingOutput template_message(MappingEngine& engine, std::uint64_t index, const BindingSource& source, float v,
                               std::uint32_t raw) {
    // The index is used unchecked, so callers must make sure that it lies within the list.
    const Template& t = engine.set.template_[index];
    OscMessage m;
    m.address = template_address_expand(template_address_for_source(t, source).value_or(std::string{}), engine.prefix,
                                        engine.device, source);
    // Inversion comes before scaling: with min 0 and max 10, an inverted 0.2 becomes 0.8 and gives
    // 8. The turned position also goes to the arguments as their norm, so int7 and raw14 are
    // inverted too.
    const float turned = t.invert ? 1.0f - v : v;
    const float value = t.min + (t.max - t.min) * osc_clamp01(turned);
    // Templates use the preset active now, even for a release, unlike the bindings.
    const PlaceholderContext context = mapping_placeholder_context(engine, source, engine.active_preset, raw);
    m.args = osc_args_from_specs(t.args, value, turned, context, ValueType::float32, engine.set.output.value_format);
    return template_output(engine, t, std::move(m));
}

std::vector<MappingOutput> mapping_preset_messages(MappingEngine& engine, std::uint8_t p) {
    std::vector<MappingOutput> out;
    for (const Template& t : engine.set.template_) {
        if (t.kind != TemplateKind::preset || !t.enabled) continue;
        // The preset comes from the parameter, so the message is right whether or not the engine
        // has been told of the change yet. Without a source, the index and channel keep their
        // defaults.
        const PlaceholderContext context = mapping_placeholder_context(engine, std::nullopt, p, 0);
        OscMessage m;
        m.address = template_address_expand(t.address, engine.prefix, engine.device, PresetChangeSource{p});
        const float value = static_cast<float>(p);
        // The preset number stands in for the norm too. The plain float format is needed because
        // the output's int7 format would hold preset 3 at 1 and send 127.
        m.args = osc_args_from_specs(t.args, value, value, context, ValueType::float32, ValueFormat::float_);
        out.push_back(template_output(engine, t, std::move(m)));
    }
    return out;
}

std::vector<MappingOutput> mapping_engine_tick(MappingEngine& engine, TimePoint now) {
    std::vector<MappingOutput> out;

    // Due template values, in the order of the state map: by template, then by control.
    const Duration output_period = rate_period(engine.set.output.rate_hz);
    for (auto& [key, state] : engine.template_states) {
        if (!state.pending || (state.last_sent && elapsed(now, *state.last_sent) < output_period)) continue;
        const PendingValue pending = *state.pending;
        // The state is settled before the template is checked, so a value held for a template that
        // is now disabled is dropped instead of being tried again on every tick.
        state.pending.reset();
        state.last_sent = now;
        state.last_value = pending.value;
        const auto& [index, source] = key;
        // template_message does not check its index, so a position beyond the list must stop here.
        if (index >= engine.set.template_.size()) continue;
        const Template& t = engine.set.template_[index];
        if (!t.enabled || !template_kind_suits(t.kind, source) || !template_address_for_source(t, source)) continue;
        out.push_back(template_message(engine, index, source, pending.value, pending.raw));
    }

    for (std::size_t i = 0; i < engine.set.binding.size(); ++i) {
        const Binding& b = engine.set.binding[i];
        // Only held keys and held-back values can send here; the rest is skipped before any work.
        const bool holding = b.trigger == Trigger::hold && engine.held.contains(b.source);
        const bool may_pend = b.trigger == Trigger::change || b.trigger == Trigger::throttle ||
                              b.trigger == Trigger::settle;
        if (!holding && !may_pend) continue;
        // The preset active now counts here, so a hold stops repeating when the unit leaves the
        // binding's preset. A held-back value stays in its state and can go out once the binding
        // is active again.
        if (!binding_active(b, engine, engine.active_preset)) continue;
        if (!holding) {
            // A plain find is used because the bracket lookup would create an empty state for each
            // idle binding.
            const auto found = engine.binding_states.find(i);
            if (found == engine.binding_states.end() || !found->second.pending) continue;
        }
        EvalState& state = engine.binding_states[i];
        // A held key may have no stored context when the binding was not active at the press, for
        // example after a preset change in mid-press. One is then built with a raw value of 0.
        const PlaceholderContext context = state.context ? *state.context
                                                         : mapping_placeholder_context(engine, b.source,
                                                                                       engine.active_preset, 0);
        std::optional<OscMessage> message;
        // May be called only while a value is pending. The copy is taken before the reset, as the
        // message still needs it.
        auto release_pending = [&] {
            const PendingValue pending = *state.pending;
            state.pending.reset();
            state.last_sent = now;
            state.last_value = pending.value;
            PlaceholderContext with_raw = context;
            // The stored context can be newer than the held-back value, since an input dropped by
            // the deadband refreshes it too; the raw value must match the value being sent.
            with_raw.raw = pending.raw;
            message = message_to(b, b.address, binding_scaled_value(b, pending.value), pending.value, with_raw);
        };
        switch (b.trigger) {
            // A hold sends as if the control were at 1, on the first tick after the press and then
            // once per rate period. The time of the last message outlasts the release, so a quick
            // second press waits for the rest of the period.
            case Trigger::hold: message = binding_value_step(b, 1.0f, now, state, context); break;
            case Trigger::change:
            case Trigger::throttle:
                if (state.pending && (!state.last_sent || elapsed(now, *state.last_sent) >= rate_period(b.rate_hz)))
                    release_pending();
                break;
            case Trigger::settle:
                // Only the time since the last movement counts here, not the time of the last
                // message. With 200 ms, inputs at 0 and 150 ms send one message, on the first tick
                // from 350 ms on.
                if (state.pending && elapsed(now, state.pending->since) >= std::chrono::milliseconds(b.settle_ms))
                    release_pending();
                break;
            default: break;
        }
        if (message) out.push_back(binding_output(engine, b, std::move(*message)));
    }
    return out;
}

}  // namespace orvane
