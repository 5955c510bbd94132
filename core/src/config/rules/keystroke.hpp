#pragma once
// Keystroke and macro texts of keys that act as a USB keyboard. The unit types only what its
// firmware can carry out, so these texts are checked before a configuration is written; each
// check gives its result or one lower-case message, the first fault ending the check.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr std::size_t macro_max_bytes = 128;
inline constexpr unsigned macro_wait_max_ms = 10000;
inline constexpr std::size_t chord_max_keys = 6;

// A valid keystroke: canonical modifiers ("ctrl", "shift", "alt", "gui") in the order written,
// and the key's name as written, lower-cased.
struct Keystroke {
    std::vector<std::string> modifiers;
    std::string key;

    friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// The canonical modifier a lower-cased name stands for ("control" -> "ctrl", "cmd" -> "gui"...).
std::optional<std::string_view> modifier_names(std::string_view lowered);

// The USB HID keyboard usage of a lower-cased key name; two names with one code are one key.
std::optional<std::uint8_t> key_names(std::string_view lowered);

// Modifiers and exactly one key joined by "+", such as "Ctrl+Shift+A" or "ctrl + F5".
std::expected<Keystroke, std::string> keystroke_check(std::string_view text);

// Printable ASCII with chords in braces ("{ctrl+c}"), pauses ("{wait 500}") and "{{" for a
// plain brace.
std::expected<void, std::string> macro_check(std::string_view text);

}  // namespace orvane
