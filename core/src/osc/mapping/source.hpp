#pragma once
// The control a binding listens to, and its text form ("fader:2", "key:pad:1:4"). The parser is the
// only way from text to a source, so a source is always one of the unit's 34 controls.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/rules/keys.hpp"
#include "osc/mapping/route.hpp"

namespace orvane {

// In the order of the controls: the three key groups (as PanelKeyKind), then faders, pots, softkeys.
enum class SourceKind : std::uint8_t { pad = 0, fn = 1, ch = 2, fader = 3, pot = 4, softkey = 5 };

// A pad (a = row, b = column), an Fn or Ch key (a = number), a fader, pot or softkey (a = number);
// b is 0 but for pads.
struct BindingSource {
    SourceKind kind = SourceKind::fader;
    std::uint8_t a = 1;
    std::uint8_t b = 0;

    static BindingSource key(const PanelKey& k);
    static BindingSource fader(std::uint8_t n) { return {SourceKind::fader, n, 0}; }
    static BindingSource pot(std::uint8_t n) { return {SourceKind::pot, n, 0}; }
    static BindingSource softkey(std::uint8_t n) { return {SourceKind::softkey, n, 0}; }

    bool is_key() const { return kind <= SourceKind::ch; }
    // The key of a key source (meaningful only when is_key()).
    PanelKey panel_key() const;

    friend auto operator<=>(const BindingSource&, const BindingSource&) = default;
};

// Reads a source text; the failure is one of the texts of mapping_texts.
std::expected<BindingSource, std::string> binding_source_parse(std::string_view text);

// The number part of a fader, pot or softkey text: an optional "+" and decimal digits, at most 255,
// then 1 to `highest`.
std::expected<std::uint8_t, std::string> source_number_parse(std::string_view part, std::uint8_t highest);

// "key:{key id}", "fader:{}", "pot:{}" or "softkey:{}".
std::string binding_source_display(const BindingSource& source);

namespace mapping_forms {
// A source on a route: a text read by the route's text codec, then parsed; written as its text.
template <class Text>
struct SourceCodec {
    using value_type = BindingSource;
    template <class V>
    static Read<BindingSource> read(const V& v) {
        auto text = Text::read(v);
        if (!text) return std::unexpected(std::move(text.error()));
        auto source = binding_source_parse(*text);
        if (!source) return std::unexpected(forms::at(v, ReadError(std::move(source.error()))));
        return *source;
    }
    static TomlValue to_toml(const BindingSource& s) { return TomlValue::string(binding_source_display(s)); }
    template <class J>
    static J to_json(const BindingSource& s) {
        return J(binding_source_display(s));
    }
};
}  // namespace mapping_forms

// The route readers of a source value.
Read<BindingSource> binding_source_from_toml(const TomlValue& v);
Read<BindingSource> binding_source_from_preset_toml(const TomlValue& v);
Read<BindingSource> binding_source_from_json(const nlohmann::json& v);

}  // namespace orvane
