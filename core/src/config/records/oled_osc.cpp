/*
 * Defines the display and OSC routes and supplies their defaults.
 */
#include "config/records/oled_osc.hpp"

namespace orvane {

ORVANE_RECORD_ROUTES_DEFINE(oled_section, OledSection)
ORVANE_RECORD_ROUTES_DEFINE(osc_section, OscSection)

OledSection oled_section_default() { return OledSection{}; }

// Loopback; OscSection's initialiser calls this, so a change here alters every default-built
// section.
std::string osc_host_default() { return "127.0.0.1"; }

std::string osc_prefix_default() { return "/orvane"; }

OscSection osc_section_default() { return OscSection{}; }

}  // namespace orvane
