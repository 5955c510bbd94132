#pragma once
// What the unit measured of its own controls: the ADC counts at the ends of each calibrated fader's
// and pot's travel and at a pot's centre detent. The lists keep their order and every entry as read;
// which indices and counts are allowed is the validation's.
#include <cstdint>
#include <optional>
#include <vector>

#include "forms/forms.hpp"

namespace orvane {

// The full scale of the unit's 12-bit ADC: an entry that gives only its index covers the whole range.
inline constexpr std::uint16_t adc_full_scale_12bit = 4095;

struct FaderCalibration {
    std::uint8_t index = 0;  // required; counted from 1
    std::uint16_t raw_min = 0;
    std::uint16_t raw_max = adc_full_scale_12bit;
    std::uint8_t deadband = 6;  // kept for the unit
    bool operator==(const FaderCalibration&) const = default;
};
ORVANE_RECORD(FaderCalibration,
    forms::field("index", &FaderCalibration::index).required(),
    forms::field("raw_min", &FaderCalibration::raw_min),
    forms::field("raw_max", &FaderCalibration::raw_max),
    forms::field("deadband", &FaderCalibration::deadband));
ORVANE_RECORD_ROUTES_DECLARE(fader_calibration, FaderCalibration)

struct PotCalibration {
    std::uint8_t index = 0;  // required; counted from 1
    std::uint16_t raw_min = 0;
    std::uint16_t raw_max = adc_full_scale_12bit;
    std::optional<std::uint16_t> raw_center;  // 0 is a value
    std::uint16_t detent_width = 24;          // kept for the unit
    bool operator==(const PotCalibration&) const = default;
};
ORVANE_RECORD(PotCalibration,
    forms::field("index", &PotCalibration::index).required(),
    forms::field("raw_min", &PotCalibration::raw_min),
    forms::field("raw_max", &PotCalibration::raw_max),
    forms::field("raw_center", &PotCalibration::raw_center),
    forms::field("detent_width", &PotCalibration::detent_width));
ORVANE_RECORD_ROUTES_DECLARE(pot_calibration, PotCalibration)

// The `calibration` section; with both lists empty the configuration writers leave it out.
struct CalibrationSection {
    std::vector<FaderCalibration> fader;
    std::vector<PotCalibration> pot;
    bool empty() const { return fader.empty() && pot.empty(); }
    bool operator==(const CalibrationSection&) const = default;
};
ORVANE_RECORD(CalibrationSection,
    forms::field("fader", &CalibrationSection::fader).unless_empty(),
    forms::field("pot", &CalibrationSection::pot).unless_empty());
ORVANE_RECORD_ROUTES_DECLARE(calibration_section, CalibrationSection)

}  // namespace orvane
