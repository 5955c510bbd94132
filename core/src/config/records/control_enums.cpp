/*
 * Supplies the readers and writers for the fader and pot enumerations and for the curve value.
 * Enumerations go straight through the forms engine, while a curve has its own rules: a whole
 * number is clamped to 32 bits and a text is looked up in the name table, so only a number is ever
 * held. The header's RawCurveCodec calls the two curve readers, one for TOML and one for JSON, and
 * the array step for curves reaches them through its optional form.
 */
#include "config/records/control_enums.hpp"

#include <limits>

namespace orvane {

ORVANE_ENUM_ROUTES_DEFINE(resolution, Resolution)
ORVANE_ENUM_ROUTES_DEFINE(pickup, Pickup)
ORVANE_ENUM_ROUTES_DEFINE(pot_mode, PotMode)
ORVANE_ENUM_ROUTES_DEFINE(extra_kind, ExtraKind)
ORVANE_ENUM_ROUTES_DEFINE(zone_mode, ZoneMode)
ORVANE_ENUM_ROUTES_DEFINE(zone_direction, ZoneDirection)

namespace {

// The curve's own failure texts (the only ones outside the engine's builders).
ReadError curve_not_a_name(std::string_view text) {
    return {forms::fill("curve `{}` is not a number or a known name", {text})};
}
ReadError curve_no_variant() { return {"data did not match any variant of untagged enum Raw"}; }

// Saturates instead of wrapping: 3000000000 becomes 2147483647 and -3000000000 becomes
// -2147483648. The limits are 64-bit so that the comparison happens before the narrowing cast.
std::int32_t clamp_to_i32(std::int64_t v) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v < lo ? lo : v > hi ? hi : v);
}

// The match is exact and case-sensitive: "log" gives -50, "Log" fails with the text quoted in the
// message. Several names share a number, so the name cannot be told from the result.
Read<std::int32_t> curve_by_name(std::string_view text) {
    for (const auto& c : curve_names)
        if (c.name == text) return c.value;
    return std::unexpected(curve_not_a_name(text));
}

}  // namespace

Read<std::int32_t> raw_from_toml(const TomlValue& v) {
    using K = TomlValue::Kind;
    // The branches return bare errors from the lambda, so that forms::at is applied to every
    // failure in one place below.
    Read<std::int32_t> r = [&]() -> Read<std::int32_t> {
        switch (v.kind()) {
            case K::integer: return clamp_to_i32(v.as_integer());
            case K::string: return curve_by_name(v.as_string());
            // No table name looks like a date-time, so this ends in the name error quoting the
            // text, not in the variant error.
            case K::datetime: return curve_by_name(v.datetime_text());
            // A float is refused even when it is whole, such as 50.0.
            default: return std::unexpected(curve_no_variant());
        }
    }();
    if (!r) return std::unexpected(forms::at(v, std::move(r.error())));
    return r;
}

Read<std::int32_t> raw_from_json_tree(const nlohmann::json& v) {
    // This test must come before is_number_integer(), which is also true for unsigned values; read
    // as signed there, a huge number could turn negative.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // 9223372036854775807 still passes and is clamped to 2147483647; one more is an error, not
        // a clamp.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(curve_no_variant());
        return clamp_to_i32(static_cast<std::int64_t>(u));
    }
    if (v.is_number_integer()) return clamp_to_i32(v.get<std::int64_t>());
    if (v.is_string()) return curve_by_name(v.get_ref<const std::string&>());
    return std::unexpected(curve_no_variant());
}

Read<std::optional<ZoneMode>> zone_mode_opt_from_json(const nlohmann::json& v) {
    return forms::from_json<std::optional<ZoneMode>>(v);
}
Read<std::optional<ZoneDirection>> zone_direction_opt_from_json(const nlohmann::json& v) {
    return forms::from_json<std::optional<ZoneDirection>>(v);
}

void resolution_json_field_put(nlohmann::ordered_json& object, std::string_view key, Resolution v) {
    forms::json_field_put(object, key, v);
}
void pickup_json_field_put(nlohmann::ordered_json& object, std::string_view key, Pickup v) {
    forms::json_field_put(object, key, v);
}
void pot_mode_json_field_put(nlohmann::ordered_json& object, std::string_view key, PotMode v) {
    forms::json_field_put(object, key, v);
}
void extra_kind_json_field_put(nlohmann::ordered_json& object, std::string_view key, ExtraKind v) {
    forms::json_field_put(object, key, v);
}
void zone_mode_json_field_put(nlohmann::ordered_json& object, std::string_view key, std::optional<ZoneMode> v) {
    forms::json_field_put(object, key, v);
}
void zone_direction_json_field_put(nlohmann::ordered_json& object, std::string_view key,
                                   std::optional<ZoneDirection> v) {
    forms::json_field_put(object, key, v);
}

Read<std::optional<std::optional<std::int32_t>>> raw_json_tree_next_opt(const nlohmann::json& array,
                                                                          std::size_t& position) {
    // The curve codec is named here because the plain integer codec would know neither the curve
    // names nor the clamping.
    return forms::json_array_next<OptRawCurveCodec>(array, position);
}
Read<std::optional<std::optional<ZoneMode>>> zone_mode_json_tree_next_opt(const nlohmann::json& array,
                                                                           std::size_t& position) {
    return forms::json_array_next<forms::Codec<std::optional<ZoneMode>>>(array, position);
}
Read<std::optional<std::optional<ZoneDirection>>> zone_direction_json_tree_next_opt(const nlohmann::json& array,
                                                                                     std::size_t& position) {
    return forms::json_array_next<forms::Codec<std::optional<ZoneDirection>>>(array, position);
}

}  // namespace orvane
