/*
 * Reads an optional effect from JSON through the shared forms.
 */
#include "config/effect.hpp"

namespace orvane {

Read<std::optional<Effect>> effect_opt_from_json(const nlohmann::json& v) {
    return forms::from_json<std::optional<Effect>>(v);
}

}  // namespace orvane
