#pragma once
// The assignment of one pot within a preset: like a fader's, plus the pot's mode (one control, a
// bipolar one, or two halves with their own left-half settings), detent snapping and a centre dead
// zone. Ranges and rules between fields (split needs `cc_left`, unique indices) are the validation's.
#include <cstdint>
#include <optional>
#include <vector>

#include "config/records/continuous_extra.hpp"
#include "config/records/control_enums.hpp"
#include "forms/forms.hpp"

namespace orvane {

struct PotMap {
    std::uint8_t index = 0;  // required
    bool enabled = true;
    std::uint8_t channel = 0;        // 0: the unit's MIDI channel
    std::optional<std::uint8_t> cc;  // unset: the pot's default controller number, index + 19
    Resolution resolution = Resolution::bit7;
    std::int32_t curve = 0;  // read as a number or a curve name
    bool invert = false;
    Pickup pickup = Pickup::jump;
    PotMode mode = PotMode::absolute;
    bool detent_snap = true;
    std::optional<std::uint8_t> dead_low;  // percent
    std::optional<std::uint8_t> dead_high;
    std::optional<std::uint8_t> dead_center;
    std::optional<std::uint8_t> cc_left;       // the left half of a split pot
    std::optional<std::uint8_t> channel_left;  // unset or 0: the pot's channel
    std::optional<std::int32_t> curve_left;    // unset: the pot's curve
    std::optional<std::uint16_t> min;
    std::optional<std::uint16_t> max;
    std::vector<ContinuousExtra> extra;
    bool operator==(const PotMap&) const = default;
};
ORVANE_RECORD(PotMap,
    forms::field("index", &PotMap::index).required(),
    forms::field("enabled", &PotMap::enabled),
    forms::field("channel", &PotMap::channel),
    forms::field("cc", &PotMap::cc),
    forms::field("resolution", &PotMap::resolution),
    forms::field<RawCurveCodec>("curve", &PotMap::curve),
    forms::field("invert", &PotMap::invert),
    forms::field("pickup", &PotMap::pickup),
    forms::field("mode", &PotMap::mode),
    forms::field("detent_snap", &PotMap::detent_snap),
    forms::field("dead_low", &PotMap::dead_low),
    forms::field("dead_high", &PotMap::dead_high),
    forms::field("dead_center", &PotMap::dead_center),
    forms::field("cc_left", &PotMap::cc_left),
    forms::field("channel_left", &PotMap::channel_left),
    forms::field<OptRawCurveCodec>("curve_left", &PotMap::curve_left),
    forms::field("min", &PotMap::min),
    forms::field("max", &PotMap::max),
    forms::field("extra", &PotMap::extra).unless_empty());
ORVANE_RECORD_ROUTES_DECLARE(pot_map, PotMap)

// A preset's pot list in the merge tree, element by element; the first failure ends it. The list
// itself has no length limit.
Read<std::vector<PotMap>> pot_maps_from_json_tree(const nlohmann::json& array);

// A copy whose `curve_left` is kept only where it means something: the pot is split and the left
// curve differs from `curve`. Applied when configuration text is read and by the compact writer, so
// a left curve that changes nothing never reaches the unit.
PotMap pot_map_normalise(const PotMap& pot);

}  // namespace orvane
