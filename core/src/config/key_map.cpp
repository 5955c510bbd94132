/*
 * Reads a JSON array into key maps; the second entry point forwards to the first, so both accept
 * and refuse the same input.
 */
#include "config/key_map.hpp"

namespace orvane {

Read<std::vector<KeyMap>> key_maps_from_json_tree(const nlohmann::json& array) {
    return forms::from_json<std::vector<KeyMap>>(array);
}

Read<std::vector<KeyMap>> key_map_json_tree_next(const nlohmann::json& array) { return key_maps_from_json_tree(array); }

}  // namespace orvane
