#pragma once
// One rule of the mapping: when a control does what `trigger` names, send one OSC message to
// `address`, its value shaped by range, curve and steps. Bindings travel in `osc-mapping.toml`, in
// the page's JSON and in preset files; one field table serves all three (the preset files' reader
// differs only in the engine rules it reads values by, see route.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "forms/forms.hpp"
#include "osc/mapping/arguments.hpp"
#include "osc/mapping/route.hpp"
#include "osc/mapping/source.hpp"

namespace orvane {

enum class Trigger : std::uint8_t { press, release, hold, press_release, toggle, change, throttle, settle, threshold };
ORVANE_ENUM(Trigger, "press", "release", "hold", "press_release", "toggle", "change", "throttle", "settle",
            "threshold");

enum class Curve : std::uint8_t { linear, log, exp, custom };
ORVANE_ENUM(Curve, "linear", "log", "exp", "custom");

// The OSC type of an argument whose text holds placeholders, once they are filled in.
enum class ValueType : std::uint8_t { float32, int32, bool_, string };
ORVANE_ENUM(ValueType, "float32", "int32", "bool", "string");

// How the program names a trigger in its messages: "Press", "PressRelease", ...
std::string_view trigger_display(Trigger t);

struct Binding {
    std::optional<std::string> name;
    bool enabled = true;
    BindingSource source;                     // required
    Trigger trigger = Trigger::press;
    std::string target;                       // a target's name; empty: the default destination
    std::string address;                      // required
    std::vector<ArgSpec> args;
    float min = 0.0f;
    float max = 1.0f;
    bool invert = false;
    float deadband = 0.0f;
    std::uint16_t rate_hz = 60;
    ValueType value_type = ValueType::float32;
    Curve curve = Curve::linear;
    float exponent = 1.0f;
    std::uint16_t quantize = 0;
    float press_value = 1.0f;
    float release_value = 0.0f;
    bool send_release = true;
    bool bipolar = false;
    float detent_deadband = 0.0f;
    std::uint32_t settle_ms = 250;
    float threshold_low = 0.0f;
    float threshold_high = 1.0f;
    std::string up_address;                   // empty: `address`
    std::string down_address;                 // empty: `address`
    std::string device;                       // empty: every unit; else a serial number
    std::optional<std::uint8_t> preset;       // set: only while that preset is active
    bool operator==(const Binding&) const = default;
};

namespace mapping_forms {

// The 28 fields, their codecs taken from the route (File or Preset).
template <class Route>
auto binding_fields() {
    using T = typename Route::text;
    using B = typename Route::boolean;
    using F = typename Route::f32;
    using U16 = typename Route::template integer<std::uint16_t>;
    using Args = std::conditional_t<std::is_same_v<Route, Preset>, PresetArgs, FileArgs>;
    return std::make_tuple(
        forms::field<forms::OptCodec<T>>("name", &Binding::name),
        forms::field<B>("enabled", &Binding::enabled),
        forms::field<SourceCodec<T>>("source", &Binding::source).required(),
        forms::field<typename Route::template enumeration<Trigger>>("trigger", &Binding::trigger),
        forms::field<T>("target", &Binding::target),
        forms::field<T>("address", &Binding::address).required(),
        forms::field<Args>("args", &Binding::args).unless_empty(),
        forms::field<F>("min", &Binding::min),
        forms::field<F>("max", &Binding::max),
        forms::field<B>("invert", &Binding::invert),
        forms::field<F>("deadband", &Binding::deadband),
        forms::field<U16>("rate_hz", &Binding::rate_hz),
        forms::field<typename Route::template enumeration<ValueType>>("value_type", &Binding::value_type),
        forms::field<typename Route::template enumeration<Curve>>("curve", &Binding::curve),
        forms::field<F>("exponent", &Binding::exponent),
        forms::field<U16>("quantize", &Binding::quantize),
        forms::field<F>("press_value", &Binding::press_value),
        forms::field<F>("release_value", &Binding::release_value),
        forms::field<B>("send_release", &Binding::send_release),
        forms::field<B>("bipolar", &Binding::bipolar),
        forms::field<F>("detent_deadband", &Binding::detent_deadband),
        forms::field<typename Route::template integer<std::uint32_t>>("settle_ms", &Binding::settle_ms),
        forms::field<F>("threshold_low", &Binding::threshold_low),
        forms::field<F>("threshold_high", &Binding::threshold_high),
        forms::field<T>("up_address", &Binding::up_address).unless_empty(),
        forms::field<T>("down_address", &Binding::down_address).unless_empty(),
        forms::field<T>("device", &Binding::device).unless_empty(),
        forms::field<forms::OptCodec<typename Route::template integer<std::uint8_t>>>("preset", &Binding::preset));
}

// A binding as preset files read it: the same record under the engine's own rules.
struct PresetFileBinding : Binding {};

}  // namespace mapping_forms

ORVANE_RECORD_TABLE(Binding, mapping_forms::binding_fields<mapping_forms::File>());
ORVANE_MAPPING_ROUTES_DECLARE(binding, Binding)

template <>
struct forms::RecordDesc<mapping_forms::PresetFileBinding> {
    static constexpr std::string_view name = "Binding";
    static const auto& fields() {
        static const auto table = mapping_forms::binding_fields<mapping_forms::Preset>();
        return table;
    }
};

namespace mapping_forms {
// The `binding` list of a preset file: read by the preset files' rules, written as the mapping
// file writes a binding.
struct PresetBindingCodec {
    using value_type = Binding;
    static Read<Binding> read(const TomlValue& v);
    static Read<Binding> read(const nlohmann::json& v);
    static TomlValue to_toml(const Binding& b) { return forms::to_toml(b); }
    template <class J>
    static J to_json(const Binding& b) {
        return forms::Codec<Binding>::template to_json<J>(b);
    }
};
}  // namespace mapping_forms

Read<Binding> binding_from_preset_toml(const TomlValue& v);
TomlValue binding_to_preset_toml(const Binding& b);

Read<Trigger> trigger_variants_identify(std::string_view text);
Read<Curve> curve_variants_identify(std::string_view text);
Read<ValueType> value_type_variants_identify(std::string_view text);

}  // namespace orvane
