/*
 * Supplies the preset-file conversions of a binding, the display names of triggers, and lookups
 * from text to trigger, curve and value type. Preset TOML is read as PresetFileBinding, an empty
 * derived type that selects another field table, and then reduced to a plain Binding.
 */
#include "osc/mapping/binding.hpp"

#include <array>

namespace orvane {

ORVANE_MAPPING_ROUTES_DEFINE(binding, Binding)

namespace mapping_forms {
Read<Binding> PresetBindingCodec::read(const TomlValue& v) {
    auto r = forms::from_toml<PresetFileBinding>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    // The cast to Binding&& lets strings and lists be moved out, not copied; the derived type adds
    // no fields that could be lost.
    return static_cast<Binding&&>(std::move(*r));
}
Read<Binding> PresetBindingCodec::read(const nlohmann::json& v) { return forms::from_json<Binding>(v); }
}  // namespace mapping_forms

std::string_view trigger_display(Trigger t) {
    // Indexed by the enumerator's value, so the order must follow Trigger: threshold is 8, the
    // last of the nine.
    static constexpr std::array<std::string_view, 9> names = {
        "Press", "Release", "Hold", "PressRelease", "Toggle", "Change", "Throttle", "Settle", "Threshold"};
    return names[static_cast<std::size_t>(t)];
}

Read<Binding> binding_from_preset_toml(const TomlValue& v) { return mapping_forms::PresetBindingCodec::read(v); }
TomlValue binding_to_preset_toml(const Binding& b) { return mapping_forms::PresetBindingCodec::to_toml(b); }

namespace {
template <class E>
Read<E> identify(std::string_view text) {
    auto r = forms::variant_identify(text, forms::EnumDesc<E>::names);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<E>(*r);
}
}  // namespace

Read<Trigger> trigger_variants_identify(std::string_view text) { return identify<Trigger>(text); }
Read<Curve> curve_variants_identify(std::string_view text) { return identify<Curve>(text); }
Read<ValueType> value_type_variants_identify(std::string_view text) { return identify<ValueType>(text); }

}  // namespace orvane
