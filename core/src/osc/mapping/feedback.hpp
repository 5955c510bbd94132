#pragma once
// A rule from incoming OSC to what the unit shows: a key's LED, an OLED line or a softkey label.
// Whether the key, colours and line suit the action is the validation's to judge.
#include <cstdint>
#include <optional>
#include <string>

#include "forms/forms.hpp"
#include "osc/mapping/route.hpp"

namespace orvane {

enum class FeedbackAction : std::uint8_t { led, oled_line, oled_softkey };
ORVANE_ENUM(FeedbackAction, "led", "oled_line", "oled_softkey");

struct Feedback {
    bool enabled = true;
    std::string address;                      // required; compared byte for byte
    FeedbackAction action = FeedbackAction::led;  // required
    std::optional<std::string> key;           // led: a key id
    std::optional<std::string> color;         // led: "#RRGGBB" while the value is not zero; none: white
    std::optional<std::string> off_color;     // led: while the value is zero; none: black
    std::optional<std::uint8_t> line;         // oled_line: the line (none: 0); oled_softkey: the softkey (none: 1)
    bool operator==(const Feedback&) const = default;
};
ORVANE_RECORD(Feedback,
    forms::field<mapping_forms::File::boolean>("enabled", &Feedback::enabled),
    forms::field<mapping_forms::File::text>("address", &Feedback::address).required(),
    forms::field<mapping_forms::File::enumeration<FeedbackAction>>("action", &Feedback::action).required(),
    forms::field<forms::OptCodec<mapping_forms::File::text>>("key", &Feedback::key),
    forms::field<forms::OptCodec<mapping_forms::File::text>>("color", &Feedback::color),
    forms::field<forms::OptCodec<mapping_forms::File::text>>("off_color", &Feedback::off_color),
    forms::field<forms::OptCodec<mapping_forms::File::integer<std::uint8_t>>>("line", &Feedback::line));
ORVANE_MAPPING_ROUTES_DECLARE(feedback, Feedback)

Read<FeedbackAction> feedback_action_variants_identify(std::string_view text);

}  // namespace orvane
