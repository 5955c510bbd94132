/*
 * Gives the default device name and a value-initialised device section.
 */
#include "config/device.hpp"

namespace orvane {

std::string device_name_default() { return "ORVANE"; }

DeviceSection device_section_default() { return DeviceSection{}; }

}  // namespace orvane
