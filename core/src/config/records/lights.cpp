/*
 * Defines the text conversions for light kinds and directions, plus a reader that lets a direction
 * be null.
 */
#include "config/records/lights.hpp"

namespace orvane {

ORVANE_ENUM_ROUTES_DEFINE(ambient_kind, AmbientKind)
ORVANE_ENUM_ROUTES_DEFINE(direction, Direction)

Read<std::optional<Direction>> direction_opt_from_json(const nlohmann::json& v) {
    return forms::from_json<std::optional<Direction>>(v);
}

}  // namespace orvane
