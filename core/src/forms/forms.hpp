#pragma once
// The record engine: every configuration record is declared once as a field table, and one generic
// reader and writer serve every route (settings TOML, preset-file TOML, the page's JSON, the merge's
// JSON tree). Reading checks only kinds and integer widths; ranges are the validation's.
//
// How to declare a record (in namespace orvane, after the struct):
//
//   struct UsbSection {
//       bool keyboard_enabled = false;                  // the struct's own initialisers are the
//       bool msc_enabled = true;                        // record default, which is also the value
//       std::optional<std::string> name;                // of a missing key unless said otherwise
//       KeyboardLayout keyboard_layout = KeyboardLayout::us;
//       bool operator==(const UsbSection&) const = default;
//   };
//   ORVANE_RECORD(UsbSection,                           // expecting text "struct UsbSection"
//       // the order of the fields is the written order, the array form's order and the order of
//       // the names in "unknown field" failures
//       forms::field("keyboard_enabled", &UsbSection::keyboard_enabled),
//       forms::field("msc_enabled", &UsbSection::msc_enabled),
//       forms::field("name", &UsbSection::name),        // optional: written only when set
//       forms::field("keyboard_layout", &UsbSection::keyboard_layout).unless(KeyboardLayout::us));
//   ORVANE_RECORD_ROUTES_DECLARE(usb_section, UsbSection)  // usb_section_from_toml, _from_json,
//                                                       // _to_toml, _to_json_tree, ... (see below)
//   and in the .cpp, in namespace orvane: ORVANE_RECORD_ROUTES_DEFINE(usb_section, UsbSection)
//   ORVANE_RECORD_OPEN(Type, fields...) declares a record whose readers skip unknown keys.
// Enumerations:
//   enum class KeyboardLayout : std::uint8_t { us, jis };
//   ORVANE_ENUM(KeyboardLayout, "us", "jis")            // texts in variant order
//   ORVANE_ENUM_ROUTES_DECLARE(keyboard_layout, KeyboardLayout) // keyboard_layout_from_toml, ...
//   and in the .cpp: ORVANE_ENUM_ROUTES_DEFINE(keyboard_layout, KeyboardLayout)
//
// Field options (chainable):
//   .required()             no default: a missing key fails with "missing field `{}`"
//   .when_absent(v)         a missing key reads as v instead of the record default's value
//   .unless(v)              written only when the value differs from v
//   .unless_empty()         a list written only when it holds an element
//   .written_if(fn)         written only when fn(record) is true (a plain function or captureless lambda)
// Member types read by themselves: bool, std::string, the integer types (expecting "u8", "u16",
// "u32", "u64", "i8" ... "i64"), float and double ("f32", "f64"), enumerations declared with
// ORVANE_ENUM, records declared with ORVANE_RECORD, std::optional<T> (TOML: absent key; JSON: absent
// or null), std::vector<T> ("a sequence") and std::map<std::string, T> ("a map").
// A field with its own rules names a codec: forms::field<MyCodec>("curve", &FaderMap::curve), where
// MyCodec has `using value_type = T;` and static
//   Read<T> read(const TomlValue&);  Read<T> read(const nlohmann::json&);
//   TomlValue to_toml(const T&);     template <class J> J to_json(const T&);
// (forms::OptCodec<MyCodec> makes an optional of it.) Failure texts come from the builders below
// only; a codec attaches a TOML value's offset with forms::at(value, error).
//
// Text in: forms::toml_parse / forms::json_parse (forms_value.hpp) refuse oversized and too deeply
// nested text before building a tree; TOML tables come back in document order with byte offsets.
// Text out: forms::toml_print (sections and arrays of tables), forms::json_text (compact JSON).
// Message templates: forms::fill("invalid length {}, expected {}", {a, b}) (no std::format here).
//
// Routes: TOML routes attach the key path to a failure (ReadError::text() gives "msg\nin `a.b`\n");
// JSON routes give the message alone. Tables are read in document order, JSON objects in byte order
// of their keys (nlohmann::json keeps them sorted); the first failure in that order wins.
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "forms/forms_value.hpp"

namespace orvane::forms {

// ---- Read failures ----

struct ReadError {
    ReadError() = default;
    ReadError(std::string m) : message(std::move(m)) {}  // NOLINT: a message is a failure at the root

    std::string message;
    std::vector<std::string> path;       // keys from the root (TOML routes only)
    std::size_t offset = no_offset;      // byte offset of the failing value in its text, when known

    // "message\nin `a.b`\n", or "message\n" at the root (the TOML routes' form).
    std::string text() const;
    ReadError& within(std::string_view key) {
        path.insert(path.begin(), std::string(key));
        return *this;
    }
    bool operator==(const ReadError&) const = default;
};

template <class T>
using Read = std::expected<T, ReadError>;

// The only place the failure texts and name lists are built.
std::string name_list(std::span<const std::string_view> names);
ReadError invalid_type(std::string_view description, std::string_view expected);
ReadError invalid_value(std::string_view description, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError unknown_field(std::string_view key, std::span<const std::string_view> names);
ReadError unknown_variant(std::string_view text, std::span<const std::string_view> names);
ReadError invalid_length(std::size_t length, std::string_view expected);
std::string struct_expecting(std::string_view type_name);                       // "struct X"
std::string struct_length_expecting(std::string_view type_name, std::size_t n);  // "struct X with n elements"
inline constexpr std::string_view too_many_elements = "fewer elements in array";

// Attaches the value's offset to a failure made for it.
inline ReadError at(const TomlValue& v, ReadError e) {
    if (e.offset == no_offset) e.offset = v.offset();
    return e;
}
inline ReadError at(const nlohmann::json&, ReadError e) { return e; }

// ---- Enumerations ----

template <class E>
struct EnumDesc;  // specialised by ORVANE_ENUM: static constexpr std::span<const std::string_view> names

template <class E>
concept Enumeration = std::is_enum_v<E> && requires { EnumDesc<E>::names; };

// Variant identification by text, and the two notations' forms; results are variant indices.
Read<std::size_t> variant_identify(std::string_view text, std::span<const std::string_view> names);
Read<std::size_t> enum_index_from_toml(const TomlValue& v, std::span<const std::string_view> names);
Read<std::size_t> enum_index_from_json(const nlohmann::json& v, std::span<const std::string_view> names);
// The one-entry table form: identifies the entry's key and hands back the entry's value.
Read<std::pair<std::size_t, const TomlValue*>> enum_toml_table_variant(const TomlValue& table,
                                                                        std::span<const std::string_view> names);
Read<std::pair<std::size_t, const TomlValue*>> enum_toml_table_variant(TomlValue&& table,
                                                                        std::span<const std::string_view> names) = delete;

template <Enumeration E>
std::string_view enum_text(E e) {
    return EnumDesc<E>::names[static_cast<std::size_t>(e)];
}

// ---- Codecs ----

template <class T>
struct Codec;  // the reader/writer of a member type

template <class T>
inline constexpr std::string_view int_expecting = std::is_signed_v<T>
    ? (sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64")
    : (sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64");

Read<std::int64_t> signed_from_toml(const TomlValue& v, std::int64_t lo, std::int64_t hi, std::string_view expecting);
Read<std::int64_t> signed_from_json(const nlohmann::json& v, std::int64_t lo, std::int64_t hi, std::string_view expecting);
Read<std::uint64_t> unsigned_from_toml(const TomlValue& v, std::uint64_t hi, std::string_view expecting);
Read<std::uint64_t> unsigned_from_json(const nlohmann::json& v, std::uint64_t hi, std::string_view expecting);
Read<double> number_from_toml(const TomlValue& v, std::string_view expecting);
Read<double> number_from_json(const nlohmann::json& v, std::string_view expecting);
double float_widen(float v);

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
    using value_type = I;
    static constexpr std::string_view expecting = int_expecting<I>;
    template <class V>
    static Read<I> read(const V& v) {
        if constexpr (std::is_signed_v<I>) {
            constexpr auto lo = std::numeric_limits<I>::min(), hi = std::numeric_limits<I>::max();
            auto r = [&] {
                if constexpr (std::is_same_v<V, TomlValue>) return signed_from_toml(v, lo, hi, expecting);
                else return signed_from_json(v, lo, hi, expecting);
            }();
            if (!r) return std::unexpected(std::move(r.error()));
            return static_cast<I>(*r);
        } else {
            constexpr auto hi = std::numeric_limits<I>::max();
            auto r = [&] {
                if constexpr (std::is_same_v<V, TomlValue>) return unsigned_from_toml(v, hi, expecting);
                else return unsigned_from_json(v, hi, expecting);
            }();
            if (!r) return std::unexpected(std::move(r.error()));
            return static_cast<I>(*r);
        }
    }
    static TomlValue to_toml(I v) { return TomlValue::integer(static_cast<std::int64_t>(v)); }
    // A non-negative number is always held unsigned, as the JSON parser holds it, so a value
    // written and one read back compare equal in the merge tree.
    template <class J>
    static J to_json(I v) {
        if constexpr (std::is_signed_v<I>)
            if (v >= 0) return J(static_cast<std::uint64_t>(v));
        return J(v);
    }
    static void write_json(std::string& out, I v) {
        if constexpr (std::is_signed_v<I>) json_write_signed(out, v);
        else json_write_unsigned(out, v);
    }
};

template <>
struct Codec<bool> {
    using value_type = bool;
    static Read<bool> read(const TomlValue& v);
    static Read<bool> read(const nlohmann::json& v);
    static TomlValue to_toml(bool v) { return TomlValue::boolean(v); }
    template <class J>
    static J to_json(bool v) {
        return J(v);
    }
    static void write_json(std::string& out, bool v) { out += v ? "true" : "false"; }
};

// Floating point: any number, whole numbers included ("f32" narrows to the nearest 32-bit float, an
// overflow becoming an infinity). JSON writes NaN and infinities as null, which does not read back.
template <class F>
    requires std::is_floating_point_v<F>
struct Codec<F> {
    using value_type = F;
    static constexpr std::string_view expecting = sizeof(F) == 4 ? "f32" : "f64";
    static Read<F> read(const TomlValue& v) { return narrow(number_from_toml(v, expecting)); }
    static Read<F> read(const nlohmann::json& v) { return narrow(number_from_json(v, expecting)); }
    static Read<F> narrow(Read<double> r) {
        if (!r) return std::unexpected(std::move(r.error()));
        const double d = *r;
        // Beyond the type's range the conversion itself is undefined: give what rounding to nearest
        // means. A value up to half a unit above the largest finite one rounds down to it (the shortest
        // text of the largest float reads back as slightly more than it); from there on it is infinity.
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<F>::max())) {
            if constexpr (sizeof(F) < sizeof(double)) {
                const double half_ulp = std::ldexp(1.0, std::numeric_limits<F>::max_exponent - std::numeric_limits<F>::digits - 1);
                if (std::fabs(d) < static_cast<double>(std::numeric_limits<F>::max()) + half_ulp)
                    return d > 0 ? std::numeric_limits<F>::max() : std::numeric_limits<F>::lowest();
            }
            return d > 0 ? std::numeric_limits<F>::infinity() : -std::numeric_limits<F>::infinity();
        }
        return static_cast<F>(d);
    }
    static TomlValue to_toml(F v) { return TomlValue::floating(widen(v)); }
    template <class J>
    static J to_json(F v) {
        return J(widen(v));
    }
    // A float as the double of its shortest decimal text, so 0.1f is written as 0.1.
    static double widen(F v) {
        if constexpr (sizeof(F) == 4) return float_widen(v);
        else return v;
    }
};

// A text; on the TOML routes a date-time reads as its display text.
template <>
struct Codec<std::string> {
    using value_type = std::string;
    static Read<std::string> read(const TomlValue& v);
    static Read<std::string> read(const nlohmann::json& v);
    static TomlValue to_toml(const std::string& v) { return TomlValue::string(v); }
    template <class J>
    static J to_json(const std::string& v) {
        return J(v);
    }
    static void write_json(std::string& out, const std::string& v) { json_write_string(out, v); }
};

template <Enumeration E>
struct Codec<E> {
    using value_type = E;
    template <class V>
    static Read<E> read(const V& v) {
        auto r = [&] {
            if constexpr (std::is_same_v<V, TomlValue>) return enum_index_from_toml(v, EnumDesc<E>::names);
            else return enum_index_from_json(v, EnumDesc<E>::names);
        }();
        if (!r) return std::unexpected(std::move(r.error()));
        return static_cast<E>(*r);
    }
    static TomlValue to_toml(E v) { return TomlValue::string(std::string(enum_text(v))); }
    template <class J>
    static J to_json(E v) {
        return J(std::string(enum_text(v)));
    }
    static void write_json(std::string& out, E v) { json_write_string(out, enum_text(v)); }
};

// Appends the page's JSON text of v as codec C writes it: C's own direct writer, else the text of
// C's JSON value (a codec of its own that has no writer).
template <class C, class T>
void json_write(std::string& out, const T& v) {
    if constexpr (requires { C::write_json(out, v); }) C::write_json(out, v);
    else json_write_value(out, C::template to_json<nlohmann::ordered_json>(v));
}

// Optional: unset when the key is absent (both notations) or JSON null; left out when written.
template <class Inner>
struct OptCodec {
    using value_type = std::optional<typename Inner::value_type>;
    static constexpr bool is_optional = true;
    static bool is_set(const value_type& v) { return v.has_value(); }
    static Read<value_type> read(const TomlValue& v) {
        auto r = Inner::read(v);
        if (!r) return std::unexpected(std::move(r.error()));
        return value_type(std::move(*r));
    }
    static Read<value_type> read(const nlohmann::json& v) {
        if (v.is_null()) return value_type{};
        auto r = Inner::read(v);
        if (!r) return std::unexpected(std::move(r.error()));
        return value_type(std::move(*r));
    }
    static TomlValue to_toml(const value_type& v) { return Inner::to_toml(*v); }
    template <class J>
    static J to_json(const value_type& v) {
        return Inner::template to_json<J>(*v);
    }
    static void write_json(std::string& out, const value_type& v) { json_write<Inner>(out, *v); }
};

template <class T>
struct Codec<std::optional<T>> : OptCodec<Codec<T>> {};

// A list: an array whose elements are read in order; the first failing element ends the read.
template <class Inner>
struct ListCodec {
    using value_type = std::vector<typename Inner::value_type>;
    static Read<value_type> read(const TomlValue& v) {
        if (!v.is_array()) return std::unexpected(at(v, invalid_type(describe(v), "a sequence")));
        value_type out;
        out.reserve(v.as_array().size());
        for (const auto& e : v.as_array()) {
            auto r = Inner::read(e);
            if (!r) return std::unexpected(std::move(r.error()));
            out.push_back(std::move(*r));
        }
        return out;
    }
    static Read<value_type> read(const nlohmann::json& v) {
        if (!v.is_array()) return std::unexpected(invalid_type(describe(v), "a sequence"));
        value_type out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto r = Inner::read(e);
            if (!r) return std::unexpected(std::move(r.error()));
            out.push_back(std::move(*r));
        }
        return out;
    }
    static TomlValue to_toml(const value_type& v) {
        TomlValue::Array a;
        a.reserve(v.size());
        for (const auto& e : v) a.push_back(Inner::to_toml(e));
        return TomlValue::array(std::move(a));
    }
    template <class J>
    static J to_json(const value_type& v) {
        J a = J::array();
        for (const auto& e : v) a.push_back(Inner::template to_json<J>(e));
        return a;
    }
    static void write_json(std::string& out, const value_type& v) {
        out.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out.push_back(',');
            json_write<Inner>(out, v[i]);
        }
        out.push_back(']');
    }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<Codec<T>> {};

// A map of texts to values: a table or object, its entries read in the notation's order (a failing
// entry's key joins the path on the TOML routes) and held in byte order of the keys ("a map").
template <class Inner>
struct MapCodec {
    using value_type = std::map<std::string, typename Inner::value_type>;
    static Read<value_type> read(const TomlValue& v) {
        if (!v.is_table()) return std::unexpected(at(v, invalid_type(describe(v), "a map")));
        value_type out;
        for (const auto& e : v.as_table()) {
            auto r = Inner::read(e.value);
            if (!r) return std::unexpected(std::move(r.error().within(e.key)));
            out.insert_or_assign(e.key, std::move(*r));
        }
        return out;
    }
    static Read<value_type> read(const nlohmann::json& v) {
        if (!v.is_object()) return std::unexpected(invalid_type(describe(v), "a map"));
        value_type out;
        for (const auto& [key, value] : v.items()) {
            auto r = Inner::read(value);
            if (!r) return std::unexpected(std::move(r.error()));
            out.insert_or_assign(key, std::move(*r));
        }
        return out;
    }
    static TomlValue to_toml(const value_type& v) {
        TomlValue t = TomlValue::table();
        for (const auto& [key, value] : v) t.as_table().push_back(TomlEntry{key, Inner::to_toml(value)});
        return t;
    }
    template <class J>
    static J to_json(const value_type& v) {
        J o = J::object();
        for (const auto& [key, value] : v) o[key] = Inner::template to_json<J>(value);
        return o;
    }
    static void write_json(std::string& out, const value_type& v) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, value] : v) {
            if (!first) out.push_back(',');
            first = false;
            json_write_string(out, key);
            out.push_back(':');
            json_write<Inner>(out, value);
        }
        out.push_back('}');
    }
};

template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<Codec<T>> {};

// ---- Fields and records ----

template <class R, class M, class C>
struct Field {
    using record_type = R;
    using member_type = M;
    using codec = C;

    Field(std::string_view k, M R::*m) : key(k), member(m) {}

    std::string_view key;
    M R::*member;
    bool is_required = false;
    std::optional<M> absent_value;
    std::optional<M> skip_value;
    bool skip_empty = false;
    bool (*write_if)(const R&) = nullptr;

    Field required() const {
        Field f = *this;
        f.is_required = true;
        return f;
    }
    Field when_absent(M v) const {
        Field f = *this;
        f.absent_value = std::move(v);
        return f;
    }
    Field unless(M v) const {
        Field f = *this;
        f.skip_value = std::move(v);
        return f;
    }
    Field unless_empty() const {
        Field f = *this;
        f.skip_empty = true;
        return f;
    }
    Field written_if(bool (*fn)(const R&)) const {
        Field f = *this;
        f.write_if = fn;
        return f;
    }

    bool written(const R& r) const {
        const M& v = r.*member;
        if constexpr (requires { C::is_set(v); })
            if (!C::is_set(v)) return false;
        if (skip_value && v == *skip_value) return false;
        if constexpr (requires { v.empty(); })
            if (skip_empty && v.empty()) return false;
        if (write_if && !write_if(r)) return false;
        return true;
    }
};

template <class C = void, class R, class M>
auto field(std::string_view key, M R::*member) {
    using Use = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return Field<R, M, Use>(key, member);
}

template <class R>
struct RecordDesc;  // specialised by ORVANE_RECORD: static constexpr name, static const auto& fields()

template <class R>
concept RecordType = requires {
    RecordDesc<R>::name;
    RecordDesc<R>::fields();
};

// A record declared with ORVANE_RECORD_OPEN skips keys it does not know instead of refusing them
// (records of logs that later versions may extend).
template <RecordType R>
constexpr bool ignores_unknown_keys() {
    if constexpr (requires { RecordDesc<R>::ignores_unknown; }) return RecordDesc<R>::ignores_unknown;
    else return false;
}

template <RecordType R>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(RecordDesc<R>::fields())>>;
}

// Calls fn(index_constant, field) for each field in declaration order; stops when fn returns false.
template <RecordType R, class Fn>
bool each_field(Fn&& fn) {
    const auto& fields = RecordDesc<R>::fields();
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(fields)) && ...);
    }(std::make_index_sequence<field_count<R>()>{});
}

template <RecordType R>
std::span<const std::string_view> field_names() {
    static const std::array<std::string_view, field_count<R>()> names = [] {
        std::array<std::string_view, field_count<R>()> out{};
        each_field<R>([&](auto i, const auto& f) {
            out[i] = f.key;
            return true;
        });
        return out;
    }();
    return names;
}

// The number of a record's first field as its identify operations give it: 0, or 1 for the
// records whose fields are numbered from 1 (ORVANE_RECORD_FIELDS_FROM_ONE).
template <class R>
struct FieldNumbering {
    static constexpr std::size_t first = 0;
};

// The number of a key among the record's fields, or the unknown-field failure.
template <RecordType R>
Read<std::size_t> fields_identify(std::string_view key) {
    const auto names = field_names<R>();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) return FieldNumbering<R>::first + i;
    return std::unexpected(unknown_field(key, names));
}

namespace detail {

// Key matching is the readers' inner loop (the compact writer reads every trimmed table back): the
// length and first byte settle most mismatches without a call into memcmp.
[[gnu::always_inline]] inline bool key_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

inline bool is_map(const TomlValue& v) { return v.is_table(); }
inline bool is_map(const nlohmann::json& v) { return v.is_object(); }
inline bool is_list(const TomlValue& v) { return v.is_array(); }
inline bool is_list(const nlohmann::json& v) { return v.is_array(); }

template <RecordType R, class V>
Read<R> fill_missing(R out, const std::array<bool, field_count<R>()>& met, bool positional) {
    std::optional<ReadError> err;
    each_field<R>([&](auto i, const auto& f) {
        if (met[i]) return true;
        if (f.is_required) {
            // A short array names the position of the first required field it lacks (which is its
            // length when that field comes right after the elements given).
            err = positional ? invalid_length(i, struct_length_expecting(RecordDesc<R>::name, field_count<R>()))
                             : missing_field(f.key);
            return false;
        }
        if (f.absent_value) out.*(f.member) = *f.absent_value;
        return true;
    });
    if (err) return std::unexpected(std::move(*err));
    return out;
}

template <RecordType R, class V>
Read<R> read_keyed(const V& v) {
    R out{};
    std::array<bool, field_count<R>()> met{};
    auto take = [&](std::string_view key, const auto& value, std::size_t key_offset) -> std::optional<ReadError> {
        std::optional<ReadError> err;
        const bool unmatched = each_field<R>([&](auto i, const auto& f) {
            if (!key_equals(f.key, key)) return true;
            using C = typename std::remove_cvref_t<decltype(f)>::codec;
            auto r = C::read(value);
            if (!r) {
                err = std::move(r.error());
                if constexpr (std::is_same_v<V, TomlValue>) err->within(key);
            } else {
                out.*(f.member) = std::move(*r);
                met[i] = true;
            }
            return false;
        });
        if (unmatched) {
            if constexpr (ignores_unknown_keys<R>()) return std::nullopt;
            ReadError e = unknown_field(key, field_names<R>());
            e.offset = key_offset;
            return e;
        }
        return err;
    };
    if constexpr (std::is_same_v<V, TomlValue>) {
        for (const auto& e : v.as_table())
            if (auto err = take(e.key, e.value, e.key_offset)) return std::unexpected(std::move(*err));
    } else {
        for (const auto& [key, value] : v.items())
            if (auto err = take(key, value, no_offset)) return std::unexpected(std::move(*err));
    }
    return fill_missing<R, V>(std::move(out), met, false);
}

template <RecordType R, class V>
Read<R> read_positional(const V& v) {
    R out{};
    std::array<bool, field_count<R>()> met{};
    const auto& elements = [&]() -> const auto& {
        if constexpr (std::is_same_v<V, TomlValue>) return v.as_array();
        else return v;
    }();
    const std::size_t length = elements.size();
    std::optional<ReadError> err;
    each_field<R>([&](auto i, const auto& f) {
        if (i >= length) return false;
        using C = typename std::remove_cvref_t<decltype(f)>::codec;
        auto r = C::read(elements[i]);
        if (!r) {
            err = std::move(r.error());
            return false;
        }
        out.*(f.member) = std::move(*r);
        met[i] = true;
        return true;
    });
    if (err) return std::unexpected(std::move(*err));
    auto filled = fill_missing<R, V>(std::move(out), met, true);
    if (filled && length > field_count<R>()) return std::unexpected(at(v, invalid_length(length, too_many_elements)));
    return filled;
}

}  // namespace detail

namespace detail {

template <RecordType R, class V>
Read<R> record_read(const V& v) {
    if (is_map(v)) return read_keyed<R>(v);
    if (is_list(v)) return read_positional<R>(v);
    return std::unexpected(at(v, invalid_type(describe(v), struct_expecting(RecordDesc<R>::name))));
}

template <RecordType R>
TomlValue record_to_toml(const R& r) {
    TomlValue t = TomlValue::table();
    each_field<R>([&](auto, const auto& f) {
        using C = typename std::remove_cvref_t<decltype(f)>::codec;
        if (f.written(r)) t.as_table().push_back(TomlEntry{std::string(f.key), C::to_toml(r.*(f.member))});
        return true;
    });
    return t;
}

template <RecordType R, class J>
J record_to_json(const R& r) {
    J o = J::object();
    each_field<R>([&](auto, const auto& f) {
        using C = typename std::remove_cvref_t<decltype(f)>::codec;
        if (f.written(r)) o[std::string(f.key)] = C::template to_json<J>(r.*(f.member));
        return true;
    });
    return o;
}

// The text of record_to_json<R, nlohmann::ordered_json>, written without building the value.
template <RecordType R>
void record_write_json(std::string& out, const R& r) {
    out.push_back('{');
    bool first = true;
    each_field<R>([&](auto, const auto& f) {
        using C = typename std::remove_cvref_t<decltype(f)>::codec;
        if (!f.written(r)) return true;
        if (!first) out.push_back(',');
        first = false;
        json_write_string(out, f.key);
        out.push_back(':');
        json_write<C>(out, r.*(f.member));
        return true;
    });
    out.push_back('}');
}

}  // namespace detail

// A record's codec compiled once, in the file that defines the record's routes
// (ORVANE_RECORD_ROUTES_DEFINE): a record that holds others (a preset its maps, the configuration
// its presets) calls theirs instead of compiling the whole tree of field tables again in its own
// unit and in every unit that reads it.
template <class R>
struct RecordCompiled;

template <class R>
concept CompiledRecord = requires { RecordCompiled<R>::compiled; };

template <RecordType R>
struct Codec<R> {
    using value_type = R;
    template <class V>
    static Read<R> read(const V& v) {
        if constexpr (CompiledRecord<R>) return RecordCompiled<R>::read(v);
        else return detail::record_read<R>(v);
    }
    static TomlValue to_toml(const R& r) {
        if constexpr (CompiledRecord<R>) return RecordCompiled<R>::to_toml(r);
        else return detail::record_to_toml(r);
    }
    template <class J>
    static J to_json(const R& r) {
        if constexpr (CompiledRecord<R> && std::is_same_v<J, nlohmann::json>) return RecordCompiled<R>::to_json_tree(r);
        else if constexpr (CompiledRecord<R> && std::is_same_v<J, nlohmann::ordered_json>)
            return RecordCompiled<R>::to_json_ordered(r);
        else return detail::record_to_json<R, J>(r);
    }
    static void write_json(std::string& out, const R& r) {
        if constexpr (CompiledRecord<R>) RecordCompiled<R>::write_json(out, r);
        else detail::record_write_json(out, r);
    }
};

// ---- Generic entry points (any type with a codec) ----

template <class T>
Read<T> from_toml(const TomlValue& v) {
    return Codec<T>::read(v);
}
template <class T>
Read<T> from_json(const nlohmann::json& v) {
    return Codec<T>::read(v);
}
template <class T>
TomlValue to_toml(const T& r) {
    return Codec<T>::to_toml(r);
}
// The page's form: members in declaration order.
template <class T>
nlohmann::ordered_json to_json(const T& r) {
    return Codec<T>::template to_json<nlohmann::ordered_json>(r);
}
// The page's JSON text.
std::string json_text(const nlohmann::ordered_json& v);
// Appends the text to_json(r).dump() gives, written straight from the record (no JSON value is
// built); text that is not UTF-8 throws as that dump() does.
template <class T>
void json_append(std::string& out, const T& r) {
    json_write<Codec<T>>(out, r);
}

// Puts a value under its key in an object of the page's JSON; an unset optional puts nothing.
template <class C = void, class T>
void json_field_put(nlohmann::ordered_json& object, std::string_view key, const T& v) {
    using Use = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
    if constexpr (requires { Use::is_set(v); })
        if (!Use::is_set(v)) return;
    object[std::string(key)] = Use::template to_json<nlohmann::ordered_json>(v);
}

// Takes the next element of a positional JSON array with codec C: nothing when the array has ended
// (the reader then uses the field's default), else the element read; the position moves on.
template <class C>
Read<std::optional<typename C::value_type>> json_array_next(const nlohmann::json& array, std::size_t& position) {
    using Out = std::optional<typename C::value_type>;
    if (!array.is_array() || position >= array.size()) return Out{};
    auto r = C::read(array[position]);
    if (!r) return std::unexpected(std::move(r.error()));
    ++position;
    return Out(std::move(*r));
}
template <class T>
std::string to_json_text(const T& r) {
    return json_text(to_json(r));
}
// The merge tree's form (objects sorted by key).
template <class T>
nlohmann::json to_json_tree(const T& r) {
    return Codec<T>::template to_json<nlohmann::json>(r);
}

}  // namespace orvane::forms

namespace orvane {
using forms::ReadError;
using forms::TomlValue;
template <class T>
using Read = forms::Read<T>;
}  // namespace orvane

// ---- Declaration macros ----

#define ORVANE_RECORD(Type, ...) ORVANE_RECORD_TABLE(Type, std::make_tuple(__VA_ARGS__))

// The same with the field table given as one tuple expression (for tables built from shared parts
// with std::tuple_cat; fields of a base struct serve a derived record).
#define ORVANE_RECORD_TABLE(Type, table_expression)                    \
    template <>                                                        \
    struct forms::RecordDesc<Type> {                                   \
        static constexpr std::string_view name = #Type;                \
        static const auto& fields() {                                  \
            static const auto table = table_expression;                \
            return table;                                              \
        }                                                              \
    }

// For a record whose identify operations number its fields from 1 (in namespace orvane).
#define ORVANE_RECORD_FIELDS_FROM_ONE(Type)          \
    template <>                                      \
    struct forms::FieldNumbering<Type> {             \
        static constexpr std::size_t first = 1;      \
    };

// The same for a record whose readers skip unknown keys.
#define ORVANE_RECORD_OPEN(Type, ...)                                  \
    template <>                                                        \
    struct forms::RecordDesc<Type> {                                   \
        static constexpr std::string_view name = #Type;                \
        static constexpr bool ignores_unknown = true;                  \
        static const auto& fields() {                                  \
            static const auto table = std::make_tuple(__VA_ARGS__);    \
            return table;                                              \
        }                                                              \
    }

#define ORVANE_ENUM(Type, ...)                                                  \
    template <>                                                                 \
    struct forms::EnumDesc<Type> {                                              \
        static constexpr std::string_view texts[] = {__VA_ARGS__};              \
        static constexpr std::span<const std::string_view> names{texts};       \
    }

// The named entry points of a record on every route: ORVANE_RECORD_ROUTES_DECLARE in the header and
// ORVANE_RECORD_ROUTES_DEFINE in the record's .cpp (both in namespace orvane), so the generic code is
// compiled once. ORVANE_RECORD_ROUTES defines them inline in the header instead (simpler, but every
// file that includes the header compiles them again).
#define ORVANE_FORMS_BODY(...) { __VA_ARGS__ }
#define ORVANE_FORMS_NO_BODY(...) ;

#define ORVANE_RECORD_ROUTES_IMPL(prefix, Type, storage, BODY)                                                      \
    storage ::orvane::Read<Type> prefix##_from_toml(const ::orvane::TomlValue& v)                                  \
        BODY(return ::orvane::forms::from_toml<Type>(v);)                                                       \
    storage ::orvane::Read<Type> prefix##_from_preset_toml(const ::orvane::TomlValue& v)                           \
        BODY(return ::orvane::forms::from_toml<Type>(v);)                                                       \
    storage ::orvane::Read<Type> prefix##_from_json(const nlohmann::json& v)                                       \
        BODY(return ::orvane::forms::from_json<Type>(v);)                                                       \
    storage ::orvane::Read<Type> prefix##_from_json_array(const nlohmann::json& v)                                 \
        BODY(return ::orvane::forms::from_json<Type>(v);)                                                       \
    storage ::orvane::Read<Type> prefix##_from_json_tree(const nlohmann::json& v)                                  \
        BODY(return ::orvane::forms::from_json<Type>(v);)                                                       \
    storage ::orvane::Read<Type> prefix##_from_json_tree_array(const nlohmann::json& v)                            \
        BODY(return ::orvane::forms::from_json<Type>(v);)                                                       \
    storage ::orvane::TomlValue prefix##_to_toml(const Type& r) BODY(return ::orvane::forms::to_toml(r);)          \
    storage ::orvane::TomlValue prefix##_to_preset_toml(const Type& r) BODY(return ::orvane::forms::to_toml(r);)   \
    storage std::string prefix##_to_json(const Type& r) BODY(return ::orvane::forms::to_json_text(r);)             \
    storage nlohmann::json prefix##_to_json_tree(const Type& r) BODY(return ::orvane::forms::to_json_tree(r);)     \
    storage void prefix##_toml_field_put(::orvane::TomlValue& table, std::string_view key, const Type& r)          \
        BODY(table.set(key, ::orvane::forms::to_toml(r));)                                                      \
    storage void prefix##_json_tree_field_put(nlohmann::json& object, std::string_view key, const Type& r)         \
        BODY(object[std::string(key)] = ::orvane::forms::to_json_tree(r);)                                      \
    storage ::orvane::Read<std::size_t> prefix##_fields_identify(std::string_view key)                             \
        BODY(return ::orvane::forms::fields_identify<Type>(key);)                                               \
    storage ::orvane::Read<std::size_t> prefix##_fields_identify_toml(std::string_view key)                        \
        BODY(return ::orvane::forms::fields_identify<Type>(key);)                                               \
    storage ::orvane::Read<std::size_t> prefix##_fields_identify_preset_toml(std::string_view key)                 \
        BODY(return ::orvane::forms::fields_identify<Type>(key);)                                               \
    storage ::orvane::Read<std::size_t> prefix##_fields_identify_json(std::string_view key)                        \
        BODY(return ::orvane::forms::fields_identify<Type>(key);)                                               \
    storage ::orvane::Read<std::size_t> prefix##_fields_identify_json_tree(std::string_view key)                   \
        BODY(return ::orvane::forms::fields_identify<Type>(key);)

// The record's codec, declared with the routes and compiled with them (see RecordCompiled).
#define ORVANE_RECORD_COMPILED_DECLARE(Type)                                      \
    template <>                                                                   \
    struct forms::RecordCompiled<Type> {                                          \
        static constexpr bool compiled = true;                                    \
        static ::orvane::Read<Type> read(const ::orvane::TomlValue& v);           \
        static ::orvane::Read<Type> read(const nlohmann::json& v);                \
        static ::orvane::TomlValue to_toml(const Type& r);                        \
        static nlohmann::json to_json_tree(const Type& r);                        \
        static nlohmann::ordered_json to_json_ordered(const Type& r);             \
        static void write_json(std::string& out, const Type& r);                  \
    };
#define ORVANE_RECORD_COMPILED_DEFINE(Type)                                                                      \
    ::orvane::Read<Type> forms::RecordCompiled<Type>::read(const ::orvane::TomlValue& v) {                       \
        return forms::detail::record_read<Type>(v);                                                             \
    }                                                                                                            \
    ::orvane::Read<Type> forms::RecordCompiled<Type>::read(const nlohmann::json& v) {                            \
        return forms::detail::record_read<Type>(v);                                                             \
    }                                                                                                            \
    ::orvane::TomlValue forms::RecordCompiled<Type>::to_toml(const Type& r) { return forms::detail::record_to_toml(r); } \
    nlohmann::json forms::RecordCompiled<Type>::to_json_tree(const Type& r) {                                    \
        return forms::detail::record_to_json<Type, nlohmann::json>(r);                                          \
    }                                                                                                            \
    nlohmann::ordered_json forms::RecordCompiled<Type>::to_json_ordered(const Type& r) {                         \
        return forms::detail::record_to_json<Type, nlohmann::ordered_json>(r);                                  \
    }                                                                                                            \
    void forms::RecordCompiled<Type>::write_json(std::string& out, const Type& r) {                              \
        forms::detail::record_write_json(out, r);                                                               \
    }

#define ORVANE_RECORD_ROUTES(prefix, Type) ORVANE_RECORD_ROUTES_IMPL(prefix, Type, inline, ORVANE_FORMS_BODY)
#define ORVANE_RECORD_ROUTES_DECLARE(prefix, Type) \
    ORVANE_RECORD_COMPILED_DECLARE(Type) ORVANE_RECORD_ROUTES_IMPL(prefix, Type, , ORVANE_FORMS_NO_BODY)
#define ORVANE_RECORD_ROUTES_DEFINE(prefix, Type) \
    ORVANE_RECORD_COMPILED_DEFINE(Type) ORVANE_RECORD_ROUTES_IMPL(prefix, Type, , ORVANE_FORMS_BODY)

// The named entry points of an enumeration, in the same three forms.
#define ORVANE_ENUM_ROUTES_IMPL(prefix, Type, storage, BODY)                                                        \
    storage ::orvane::Read<Type> prefix##_variants_identify(std::string_view text) BODY(                           \
        auto r = ::orvane::forms::variant_identify(text, ::orvane::forms::EnumDesc<Type>::names);                 \
        if (!r) return std::unexpected(std::move(r.error()));                                                   \
        return static_cast<Type>(*r);)                                                                          \
    storage ::orvane::Read<Type> prefix##_from_toml(const ::orvane::TomlValue& v)                                  \
        BODY(return ::orvane::forms::from_toml<Type>(v);)                                                       \
    storage ::orvane::Read<Type> prefix##_from_json_tree(const nlohmann::json& v)                                  \
        BODY(return ::orvane::forms::from_json<Type>(v);)                                                       \
    storage ::orvane::Read<Type> prefix##_from_json(const nlohmann::json& v)                                       \
        BODY(return ::orvane::forms::from_json<Type>(v);)                                                       \
    storage ::orvane::Read<std::pair<Type, const ::orvane::TomlValue*>> prefix##_toml_table_variant(               \
        const ::orvane::TomlValue& table) BODY(                                                                 \
        auto r = ::orvane::forms::enum_toml_table_variant(table, ::orvane::forms::EnumDesc<Type>::names);         \
        if (!r) return std::unexpected(std::move(r.error()));                                                   \
        return std::pair{static_cast<Type>(r->first), r->second};)                                              \
    storage std::string_view prefix##_text(Type v) BODY(return ::orvane::forms::enum_text(v);)                      \
    storage nlohmann::json prefix##_to_json_tree(Type v) BODY(return ::orvane::forms::to_json_tree(v);)             \
    storage void prefix##_toml_field_put(::orvane::TomlValue& table, std::string_view key, Type v)                 \
        BODY(table.set(key, ::orvane::forms::to_toml(v));)                                                      \
    storage void prefix##_json_tree_field_put(nlohmann::json& object, std::string_view key, Type v)                \
        BODY(object[std::string(key)] = ::orvane::forms::to_json_tree(v);)

// The one-entry table's value points into the table, so a temporary table is refused.
#define ORVANE_ENUM_ROUTES_DELETED(prefix, Type)                                                                  \
    ::orvane::Read<std::pair<Type, const ::orvane::TomlValue*>> prefix##_toml_table_variant(                     \
        ::orvane::TomlValue&& table) = delete;

#define ORVANE_ENUM_ROUTES(prefix, Type) \
    ORVANE_ENUM_ROUTES_IMPL(prefix, Type, inline, ORVANE_FORMS_BODY) ORVANE_ENUM_ROUTES_DELETED(prefix, Type)
#define ORVANE_ENUM_ROUTES_DECLARE(prefix, Type) \
    ORVANE_ENUM_ROUTES_IMPL(prefix, Type, , ORVANE_FORMS_NO_BODY) ORVANE_ENUM_ROUTES_DELETED(prefix, Type)
#define ORVANE_ENUM_ROUTES_DEFINE(prefix, Type) ORVANE_ENUM_ROUTES_IMPL(prefix, Type, , ORVANE_FORMS_BODY)
