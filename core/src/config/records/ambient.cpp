/*
 * Defines the routes the header declares for the ambient light and its scenes, and reads both from
 * JSON through the forms engine. The two scene list readers share one path, so they fail on the
 * same element.
 */
#include "config/records/ambient.hpp"

namespace orvane {

ORVANE_RECORD_ROUTES_DEFINE(ambient, Ambient)
ORVANE_RECORD_ROUTES_DEFINE(scene, Scene)

Read<std::optional<Ambient>> ambient_opt_from_json(const nlohmann::json& v) {
    return forms::from_json<std::optional<Ambient>>(v);
}

Read<std::vector<Scene>> scenes_from_json_tree(const nlohmann::json& array) {
    return forms::from_json<std::vector<Scene>>(array);
}

Read<std::vector<Scene>> scene_json_tree_next(const nlohmann::json& array) { return scenes_from_json_tree(array); }

}  // namespace orvane
