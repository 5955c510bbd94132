/*
 * Supplies the named reading and writing functions of the two option records and turns the
 * `listen` text into four address bytes. Reading a record keeps `listen` as plain text, so a text
 * that names no address surfaces only when `receive_listen_parse` returns none.
 */
#include "osc/mapping/options.hpp"

namespace orvane {

ORVANE_MAPPING_ROUTES_DEFINE(output_options, OutputOptions)
ORVANE_MAPPING_ROUTES_DEFINE(receive_options, ReceiveOptions)

std::string receive_listen_default() { return "all"; }

ReceiveOptions receive_options_default() { return ReceiveOptions{}; }

Read<ValueFormat> value_format_from_toml(const TomlValue& v) {
    return mapping_forms::File::enumeration<ValueFormat>::read(v);
}

Read<ValueFormat> value_format_variants_identify(std::string_view text) {
    auto r = forms::variant_identify(text, forms::EnumDesc<ValueFormat>::names);
    if (!r) return std::unexpected(std::move(r.error()));
    // The index found in the names becomes the enumerator, so the names must keep the order of the
    // enum.
    return static_cast<ValueFormat>(*r);
}

std::optional<std::array<std::uint8_t, 4>> receive_listen_parse(std::string_view text) {
    if (text == "localhost") return std::array<std::uint8_t, 4>{127, 0, 0, 1};
    if (text == "all") return std::array<std::uint8_t, 4>{0, 0, 0, 0};
    if (text.size() > 15) return std::nullopt;
    std::array<std::uint8_t, 4> out{};
    std::size_t i = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        unsigned value = 0;
        // Stops after three digits, so `value` stays below 1000; in "1921.0.0.1" the fourth digit
        // then fails the dot check.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
        const std::size_t digits = i - start;
        // "0" passes, while "010" is refused for its leading zero.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        out[part] = static_cast<std::uint8_t>(value);
    }
    if (i != text.size()) return std::nullopt;
    return out;
}

}  // namespace orvane
