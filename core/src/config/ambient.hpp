#pragma once
// A preset's ambient light, and the scenes (steps) that a `sequence` light plays.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/forms.hpp"
#include "config/lights.hpp"

namespace orvane {

// Every field but `kind` is optional, and unset differs from every value (an unset period is not 0,
// an unset colour not the empty text).
struct Ambient {
    AmbientKind kind = AmbientKind::none;
    std::optional<std::string> color;
    std::optional<std::string> color2;
    std::optional<std::uint32_t> period_ms;
    std::optional<std::uint32_t> period_beats;
    std::optional<Direction> direction;
    std::optional<std::uint32_t> length;
    std::optional<std::string> code;  // the light formula of kind `code`
    bool operator==(const Ambient&) const = default;
};
ORVANE_RECORD(Ambient,
    forms::field("kind", &Ambient::kind),
    forms::field("color", &Ambient::color),
    forms::field("color2", &Ambient::color2),
    forms::field("period_ms", &Ambient::period_ms),
    forms::field("period_beats", &Ambient::period_beats),
    forms::field("direction", &Ambient::direction),
    forms::field("length", &Ambient::length),
    forms::field("code", &Ambient::code));
ORVANE_RECORD_ROUTES(ambient, Ambient)

// The same light settings without a formula, plus the step's time and blend time.
struct Scene {
    AmbientKind kind = AmbientKind::wave;
    std::optional<std::string> color;
    std::optional<std::string> color2;
    std::optional<std::uint32_t> period_ms;
    std::optional<std::uint32_t> period_beats;
    std::optional<Direction> direction;
    std::optional<std::uint32_t> length;
    std::optional<std::uint32_t> time_ms;
    std::optional<std::uint32_t> blend_ms;
    bool operator==(const Scene&) const = default;
};
ORVANE_RECORD(Scene,
    forms::field("kind", &Scene::kind),
    forms::field("color", &Scene::color),
    forms::field("color2", &Scene::color2),
    forms::field("period_ms", &Scene::period_ms),
    forms::field("period_beats", &Scene::period_beats),
    forms::field("direction", &Scene::direction),
    forms::field("length", &Scene::length),
    forms::field("time_ms", &Scene::time_ms),
    forms::field("blend_ms", &Scene::blend_ms));
ORVANE_RECORD_ROUTES(scene, Scene)

// A preset's `ambient` in the page's JSON: null gives no ambient light.
Read<std::optional<Ambient>> ambient_opt_from_json(const nlohmann::json& v);
// A preset's `scene` array of the merge tree, element by element; the first failure ends it.
Read<std::vector<Scene>> scenes_from_json_tree(const nlohmann::json& array);
Read<std::vector<Scene>> scene_json_tree_next(const nlohmann::json& array);

}  // namespace orvane
