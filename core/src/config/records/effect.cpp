/*
 * Defines the conversion routes of the effect record and its kind; the optional reader leaves null
 * to forms.
 */
#include "config/records/effect.hpp"

namespace orvane {

ORVANE_ENUM_ROUTES_DEFINE(effect_kind, EffectKind)
ORVANE_RECORD_ROUTES_DEFINE(effect, Effect)

Read<std::optional<Effect>> effect_opt_from_json(const nlohmann::json& v) {
    return forms::from_json<std::optional<Effect>>(v);
}

}  // namespace orvane
