#pragma once
// The 24 keys of the panel: their order, their index and their text names ("pad:2:3", "fn:1",
// "ch:4"). Everything that names a key (settings, OSC mapping, event pump, inspection, simulator)
// goes through these functions, so there is one spelling and one numbering of the keys.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

enum class PanelKeyKind : std::uint8_t { pad = 0, fn = 1, ch = 2 };

// One key: a pad (a = row 1..4, b = column 1..4), an Fn key or a Ch key (a = number 1..4, b = 0).
struct PanelKey {
    PanelKeyKind kind = PanelKeyKind::pad;
    std::uint8_t a = 1;
    std::uint8_t b = 1;

    // Ordered so a set of keys can tell a key met twice.
    friend auto operator<=>(const PanelKey&, const PanelKey&) = default;
};

// The text form of a key, as written in files and sent by the page.
using KeyId = std::string;

inline constexpr std::size_t panel_key_count = 24;

// A key id that names no key. Carries the text as it was given.
struct KeyIdError {
    std::string text;

    // "key id `{}` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`", the same wording everywhere.
    std::string message() const;
};

// The 24 keys in panel order: pads row by row (each row by column), then Fn 1..4, then Ch 1..4.
std::array<PanelKey, panel_key_count> panel_keys_list();

// The position of a key in panel order (0..23): pads (row-1)*4 + (column-1), Fn n 15+n, Ch n 19+n.
// Meaningful only for keys that name one of the 24.
std::uint8_t panel_key_index(const PanelKey& key);

// The key at a panel position; none for 24 and above.
std::optional<PanelKey> panel_key_from_index(std::uint8_t index);

// Strict: no trimming, lower-case prefixes, single digits 1..4.
std::expected<PanelKey, KeyIdError> key_id_parse(std::string_view text);

// The canonical text of a key: "pad:{}:{}", "fn:{}" or "ch:{}".
KeyId key_id_display(const PanelKey& key);

}  // namespace orvane
