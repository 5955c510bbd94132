/*
 * Defines the preset's routes, reads preset lists through forms and copies presets by value, so
 * nested lists and optional parts are read and copied with them.
 */
#include "config/records/preset.hpp"

namespace orvane {

ORVANE_RECORD_ROUTES_DEFINE(preset, Preset)

Read<std::vector<Preset>> presets_from_json_tree(const nlohmann::json& array) {
    return forms::from_json<std::vector<Preset>>(array);
}

Read<std::vector<Preset>> preset_json_tree_next(const nlohmann::json& array) { return presets_from_json_tree(array); }

Preset preset_clone(const Preset& preset) { return preset; }

std::vector<Preset> preset_list_clone(const std::vector<Preset>& presets) { return presets; }

}  // namespace orvane
