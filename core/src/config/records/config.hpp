#pragma once
// The whole configuration of one unit: the content of `config.toml`, the working and stored copies of
// a session, the `config` of the page's replies. Reading accepts any schema_version and any number of
// presets; the version is checked when text is read and both are the validation's.
#include <cstdint>
#include <string>
#include <vector>

#include "config/records/calibration.hpp"
#include "config/records/device.hpp"
#include "config/records/led.hpp"
#include "config/records/oled_osc.hpp"
#include "config/records/preset.hpp"
#include "forms/forms.hpp"

namespace orvane {

inline constexpr std::uint32_t config_schema_version = 1;

struct Config {
    std::uint32_t schema_version = config_schema_version;  // required on reading
    DeviceSection device;
    UsbSection usb;
    MidiSection midi;
    LedSection led;
    OledSection oled;
    OscSection osc;
    CalibrationSection calibration;
    std::vector<Preset> preset;  // slot order: the first is preset 1
    bool operator==(const Config&) const = default;
};
ORVANE_RECORD(Config,
    forms::field("schema_version", &Config::schema_version).required(),
    forms::field("device", &Config::device),
    forms::field("usb", &Config::usb),
    forms::field("midi", &Config::midi),
    forms::field("led", &Config::led),
    forms::field("oled", &Config::oled),
    forms::field("osc", &Config::osc),
    forms::field("calibration", &Config::calibration).written_if([](const Config& c) { return !c.calibration.empty(); }),
    forms::field("preset", &Config::preset).unless_empty());
ORVANE_RECORD_ROUTES_DECLARE(config, Config)

// Version 1, every section at its default, no calibration, no presets.
Config config_default();

// A deep copy (the live preview copies the working configuration with it).
Config config_clone(const Config& config);

// The target's calibration lists become copies of the source's; nothing else changes.
void config_calibration_replace(Config& target, const Config& source);

// The `config` argument of a command (an object or positional array); a missing argument or a
// reader failure gives the reader's message.
std::expected<Config, std::string> config_from_command_arg(const nlohmann::json& arguments);

}  // namespace orvane
