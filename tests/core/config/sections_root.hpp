#pragma once
// A stand-in for the configuration root, holding the section and lighting records the way the root
// and the preset do, so the tests see real key paths and nesting on every route.
#include "config/records/ambient.hpp"
#include "config/records/device.hpp"
#include "config/records/led.hpp"
#include "config/records/oled_osc.hpp"
#include "test_values.hpp"

namespace orvane {

struct SectionsTestPreset {
    std::optional<Ambient> ambient;
    std::vector<Scene> scene;
    bool operator==(const SectionsTestPreset&) const = default;
};
ORVANE_RECORD(SectionsTestPreset,
    forms::field("ambient", &SectionsTestPreset::ambient),
    forms::field("scene", &SectionsTestPreset::scene).unless_empty());

struct SectionsTestRoot {
    std::uint32_t schema_version = 1;
    DeviceSection device;
    UsbSection usb;
    MidiSection midi;
    LedSection led;
    OledSection oled;
    OscSection osc;
    std::vector<SectionsTestPreset> preset;
    bool operator==(const SectionsTestRoot&) const = default;
};
ORVANE_RECORD(SectionsTestRoot,
    forms::field("schema_version", &SectionsTestRoot::schema_version).required(),
    forms::field("device", &SectionsTestRoot::device),
    forms::field("usb", &SectionsTestRoot::usb),
    forms::field("midi", &SectionsTestRoot::midi),
    forms::field("led", &SectionsTestRoot::led),
    forms::field("oled", &SectionsTestRoot::oled),
    forms::field("osc", &SectionsTestRoot::osc),
    forms::field("preset", &SectionsTestRoot::preset).unless_empty());
ORVANE_RECORD_ROUTES(sections_test_root, SectionsTestRoot)

// The failure text of reading the given sections under a root, with the key path.
inline std::string sections_failure(std::string_view text) {
    return testing::failure(sections_test_root_from_toml(testing::toml("schema_version = 1\n" + std::string(text))));
}

}  // namespace orvane
