/*
 * Defines the pot record's routes, reads pot lists and drops left curves without effect.
 */
#include "config/records/pot_map.hpp"

namespace orvane {

ORVANE_RECORD_ROUTES_DEFINE(pot_map, PotMap)

Read<std::vector<PotMap>> pot_maps_from_json_tree(const nlohmann::json& array) {
    return forms::from_json<std::vector<PotMap>>(array);
}

PotMap pot_map_normalise(const PotMap& pot) {
    PotMap out = pot;
    // In split mode with curve 0, a left curve of 0 is cleared and 5 stays; other modes clear
    // both.
    if (!(out.mode == PotMode::split && out.curve_left && *out.curve_left != out.curve)) out.curve_left.reset();
    return out;
}

}  // namespace orvane
