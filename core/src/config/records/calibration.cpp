/*
 * Defines the routes declared for the three calibration records, whose fields and defaults come
 * from the header's tables.
 */
#include "config/records/calibration.hpp"

namespace orvane {

ORVANE_RECORD_ROUTES_DEFINE(fader_calibration, FaderCalibration)
ORVANE_RECORD_ROUTES_DEFINE(pot_calibration, PotCalibration)
ORVANE_RECORD_ROUTES_DEFINE(calibration_section, CalibrationSection)

}  // namespace orvane
