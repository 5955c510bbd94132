/*
 * Maps the panel's keys between three forms: the PanelKey value, its index and its text id. The
 * index runs through the pads first, then Fn, then Ch, and both index functions build on the same
 * constants, so they must change together to stay inverses. Parsing splits the id at its colons
 * and lets the number of parts decide which kinds are possible. Every parse failure returns the
 * original text in a KeyIdError.
 */
#include "config/rules/keys.hpp"

namespace orvane {

namespace {

constexpr std::uint8_t pads_per_row = 4;
constexpr std::uint8_t pad_count = 16;
constexpr std::uint8_t side_keys = 4;  // Fn keys, and again Ch keys

// One character '1'..'4', nothing else.
std::optional<std::uint8_t> key_digit(std::string_view part) {
    if (part.size() != 1 || part[0] < '1' || part[0] > '4') {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(part[0] - '0');
}

}  // namespace

std::string KeyIdError::message() const {
    return "key id `" + text + "` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`";
}

std::array<PanelKey, panel_key_count> panel_keys_list() {
    std::array<PanelKey, panel_key_count> keys{};
    // The dereference relies on panel_key_from_index giving a key for each index below
    // panel_key_count.
    for (std::uint8_t i = 0; i < panel_key_count; ++i) {
        keys[i] = *panel_key_from_index(i);
    }
    return keys;
}

std::uint8_t panel_key_index(const PanelKey& key) {
    if (key.kind == PanelKeyKind::fn) {
        // The number starts at 1, hence the -1: Fn 1 is 16 - 1 + 1 = 16, right after the last pad
        // at 15.
        return static_cast<std::uint8_t>(pad_count - 1 + key.a);
    }
    if (key.kind == PanelKeyKind::ch) {
        return static_cast<std::uint8_t>(pad_count + side_keys - 1 + key.a);
    }
    // Row and column start at 1: pad 2:3 is 1 * 4 + 2 = 6.
    return static_cast<std::uint8_t>((key.a - 1) * pads_per_row + (key.b - 1));
}

std::optional<PanelKey> panel_key_from_index(std::uint8_t index) {
    if (index < pad_count) {
        // The inverse of the pad formula: 6 / 4 + 1 is row 2 and 6 % 4 + 1 is column 3.
        return PanelKey{PanelKeyKind::pad, static_cast<std::uint8_t>(index / pads_per_row + 1),
                        static_cast<std::uint8_t>(index % pads_per_row + 1)};
    }
    if (index < pad_count + side_keys) {
        return PanelKey{PanelKeyKind::fn, static_cast<std::uint8_t>(index - pad_count + 1), 0};
    }
    if (index < panel_key_count) {
        return PanelKey{PanelKeyKind::ch,
                        static_cast<std::uint8_t>(index - pad_count - side_keys + 1), 0};
    }
    return std::nullopt;
}

std::expected<PanelKey, KeyIdError> key_id_parse(std::string_view text) {
    const auto fail = [&] { return std::unexpected(KeyIdError{std::string(text)}); };

    // At most three parts are meaningful; a fourth one already makes the text invalid.
    std::array<std::string_view, 3> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        // Tested before storing, so a fourth part fails instead of being written past the array.
        if (count == parts.size()) {
            return fail();
        }
        // Without a further colon the length is npos, which takes the rest of the text. A trailing
        // colon leaves an empty last part, which key_digit refuses.
        parts[count++] = text.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }

    if (count == 2) {
        const auto number = key_digit(parts[1]);
        if (!number) {
            return fail();
        }
        if (parts[0] == "fn") {
            return PanelKey{PanelKeyKind::fn, *number, 0};
        }
        if (parts[0] == "ch") {
            return PanelKey{PanelKeyKind::ch, *number, 0};
        }
        return fail();
    }
    if (count == 3 && parts[0] == "pad") {
        const auto row = key_digit(parts[1]);
        const auto column = key_digit(parts[2]);
        if (row && column) {
            return PanelKey{PanelKeyKind::pad, *row, *column};
        }
    }
    return fail();
}

KeyId key_id_display(const PanelKey& key) {
    if (key.kind == PanelKeyKind::fn) {
        return "fn:" + std::to_string(key.a);
    }
    if (key.kind == PanelKeyKind::ch) {
        return "ch:" + std::to_string(key.a);
    }
    return "pad:" + std::to_string(key.a) + ":" + std::to_string(key.b);
}

}  // namespace orvane
