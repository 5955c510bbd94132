#pragma once
// One extra message of a fader or pot: a further controller message that follows the control, or a
// note or controller message tied to a band of its travel (a zone). The unit performs them; ranges
// and the rules between fields (at most four per control, a zone's band, a note zone's note) are the
// validation's.
#include <cstdint>
#include <optional>
#include <vector>

#include "config/records/control_enums.hpp"
#include "forms/forms.hpp"

namespace orvane {

struct ContinuousExtra {
    ExtraKind kind = ExtraKind::follow;
    std::uint8_t channel = 0;  // 0: the unit's MIDI channel
    std::uint8_t cc = 0;       // required: a note zone carries it too
    Resolution resolution = Resolution::bit7;
    std::optional<std::uint16_t> min;
    std::optional<std::uint16_t> max;
    std::optional<std::int32_t> curve;  // a plain number: no curve names, no clamping
    std::optional<std::uint8_t> dead_low;
    std::optional<std::uint8_t> dead_high;
    std::optional<std::uint8_t> from;  // zone band, percent of the travel
    std::optional<std::uint8_t> to;
    std::optional<ZoneDirection> direction;  // unset: both directions
    std::optional<ZoneMode> mode;
    std::optional<std::uint8_t> note;
    std::optional<std::uint8_t> velocity;
    std::optional<std::uint8_t> cc_on;
    std::optional<std::uint8_t> cc_off;
    bool operator==(const ContinuousExtra&) const = default;
};
ORVANE_RECORD(ContinuousExtra,
    forms::field("kind", &ContinuousExtra::kind).unless(ExtraKind::follow),
    forms::field("channel", &ContinuousExtra::channel),
    forms::field("cc", &ContinuousExtra::cc).required(),
    forms::field("resolution", &ContinuousExtra::resolution),
    forms::field("min", &ContinuousExtra::min),
    forms::field("max", &ContinuousExtra::max),
    forms::field("curve", &ContinuousExtra::curve),
    forms::field("dead_low", &ContinuousExtra::dead_low),
    forms::field("dead_high", &ContinuousExtra::dead_high),
    forms::field("from", &ContinuousExtra::from),
    forms::field("to", &ContinuousExtra::to),
    forms::field("direction", &ContinuousExtra::direction),
    forms::field("mode", &ContinuousExtra::mode),
    forms::field("note", &ContinuousExtra::note),
    forms::field("velocity", &ContinuousExtra::velocity),
    forms::field("cc_on", &ContinuousExtra::cc_on),
    forms::field("cc_off", &ContinuousExtra::cc_off));
ORVANE_RECORD_ROUTES_DECLARE(continuous_extra, ContinuousExtra)

// A control's `extra` list in the merge tree, element by element; the first failure ends it.
Read<std::vector<ContinuousExtra>> continuous_extras_from_json_tree(const nlohmann::json& array);

}  // namespace orvane
