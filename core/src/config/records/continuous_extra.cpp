/*
 * Defines the declared routes for a control's extra messages and reads a list of them from JSON.
 */
#include "config/records/continuous_extra.hpp"

namespace orvane {

ORVANE_RECORD_ROUTES_DEFINE(continuous_extra, ContinuousExtra)

Read<std::vector<ContinuousExtra>> continuous_extras_from_json_tree(const nlohmann::json& array) {
    return forms::from_json<std::vector<ContinuousExtra>>(array);
}

}  // namespace orvane
