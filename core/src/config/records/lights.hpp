#pragma once
// The kinds of moving light a preset can show, and the directions they move in.
#include <cstdint>
#include <optional>

#include "forms/forms.hpp"

namespace orvane {

// `none` is an ambient light's default and `wave` a scene's; `sequence` plays the preset's scenes and
// `code` runs the ambient light's formula. A `solid` light in configuration text becomes the keys'
// idle colours when the text is loaded, but stays a valid text everywhere.
enum class AmbientKind : std::uint8_t {
    none, breathe, cycle, rainbow, wave, solid, scan, sparkle, comet, showcase, sequence, code
};
ORVANE_ENUM(AmbientKind, "none", "breathe", "cycle", "rainbow", "wave", "solid", "scan", "sparkle", "comet",
            "showcase", "sequence", "code");
ORVANE_ENUM_ROUTES_DECLARE(ambient_kind, AmbientKind)

// Has no default: an absent direction means none.
enum class Direction : std::uint8_t { up, down, left, right, out, in };
ORVANE_ENUM(Direction, "up", "down", "left", "right", "out", "in");
ORVANE_ENUM_ROUTES_DECLARE(direction, Direction)

// The optional direction of the page's JSON: null gives none.
Read<std::optional<Direction>> direction_opt_from_json(const nlohmann::json& v);

}  // namespace orvane
