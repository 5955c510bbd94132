/*
 * Defines the routes of a key's extra messages and the readers for lists of them.
 */
#include "config/records/key_extra.hpp"

namespace orvane {

ORVANE_ENUM_ROUTES_DEFINE(extra_mode, ExtraMode)
ORVANE_RECORD_ROUTES_DEFINE(key_extra, KeyExtra)

Read<std::vector<KeyExtra>> key_extras_from_json_tree(const nlohmann::json& array) {
    return forms::from_json<std::vector<KeyExtra>>(array);
}

// Adds no step of its own, so both readers accept and refuse the same input.
Read<std::vector<KeyExtra>> key_extra_json_tree_next(const nlohmann::json& array) {
    return key_extras_from_json_tree(array);
}

}  // namespace orvane
