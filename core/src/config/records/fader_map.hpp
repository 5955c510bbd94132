#pragma once
// The assignment of one fader within a preset. A preset's `fader` list tells its entries apart by
// `index`; uniqueness, ranges and what a 14-bit fader needs of its `cc` are the validation's.
#include <cstdint>
#include <optional>
#include <vector>

#include "config/records/continuous_extra.hpp"
#include "config/records/control_enums.hpp"
#include "forms/forms.hpp"

namespace orvane {

struct FaderMap {
    std::uint8_t index = 0;  // required
    bool enabled = true;
    std::uint8_t channel = 0;     // 0: the unit's MIDI channel
    std::optional<std::uint8_t> cc;  // unset: the fader's default controller number
    Resolution resolution = Resolution::bit7;
    std::int32_t curve = 0;  // read as a number or a curve name
    bool invert = false;
    Pickup pickup = Pickup::jump;
    std::optional<std::uint8_t> dead_low;  // percent
    std::optional<std::uint8_t> dead_high;
    std::optional<std::uint16_t> min;
    std::optional<std::uint16_t> max;
    std::vector<ContinuousExtra> extra;
    bool operator==(const FaderMap&) const = default;
};
ORVANE_RECORD(FaderMap,
    forms::field("index", &FaderMap::index).required(),
    forms::field("enabled", &FaderMap::enabled),
    forms::field("channel", &FaderMap::channel),
    forms::field("cc", &FaderMap::cc),
    forms::field("resolution", &FaderMap::resolution),
    forms::field<RawCurveCodec>("curve", &FaderMap::curve),
    forms::field("invert", &FaderMap::invert),
    forms::field("pickup", &FaderMap::pickup),
    forms::field("dead_low", &FaderMap::dead_low),
    forms::field("dead_high", &FaderMap::dead_high),
    forms::field("min", &FaderMap::min),
    forms::field("max", &FaderMap::max),
    forms::field("extra", &FaderMap::extra).unless_empty());
ORVANE_RECORD_ROUTES_DECLARE(fader_map, FaderMap)

// A preset's fader list in the merge tree, element by element; the first failure ends it. The list
// itself has no length limit.
Read<std::vector<FaderMap>> fader_maps_from_json_tree(const nlohmann::json& array);

}  // namespace orvane
