/*
 * Reads an optional direction from JSON by way of the generic forms reader.
 */
#include "config/lights.hpp"

namespace orvane {

Read<std::optional<Direction>> direction_opt_from_json(const nlohmann::json& v) {
    return forms::from_json<std::optional<Direction>>(v);
}

}  // namespace orvane
