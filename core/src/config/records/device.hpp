#pragma once
// The sections that describe the unit as a whole: `device`, `usb` and `midi`.
#include <cstdint>
#include <optional>
#include <string>

#include "forms/forms.hpp"

namespace orvane {

// What a held key does when the preset changes or a shift key switches its assignment.
enum class HeldKeys : std::uint8_t { keep, follow };
ORVANE_ENUM(HeldKeys, "keep", "follow");
ORVANE_ENUM_ROUTES_DECLARE(held_keys, HeldKeys)

// What a toggle left on does at such a change.
enum class LatchedToggles : std::uint8_t { keep, off };
ORVANE_ENUM(LatchedToggles, "keep", "off");
ORVANE_ENUM_ROUTES_DECLARE(latched_toggles, LatchedToggles)

// How faders and pots take up another preset's assignment under a shift key; the last three are the
// pickup modes of a single control.
enum class ShiftPickup : std::uint8_t { control, jump, pickup, scale };
ORVANE_ENUM(ShiftPickup, "control", "jump", "pickup", "scale");
ORVANE_ENUM_ROUTES_DECLARE(shift_pickup, ShiftPickup)

enum class KeyboardLayout : std::uint8_t { us, jis };
ORVANE_ENUM(KeyboardLayout, "us", "jis");
ORVANE_ENUM_ROUTES_DECLARE(keyboard_layout, KeyboardLayout)

// The default unit name, the product name in capitals.
std::string device_name_default();

struct DeviceSection {
    std::string name = device_name_default();
    std::uint8_t midi_channel = 1;
    std::uint8_t active_preset = 1;
    HeldKeys held_keys = HeldKeys::keep;
    LatchedToggles latched_toggles = LatchedToggles::keep;
    ShiftPickup shift_pickup = ShiftPickup::control;
    bool operator==(const DeviceSection&) const = default;
};
ORVANE_RECORD(DeviceSection,
    forms::field("name", &DeviceSection::name),
    forms::field("midi_channel", &DeviceSection::midi_channel),
    forms::field("active_preset", &DeviceSection::active_preset),
    forms::field("held_keys", &DeviceSection::held_keys).unless(HeldKeys::keep),
    forms::field("latched_toggles", &DeviceSection::latched_toggles).unless(LatchedToggles::keep),
    forms::field("shift_pickup", &DeviceSection::shift_pickup).unless(ShiftPickup::control));
ORVANE_RECORD_ROUTES_DECLARE(device_section, DeviceSection)
DeviceSection device_section_default();

struct UsbSection {
    bool keyboard_enabled = false;
    bool msc_enabled = true;
    std::optional<std::string> name;  // the name of the unit's MIDI port; unset keeps the unit's own
    KeyboardLayout keyboard_layout = KeyboardLayout::us;
    bool operator==(const UsbSection&) const = default;
};
ORVANE_RECORD(UsbSection,
    forms::field("keyboard_enabled", &UsbSection::keyboard_enabled),
    forms::field("msc_enabled", &UsbSection::msc_enabled),
    forms::field("name", &UsbSection::name),
    forms::field("keyboard_layout", &UsbSection::keyboard_layout).unless(KeyboardLayout::us));
ORVANE_RECORD_ROUTES_DECLARE(usb_section, UsbSection)

// MIDI routing between the USB side and the TRS port.
struct MidiSection {
    bool usb_to_trs = false;
    bool trs_to_usb = true;
    bool trs_thru = false;
    bool operator==(const MidiSection&) const = default;
};
ORVANE_RECORD(MidiSection,
    forms::field("usb_to_trs", &MidiSection::usb_to_trs),
    forms::field("trs_to_usb", &MidiSection::trs_to_usb),
    forms::field("trs_thru", &MidiSection::trs_thru));
ORVANE_RECORD_ROUTES_DECLARE(midi_section, MidiSection)

}  // namespace orvane
