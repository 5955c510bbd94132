/*
 * Defines the fader record's routes and reads whole lists through forms, using the same field
 * table.
 */
#include "config/records/fader_map.hpp"

namespace orvane {

ORVANE_RECORD_ROUTES_DEFINE(fader_map, FaderMap)

Read<std::vector<FaderMap>> fader_maps_from_json_tree(const nlohmann::json& array) {
    return forms::from_json<std::vector<FaderMap>>(array);
}

}  // namespace orvane
