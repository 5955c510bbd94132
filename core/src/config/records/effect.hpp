#pragma once
// The light effect a preset lets the key lights show when a key is pressed. An effect of kind `none`
// differs from no effect at all (the preset's optional `effect`).
#include <cstdint>
#include <optional>
#include <string>

#include "forms/forms.hpp"

namespace orvane {

enum class EffectKind : std::uint8_t { none, ripple, cross, afterglow };
ORVANE_ENUM(EffectKind, "none", "ripple", "cross", "afterglow");
ORVANE_ENUM_ROUTES_DECLARE(effect_kind, EffectKind)

// Colours and parameters are stored as read; their ranges and forms are the validation's.
struct Effect {
    EffectKind kind = EffectKind::none;
    std::optional<std::string> color;
    std::optional<std::string> color2;
    std::optional<std::uint32_t> speed;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> decay_ms;
    bool operator==(const Effect&) const = default;
};
ORVANE_RECORD(Effect,
    forms::field("kind", &Effect::kind),
    forms::field("color", &Effect::color),
    forms::field("color2", &Effect::color2),
    forms::field("speed", &Effect::speed),
    forms::field("width", &Effect::width),
    forms::field("decay_ms", &Effect::decay_ms));
ORVANE_RECORD_ROUTES_DECLARE(effect, Effect)

// A preset's `effect` in the page's JSON: null gives no effect.
Read<std::optional<Effect>> effect_opt_from_json(const nlohmann::json& v);

}  // namespace orvane
