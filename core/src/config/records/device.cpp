/*
 * Defines the declared routes for the device, USB and MIDI sections and their enumerations, and
 * supplies the default device name. The default section takes its values from the record's own
 * initialisers.
 */
#include "config/records/device.hpp"

namespace orvane {

ORVANE_ENUM_ROUTES_DEFINE(held_keys, HeldKeys)
ORVANE_ENUM_ROUTES_DEFINE(latched_toggles, LatchedToggles)
ORVANE_ENUM_ROUTES_DEFINE(shift_pickup, ShiftPickup)
ORVANE_ENUM_ROUTES_DEFINE(keyboard_layout, KeyboardLayout)
ORVANE_RECORD_ROUTES_DEFINE(device_section, DeviceSection)
ORVANE_RECORD_ROUTES_DEFINE(usb_section, UsbSection)
ORVANE_RECORD_ROUTES_DEFINE(midi_section, MidiSection)

std::string device_name_default() { return "ORVANE"; }

DeviceSection device_section_default() { return DeviceSection{}; }

}  // namespace orvane
