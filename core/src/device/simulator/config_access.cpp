#include "device/simulator/config_access.hpp"

// Interim: the configuration reader and writer are not in the library yet.
namespace orvane {

std::string sim_factory_config_text() { return "schema_version = 1\n"; }

std::optional<SimConfigFacts> sim_config_read(std::string_view) { return std::nullopt; }

std::expected<SimConfigFacts, SimRefusal> sim_config_accept(std::string_view) { return SimConfigFacts{}; }

std::expected<std::string, SimRefusal> sim_calibration_save(std::string_view, std::uint8_t,
                                                            std::span<const SimCalibrationRecord>) {
    return std::unexpected(SimRefusal{0, "E02"});
}

}  // namespace orvane
