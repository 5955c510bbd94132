#pragma once
// Everything the simulated unit reads or writes of a configuration, in one place: the few values
// its answers depend on, the strict check a unit makes of a text it is sent, the factory text and
// the saving of a calibration into the stored text. The rest of the simulator sees plain values,
// never the configuration records.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/text/text.hpp"

namespace orvane {

inline constexpr std::uint16_t kSimFullScale7 = 127;
inline constexpr std::uint16_t kSimFullScale14 = 16383;
inline constexpr std::string_view kSimDefaultUsbName = "ORVANE";

// What the simulator reads of a configuration text that reads.
struct SimConfigFacts {
    std::uint8_t active_preset = 1;  // `device.active_preset` as stored
    std::uint8_t midi_channel = 1;
    std::optional<std::string> usb_name;
    bool keyboard_enabled = false;
    std::uint32_t led_budget_ma = 350;
    bool has_active_preset = false;  // the preset numbered `active_preset` (0 counting as 1) exists
    // Of the active preset, slot = index - 1: the full scale of faders and pots 1..4, and the
    // channel of the first fader, pot and key (by panel position) that has one.
    std::array<std::uint16_t, 4> fader_full_scale{kSimFullScale7, kSimFullScale7, kSimFullScale7, kSimFullScale7};
    std::array<std::uint16_t, 4> pot_full_scale{kSimFullScale7, kSimFullScale7, kSimFullScale7, kSimFullScale7};
    std::array<std::optional<std::uint8_t>, 4> fader_channels{};
    std::array<std::optional<std::uint8_t>, 4> pot_channels{};
    std::array<std::optional<std::uint8_t>, 24> key_channels{};

    bool operator==(const SimConfigFacts&) const = default;
};

// Where a unit refused a configuration: the line (from 1; 0 when unknown) and the rule code.
struct SimRefusal {
    std::uint16_t line = 0;
    std::string rule;

    bool operator==(const SimRefusal&) const = default;
};

// One calibrated control of a capture being saved (index counted from 1).
struct SimCalibrationRecord {
    std::uint8_t index = 0;
    std::uint16_t min = 0;
    std::uint16_t max = 0;
    std::optional<std::uint16_t> centre;
};

// Where a configuration error puts a refused text: `Parse` errors at the line of their start (0
// without one) with E03 for an unknown field, E04 for an unknown variant or a shift key without its
// preset, else E02; `Serialize` line 0, E02; a missing or unsupported schema version line 0, E01.
SimRefusal config_error_rule_code(const ConfigError& error, std::string_view text);

// The compact text of the factory configuration; a failure there is a broken build, so it aborts.
std::string sim_factory_config_text();

// The facts of a text read as the host reads `config.toml`; none when it does not read.
std::optional<SimConfigFacts> sim_config_read(std::string_view text);

// The check a unit makes of a configuration it is sent (valid UTF-8 is the caller's check): the
// strict reading, then the validation against the unit's own limits (4 faders, 4 pots, 8 presets,
// a 12-bit ADC). The facts of the text, or where it broke a rule.
std::expected<SimConfigFacts, SimRefusal> sim_config_accept(std::string_view text);

// Stores the records into the `calibration` lists of the text (target 0 faders, 1 pots) and gives
// the new compact text; a text that does not read, or cannot be written, is refused with line 0
// and rule "E02".
std::expected<std::string, SimRefusal> sim_calibration_save(std::string_view text, std::uint8_t target,
                                                            std::span<const SimCalibrationRecord> records);

}  // namespace orvane
