/*
 * Converts between a control and its text. `binding_source_parse` splits the text at its colons,
 * hands key ids to `key_id_parse` and the other numbers to `source_number_parse`, and returns the
 * first failure as a message. The route readers at the end all reach that parser through
 * `SourceCodec`, so they differ only in how the text itself is read.
 */
#include "osc/mapping/source.hpp"

#include <vector>

namespace orvane {

namespace {

// Always yields at least one part, so the caller may use `front()` even on empty text; "fader:"
// yields "fader" and an empty part. The parts are views and must not outlive `text`.
std::vector<std::string_view> split_colons(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

}  // namespace

// The cast needs the first three values of `SourceKind` to match `PanelKeyKind`. Clearing `b` for
// other keys keeps two sources of the same key equal, since the comparison includes `b`.
BindingSource BindingSource::key(const PanelKey& k) {
    return {static_cast<SourceKind>(k.kind), k.a, k.kind == PanelKeyKind::pad ? k.b : std::uint8_t{0}};
}

PanelKey BindingSource::panel_key() const {
    return {static_cast<PanelKeyKind>(kind), a, kind == SourceKind::pad ? b : std::uint8_t{0}};
}

std::expected<std::uint8_t, std::string> source_number_parse(std::string_view part, std::uint8_t highest) {
    auto not_number = [&] { return std::unexpected(forms::fill(mapping_texts::source_not_number, {part})); };
    std::string_view digits = part;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return not_number();
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return not_number();
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so the next step starts from at most 255 and reaches at most
        // 2559.
        if (value > 255) return not_number();  // also keeps a long run of digits from overflowing
    }
    // With `highest` 4, "+02" gives 2, "0" and "9" are outside the range, and "256" has already
    // failed as not a number.
    if (value == 0 || value > highest)
        return std::unexpected(forms::fill(mapping_texts::source_outside, {part, std::to_string(highest)}));
    return static_cast<std::uint8_t>(value);
}

std::expected<BindingSource, std::string> binding_source_parse(std::string_view text) {
    const std::vector<std::string_view> parts = split_colons(text);
    if (parts.front() == "key") {
        // Tested before the id is parsed, so "key:pad:1:4:shift" gets the message about the shift
        // layer rather than one about a bad key id.
        if (parts.size() >= 2 && parts.back() == "shift")
            return std::unexpected(forms::fill(mapping_texts::source_shift_layer, {text}));
        // Skips "key:" and keeps the later colons, as in "pad:1:4". A bare "key" has three
        // characters, where `substr(4)` would throw, so it passes an empty id instead.
        const std::string_view id = parts.size() >= 2 ? text.substr(4) : std::string_view{};
        auto key = key_id_parse(id);
        if (!key) return std::unexpected(key.error().message());
        return BindingSource::key(*key);
    }
    if (parts.size() == 2) {
        std::uint8_t highest = 0;
        SourceKind kind{};
        if (parts[0] == "pot") highest = 4, kind = SourceKind::pot;
        else if (parts[0] == "fader") highest = 4, kind = SourceKind::fader;
        else if (parts[0] == "softkey") highest = 2, kind = SourceKind::softkey;
        // Zero means no control word matched; such a text falls through to the last error, as does
        // one with a wrong number of parts.
        if (highest != 0) {
            auto n = source_number_parse(parts[1], highest);
            if (!n) return std::unexpected(std::move(n.error()));
            return BindingSource{kind, *n, 0};
        }
    }
    return std::unexpected(forms::fill(mapping_texts::source_not_control, {text}));
}

std::string binding_source_display(const BindingSource& source) {
    switch (source.kind) {
        case SourceKind::pad:
        case SourceKind::fn:
        case SourceKind::ch: return "key:" + key_id_display(source.panel_key());
        case SourceKind::fader: return "fader:" + std::to_string(source.a);
        case SourceKind::pot: return "pot:" + std::to_string(source.a);
        case SourceKind::softkey: return "softkey:" + std::to_string(source.a);
    }
    // Reached only when `kind` holds a value outside the enumerators.
    return {};
}

Read<BindingSource> binding_source_from_toml(const TomlValue& v) {
    return mapping_forms::SourceCodec<mapping_forms::File::text>::read(v);
}
Read<BindingSource> binding_source_from_preset_toml(const TomlValue& v) {
    return mapping_forms::SourceCodec<mapping_forms::Preset::text>::read(v);
}
Read<BindingSource> binding_source_from_json(const nlohmann::json& v) {
    return mapping_forms::SourceCodec<mapping_forms::File::text>::read(v);
}

}  // namespace orvane
