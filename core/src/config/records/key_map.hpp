#pragma once
// The assignment of one of the 24 keys within a preset: what it sends, how it acts, its lights, its
// light feedback and its extra messages. Reading checks kinds and widths only; ranges, the id's form
// and which fields a mode needs are the validation's.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "config/records/key_extra.hpp"
#include "config/records/key_feedback.hpp"
#include "config/records/key_led.hpp"
#include "forms/forms.hpp"

namespace orvane {

// What a key sends. `osc` keys send no MIDI; `shift` keys borrow controls of another preset.
enum class KeyMode : std::uint8_t { note, cc, program, keyboard, preset, osc, none, sysex, shift };
ORVANE_ENUM(KeyMode, "note", "cc", "program", "keyboard", "preset", "osc", "none", "sysex", "shift");
ORVANE_ENUM_ROUTES_DECLARE(key_mode, KeyMode)

enum class KeyBehavior : std::uint8_t { momentary, toggle };
ORVANE_ENUM(KeyBehavior, "momentary", "toggle");
ORVANE_ENUM_ROUTES_DECLARE(key_behavior, KeyBehavior)

// Every optional field keeps unset apart from every value (a note of 0 is a note). The message
// numbers (note, velocity, cc, cc_on, cc_off, program) come from KeyMessageNumbers.
struct KeyMap : KeyMessageNumbers {
    std::string id;  // a key id text ("pad:1:1", "fn:2", "ch:4"), kept as given
    KeyMode mode = KeyMode::note;
    std::uint8_t channel = 0;  // 0 is the global channel
    KeyBehavior behavior = KeyBehavior::momentary;
    std::optional<std::string> keystroke;
    std::optional<std::string> text;
    std::optional<std::string> macro;
    std::optional<std::string> sysex;  // hexadecimal text
    std::optional<std::uint8_t> preset;
    std::optional<std::uint8_t> shift_preset;
    std::optional<std::uint32_t> shift_keys;    // see shift_mask_bit
    std::optional<std::uint32_t> shift_faders;
    std::optional<std::uint32_t> shift_pots;
    std::optional<KeyLed> led;
    std::optional<KeyFeedback> feedback;
    std::vector<KeyExtra> extra;
    bool operator==(const KeyMap&) const = default;
};
ORVANE_RECORD_TABLE(KeyMap, std::tuple_cat(
    std::make_tuple(
        forms::field("id", &KeyMap::id).required(),
        forms::field("mode", &KeyMap::mode),
        forms::field("channel", &KeyMap::channel),
        forms::field("behavior", &KeyMap::behavior)),
    key_message_number_fields(),
    std::make_tuple(
        forms::field("keystroke", &KeyMap::keystroke),
        forms::field("text", &KeyMap::text),
        forms::field("macro", &KeyMap::macro),
        forms::field("sysex", &KeyMap::sysex),
        forms::field("preset", &KeyMap::preset),
        forms::field("shift_preset", &KeyMap::shift_preset),
        forms::field("shift_keys", &KeyMap::shift_keys),
        forms::field("shift_faders", &KeyMap::shift_faders),
        forms::field("shift_pots", &KeyMap::shift_pots),
        forms::field("led", &KeyMap::led),
        forms::field("feedback", &KeyMap::feedback),
        forms::field("extra", &KeyMap::extra).unless_empty())));
ORVANE_RECORD_ROUTES_DECLARE(key_map, KeyMap)

// A preset's `key` array of the merge tree, element by element (objects and positional arrays);
// the first failure ends it and nothing read before it is kept.
Read<std::vector<KeyMap>> key_maps_from_json_tree(const nlohmann::json& array);
Read<std::vector<KeyMap>> key_map_json_tree_next(const nlohmann::json& array);

// The shift masks: bit n selects control n + 1 (keys in panel order, faders and pots by number).
// Numbers outside 1..32 select nothing.
constexpr std::uint32_t shift_mask_bit(unsigned control) {
    return control >= 1 && control <= 32 ? std::uint32_t{1} << (control - 1) : 0;
}
constexpr bool shift_mask_selects(std::uint32_t mask, unsigned control) {
    const std::uint32_t bit = shift_mask_bit(control);
    return bit != 0 && (mask & bit) != 0;
}

}  // namespace orvane
