#pragma once
// A key's own lights: its colours at rest, while pressed and when lit by incoming MIDI, and its
// choice of press effect. Nothing is filled in: an unset colour or effect stays unset.
#include <cstdint>
#include <optional>
#include <string>

#include "forms/forms.hpp"

namespace orvane {

// The press effect a key shows. `preset` follows the preset's key-press effect; the other texts are
// the effect kinds, in the same spelling but at other indices. No default: an unset choice is kept
// apart from `preset` so each is written back as it was read.
enum class KeyPressFx : std::uint8_t { preset, none, ripple, cross, afterglow };
ORVANE_ENUM(KeyPressFx, "preset", "none", "ripple", "cross", "afterglow");
ORVANE_ENUM_ROUTES_DECLARE(key_press_fx, KeyPressFx)

// Colours are stored exactly as read ("#RRGGBB" is the validation's check).
struct KeyLed {
    std::optional<std::string> idle;
    std::optional<std::string> pressed;
    std::optional<std::string> host;  // lit by incoming MIDI, not the LED section's host control
    std::optional<KeyPressFx> press;
    bool operator==(const KeyLed&) const = default;
};
ORVANE_RECORD(KeyLed,
    forms::field("idle", &KeyLed::idle),
    forms::field("pressed", &KeyLed::pressed),
    forms::field("host", &KeyLed::host),
    forms::field("press", &KeyLed::press));
ORVANE_RECORD_ROUTES_DECLARE(key_led, KeyLed)

// "struct KeyLed", the expecting text of the record's invalid-type failures.
std::string key_led_expecting();
// A key's `led` in the page's JSON: null gives no lights of its own.
Read<std::optional<KeyLed>> key_led_opt_from_json(const nlohmann::json& v);

}  // namespace orvane
