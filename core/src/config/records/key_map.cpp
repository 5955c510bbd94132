/*
 * Defines the routes of the key assignment and reads lists of them, nested lights, feedback and
 * extra messages included.
 */
#include "config/records/key_map.hpp"

namespace orvane {

ORVANE_ENUM_ROUTES_DEFINE(key_mode, KeyMode)
ORVANE_ENUM_ROUTES_DEFINE(key_behavior, KeyBehavior)
ORVANE_RECORD_ROUTES_DEFINE(key_map, KeyMap)

Read<std::vector<KeyMap>> key_maps_from_json_tree(const nlohmann::json& array) {
    return forms::from_json<std::vector<KeyMap>>(array);
}

// Forwards unchanged, so a failure is the same from either reader.
Read<std::vector<KeyMap>> key_map_json_tree_next(const nlohmann::json& array) { return key_maps_from_json_tree(array); }

}  // namespace orvane
