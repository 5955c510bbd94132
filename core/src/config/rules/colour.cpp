/*
 * Converts between colour text and three channel bytes. Parsing tests the leading `#`, then the
 * length, and only then decodes the three digit pairs, so each step can rely on the one before it.
 * A failure at any step returns a message quoting the whole text. Lower-case digits are read too,
 * but writing gives upper case.
 */
#include "config/rules/colour.hpp"

#include <optional>

namespace orvane {

namespace {

// The messages, in one place: they reach the page inside validation findings.
constexpr std::string_view msg_no_hash = "colour `{}` must start with `#`";
constexpr std::string_view msg_not_rgb = "colour `{}` must be `#RRGGBB`";

// The message with the colour text in place of "{}".
std::string named(std::string_view message, std::string_view text) {
    // The message must hold a `{}`; the search runs before the text goes in, so braces inside the
    // text stay as they are.
    const auto at = message.find("{}");
    return std::string(message.substr(0, at)) + std::string(text) +
           std::string(message.substr(at + 2));
}

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// Needs two characters; "3F" gives 3 * 16 + 15 = 63.
std::optional<std::uint8_t> hex_pair(std::string_view pair) {
    const auto high = hex_digit(pair[0]);
    const auto low = hex_digit(pair[1]);
    if (!high || !low) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*high * 16 + *low);
}

}  // namespace

std::expected<Colour, std::string> colour_parse(std::string_view text) {
    if (!text.starts_with('#')) {
        return std::unexpected(named(msg_no_hash, text));
    }
    const auto not_rgb = [&] {
        return std::unexpected(named(msg_not_rgb, text));
    };
    // Must come before the cuts below: hex_pair reads two characters without checking the length.
    if (text.size() != 7) {
        return not_rgb();
    }
    const auto red = hex_pair(text.substr(1, 2));
    const auto green = hex_pair(text.substr(3, 2));
    const auto blue = hex_pair(text.substr(5, 2));
    if (!red || !green || !blue) {
        return not_rgb();
    }
    return Colour{*red, *green, *blue};
}

std::string colour_text(const Colour& colour) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out = "#";
    for (const std::uint8_t v : {colour.red, colour.green, colour.blue}) {
        // High half first: 63 is 3 and 15, written "3F".
        out += digits[v >> 4];
        out += digits[v & 0x0F];
    }
    return out;
}

}  // namespace orvane
