/*
 * Reads TOML and JSON text into value trees, words values for error messages, and writes values
 * back as TOML or JSON text. On the TOML path the text passes a size check, a raw pre-scan and
 * toml++, then a recursive conversion that restores document order and records byte offsets. JSON
 * goes through a depth count over the raw bytes before nlohmann parses it. Both parsers return
 * failures as a TextError whose line, column and offset come mostly from one index of line starts.
 * The TOML printer works the other way, splitting a table into plain lines and headed sections.
 */
#include "forms/forms_value.hpp"

#include "common/text_format.hpp"
#include "common/utf8_step.hpp"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

namespace orvane::forms {

// ---- TomlValue ----

TomlValue::TomlValue() : data_(Table{}) {}

// Like the other factories, starts from the default value, an empty table, and replaces its data_
// with the wanted alternative.
TomlValue TomlValue::string(std::string s) {
    TomlValue v;
    v.data_ = std::move(s);
    return v;
}
TomlValue TomlValue::integer(std::int64_t i) {
    TomlValue v;
    v.data_ = i;
    return v;
}
TomlValue TomlValue::floating(double d) {
    TomlValue v;
    v.data_ = d;
    return v;
}
TomlValue TomlValue::boolean(bool b) {
    TomlValue v;
    v.data_ = b;
    return v;
}
TomlValue TomlValue::datetime(std::string display_text) {
    TomlValue v;
    // Wrapped in DateTime rather than stored as a bare string, so that kind() can tell a date from
    // quoted text and the printer can write it without quotes.
    v.data_ = DateTime{std::move(display_text)};
    return v;
}
TomlValue TomlValue::array(Array elements) {
    TomlValue v;
    v.data_ = std::move(elements);
    return v;
}
TomlValue TomlValue::table(Table entries) {
    TomlValue v;
    v.data_ = std::move(entries);
    return v;
}

// A linear search in entry order, since a table is a list of entries and not a map. Returns
// nullptr when the key is absent.
const TomlValue* TomlValue::find(std::string_view key) const {
    for (const auto& e : as_table())
        if (e.key == key) return &e.value;
    return nullptr;
}

// The pointer leads into the table's own entry list, so adding or erasing entries in that table
// can leave it dangling.
TomlValue* TomlValue::find(std::string_view key) {
    for (auto& e : as_table())
        if (e.key == key) return &e.value;
    return nullptr;
}

// An existing key keeps its place in the order and its recorded key offset; only the value
// changes. A new key goes last. The returned reference is into the entry list and holds only until
// the list next changes.
TomlValue& TomlValue::set(std::string_view key, TomlValue value) {
    if (TomlValue* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    auto& t = as_table();
    // An entry added by code has no place in any text, hence no_offset for its key.
    t.push_back(TomlEntry{std::string(key), std::move(value), no_offset});
    return t.back().value;
}

// Removes the entry and closes the gap, so the remaining entries keep their order. Returns false,
// changing nothing, when the key is absent.
bool TomlValue::erase(std::string_view key) {
    auto& t = as_table();
    auto it = std::find_if(t.begin(), t.end(), [&](const TomlEntry& e) { return e.key == key; });
    if (it == t.end()) return false;
    t.erase(it);
    return true;
}

bool TomlValue::operator==(const TomlValue& other) const { return data_ == other.data_; }

// ---- Parsing ----

namespace {

// Reads the sequence length from the top bits of the lead byte: 0xC3 >> 5 is 6, so two bytes. A
// continuation byte or an impossible lead counts as 1, which keeps callers moving forward through
// malformed text.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

// Turns toml++'s 1-based line and code-point column into a byte offset.
class OffsetIndex {
public:
    explicit OffsetIndex(std::string_view text) : text_(text) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') starts_.push_back(i + 1);
    }
    std::size_t at(std::size_t line, std::size_t column) const {
        if (line == 0 || line > starts_.size()) return no_offset;
        std::size_t off = starts_[line - 1];
        // Steps over whole characters because the column counts code points: in a line starting
        // "é=1", column 2 is byte 2 of the line, not byte 1.
        for (std::size_t c = 1; c < column && off < text_.size(); ++c)
            off += utf8_length(static_cast<unsigned char>(text_[off]));
        // A character cut off by the end of the text can carry the sum past it, so the result is
        // clamped.
        return std::min(off, text_.size());
    }
    std::size_t at(const toml::source_position& p) const { return at(p.line, p.column); }
    // Line and column of a byte offset, the column counted in UTF-8 characters.
    std::pair<std::size_t, std::size_t> character_place(std::size_t offset) const {
        const std::size_t line = place(offset).first;
        // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). With "é" (two bytes)
        // before the offset, only its lead byte counts, giving column 2 where place() would say 3.
        std::size_t characters = 1;
        for (std::size_t i = starts_[line - 1]; i < offset; ++i)
            if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++characters;
        return {line, characters};
    }
    // Line and column of a byte offset.
    std::pair<std::size_t, std::size_t> place(std::size_t offset) const {
        auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
        std::size_t line = static_cast<std::size_t>(it - starts_.begin());
        return {line, offset - starts_[line - 1] + 1};
    }

private:
    // Only a view: the text has to outlive the index.
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

// Thrown from inside the recursion of convert() and caught in toml_parse(), which turns the offset
// into a line and column.
struct TooDeep {
    std::size_t offset;
};

template <class T>
std::string display_text(const T& v) {
    // Uses toml++'s own stream output, so dates and times get the form that toml++ prints.
    std::ostringstream os;
    os << v;
    return os.str();
}

// Copies a toml++ node and everything below it. The root is called with depth 0 and each container
// passes depth + 1 to its children; only arrays and tables are held to the limit, so with
// max_depth 1 the value of a = [1] passes and that of a = [[1]] throws.
TomlValue convert(const toml::node& n, const OffsetIndex& index, std::size_t depth, std::size_t max_depth) {
    const std::size_t offset = index.at(n.source().begin);
    TomlValue out;
    switch (n.type()) {
        case toml::node_type::string: out = TomlValue::string(std::string(n.as_string()->get())); break;
        case toml::node_type::integer: out = TomlValue::integer(n.as_integer()->get()); break;
        case toml::node_type::floating_point: out = TomlValue::floating(n.as_floating_point()->get()); break;
        case toml::node_type::boolean: out = TomlValue::boolean(n.as_boolean()->get()); break;
        case toml::node_type::date: out = TomlValue::datetime(display_text(n.as_date()->get())); break;
        case toml::node_type::time: out = TomlValue::datetime(display_text(n.as_time()->get())); break;
        case toml::node_type::date_time: out = TomlValue::datetime(display_text(n.as_date_time()->get())); break;
        case toml::node_type::array: {
            // Still needed after the pre-scan, which counts a header by its own parts only. Below
            // [[a]], the header [a.c] scores 2 there, while here the array is at 1, its element at
            // 2 and c at 3.
            if (depth > max_depth) throw TooDeep{offset};
            TomlValue::Array elements;
            for (const toml::node& e : *n.as_array()) elements.push_back(convert(e, index, depth + 1, max_depth));
            out = TomlValue::array(std::move(elements));
            break;
        }
        case toml::node_type::table: {
            if (depth > max_depth) throw TooDeep{offset};
            // toml++ keeps tables sorted by key; the document order comes back from the positions.
            struct Item {
                const toml::key* key;
                const toml::node* value;
                toml::source_position pos;
            };
            std::vector<Item> items;
            for (auto&& [k, v] : *n.as_table()) {
                // The key's position decides the order; a key without one falls back on the
                // position of its value.
                toml::source_position p = k.source().begin;
                if (!p) p = v.source().begin;
                items.push_back({&k, &v, p});
            }
            // Stable, so entries with equal positions stay in toml++'s key order and the result
            // does not vary between runs.
            std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
                return a.pos.line != b.pos.line ? a.pos.line < b.pos.line : a.pos.column < b.pos.column;
            });
            TomlValue::Table entries;
            entries.reserve(items.size());
            for (const Item& it : items)
                entries.push_back(TomlEntry{std::string(it.key->str()), convert(*it.value, index, depth + 1, max_depth),
                                            index.at(it.key->source().begin)});
            out = TomlValue::table(std::move(entries));
            // Has to follow the assignment to out, which replaces the whole object and would wipe
            // the flag. The same goes for set_offset() below.
            out.set_inline_table(n.as_table()->is_inline());
            break;
        }
        default: break;
    }
    out.set_offset(offset);
    return out;
}

// Walks a TOML text before toml++ builds it, for two things toml++ does not guard itself:
// - nesting: toml++ caps nested values but not table headers and dotted keys, and a header of many
//   thousand parts crashes it. Counts the parts of headers and keys plus the open arrays and
//   inline tables (tables and arrays below the root, as the conversion counts them);
// - bytes above 0x7F outside strings and comments, which TOML never allows there and which lead
//   toml++ 3.3 into undefined behaviour in its Unicode tables.
// Reports the first place where either happens. Other malformed text is left for the parser.
class TomlPreScan {
public:
    // The two findings lead to different messages and to different column counting in
    // toml_parse().
    enum class Finding : std::uint8_t { too_deep, foreign_byte };
    struct Found {
        Finding what;
        std::size_t offset;
    };

    TomlPreScan(std::string_view text, std::size_t max) : t_(text), max_(max) {}

    // Runs through the text one header or key/value pair at a time and stops at the first finding.
    // An empty result means only that neither condition was met, not that the text is valid TOML.
    std::optional<Found> run() {
        // toml++ reads past one leading byte-order mark.
        if (t_.starts_with("\xEF\xBB\xBF")) i_ = 3;
        // Depth of the table opened by the latest header. It stays in force for the keys that
        // follow: after [a.b] it is 2, so c.d = [1] has base 3 and its array sits at level 4, just
        // as convert() counts it.
        std::size_t header = 0;
        while (i_ < t_.size() && !found_) {
            skip_blank(false);
            if (i_ >= t_.size()) break;
            const char c = t_[i_];
            if (c == '\n') {
                ++i_;
            } else if (c == '#') {
                skip_comment();
            } else if (c == '[') {
                // Remembered before the key path is read, so that the error points at the bracket
                // and not behind the path.
                const std::size_t at = i_;
                // An array of tables adds the array's level to its path.
                const bool array_of_tables = i_ + 1 < t_.size() && t_[i_ + 1] == '[';
                i_ += array_of_tables ? 2 : 1;
                // For [[a]] this gives 2: the array at level 1 and its element table at level 2.
                header = key_parts() + (array_of_tables ? 1 : 0);
                if (header > max_) return Found{Finding::too_deep, at};
                rest_of_line();
            } else {
                const std::size_t at = i_;
                // A dotted key's parts but the last are tables.
                const std::size_t parts = key_parts();
                const std::size_t base = header + (parts > 0 ? parts - 1 : 0);
                if (base > max_) return Found{Finding::too_deep, at};
                // A missing "=" is no finding. value() then steps over the rest of the line, so
                // the loop still advances and the parser gets to report it.
                if (i_ < t_.size() && t_[i_] == '=') ++i_;
                value(base);
            }
        }
        return found_;
    }

private:
    void note(Finding what, std::size_t at) {
        // The first finding wins; later ones do not overwrite it.
        if (!found_) found_ = Found{what, at};
    }
    // Every byte the scan steps over outside strings and comments passes here.
    bool foreign(std::size_t at) {
        // On a foreign byte i_ is left where it is. Callers have to stop on true, or they would
        // look at the same byte again without end.
        if (static_cast<unsigned char>(t_[at]) < 0x80) return false;
        note(Finding::foreign_byte, at);
        return true;
    }
    void skip_blank(bool newlines) {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\r' || (newlines && t_[i_] == '\n'))) ++i_;
    }
    void skip_comment() {
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
    }
    // The rest of a header line: a comment, or text the parser refuses.
    void rest_of_line() {
        while (i_ < t_.size() && t_[i_] != '\n' && !found_) {
            if (t_[i_] == '#') skip_comment();
            else if (t_[i_] == '"' || t_[i_] == '\'') skip_string();
            else if (!foreign(i_)) ++i_;
        }
    }
    // Counts the equal quotes starting at i_ without moving it.
    std::size_t quote_run(char q) const {
        std::size_t n = 0;
        while (i_ + n < t_.size() && t_[i_ + n] == q) ++n;
        return n;
    }
    void skip_string() {
        const char q = t_[i_];
        // An empty string "" has a run of 2 and so counts as a single-line string: one quote is
        // stepped over as the opening, and the next closes it at once.
        const bool triple = quote_run(q) >= 3;
        i_ += triple ? 3 : 1;
        while (i_ < t_.size()) {
            if (q == '"' && t_[i_] == '\\') {
                // Skips the escaped character too, so \" does not end the string. Single-quoted
                // strings have no escapes and don't come here. A backslash at the very end puts i_
                // one past the size, which is why the bounds tests use < and >= and not equality.
                i_ += 2;
            } else if (triple && t_[i_] == q) {
                // A multi-line string may end with one or two quotes of its own before the closing
                // three ("""a""""): the whole run belongs to the string.
                const std::size_t run = quote_run(q);
                // A run of one or two quotes inside a multi-line string is content: it is stepped
                // over and the scan goes on.
                i_ += run;
                if (run >= 3) return;
            } else if (!triple && t_[i_] == q) {
                ++i_;
                return;
            } else if (!triple && t_[i_] == '\n') {
                // An unclosed single-line string ends at the line break, which is left for the
                // caller. Otherwise one missing quote would hide the following lines from the
                // scan.
                return;
            } else {
                ++i_;
            }
        }
    }
    // The parts of a key path (a.b."c"), leaving i_ after it.
    std::size_t key_parts() {
        std::size_t parts = 0;
        for (;;) {
            skip_blank(false);
            if (i_ >= t_.size()) return parts;
            const char c = t_[i_];
            if (c == '"' || c == '\'') {
                skip_string();
            } else {
                const std::size_t start = i_;
                while (i_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[i_])) || t_[i_] == '_' || t_[i_] == '-')) ++i_;
                // No bare-key character was consumed, so the path ends here; this also covers a
                // trailing dot, as in "a. =", which gives 1.
                if (i_ == start) return parts;
            }
            ++parts;
            skip_blank(false);
            if (i_ >= t_.size() || t_[i_] != '.') return parts;
            ++i_;
        }
    }
    // A value after "=", with its arrays and inline tables.
    void value(std::size_t base) {
        // The brackets still open, outermost first. Its size is the nesting added by the value
        // itself, and its last element tells whether a comma separates array elements or
        // inline-table entries.
        std::vector<char> open;
        while (i_ < t_.size() && !found_) {
            const char c = t_[i_];
            // A line break ends the value only outside brackets, since an array may run over
            // several lines. The break itself is left for run().
            if (c == '\n' && open.empty()) return;
            if (c == '"' || c == '\'') {
                skip_string();
                continue;
            }
            if (c == '#') {
                skip_comment();
                continue;
            }
            if (foreign(i_)) return;
            // Moves on before the character is judged, so each turn of the loop makes progress,
            // and keeps the old position for the error.
            const std::size_t at = i_++;
            if (c == '[' || c == '{') {
                open.push_back(c);
                if (base + open.size() > max_) return note(Finding::too_deep, at);
            } else if ((c == ']' || c == '}') && !open.empty()) {
                open.pop_back();
                // The outermost bracket has closed, so the value is complete; run() handles
                // whatever is left on the line.
                if (open.empty()) return;
            }
            // After "{" or a comma directly inside an inline table comes a key, and its dotted
            // parts are nested tables. For a = {b.c = 1} the base is 0, one bracket is open and
            // the key has 2 parts: 0 + 1 + 1 = 2, the level of b.
            if ((c == '{' || c == ',') && !open.empty() && open.back() == '{') {
                const std::size_t parts = key_parts();
                if (base + open.size() + (parts > 0 ? parts - 1 : 0) > max_) return note(Finding::too_deep, at);
            }
        }
    }

    std::string_view t_;
    std::size_t max_;
    std::size_t i_ = 0;
    std::optional<Found> found_;
};

TextError too_long(std::size_t size, std::size_t max) {
    return TextError{fill("the text is {} bytes long; at most {} bytes are read", {std::to_string(size), std::to_string(max)}), 0, 0, no_offset};
}

std::string too_deep_message(std::size_t max) { return fill("values are nested more than {} levels deep", {std::to_string(max)}); }

// The character at the start of `rest` as an error shows it: itself when it is a well-formed,
// visible character, else its code point or byte escaped ('\u00A0', '\xFF').
std::string shown_character(std::string_view rest) {
    // Needs a non-empty rest. toml_parse() passes the text from the offset of the foreign byte on,
    // so there is at least that byte.
    const auto lead = static_cast<unsigned char>(rest[0]);
    const std::size_t n = utf8_length(lead);
    auto byte_escape = [&] {
        constexpr char digits[] = "0123456789ABCDEF";
        return std::string("\\x") + digits[lead >> 4] + digits[lead & 15];
    };
    // A stray continuation byte, an impossible lead or a sequence cut off by the end of the text
    // can only be shown as a byte.
    if (n < 2 || n > rest.size()) return byte_escape();
    std::uint32_t cp = lead & (0xFF >> (n + 1));
    for (std::size_t i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(rest[i]);
        if ((c & 0xC0) != 0x80) return byte_escape();
        cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. Anything below it is an overlong
    // form: C0 80 decodes to 0, less than 0x80, and is shown as \xC0. Surrogates and values past
    // U+10FFFF are refused as well.
    constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return byte_escape();
    // Spaces, zero-width and direction marks and the like would leave nothing to see between the
    // quotes of the message, so they are escaped.
    const bool invisible = cp <= 0xA0 || cp == 0xAD || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) ||
                           (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 ||
                           cp == 0xFEFF;
    if (!invisible) return std::string(rest.substr(0, n));
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "\\u";
    for (int shift = cp > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) out += digits[(cp >> shift) & 15];
    return out;
}

std::string foreign_byte_message(std::string_view rest) {
    return fill("expected ASCII outside strings and comments, saw '{}'", {shown_character(rest)});
}

}  // namespace

namespace {

// Finds where nlohmann's parser gives up: it hands every failure, its number overflow included, to
// its SAX handler with the position, before any exception is made of it.
class FailurePlace final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::size_t offset = 0;

    // Returning true from the handlers tells nlohmann to carry on. The values are dropped, since
    // only the place of a failure is wanted.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception&) override {
        // The position is just past the token that failed; the place is where that token starts.
        offset = position >= last_token.size() ? position - last_token.size() : 0;
        return false;
    }
};

// Parses the text a second time without building a tree. json_parse() calls it only after a
// failure whose exception has no position, so texts that parse pay nothing for it.
std::size_t json_failure_offset(std::string_view text) {
    FailurePlace place;
    (void)nlohmann::json::sax_parse(text, &place);
    return place.offset;
}

}  // namespace

// The order of the steps matters: the size check bounds all later work, and the pre-scan has to
// pass before toml++ sees the text. Failures come back as a TextError, with toml++'s own parse
// errors translated in the catch.
std::expected<TomlValue, TextError> toml_parse(std::string_view text, TextLimits limits) {
    if (text.size() > limits.max_bytes) return std::unexpected(too_long(text.size(), limits.max_bytes));
    OffsetIndex index(text);
    if (auto found = TomlPreScan(text, limits.max_depth).run()) {
        if (found->what == TomlPreScan::Finding::foreign_byte) {
            // Placed as toml++ places its own errors: the column counts characters.
            auto [line, column] = index.character_place(found->offset);
            return std::unexpected(TextError{foreign_byte_message(text.substr(found->offset)), line, column, found->offset});
        }
        auto [line, column] = index.place(found->offset);
        return std::unexpected(TextError{too_deep_message(limits.max_depth), line, column, found->offset});
    }
    try {
        toml::table root = toml::parse(text);
        // Starts at depth 0, so the root table does not use up a level of the limit.
        return convert(root, index, 0, limits.max_depth);
    } catch (const toml::parse_error& e) {
        const auto& p = e.source().begin;
        return std::unexpected(TextError{std::string(e.description()), p.line, p.column, index.at(p)});
    } catch (const TooDeep& d) {
        auto [line, column] = index.place(d.offset == no_offset ? 0 : d.offset);
        return std::unexpected(TextError{too_deep_message(limits.max_depth), line, column, d.offset});
    }
}

// Checks size and depth before parsing, then hands the text to nlohmann. The outermost array or
// object already counts as level 1, unlike TOML's root table: with a limit of 2, [[]] passes and
// [[[]]] fails at offset 2.
std::expected<nlohmann::json, TextError> json_parse(std::string_view text, TextLimits limits,
                                                    const std::stop_token& stop) {
    if (text.size() > limits.max_bytes) return std::unexpected(too_long(text.size(), limits.max_bytes));
    OffsetIndex index(text);
    // The depth is checked on the raw text first, so no deep tree is ever built.
    std::size_t depth = 0;
    // Brackets inside strings are not nesting. The escaped flag covers one character, so in "\"["
    // the inner quote does not close the string and the bracket is not counted.
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > limits.max_depth) {
                auto [line, column] = index.place(i);
                return std::unexpected(TextError{too_deep_message(limits.max_depth), line, column, i});
            }
        } else if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    // A private signal to get out of nlohmann's parser from the callback. Being no nlohmann
    // exception, it cannot be mistaken for a syntax error in the handlers below.
    struct Cut {};
    try {
        // With a token that can never be triggered, the parser runs without the callback and its
        // cost per value.
        if (!stop.stop_possible()) return nlohmann::json::parse(text);
        // Looked at every few hundred values: a large text is read in a fraction of a second.
        std::size_t values = 0;
        const nlohmann::json::parser_callback_t look = [&](int, nlohmann::json::parse_event_t, nlohmann::json&) {
            // The counter goes up with each parser event, starts, ends and keys included, and the
            // token is asked at 256, 512 and so on. A text with fewer than 256 events is parsed to
            // its end even after a stop request.
            if ((++values & 255) == 0 && stop.stop_requested()) throw Cut{};
            // Returning true keeps the value; false would make nlohmann drop it from the result.
            return true;
        };
        return nlohmann::json::parse(text, look);
    } catch (const Cut&) {
        // A cut has no place in the text. Callers can tell it from a syntax error by the message,
        // kJsonParseCut.
        return std::unexpected(TextError{std::string(kJsonParseCut), 0, 0, no_offset});
    } catch (const nlohmann::json::parse_error& e) {
        // nlohmann counts bytes from 1, so for [1,] the byte is 4 and the offset 3, that of the
        // "]". At an unexpected end the count can go past the text, hence the clamp.
        std::size_t off = e.byte > 0 ? std::min<std::size_t>(e.byte - 1, text.size()) : 0;
        auto [line, column] = index.place(off);
        return std::unexpected(TextError{e.what(), line, column, off});
    } catch (const nlohmann::json::exception& e) {
        // A number too large for a double comes as an out-of-range error, which carries no place.
        const std::size_t off = std::min(json_failure_offset(text), text.size());
        auto [line, column] = index.place(off);
        return std::unexpected(TextError{e.what(), line, column, off});
    }
}

// ---- Descriptions ----

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> parts) {
    return text_fill(pattern, parts);
}

namespace {
// "\u{1b}" (lower case, no padding) or "\u001B" (four upper-case digits).
std::string hex_escape(std::string_view lead, unsigned char c, bool four_upper) {
    // For 0x1b this yields 001B after the lead in the four-digit form and 1b in the short one. For
    // 0x07 the short form is a single 7. The closing brace of the short form is added by the
    // caller.
    const char* digits = four_upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out(lead);
    if (four_upper) out += "00";
    if (four_upper || c >= 16) out += digits[c >> 4];
    out += digits[c & 15];
    return out;
}
}  // namespace

std::string describe_integer(std::int64_t v) { return fill("integer `{}`", {std::to_string(v)}); }
std::string describe_unsigned(std::uint64_t v) { return fill("integer `{}`", {std::to_string(v)}); }
std::string describe_bool(bool v) { return fill("boolean `{}`", {v ? "true" : "false"}); }

std::string float_plain_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Fixed notation writes out all the places: about 309 digits for the largest doubles and
    // somewhat over 320 characters for the smallest, which 512 holds.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // Keeps a whole number recognisable as a float: 2 becomes 2.0, and 1e21 is written with all
    // its zeros and then ".0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string describe_float(double v) {
    return fill("floating point `{}`", {float_plain_text(v)});
}

namespace {
// Quotes a text with backslash escapes: the failure descriptions' style (\0, \u{1b}) or TOML's
// basic strings (\b, \f, \u001B).
std::string quoted(std::string_view text, bool toml_style) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (toml_style && c == '\b') out += "\\b";
                else if (toml_style && c == '\f') out += "\\f";
                else if (!toml_style && c == 0) out += "\\0";
                else if (c < 0x20 || c == 0x7f) out += toml_style ? hex_escape("\\u", c, true) : hex_escape("\\u{", c, false) + "}";
                else out += ch;
        }
    }
    out += '"';
    return out;
}
}  // namespace

std::string describe_string(std::string_view text) {
    // An echo equal to the text means that nothing was cut, and the text is quoted as it is.
    const std::string shown = text_echo(text);
    if (shown == text) return "string " + quoted(text, false);
    // A long one is cut, the cut marked inside its quotes: string "abc…".
    std::string q = quoted(std::string_view(shown).substr(0, shown.size() - 3), false);
    // The last character of q is the closing quote, so inserting at size - 1 puts the mark just
    // inside it. U+2026 takes three bytes in UTF-8, the same three taken off above.
    q.insert(q.size() - 1, "\u2026");
    return "string " + q;
}

std::string describe(const TomlValue& v) {
    switch (v.kind()) {
        case TomlValue::Kind::string: return describe_string(v.as_string());
        case TomlValue::Kind::integer: return describe_integer(v.as_integer());
        case TomlValue::Kind::floating: return describe_float(v.as_float());
        case TomlValue::Kind::boolean: return describe_bool(v.as_bool());
        // A datetime is described by its text as if it were a string, without a word of its own;
        // toml_kind_word() does tell the two apart.
        case TomlValue::Kind::datetime: return describe_string(v.datetime_text());
        case TomlValue::Kind::array: return "sequence";
        case TomlValue::Kind::table: return "map";
    }
    return "map";
}

std::string describe(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "unit value";
        case nlohmann::json::value_t::boolean: return describe_bool(v.get<bool>());
        case nlohmann::json::value_t::number_integer: return describe_integer(v.get<std::int64_t>());
        // nlohmann stores the non-negative integers it parses as unsigned. Reading them as int64
        // would turn values above 9223372036854775807 negative.
        case nlohmann::json::value_t::number_unsigned: return describe_unsigned(v.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return describe_float(v.get<double>());
        case nlohmann::json::value_t::string: return describe_string(v.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::binary: return "byte array";
        default: return "map";
    }
}

// The views returned point at string literals, so they stay valid after v is gone.
std::string_view toml_kind_word(const TomlValue& v) {
    switch (v.kind()) {
        case TomlValue::Kind::string: return "string";
        case TomlValue::Kind::integer: return "integer";
        case TomlValue::Kind::floating: return "float";
        case TomlValue::Kind::boolean: return "boolean";
        case TomlValue::Kind::datetime: return "datetime";
        case TomlValue::Kind::array: return "array";
        case TomlValue::Kind::table: return "table";
    }
    return "table";
}

// ---- Writing TOML text ----

std::string toml_key_text(std::string_view key) {
    // Only ASCII letters, digits, "_" and "-" may stand unquoted. An empty key has to be quoted
    // too, and so does a.b, which would otherwise read as the path from a to b.
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return bare ? std::string(key) : toml_string_text(key);
}

std::string toml_string_text(std::string_view s) { return quoted(s, true); }

std::string toml_float_text(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a format, to_chars gives the shortest text that reads back as the same double, so 64
    // characters are ample. It may pick an exponent, as in 1e+21, unlike float_plain_text().
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    // TOML tells floats from integers by a point or an exponent. Without the suffix 3.0 would be
    // written as 3 and come back as an integer.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Writes a value of whatever kind as it stands after "=", with nested tables in braces: a table
// with a = [1, 2] becomes { a = [1, 2] }. It calls itself for elements and entries, so its stack
// use grows with the nesting.
std::string toml_inline_text(const TomlValue& v) {
    switch (v.kind()) {
        case TomlValue::Kind::string: return toml_string_text(v.as_string());
        case TomlValue::Kind::integer: return std::to_string(v.as_integer());
        case TomlValue::Kind::floating: return toml_float_text(v.as_float());
        case TomlValue::Kind::boolean: return v.as_bool() ? "true" : "false";
        case TomlValue::Kind::datetime: return v.datetime_text();
        case TomlValue::Kind::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& e : v.as_array()) {
                if (!first) out += ", ";
                first = false;
                out += toml_inline_text(e);
            }
            return out + "]";
        }
        case TomlValue::Kind::table: {
            if (v.as_table().empty()) return "{}";
            std::string out = "{ ";
            bool first = true;
            for (const auto& e : v.as_table()) {
                if (!first) out += ", ";
                first = false;
                out += toml_key_text(e.key) + " = " + toml_inline_text(e.value);
            }
            return out + " }";
        }
    }
    return {};
}

namespace {

bool is_array_of_tables(const TomlValue& v) {
    // An empty array is no array of tables: [[key]] stands for one element, so no header could
    // express it, and it is written as key = [] instead.
    if (!v.is_array() || v.as_array().empty()) return false;
    // One element that is not a table is enough to send the whole array to the inline form, where
    // its tables are written in braces.
    return std::all_of(v.as_array().begin(), v.as_array().end(), [](const TomlValue& e) { return e.is_table(); });
}

// True for whatever fits a "key = value" line. body() relies on each entry being either plain, a
// table or an array of tables, so that nothing is written twice or left out.
bool is_plain(const TomlValue& v) { return !v.is_table() && !is_array_of_tables(v); }

class Printer {
public:
    std::string out;

    // Writes the plain entries first, because a key line that follows a sub-table's header would
    // belong to that sub-table. Within each of the two groups the entries keep their order. The
    // path is the dotted, already quoted name of this table, empty for the root.
    void body(const TomlValue& table, const std::string& path) {
        for (const auto& e : table.as_table())
            if (is_plain(e.value)) plain_line(e);
        for (const auto& e : table.as_table()) {
            const std::string sub = path.empty() ? toml_key_text(e.key) : path + "." + toml_key_text(e.key);
            if (e.value.is_table()) {
                const auto& t = e.value.as_table();
                const bool has_plain = std::any_of(t.begin(), t.end(), [](const TomlEntry& x) { return is_plain(x.value); });
                // A table holding only sub-tables needs no header, as theirs imply it: c = 1
                // inside a.b gives just [a.b]. An empty table does need one, or it would vanish
                // from the output.
                if (has_plain || t.empty()) header("[" + sub + "]");
                body(e.value, sub);
            } else if (is_array_of_tables(e.value)) {
                for (const auto& element : e.value.as_array()) {
                    // Each element gets its header, even an empty one, since the header is what
                    // creates the element. Sub-tables printed under the same path then belong to
                    // the latest element.
                    header("[[" + sub + "]]");
                    body(element, sub);
                }
            }
        }
    }

private:
    void header(const std::string& h) {
        // A blank line separates sections, but none is put at the very top of the output.
        if (!out.empty()) out += '\n';
        out += h;
        out += '\n';
    }
    void plain_line(const TomlEntry& e) {
        out += toml_key_text(e.key);
        out += " = ";
        // Two or more elements go on lines of their own, with a trailing comma that TOML allows in
        // arrays. Shorter arrays stay on one line, and nested values are written inline either
        // way.
        if (e.value.is_array() && e.value.as_array().size() >= 2) {
            out += "[\n";
            for (const auto& x : e.value.as_array()) out += "    " + toml_inline_text(x) + ",\n";
            out += "]\n";
        } else {
            out += toml_inline_text(e.value);
            out += '\n';
        }
    }
};

}  // namespace

// The root has to be a table, as body() walks its entries. Its path is empty, so top-level keys
// come before any header.
std::string toml_print(const TomlValue& root) {
    Printer p;
    p.body(root, "");
    return std::move(p.out);
}

// Prints one element of a root-level array of tables, which has to be a table itself. The text
// begins with a blank line, so it can be put after text that ends in a line break.
std::string toml_print_root_element(std::string_view key, const TomlValue& element) {
    const std::string path = toml_key_text(key);
    Printer p;
    p.out = "\n[[" + path + "]]\n";
    p.body(element, path);
    return std::move(p.out);
}

// ---- Writing the page's JSON text directly ----

void json_write_string(std::string& out, std::string_view s) {
    // Remembers where this string begins in out, so that a half-written one can be taken back.
    const std::size_t mark = out.size();
    out.push_back('"');
    std::size_t run = 0;  // the start of the bytes not yet copied
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes that need no escape are not copied one by one: i moves on while run stays, and the
        // whole stretch is appended at the next escape or at the end.
        if (c >= 0x20 && c != '"' && c != '\\') {
            if (c < 0x80) {
                ++i;
                continue;
            }
            const Utf8Step step = utf8_step(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), i);
            if (!step.valid) {
                // Not UTF-8: dump() refuses it, and its exception is the answer.
                out.resize(mark);
                out += nlohmann::ordered_json(std::string(s)).dump();
                return;
            }
            i += step.len;
            continue;
        }
        // Copies the pending stretch before the escape is written. For a"b, "a" is appended at i =
        // 1, then the escaped quote; run becomes 2 and "b" follows after the loop.
        out.append(s.data() + run, i - run);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
        // Steps past the escaped byte and starts the next stretch behind it, so the raw byte is
        // not copied as well.
        run = ++i;
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void json_write_unsigned(std::string& out, std::uint64_t v) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
    // code needs no look.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

void json_write_signed(std::string& out, std::int64_t v) {
    // The longest case is the lowest int64: 19 digits and a minus sign.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

// dump() without arguments writes compact text on one line, and it throws if a string inside the
// value is not valid UTF-8.
void json_write_value(std::string& out, const nlohmann::ordered_json& v) { out += v.dump(); }

}  // namespace orvane::forms
