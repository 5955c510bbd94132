#pragma once
// The enumerations of the fader and pot records, and the curve value: a control's `curve` may be
// written as a number or as a curve name, and is held as a number only (a curve read as "log" is
// written back as -50).
#include <cstdint>
#include <optional>
#include <string_view>

#include "forms/forms.hpp"

namespace orvane {

// 7bit: full scale 127; 14bit: full scale 16383, sent on the controller number and that number + 32.
enum class Resolution : std::uint8_t { bit7, bit14 };
ORVANE_ENUM(Resolution, "7bit", "14bit");
ORVANE_ENUM_ROUTES_DECLARE(resolution, Resolution)
// The full-scale value a control of this resolution sends: 127 or 16383.
constexpr std::uint16_t resolution_full_scale(Resolution r) { return r == Resolution::bit14 ? 16383 : 127; }

// How a control takes over when its position and the receiver's value differ.
enum class Pickup : std::uint8_t { jump, pickup, scale };
ORVANE_ENUM(Pickup, "jump", "pickup", "scale");
ORVANE_ENUM_ROUTES_DECLARE(pickup, Pickup)

// split: the pot acts as two halves, the left half with its own controller number.
enum class PotMode : std::uint8_t { absolute, bipolar, split };
ORVANE_ENUM(PotMode, "absolute", "bipolar", "split");
ORVANE_ENUM_ROUTES_DECLARE(pot_mode, PotMode)

// follow: a further controller message following the control; zone: a message tied to a band of travel.
enum class ExtraKind : std::uint8_t { follow, zone };
ORVANE_ENUM(ExtraKind, "follow", "zone");
ORVANE_ENUM_ROUTES_DECLARE(extra_kind, ExtraKind)

enum class ZoneMode : std::uint8_t { note, cc };
ORVANE_ENUM(ZoneMode, "note", "cc");
ORVANE_ENUM_ROUTES_DECLARE(zone_mode, ZoneMode)
inline Read<ZoneMode> zone_mode_variant_from_str(std::string_view text) { return zone_mode_variants_identify(text); }

enum class ZoneDirection : std::uint8_t { both, up, down };
ORVANE_ENUM(ZoneDirection, "both", "up", "down");
ORVANE_ENUM_ROUTES_DECLARE(zone_direction, ZoneDirection)

// The optional enumerations of an extra in the JSON forms: null gives none.
Read<std::optional<ZoneMode>> zone_mode_opt_from_json(const nlohmann::json& v);
Read<std::optional<ZoneDirection>> zone_direction_opt_from_json(const nlohmann::json& v);

// The page's JSON text: the key and the variant's word put into the object being written.
void resolution_json_field_put(nlohmann::ordered_json& object, std::string_view key, Resolution v);
void pickup_json_field_put(nlohmann::ordered_json& object, std::string_view key, Pickup v);
void pot_mode_json_field_put(nlohmann::ordered_json& object, std::string_view key, PotMode v);
void extra_kind_json_field_put(nlohmann::ordered_json& object, std::string_view key, ExtraKind v);
// None puts nothing, in every tree.
void zone_mode_json_field_put(nlohmann::ordered_json& object, std::string_view key, std::optional<ZoneMode> v);
void zone_direction_json_field_put(nlohmann::ordered_json& object, std::string_view key,
                                   std::optional<ZoneDirection> v);

// ---- The curve value ----

// A curve name and the number it stands for.
struct CurveName {
    std::string_view name;
    std::int32_t value;
};
inline constexpr CurveName curve_names[] = {
    {"linear", 0}, {"s", 0}, {"log", -50}, {"exp", 50}, {"power", 50}, {"table", 50},
};

// Reads a curve: an integer (clamped to 32 bits; in JSON at most a signed 64-bit integer without
// fraction or exponent), or a name of the table above (in TOML a date-time counts as its text).
Read<std::int32_t> raw_from_toml(const TomlValue& v);
Read<std::int32_t> raw_from_json_tree(const nlohmann::json& v);

// The codec of the `curve` fields of faders and pots; OptCodec<RawCurveCodec> for `curve_left`.
struct RawCurveCodec {
    using value_type = std::int32_t;
    static Read<std::int32_t> read(const TomlValue& v) { return raw_from_toml(v); }
    static Read<std::int32_t> read(const nlohmann::json& v) { return raw_from_json_tree(v); }
    static TomlValue to_toml(std::int32_t v) { return TomlValue::integer(v); }
    template <class J>
    static J to_json(std::int32_t v) {
        return forms::Codec<std::int32_t>::to_json<J>(v);
    }
    static void write_json(std::string& out, std::int32_t v) { forms::Codec<std::int32_t>::write_json(out, v); }
};
using OptRawCurveCodec = forms::OptCodec<RawCurveCodec>;

// The next element of a positional JSON array, for the optional fields of the array forms: nothing
// when the array has ended, else the element read (null giving none).
Read<std::optional<std::optional<std::int32_t>>> raw_json_tree_next_opt(const nlohmann::json& array,
                                                                          std::size_t& position);
Read<std::optional<std::optional<ZoneMode>>> zone_mode_json_tree_next_opt(const nlohmann::json& array,
                                                                           std::size_t& position);
Read<std::optional<std::optional<ZoneDirection>>> zone_direction_json_tree_next_opt(const nlohmann::json& array,
                                                                                     std::size_t& position);

}  // namespace orvane
