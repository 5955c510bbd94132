#pragma once
// One argument of a binding's or template's OSC message: a constant, the control's value in a
// chosen form, or a text whose placeholders the engine fills in. An `ArgSpec` is a variant with a
// payload, written as a one-entry table (TOML) or a one-member object (JSON) named by the variant.
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "forms/forms.hpp"
#include "osc/mapping/route.hpp"

namespace orvane {

// The form of the control's value as an argument.
enum class ValueKind : std::uint8_t { int_, float_, bool_, string, int7, raw14, raw };
ORVANE_ENUM(ValueKind, "int", "float", "bool", "string", "int7", "raw14", "raw");

enum class ArgVariant : std::uint8_t { const_int, const_float, const_string, const_bool, value, expr };
ORVANE_ENUM(ArgVariant, "const_int", "const_float", "const_string", "const_bool", "value", "expr");

struct ArgSpec {
    // Alternatives in the order of ArgVariant; const_string and expr are both texts.
    using Payload = std::variant<std::int32_t, float, std::string, bool, ValueKind, std::string>;
    Payload payload{std::in_place_index<4>, ValueKind::float_};

    ArgVariant variant() const { return static_cast<ArgVariant>(payload.index()); }

    static ArgSpec const_int(std::int32_t v) { return {Payload(std::in_place_index<0>, v)}; }
    static ArgSpec const_float(float v) { return {Payload(std::in_place_index<1>, v)}; }
    static ArgSpec const_string(std::string v) { return {Payload(std::in_place_index<2>, std::move(v))}; }
    static ArgSpec const_bool(bool v) { return {Payload(std::in_place_index<3>, v)}; }
    static ArgSpec value(ValueKind k) { return {Payload(std::in_place_index<4>, k)}; }
    static ArgSpec expr(std::string v) { return {Payload(std::in_place_index<5>, std::move(v))}; }

    bool operator==(const ArgSpec&) const = default;
};

namespace mapping_forms {

// One ArgSpec on one route; Route is mapping_forms::File (the mapping file and the page's JSON)
// or mapping_forms::Preset (preset files). Each route's forms and failures are in arg_spec.cpp.
template <class Route>
struct ArgSpecCodec {
    using value_type = ArgSpec;
    static Read<ArgSpec> read(const TomlValue& v);
    static Read<ArgSpec> read(const nlohmann::json& v);
    static TomlValue to_toml(const ArgSpec& a);
    template <class J>
    static J to_json(const ArgSpec& a) {
        J payload = std::visit(
            [](const auto& x) -> J {
                using X = std::remove_cvref_t<decltype(x)>;
                if constexpr (std::is_same_v<X, float>) return F32::template to_json<J>(x);
                else return forms::Codec<X>::template to_json<J>(x);
            },
            a.payload);
        J o = J::object();
        o[std::string(forms::enum_text(a.variant()))] = std::move(payload);
        return o;
    }
};

using FileArgs = File::list<ArgSpecCodec<File>>;
using PresetArgs = Preset::list<ArgSpecCodec<Preset>>;

}  // namespace mapping_forms

Read<ArgSpec> arg_spec_from_toml(const TomlValue& v);
Read<ArgSpec> arg_spec_from_preset_toml(const TomlValue& v);
Read<ArgSpec> arg_spec_from_json(const nlohmann::json& v);
TomlValue arg_spec_to_toml(const ArgSpec& a);
TomlValue arg_spec_to_preset_toml(const ArgSpec& a);
std::string arg_spec_to_json(const ArgSpec& a);

Read<ValueKind> value_kind_from_toml(const TomlValue& v);
Read<ValueKind> value_kind_from_preset_toml(const TomlValue& v);
Read<ValueKind> value_kind_from_json(const nlohmann::json& v);
std::string_view value_kind_text(ValueKind k);

}  // namespace orvane
