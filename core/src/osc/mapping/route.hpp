#pragma once
// How the mapping's records meet the record engine. The engine's own codecs are the configuration's
// rules, which the preset files share; `osc-mapping.toml` differs from them in a few ways, and the
// codecs here carry those differences so one field table serves every route:
//   - a date-time where a value belongs is refused as a map (the file's reader presents it as a
//     one-entry table), and in place of a record as that table's unknown key;
//   - an enumeration that is neither a text nor a table is refused with "wanted string or table";
//   - a record in the array form ignores elements past its last field (the page's JSON and the
//     preset files refuse them);
//   - 32-bit floats are written to TOML widened to 64 bits exactly (0.1 as 0.10000000149011612), so
//     a hand-edited file shows the value the unit really gets; the page's JSON writes the shortest
//     decimal of the 32-bit value.
// The page's JSON route is the engine's everywhere.
#include <cmath>
#include <string>
#include <string_view>

#include "forms/forms.hpp"
#include "osc/mapping/texts.hpp"

namespace orvane::mapping_forms {

using forms::TomlValue;

inline bool is_datetime(const TomlValue& v) { return v.kind() == TomlValue::Kind::datetime; }

// The file's description of a value it did not expect: a date-time reads as a map.
inline std::string file_describe(const TomlValue& v) { return is_datetime(v) ? std::string("map") : forms::describe(v); }

// The expected texts of the wrappers below.
struct ExpectString { static constexpr std::string_view text = "a string"; };
struct ExpectBool { static constexpr std::string_view text = "a boolean"; };
struct ExpectF32 { static constexpr std::string_view text = "f32"; };
struct ExpectSequence { static constexpr std::string_view text = "a sequence"; };
template <class I>
struct ExpectInt { static constexpr std::string_view text = forms::int_expecting<I>; };

// A value of the file read by the engine's codec C, a date-time refused as a map.
template <class C, class Expecting>
struct FileGuard {
    using value_type = typename C::value_type;
    static Read<value_type> read(const TomlValue& v) {
        if (is_datetime(v)) return std::unexpected(forms::at(v, forms::invalid_type("map", Expecting::text)));
        return C::read(v);
    }
    static Read<value_type> read(const nlohmann::json& v) { return C::read(v); }
    static TomlValue to_toml(const value_type& v) { return C::to_toml(v); }
    template <class J>
    static J to_json(const value_type& v) {
        return C::template to_json<J>(v);
    }
};

// A 32-bit float: read as the engine reads it (any number, narrowed), but only when it is finite:
// the page's JSON writes a NaN or an infinity as null and cannot read it back, so a mapping holding
// one could be shown but never saved again. TOML gets the exact widening.
struct F32 {
    using value_type = float;
    static Read<float> read(const TomlValue& v) { return finite(v, forms::Codec<float>::read(v)); }
    static Read<float> read(const nlohmann::json& v) { return finite(v, forms::Codec<float>::read(v)); }
    static TomlValue to_toml(float v) { return TomlValue::floating(static_cast<double>(v)); }
    template <class J>
    static J to_json(float v) {
        return forms::Codec<float>::template to_json<J>(v);
    }

private:
    template <class V>
    static Read<float> finite(const V& v, Read<float> r) {
        if (r && !std::isfinite(*r))
            return std::unexpected(forms::at(v, forms::invalid_value(forms::describe(v), mapping_texts::expecting_finite_f32)));
        return r;
    }
};

// An enumeration of the file: a text or a one-entry table, nothing else.
template <forms::Enumeration E>
struct FileEnum {
    using value_type = E;
    static Read<E> read(const TomlValue& v) {
        if (v.kind() == TomlValue::Kind::string || v.is_table()) return forms::Codec<E>::read(v);
        return std::unexpected(forms::at(v, ReadError(std::string(mapping_texts::string_or_table))));
    }
    static Read<E> read(const nlohmann::json& v) { return forms::Codec<E>::read(v); }
    static TomlValue to_toml(E v) { return forms::Codec<E>::to_toml(v); }
    template <class J>
    static J to_json(E v) {
        return forms::Codec<E>::template to_json<J>(v);
    }
};

// A record of the file: a table, or an array whose elements past the last field are ignored. A
// failure inside a table with no place of its own (a missing key) takes the table's place.
template <forms::RecordType R>
struct FileRecord {
    using value_type = R;
    static Read<R> read(const TomlValue& v) {
        if (is_datetime(v))
            return std::unexpected(forms::at(v, forms::unknown_field(mapping_texts::datetime_key, forms::field_names<R>())));
        constexpr std::size_t n = forms::field_count<R>();
        if (v.is_array() && v.as_array().size() > n) {
            TomlValue head = TomlValue::array(TomlValue::Array(v.as_array().begin(), v.as_array().begin() + n));
            head.set_offset(v.offset());
            return placed(v, forms::Codec<R>::read(head));
        }
        return placed(v, forms::Codec<R>::read(v));
    }
    static Read<R> read(const nlohmann::json& v) { return forms::Codec<R>::read(v); }
    static TomlValue to_toml(const R& r) { return forms::Codec<R>::to_toml(r); }
    template <class J>
    static J to_json(const R& r) {
        return forms::Codec<R>::template to_json<J>(r);
    }

private:
    static Read<R> placed(const TomlValue& v, Read<R> r) {
        if (!r) return std::unexpected(forms::at(v, std::move(r.error())));
        return r;
    }
};

// The route policies: which codec reads a member type. Records that travel only in the mapping file
// and the page's JSON use File; a binding also travels in preset files, read with Preset.
struct File {
    using text = FileGuard<forms::Codec<std::string>, ExpectString>;
    using boolean = FileGuard<forms::Codec<bool>, ExpectBool>;
    using f32 = FileGuard<F32, ExpectF32>;
    template <class I>
    using integer = FileGuard<forms::Codec<I>, ExpectInt<I>>;
    template <class E>
    using enumeration = FileEnum<E>;
    template <class R>
    using record = FileRecord<R>;
    template <class Inner>
    using list = FileGuard<forms::ListCodec<Inner>, ExpectSequence>;
};

// A host name of the file: a NUL would end it early where the system resolves it, so the host
// the messages went to would not be the one shown. Refused as every text holding a NUL is.
struct HostText {
    using value_type = std::string;
    static Read<std::string> read(const TomlValue& v) { return without_nul(v, File::text::read(v)); }
    static Read<std::string> read(const nlohmann::json& v) { return without_nul(v, File::text::read(v)); }
    static TomlValue to_toml(const std::string& v) { return File::text::to_toml(v); }
    template <class J>
    static J to_json(const std::string& v) {
        return File::text::template to_json<J>(v);
    }

private:
    template <class V>
    static Read<std::string> without_nul(const V& v, Read<std::string> r) {
        if (r && r->find('\0') != std::string::npos)
            return std::unexpected(forms::at(v, ReadError(std::string(mapping_texts::host_holds_nul))));
        return r;
    }
};

struct Preset {
    using text = forms::Codec<std::string>;
    using boolean = forms::Codec<bool>;
    using f32 = F32;
    template <class I>
    using integer = forms::Codec<I>;
    template <class E>
    using enumeration = forms::Codec<E>;
    template <class R>
    using record = forms::Codec<R>;
    template <class Inner>
    using list = forms::ListCodec<Inner>;
};

}  // namespace orvane::mapping_forms

// The named entry points of a mapping record (in namespace orvane): `_from_toml` reads the mapping
// file's form, `_from_json` the page's (an object, or an array by position), `_to_toml` and
// `_to_json` write them, `_fields_identify` names the field of a key.
#define ORVANE_MAPPING_ROUTES_DECLARE(prefix, Type)                               \
    ORVANE_RECORD_COMPILED_DECLARE(Type)                                          \
    ::orvane::Read<Type> prefix##_from_toml(const ::orvane::TomlValue& v);       \
    ::orvane::Read<Type> prefix##_from_json(const nlohmann::json& v);            \
    ::orvane::TomlValue prefix##_to_toml(const Type& r);                         \
    std::string prefix##_to_json(const Type& r);                                 \
    ::orvane::Read<std::size_t> prefix##_fields_identify(std::string_view key);

#define ORVANE_MAPPING_ROUTES_DEFINE(prefix, Type)                                                             \
    ORVANE_RECORD_COMPILED_DEFINE(Type)                                                                        \
    ::orvane::Read<Type> prefix##_from_toml(const ::orvane::TomlValue& v) {                                   \
        return ::orvane::mapping_forms::FileRecord<Type>::read(v);                                            \
    }                                                                                                          \
    ::orvane::Read<Type> prefix##_from_json(const nlohmann::json& v) { return ::orvane::forms::from_json<Type>(v); } \
    ::orvane::TomlValue prefix##_to_toml(const Type& r) { return ::orvane::forms::to_toml(r); }               \
    std::string prefix##_to_json(const Type& r) { return ::orvane::forms::to_json_text(r); }                   \
    ::orvane::Read<std::size_t> prefix##_fields_identify(std::string_view key) {                              \
        return ::orvane::forms::fields_identify<Type>(key);                                                   \
    }
