#pragma once
// The two value trees the records are read from and written to.
//
// TOML: our own ordered tree (`TomlValue`), built from toml++'s parse with the entries of every table
// put back into document order and each value carrying its byte offset in the source text. Records
// write into the same tree; `toml_print` turns a tree into text. Owning the tree (instead of reading
// toml++ nodes directly) gives the migrations and the compact writer an order-keeping table they can
// edit, and keeps the offsets that later error reports need.
//
// JSON: nlohmann::json as is (objects are maps sorted by key, which is the order the JSON routes read
// in); `ordered_json` where the written order matters (the page's JSON text).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <stop_token>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::forms {

inline constexpr std::size_t no_offset = static_cast<std::size_t>(-1);

class TomlValue;

struct TomlEntry;

class TomlValue {
public:
    enum class Kind : std::uint8_t { string, integer, floating, boolean, datetime, array, table };
    using Array = std::vector<TomlValue>;
    using Table = std::vector<TomlEntry>;
    // A date, time or date-time, held as its display text ("1979-05-27T07:32:00Z").
    struct DateTime {
        std::string text;
        bool operator==(const DateTime&) const = default;
    };

    TomlValue();  // an empty table
    static TomlValue string(std::string s);
    static TomlValue integer(std::int64_t i);
    static TomlValue floating(double d);
    static TomlValue boolean(bool b);
    static TomlValue datetime(std::string display_text);
    // The empty forms are defined after TomlEntry: an empty Table needs its complete element type.
    static TomlValue array();
    static TomlValue array(Array elements);
    static TomlValue table();
    static TomlValue table(Table entries);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_table() const { return kind() == Kind::table; }
    bool is_array() const { return kind() == Kind::array; }

    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::int64_t as_integer() const { return std::get<std::int64_t>(data_); }
    double as_float() const { return std::get<double>(data_); }
    bool as_bool() const { return std::get<bool>(data_); }
    const std::string& datetime_text() const { return std::get<DateTime>(data_).text; }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Table& as_table() const { return std::get<Table>(data_); }
    Table& as_table() { return std::get<Table>(data_); }

    // Table helpers (the value must be a table).
    const TomlValue* find(std::string_view key) const;
    TomlValue* find(std::string_view key);
    // Replaces the value of an existing key in place, else appends the entry.
    TomlValue& set(std::string_view key, TomlValue value);
    // Removes the key, keeping the order of the others; true when it was there.
    bool erase(std::string_view key);

    // Byte offset of the value in the text it was parsed from, `no_offset` for built values.
    std::size_t offset() const { return offset_; }
    void set_offset(std::size_t o) { offset_ = o; }

    // A table written inline ({ ... }) in the text it was parsed from; sections, arrays of tables and
    // built tables are not. Like the offset, it is no part of equality.
    bool is_inline_table() const { return inline_; }
    void set_inline_table(bool on) { inline_ = on; }

    // Equality of kind and content; offsets and key order of tables count only as order.
    bool operator==(const TomlValue& other) const;

private:
    std::variant<std::string, std::int64_t, double, bool, DateTime, Array, Table> data_;
    std::size_t offset_ = no_offset;
    bool inline_ = false;
};

struct TomlEntry {
    std::string key;
    TomlValue value;
    std::size_t key_offset = no_offset;
    bool operator==(const TomlEntry& o) const { return key == o.key && value == o.value; }
};

inline TomlValue TomlValue::array() { return array(Array{}); }
inline TomlValue TomlValue::table() { return table(Table{}); }

// ---- Reading text, bounded ----

struct TextLimits {
    std::size_t max_bytes = 4u << 20;  // outside text longer than this is refused before parsing
    std::size_t max_depth = 64;        // nesting of tables and arrays
};

// A failure to parse text: the message with the place (1-based line and column, byte offset).
struct TextError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    std::size_t offset = no_offset;
};

std::expected<TomlValue, TextError> toml_parse(std::string_view text, TextLimits limits = {});
// A parse asked to stop (`stop`) ends early with the message kJsonParseCut.
std::expected<nlohmann::json, TextError> json_parse(std::string_view text, TextLimits limits = {},
                                                    const std::stop_token& stop = {});
inline constexpr std::string_view kJsonParseCut = "the reading was cut short";

// Puts the parts in place of the "{}" marks of a message template, in order (the standard library
// here has no std::format).
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> parts);

// ---- Descriptions of an unexpected value, as the reading failures show them ----

std::string describe_integer(std::int64_t v);
std::string describe_unsigned(std::uint64_t v);
std::string describe_float(double v);
std::string describe_bool(bool v);
std::string describe_string(std::string_view text);
std::string describe(const TomlValue& v);
std::string describe(const nlohmann::json& v);
// The kind word of "expected table, found {}": string, integer, float, boolean, datetime.
std::string_view toml_kind_word(const TomlValue& v);
// Shortest round-trip decimal in plain (non-exponent) notation, with ".0" when it has no fraction.
std::string float_plain_text(double v);

// ---- Writing the page's JSON text directly ----
// Compact JSON text appended to `out`, byte for byte what nlohmann's dump() writes for the same
// value (UTF-8 kept as it is, the short escapes, other control characters as lower-case \u00xx). A
// text that is not UTF-8 throws the very exception dump() throws for it, so a caller that writes a
// value piece by piece fails exactly as one dump of the whole value would.
void json_write_string(std::string& out, std::string_view s);
void json_write_unsigned(std::string& out, std::uint64_t v);
void json_write_signed(std::string& out, std::int64_t v);
// Any value, through dump() (for the parts that have no direct writer).
void json_write_value(std::string& out, const nlohmann::ordered_json& v);

// ---- Writing TOML text ----

// A key as written: bare when it is made of A-Z a-z 0-9 _ -, else as a quoted string.
std::string toml_key_text(std::string_view key);
// A basic string with its escapes.
std::string toml_string_text(std::string_view s);
// A float that reads back as a float: shortest round trip, "inf", "-inf", "nan".
std::string toml_float_text(double d);
// A scalar, or an array/table written inline.
std::string toml_inline_text(const TomlValue& v);
// A whole document: each table's plain values first, then its tables under [dotted.path] headers
// and arrays of tables under [[dotted.path]] headers; arrays of two or more plain values over
// several lines; a blank line before every header but a first one.
std::string toml_print(const TomlValue& root);
// The text `toml_print` writes for one element of the root's array of tables `key` when something
// precedes it: its [[key]] header and its body.
std::string toml_print_root_element(std::string_view key, const TomlValue& element);

}  // namespace orvane::forms
