/*
 * Reads and writes one message argument as a one-entry table or object whose key names the variant
 * and whose value is the payload. Both readers check the shape, identify the key and then hand the
 * payload to the same dispatcher, so TOML and JSON accept the same variant names. The route
 * parameter picks the payload codecs and some error texts when reading; writing takes nothing from
 * it. The free functions at the end tie each entry point to its route.
 */
#include "osc/mapping/arguments.hpp"

namespace orvane {

namespace mapping_forms {

namespace {

template <class Route, class V>
Read<ArgSpec> payload_read(ArgVariant variant, const V& v) {
    // Passes a failed read on with its error, or hands the value to the matching ArgSpec factory,
    // which fixes the index of the payload. That index matters for const_string and expr: both
    // hold a std::string, so the type alone could not tell them apart.
    auto take = [](auto r, auto make) -> Read<ArgSpec> {
        if (!r) return std::unexpected(std::move(r.error()));
        return make(std::move(*r));
    };
    switch (variant) {
        case ArgVariant::const_int:
            return take(Route::template integer<std::int32_t>::read(v), ArgSpec::const_int);
        case ArgVariant::const_float: return take(Route::f32::read(v), ArgSpec::const_float);
        case ArgVariant::const_string: return take(Route::text::read(v), ArgSpec::const_string);
        case ArgVariant::const_bool: return take(Route::boolean::read(v), ArgSpec::const_bool);
        case ArgVariant::value: return take(Route::template enumeration<ValueKind>::read(v), ArgSpec::value);
        case ArgVariant::expr: return take(Route::text::read(v), ArgSpec::expr);
    }
    std::abort();  // every variant is handled above
}

// The order of these names ties three things together: the index found for a key is cast straight
// to ArgVariant, and the same number is the payload's index. For const_bool all three are 3.
constexpr auto variant_names = forms::EnumDesc<ArgVariant>::names;

// A bare variant name: every variant carries a payload, so even a known name is refused.
ReadError bare_name(std::string_view text) {
    auto known = forms::variant_identify(text, variant_names);
    if (!known) return std::move(known.error());
    return forms::invalid_type(mapping_texts::found_unit_variant, mapping_texts::expecting_newtype);
}

}  // namespace

template <class Route>
Read<ArgSpec> ArgSpecCodec<Route>::read(const TomlValue& v) {
    // Strings are taken out first because they get their own errors: an unknown variant name, or a
    // known one written without its payload.
    if (v.kind() == TomlValue::Kind::string) return std::unexpected(forms::at(v, bare_name(v.as_string())));
    if (!v.is_table()) {
        // What arrives here is neither a string nor a table. Both routes refuse it; only the
        // wording differs.
        if constexpr (std::is_same_v<Route, Preset>)
            return std::unexpected(
                forms::at(v, forms::invalid_type(forms::describe(v), mapping_texts::expecting_string_only)));
        else
            return std::unexpected(forms::at(v, ReadError(std::string(mapping_texts::string_or_table))));
    }
    // A second key would be lost on the next save, so every table holds exactly one.
    const auto& entries = v.as_table();
    if (entries.empty()) {
        // The mapping file names a section without keys ([[binding.args]] alone) apart from an
        // empty inline table.
        const bool section = std::is_same_v<Route, File> && !v.is_inline_table();
        return std::unexpected(forms::at(
            v, ReadError(std::string(section ? mapping_texts::one_entry_empty_section : mapping_texts::one_entry_none))));
    }
    if (entries.size() > 1) return std::unexpected(forms::at(v, ReadError(std::string(mapping_texts::one_entry_many))));
    const auto& entry = entries.front();
    auto variant = forms::variant_identify(entry.key, variant_names);
    if (!variant) {
        // Points the error at the key itself, not at the table around it.
        variant.error().offset = entry.key_offset;
        return std::unexpected(std::move(variant.error()));
    }
    auto r = payload_read<Route>(static_cast<ArgVariant>(*variant), entry.value);
    // Adds the variant's key to the failure's path, so the report can name the entry whose payload
    // was refused.
    if (!r) return std::unexpected(std::move(r.error().within(entry.key)));
    return r;
}

template <class Route>
Read<ArgSpec> ArgSpecCodec<Route>::read(const nlohmann::json& v) {
    if (v.is_string()) return std::unexpected(bare_name(v.get_ref<const std::string&>()));
    if (!v.is_object())
        return std::unexpected(forms::invalid_type(forms::describe(v), mapping_texts::expecting_string_or_map));
    // Covers the empty object as well as one with several members, which the TOML reader reports
    // apart. Past this check begin() is sure to refer to a member.
    if (v.size() != 1) return std::unexpected(forms::invalid_value("map", mapping_texts::expecting_map_single_key));
    const auto it = v.begin();
    auto variant = forms::variant_identify(it.key(), variant_names);
    if (!variant) return std::unexpected(std::move(variant.error()));
    return payload_read<Route>(static_cast<ArgVariant>(*variant), it.value());
}

template <class Route>
TomlValue ArgSpecCodec<Route>::to_toml(const ArgSpec& a) {
    TomlValue payload = std::visit(
        [](const auto& x) -> TomlValue {
            using X = std::remove_cvref_t<decltype(x)>;
            // Floats go through F32 instead of the generic codec, the same choice to_json makes in
            // the header, so the two must be changed together.
            if constexpr (std::is_same_v<X, float>) return F32::to_toml(x);
            else return forms::Codec<X>::to_toml(x);
        },
        a.payload);
    TomlValue t = TomlValue::table();
    // The key comes from the active index, not from the payload's type: a std::string at index 2
    // is written as const_string, one at index 5 as expr.
    t.set(forms::enum_text(a.variant()), std::move(payload));
    return t;
}

// The bodies of read and to_toml are in this source file, so other files can link only against the
// routes instantiated here. A new route needs its own line.
template struct ArgSpecCodec<File>;
template struct ArgSpecCodec<Preset>;

}  // namespace mapping_forms

using mapping_forms::ArgSpecCodec;

Read<ArgSpec> arg_spec_from_toml(const TomlValue& v) { return ArgSpecCodec<mapping_forms::File>::read(v); }
Read<ArgSpec> arg_spec_from_preset_toml(const TomlValue& v) { return ArgSpecCodec<mapping_forms::Preset>::read(v); }
Read<ArgSpec> arg_spec_from_json(const nlohmann::json& v) { return ArgSpecCodec<mapping_forms::File>::read(v); }
TomlValue arg_spec_to_toml(const ArgSpec& a) { return ArgSpecCodec<mapping_forms::File>::to_toml(a); }
TomlValue arg_spec_to_preset_toml(const ArgSpec& a) { return ArgSpecCodec<mapping_forms::Preset>::to_toml(a); }
std::string arg_spec_to_json(const ArgSpec& a) { return forms::json_text(ArgSpecCodec<mapping_forms::File>::to_json<nlohmann::ordered_json>(a)); }

Read<ValueKind> value_kind_from_toml(const TomlValue& v) { return mapping_forms::File::enumeration<ValueKind>::read(v); }
Read<ValueKind> value_kind_from_preset_toml(const TomlValue& v) { return mapping_forms::Preset::enumeration<ValueKind>::read(v); }
Read<ValueKind> value_kind_from_json(const nlohmann::json& v) { return mapping_forms::File::enumeration<ValueKind>::read(v); }
std::string_view value_kind_text(ValueKind k) { return forms::enum_text(k); }

}  // namespace orvane
