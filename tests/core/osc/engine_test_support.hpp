#pragma once
// Replays for the mapping engine: timestamped control inputs and timer ticks go in, and every output
// comes back as one line "{ms} {address} {args}", so a whole scenario compares as a list of texts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "osc/engine/engine.hpp"

namespace orvane::engine_testing {

inline TimePoint at_ms(double ms) {
    return TimePoint{} + std::chrono::hours(1) + std::chrono::nanoseconds(std::llround(ms * 1e6));
}

inline std::string arg_text(const OscArg& a) {
    if (const auto* v = a.get_if<std::int32_t>()) return "i" + std::to_string(*v);
    if (const auto* v = a.get_if<float>()) return "f" + osc_float_text(*v);
    if (const auto* v = a.get_if<std::string>()) return "s'" + *v + "'";
    if (const auto* v = a.get_if<bool>()) return *v ? "T" : "F";
    return "?";
}

inline std::string message_text(const OscMessage& m) {
    std::string s = m.address;
    for (const OscArg& a : m.args) s += " " + arg_text(a);
    return s;
}

inline std::string ms_text(double ms) {
    std::string s = osc_float_text(static_cast<float>(ms));
    return s;
}

inline std::string output_text(double ms, const MappingOutput& o) {
    std::string s = ms_text(ms) + " " + message_text(o.message);
    if (o.target) s += " >" + o.target->name;
    if (o.missing_target) s += " >?" + *o.missing_target;
    if (o.bundle) s += " [bundle]";
    return s;
}

// One step of a replay: an input at an instant, or a timer step when `input` is empty.
struct Step {
    double ms = 0;
    std::optional<MappingInput> input;
};

inline Step in(double ms, BindingSource source, float norm, std::uint32_t raw = 0) {
    return Step{ms, MappingInput{norm, raw, source}};
}
inline Step tick(double ms) { return Step{ms, std::nullopt}; }

// Timer steps every `step` ms from `from` to `to` inclusive.
inline std::vector<Step> ticks(double from, double to, double step) {
    std::vector<Step> out;
    for (double t = from; t <= to + 1e-9; t += step) out.push_back(tick(t));
    return out;
}

// Merges step lists by time; at one instant inputs come before timer steps, as in a pump step.
inline std::vector<Step> merge(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(), [](const Step& x, const Step& y) {
        if (x.ms != y.ms) return x.ms < y.ms;
        return x.input.has_value() && !y.input.has_value();
    });
    return a;
}

inline std::vector<std::string> replay(MappingEngine& engine, const std::vector<Step>& steps) {
    std::vector<std::string> lines;
    for (const Step& s : steps) {
        const auto outputs = s.input ? mapping_engine_on_input(engine, *s.input, at_ms(s.ms))
                                     : mapping_engine_tick(engine, at_ms(s.ms));
        for (const MappingOutput& o : outputs) lines.push_back(output_text(s.ms, o));
    }
    return lines;
}

inline BindingSource pad(std::uint8_t r, std::uint8_t c) {
    return BindingSource::key(PanelKey{PanelKeyKind::pad, r, c});
}
inline BindingSource fn(std::uint8_t n) { return BindingSource::key(PanelKey{PanelKeyKind::fn, n, 0}); }

inline Binding binding(BindingSource source, Trigger trigger, std::string address,
                       std::vector<ArgSpec> args = {ArgSpec::value(ValueKind::float_)}) {
    Binding b;
    b.source = source;
    b.trigger = trigger;
    b.address = std::move(address);
    b.args = std::move(args);
    return b;
}

// A device context that sets the active preset (and the unit id) only.
inline MappingDeviceContext on_preset(std::uint8_t preset, std::string unit_id = {}) {
    MappingDeviceContext c;
    c.unit_id = std::move(unit_id);
    c.preset = preset;
    return c;
}

// A mapping of these bindings only: no templates, no targets.
inline MappingEngine engine_of(std::vector<Binding> bindings) {
    MappingSet set;
    set.binding = std::move(bindings);
    return mapping_engine_new(std::move(set));
}

}  // namespace orvane::engine_testing

namespace orvane {
inline void PrintTo(const OscArg& a, std::ostream* os) { *os << engine_testing::arg_text(a); }
inline void PrintTo(const OscMessage& m, std::ostream* os) { *os << engine_testing::message_text(m); }
}  // namespace orvane
