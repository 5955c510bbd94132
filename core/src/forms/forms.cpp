/*
 * Reads enumerations, numbers, booleans and strings from parsed TOML and JSON, and builds the
 * failure texts for values that do not fit. The readers return either the value or a ReadError and
 * do not throw for a wrong kind. TOML readers pass their errors through at() with the value
 * concerned, while JSON readers return the message without a place. Enumerations are read as a
 * position in the caller's list of names, so the order of that list matters.
 */
#include "forms/forms.hpp"

#include <charconv>
#include <cmath>


namespace orvane::forms {

// ---- Failure texts ----

std::string ReadError::text() const {
    // The "in" line appears only with a path: keys a and b give "in `a.b`" below the message. Both
    // forms end with a newline.
    if (path.empty()) return message + "\n";
    std::string joined;
    for (const auto& k : path) {
        if (!joined.empty()) joined += '.';
        joined += k;
    }
    return fill("{}\nin `{}`\n", {message, joined});
}

// Gives "nothing", "`a`", "`a` or `b`", and from three names on "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0: return "nothing";
        case 1: return fill("`{}`", {names[0]});
        case 2: return fill("`{}` or `{}`", {names[0], names[1]});
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i > 0) out += ", ";
                out += fill("`{}`", {names[i]});
            }
            return out;
        }
    }
}

// For a value of the wrong kind; invalid_value is for the right kind with unacceptable content.
// These builders set the message alone and leave the place to their callers.
ReadError invalid_type(std::string_view description, std::string_view expected) {
    return {fill("invalid type: {}, expected {}", {description, expected})};
}
ReadError invalid_value(std::string_view description, std::string_view expected) {
    return {fill("invalid value: {}, expected {}", {description, expected})};
}
ReadError missing_field(std::string_view key) { return {fill("missing field `{}`", {key})}; }
ReadError unknown_field(std::string_view key, std::span<const std::string_view> names) {
    return {fill("unknown field `{}`, expected {}", {key, name_list(names)})};
}
ReadError unknown_variant(std::string_view text, std::span<const std::string_view> names) {
    return {fill("unknown variant `{}`, expected {}", {text, name_list(names)})};
}
ReadError invalid_length(std::size_t length, std::string_view expected) {
    return {fill("invalid length {}, expected {}", {std::to_string(length), expected})};
}
std::string struct_expecting(std::string_view type_name) { return fill("struct {}", {type_name}); }
std::string struct_length_expecting(std::string_view type_name, std::size_t n) {
    return fill("struct {} with {} elements", {type_name, std::to_string(n)});
}

// ---- Enumerations ----

Read<std::size_t> variant_identify(std::string_view text, std::span<const std::string_view> names) {
    // The comparison is exact, including case, and the first match wins if a name is listed twice.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return i;
    return std::unexpected(unknown_variant(text, names));
}

// The returned pointer refers into the table's own entry, so the table must outlive it and stay
// unchanged while it is used.
Read<std::pair<std::size_t, const TomlValue*>> enum_toml_table_variant(const TomlValue& table,
                                                                        std::span<const std::string_view> names) {
    const auto& entries = table.as_table();
    if (entries.empty()) return std::unexpected(at(table, {"wanted exactly 1 element, found 0 elements"}));
    if (entries.size() > 1) return std::unexpected(at(table, {"wanted exactly 1 element, more than 1 element"}));
    auto index = variant_identify(entries.front().key, names);
    if (!index) {
        // The fault lies in the key, so the error points there and not at the start of the table.
        index.error().offset = entries.front().key_offset;
        return std::unexpected(std::move(index.error()));
    }
    return std::pair{*index, &entries.front().value};
}

// Takes a plain string or a table with one entry whose value is empty: "fast", { fast = {} } and {
// fast = [] } all give the index of fast. The name is checked before the content, so an unknown
// name is reported first.
Read<std::size_t> enum_index_from_toml(const TomlValue& v, std::span<const std::string_view> names) {
    if (v.kind() == TomlValue::Kind::string) {
        auto r = variant_identify(v.as_string(), names);
        if (!r) return std::unexpected(at(v, std::move(r.error())));
        return r;
    }
    if (!v.is_table()) return std::unexpected(at(v, invalid_type("unit variant", "string only")));
    auto entry = enum_toml_table_variant(v, names);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // These variants carry no data, so a table or array with content is refused, and the error is
    // placed at that inner value.
    const TomlValue& inner = *entry->second;
    if (inner.is_table()) {
        if (!inner.as_table().empty()) return std::unexpected(at(inner, {"expected empty table"}));
    } else if (inner.is_array()) {
        if (!inner.as_array().empty()) return std::unexpected(at(inner, {"expected empty array"}));
    } else {
        return std::unexpected(at(inner, {fill("expected table, found {}", {toml_kind_word(inner)})}));
    }
    return entry->first;
}

// The JSON forms are "fast" and {"fast": null}. Unlike in TOML, an empty object or array as the
// value is refused.
Read<std::size_t> enum_index_from_json(const nlohmann::json& v, std::span<const std::string_view> names) {
    if (v.is_string()) return variant_identify(v.get_ref<const std::string&>(), names);
    if (v.is_object()) {
        if (v.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
        auto it = v.begin();
        auto index = variant_identify(it.key(), names);
        if (!index) return index;
        if (!it.value().is_null()) return std::unexpected(invalid_type(describe(it.value()), "unit"));
        return index;
    }
    return std::unexpected(invalid_type(describe(v), "string or map"));
}

// ---- Scalars ----

Read<std::int64_t> signed_from_toml(const TomlValue& v, std::int64_t lo, std::int64_t hi, std::string_view expecting) {
    // Floats are not converted, so 3.0 is a type error even where 3 would be in range.
    if (v.kind() != TomlValue::Kind::integer) return std::unexpected(at(v, invalid_type(describe(v), expecting)));
    const std::int64_t i = v.as_integer();
    if (i < lo || i > hi) return std::unexpected(at(v, invalid_value(describe_integer(i), expecting)));
    return i;
}

Read<std::int64_t> signed_from_json(const nlohmann::json& v, std::int64_t lo, std::int64_t hi,
                                    std::string_view expecting) {
    // Must come before the next test, because nlohmann's is_number_integer is also true for
    // unsigned values. Read as signed, 9223372036854775808 would turn negative.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // The test for a negative hi guards the cast: -1 would become the largest 64-bit value and
        // let everything through.
        if (hi < 0 || u > static_cast<std::uint64_t>(hi)) return std::unexpected(invalid_value(describe_unsigned(u), expecting));
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < lo || i > hi) return std::unexpected(invalid_value(describe_integer(i), expecting));
        return i;
    }
    return std::unexpected(invalid_type(describe(v), expecting));
}

Read<std::uint64_t> unsigned_from_toml(const TomlValue& v, std::uint64_t hi, std::string_view expecting) {
    if (v.kind() != TomlValue::Kind::integer) return std::unexpected(at(v, invalid_type(describe(v), expecting)));
    const std::int64_t i = v.as_integer();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615. Since the
    // source is a signed 64-bit integer, values above 9223372036854775807 cannot come from here,
    // whatever hi allows.
    if (i < 0 || static_cast<std::uint64_t>(i) > hi)
        return std::unexpected(at(v, invalid_value(describe_integer(i), expecting)));
    return static_cast<std::uint64_t>(i);
}

Read<std::uint64_t> unsigned_from_json(const nlohmann::json& v, std::uint64_t hi, std::string_view expecting) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > hi) return std::unexpected(invalid_value(describe_unsigned(u), expecting));
        return u;
    }
    // The JSON parser stores non-negative integers as unsigned, but a value built in code from a
    // signed int lands here even when it is positive, so both bounds are checked.
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < 0) return std::unexpected(invalid_value(describe_integer(i), expecting));
        if (static_cast<std::uint64_t>(i) > hi) return std::unexpected(invalid_value(describe_integer(i), expecting));
        return static_cast<std::uint64_t>(i);
    }
    return std::unexpected(invalid_type(describe(v), expecting));
}

Read<double> number_from_toml(const TomlValue& v, std::string_view expecting) {
    if (v.kind() == TomlValue::Kind::floating) return v.as_float();
    // Whole numbers are welcome where a float is expected; beyond 2^53 the conversion may round.
    if (v.kind() == TomlValue::Kind::integer) return static_cast<double>(v.as_integer());
    return std::unexpected(at(v, invalid_type(describe(v), expecting)));
}

Read<double> number_from_json(const nlohmann::json& v, std::string_view expecting) {
    if (!v.is_number()) return std::unexpected(invalid_type(describe(v), expecting));
    return v.get<double>();
}

// Goes through the shortest decimal text that gives the float back, so 0.1f becomes 0.1 and not
// 0.10000000149011612 as a plain cast would. Use it where the number is shown or written out.
double float_widen(float v) {
    // Infinities and NaN have no decimal digits to keep, so a plain cast does.
    if (!std::isfinite(v)) return static_cast<double>(v);
    char buf[64];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    double d = 0;
    std::from_chars(buf, end, d);
    return d;
}

Read<bool> Codec<bool>::read(const TomlValue& v) {
    // No conversion takes place: 0, 1 and "true" are refused.
    if (v.kind() != TomlValue::Kind::boolean) return std::unexpected(at(v, invalid_type(describe(v), "a boolean")));
    return v.as_bool();
}

Read<bool> Codec<bool>::read(const nlohmann::json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(describe(v), "a boolean"));
    return v.get<bool>();
}

Read<std::string> Codec<std::string>::read(const TomlValue& v) {
    if (v.kind() == TomlValue::Kind::string) return v.as_string();
    // An unquoted TOML date is accepted where a string is expected and is passed on as its text.
    if (v.kind() == TomlValue::Kind::datetime) return v.datetime_text();
    return std::unexpected(at(v, invalid_type(describe(v), "a string")));
}

Read<std::string> Codec<std::string>::read(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(describe(v), "a string"));
    return v.get<std::string>();
}

std::string json_text(const nlohmann::ordered_json& v) {
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvane::forms
