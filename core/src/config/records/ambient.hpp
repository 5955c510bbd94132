#pragma once
// A preset's ambient light, and the scenes (steps) that a `sequence` light plays.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "config/records/lights.hpp"
#include "forms/forms.hpp"

namespace orvane {

// The light settings an ambient light and a scene share, in the same places of both field tables.
// Every one is optional, and unset differs from every value (an unset period is not 0, an unset
// colour not the empty text).
struct LightSettings {
    std::optional<std::string> color;
    std::optional<std::string> color2;
    std::optional<std::uint32_t> period_ms;
    std::optional<std::uint32_t> period_beats;
    std::optional<Direction> direction;
    std::optional<std::uint32_t> length;
    bool operator==(const LightSettings&) const = default;
};

inline auto light_settings_fields() {
    return std::make_tuple(forms::field("color", &LightSettings::color),
                           forms::field("color2", &LightSettings::color2),
                           forms::field("period_ms", &LightSettings::period_ms),
                           forms::field("period_beats", &LightSettings::period_beats),
                           forms::field("direction", &LightSettings::direction),
                           forms::field("length", &LightSettings::length));
}

struct Ambient : LightSettings {
    AmbientKind kind = AmbientKind::none;
    std::optional<std::string> code;  // the light formula of kind `code`
    bool operator==(const Ambient&) const = default;
};
ORVANE_RECORD_TABLE(Ambient,
    std::tuple_cat(std::make_tuple(forms::field("kind", &Ambient::kind)), light_settings_fields(),
                   std::make_tuple(forms::field("code", &Ambient::code))));
ORVANE_RECORD_ROUTES_DECLARE(ambient, Ambient)

// One step of a `sequence` light: the light settings without a formula, plus the step's times.
struct Scene : LightSettings {
    AmbientKind kind = AmbientKind::wave;
    std::optional<std::uint32_t> time_ms;
    std::optional<std::uint32_t> blend_ms;
    bool operator==(const Scene&) const = default;
};
ORVANE_RECORD_TABLE(Scene,
    std::tuple_cat(std::make_tuple(forms::field("kind", &Scene::kind)), light_settings_fields(),
                   std::make_tuple(forms::field("time_ms", &Scene::time_ms), forms::field("blend_ms", &Scene::blend_ms))));
ORVANE_RECORD_ROUTES_DECLARE(scene, Scene)

// A preset's `ambient` in the page's JSON: null gives no ambient light.
Read<std::optional<Ambient>> ambient_opt_from_json(const nlohmann::json& v);
// A preset's `scene` array of the merge tree, element by element; the first failure ends it.
Read<std::vector<Scene>> scenes_from_json_tree(const nlohmann::json& array);
Read<std::vector<Scene>> scene_json_tree_next(const nlohmann::json& array);

}  // namespace orvane
