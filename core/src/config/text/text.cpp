/*
 * Reads configuration text into typed records. Each whole-configuration reading starts in
 * config_text_to_value, which parses, refuses NULs and checks the version, then hands on a tree.
 * The application's path rewrites that tree with all the migrations, does the typed read,
 * normalises the pots and returns notices; the unit's path goes through strict_read, with two
 * extra refusals and one migration. The rewrites change only the tree, so the typed read is given
 * the untouched text to turn byte offsets into lines and columns. The preset-file functions parse
 * on their own and check neither version nor NULs.
 */
#include "config/text/text.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/white_space.hpp"
#include "config/text/migrations.hpp"

namespace orvane {

using forms::TomlValue;

namespace {

// 1-based line and code-point column of a byte offset.
std::pair<std::size_t, std::size_t> text_place(std::string_view text, std::size_t offset) {
    // An offset past the end is taken as the end of the text, which keeps the loop inside it.
    offset = std::min(offset, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

ConfigError syntax_error(const forms::TextError& e) {
    ConfigError out = ConfigError::parse(
        e.line > 0 ? forms::fill(config_texts::syntax_place, {e.message, std::to_string(e.line), std::to_string(e.column)})
                   : e.message);
    out.start = out.end = e.offset;
    out.line = e.line;
    out.column = e.column;
    return out;
}

// `text` must be the one the tree was parsed from, as the offset is counted in it.
ConfigError typed_read_error(std::string_view text, const ReadError& e) {
    ConfigError out = ConfigError::parse(e.text());
    out.key_path = e.path;
    // Without an offset the place fields keep their defaults, and the key path alone tells where
    // the error is.
    if (e.offset != forms::no_offset) {
        out.start = out.end = e.offset;
        std::tie(out.line, out.column) = text_place(text, e.offset);
    }
    return out;
}

std::expected<Config, ConfigError> typed_read(std::string_view text, const TomlValue& root) {
    auto r = config_from_toml(root);
    if (!r) return std::unexpected(typed_read_error(text, r.error()));
    return std::move(*r);
}

// Changes the pots in place. Only the application's reading calls it; the strict readings return
// them as written.
void pots_normalise(Config& config) {
    for (auto& preset : config.preset)
        for (auto& pot : preset.pot) pot = pot_map_normalise(pot);
}

// Leading byte-order marks, any number of them.
std::string_view skip_boms(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    return text;
}

// Expects a table at the root. An empty table passes, so callers still have to look for `preset`
// themselves.
bool only_preset_file_keys(const TomlValue& root) {
    return std::all_of(root.as_table().begin(), root.as_table().end(), [](const forms::TomlEntry& e) {
        return e.key == "preset" || e.key == "binding" || e.key == "schema_version";
    });
}

// The unit's checks on a parsed text, in its order: a bare shift key, dotted keys in the text
// itself, then the typed read, whose places point into `text`.
std::expected<Config, ConfigError> strict_read(std::string_view text, TomlValue root) {
    // The first failure wins: a text with both a bare shift key and a dotted key reports the shift
    // key. Both refusals come before the typed read, so they hide its errors too.
    if (config_value_find_bare_shift(root)) return std::unexpected(ConfigError::parse(std::string(config_texts::bare_shift)));
    if (auto line = config_text_find_dotted_key(text))
        return std::unexpected(ConfigError::parse(forms::fill(config_texts::dotted_key, {std::to_string(*line)})));
    config_migrate_midi_thru(root);
    return typed_read(text, root);
}

}  // namespace

std::string config_error_fmt(const ConfigError& error) {
    switch (error.kind) {
        case ConfigErrorKind::Parse: return forms::fill(config_texts::parse_failed, {error.message});
        case ConfigErrorKind::Serialize: return forms::fill(config_texts::serialise_failed, {error.message});
        case ConfigErrorKind::UnsupportedVersion:
            return forms::fill(config_texts::unsupported_version, {std::to_string(error.found), std::to_string(error.expected)});
        case ConfigErrorKind::MissingVersion: return std::string(config_texts::missing_version);
    }
    // Reached only when `kind` holds a value outside the four enumerators.
    return {};
}

namespace {

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A key as a step of a path, its NUL shown as the escape that put it there.
std::string path_key(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '\0') out += "\\u0000";
        else out += c;
    }
    return out;
}

// Depth first to the first text holding a NUL; `path` then names it ("preset[0]", "name"). The
// parser caps nesting and a record's tree has its own shape, so the walk's depth is bounded.
bool nul_walk(const TomlValue& value, std::vector<std::string>& path) {
    switch (value.kind()) {
        case TomlValue::Kind::string: return holds_nul(value.as_string());
        case TomlValue::Kind::array: {
            const auto& items = value.as_array();
            for (std::size_t i = 0; i < items.size(); ++i) {
                const std::string step = "[" + std::to_string(i) + "]";
                // An array at the root has no key before it, so an empty step is made to carry the
                // index.
                if (path.empty()) path.emplace_back();
                const std::size_t kept = path.back().size();
                // The index joins the key's own step instead of becoming a new one: "preset" turns
                // into "preset[0]", and is cut back to `kept` characters before the next item.
                path.back() += step;
                // On a find the path is left as it stands, since the caller reads the place from
                // it.
                if (nul_walk(items[i], path)) return true;
                path.back().resize(kept);
                if (path.size() == 1 && path.back().empty()) path.pop_back();
            }
            return false;
        }
        case TomlValue::Kind::table:
            for (const auto& e : value.as_table()) {
                path.push_back(path_key(e.key));
                // The key is pushed before it is tested, so a NUL in the key itself is also named
                // by the path. The key is tested before its value.
                if (holds_nul(e.key) || nul_walk(e.value, path)) return true;
                path.pop_back();
            }
            return false;
        default: return false;
    }
}

}  // namespace

std::optional<ConfigError> config_value_nul_check(const TomlValue& value) {
    std::vector<std::string> path;
    if (!nul_walk(value, path)) return std::nullopt;
    std::string joined;
    // The dot goes only between steps: "preset[0]" and "name" give "preset[0].name". This must be
    // built before the path is moved into the error.
    for (const auto& step : path) joined += (joined.empty() ? "" : ".") + step;
    ConfigError e = ConfigError::parse(forms::fill(config_texts::holds_nul_at, {config_texts::holds_nul, joined}));
    e.key_path = std::move(path);
    return e;
}

namespace {

// These traits match exact types only. A map whose key is not std::string, for one, matches none
// of them and ends in the "maybe" branch unless it is a record.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};

// Whether any text in the value may hold a NUL, straight from the record: every field, written or
// not, and a kind this walk does not know counts as a maybe. Cheap next to the TOML tree the exact
// check walks, which then runs only on a maybe.
template <class T>
bool may_hold_nul(const T& v) {
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) return false;
    else if constexpr (std::is_same_v<T, std::string>) return holds_nul(v);
    else if constexpr (IsOptional<T>::value) return v && may_hold_nul(*v);
    else if constexpr (IsList<T>::value) return std::any_of(v.begin(), v.end(), [](const auto& e) { return may_hold_nul(e); });
    else if constexpr (IsTextMap<T>::value) {
        for (const auto& [key, value] : v)
            if (holds_nul(key) || may_hold_nul(value)) return true;
        return false;
    } else if constexpr (forms::RecordType<T>) {
        // The callback answers true for a field free of NULs, and the outer negation turns "all
        // fields are free" into "some field may hold one".
        return !forms::each_field<T>([&](auto, const auto& f) { return !may_hold_nul(v.*(f.member)); });
    } else {
        return true;
    }
}

}  // namespace

std::optional<ConfigError> config_nul_check(const Config& config) {
    // A "no" here is final and skips building the tree. A "maybe" can still end with no error,
    // because it also counts fields that are not written out.
    if (!may_hold_nul(config)) return std::nullopt;
    return config_value_nul_check(config_to_toml(config));
}

std::expected<TomlValue, ConfigError> config_text_to_value(std::string_view text) {
    auto parsed = forms::toml_parse(text);
    if (!parsed) return std::unexpected(syntax_error(parsed.error()));
    // Runs on parsed values, because an escape in the text can produce a NUL that the raw bytes do
    // not show. It comes before the version check, so a text failing both reports the NUL.
    if (auto nul = config_value_nul_check(*parsed)) return std::unexpected(std::move(*nul));
    const TomlValue* version = parsed->find("schema_version");
    // A version of another kind, such as the string "1", is reported as missing, not as
    // unsupported.
    if (!version || version->kind() != TomlValue::Kind::integer)
        return std::unexpected(ConfigError::of(ConfigErrorKind::MissingVersion));
    if (version->as_integer() != config_schema_version) {
        ConfigError e = ConfigError::of(ConfigErrorKind::UnsupportedVersion);
        e.found = version->as_integer();
        return std::unexpected(std::move(e));
    }
    return std::move(*parsed);
}

std::expected<ConfigWithNotices, ConfigError> config_from_toml_text(std::string_view text) {
    auto root = config_text_to_value(text);
    if (!root) return std::unexpected(std::move(root.error()));
    // The migrations must run before the typed read, which sees only the rewritten tree. They edit
    // it in place.
    config_migrate_midi_thru(*root);
    config_migrate_solid_ambient(*root);
    config_migrate_idle_brightness(*root);
    // Notices reach the caller only if the typed read succeeds; on a failure they are dropped with
    // the tree.
    std::vector<ValidationIssue> notices = config_drop_shift_layer(*root);
    auto config = typed_read(text, *root);
    if (!config) return std::unexpected(std::move(config.error()));
    pots_normalise(*config);
    return ConfigWithNotices{std::move(*config), std::move(notices)};
}

// Same reading, migrations and pot normalising as config_from_toml_text; only the notices are
// thrown away.
std::expected<Config, ConfigError> config_from_toml_text_quiet(std::string_view text) {
    auto r = config_from_toml_text(text);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(r->config);
}

// Values of an unexpected kind are skipped, not refused. Only the presence of `shift_preset`
// counts, whatever its value.
bool config_value_find_bare_shift(const TomlValue& root) {
    const TomlValue* presets = root.find("preset");
    if (!presets || !presets->is_array()) return false;
    for (const auto& preset : presets->as_array()) {
        if (!preset.is_table()) continue;
        const TomlValue* keys = preset.find("key");
        if (!keys || !keys->is_array()) continue;
        for (const auto& key : keys->as_array()) {
            if (!key.is_table()) continue;
            const TomlValue* mode = key.find("mode");
            if (mode && mode->kind() == TomlValue::Kind::string && mode->as_string() == "shift" && !key.find("shift_preset"))
                return true;
        }
    }
    return false;
}

std::optional<std::size_t> config_text_find_dotted_key(std::string_view text) {
    // A byte-order mark is not part of the first line's text.
    text = skip_boms(text);
    // Works on the text because TOML gives the same tree for a dotted key and for a table header,
    // so the parsed value cannot tell them apart. For the lines "a = 1" and "usb.x = 2" the answer
    // is 2.
    std::size_t number = 0;
    while (!text.empty() || number == 0) {
        ++number;
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
        // Lines are split at the line feed, so a CRLF text leaves a carriage return to take off.
        if (line.ends_with('\r')) line.remove_suffix(1);
        while (const std::size_t n = white_space_length(line)) line.remove_prefix(n);
        // Blank lines, comments and headers are passed over; a header such as [a.b] may hold dots.
        if (!line.empty() && line[0] != '#' && line[0] != '[') {
            const std::size_t equals = line.find('=');
            // Only the part before the first equals sign is searched, so the dot in "gain = 1.5"
            // does not count.
            if (equals != std::string_view::npos && line.substr(0, equals).find('.') != std::string_view::npos)
                return number;
        }
        if (feed == std::string_view::npos) break;
    }
    return std::nullopt;
}

// Unlike config_parse_as_device, this leaves a boolean `oled.show_values` in the tree for the
// typed read to judge.
std::expected<Config, ConfigError> config_from_toml_text_strict(std::string_view text) {
    auto root = config_text_to_value(text);
    if (!root) return std::unexpected(std::move(root.error()));
    return strict_read(text, std::move(*root));
}

std::expected<Config, ConfigError> config_parse_as_device(std::string_view text) {
    auto root = config_text_to_value(text);
    if (!root) return std::unexpected(std::move(root.error()));
    // The unit ignores a boolean `oled.show_values` (it was a switch of the retired SHIFT layer).
    // Only the parsed value loses it: every check and every place still refers to the user's text.
    if (TomlValue* oled = root->find("oled"); oled && oled->is_table()) {
        const TomlValue* show = oled->find("show_values");
        // A value of another kind stays in the tree and goes on to the typed read.
        if (show && show->kind() == TomlValue::Kind::boolean) oled->erase("show_values");
    }
    return strict_read(text, std::move(*root));
}

PresetFileInspection preset_file_inspect(std::string_view text) {
    auto parsed = forms::toml_parse(skip_boms(text));
    if (!parsed || !only_preset_file_keys(*parsed)) return {};
    const TomlValue* presets = parsed->find("preset");
    if (!presets || !presets->is_array()) return {};
    const std::size_t count = presets->as_array().size();
    // Any count but one needs a `binding` to pass as a preset file: three presets with a binding
    // give {true, 3}, without one {false, 0}.
    if (count != 1 && !parsed->find("binding")) return {};
    return PresetFileInspection{true, count};
}

std::optional<std::string> preset_text_check_single(std::string_view text) {
    auto parsed = forms::toml_parse(skip_boms(text));
    // None here does not prove that the text parses; a syntax error is left to the read that
    // follows.
    if (!parsed) return std::nullopt;
    if (!only_preset_file_keys(*parsed)) return std::string(config_texts::whole_configuration);
    const TomlValue* presets = parsed->find("preset");
    // A missing `preset`, or one that is not an array, counts as 0 and gets the sentence with that
    // number. A `binding` makes no difference here, unlike in preset_file_inspect.
    const std::size_t count = presets && presets->is_array() ? presets->as_array().size() : 0;
    if (count == 1) return std::nullopt;
    return forms::fill(config_texts::many_presets, {std::to_string(count)});
}

std::optional<ValidationIssue> config_size_notice(std::size_t text_length, std::size_t capacity) {
    // Sizes are unsigned, so a capacity below the reserve must stop at 0 instead of wrapping to a
    // huge number. With capacity 4096, 3072 bytes are usable: a text of 3072 passes and one of
    // 3073 gets the notice.
    const std::size_t usable = capacity > config_capacity_reserve ? capacity - config_capacity_reserve : 0;
    if (capacity == 0 || text_length <= usable) return std::nullopt;
    return ValidationIssue{"H02", "",
                           forms::fill(config_texts::too_large, {std::to_string(text_length), std::to_string(capacity),
                                                                 std::to_string(config_capacity_reserve), std::to_string(usable)})};
}

}  // namespace orvane
