#pragma once
// The settings of the mapping that belong to no single rule: how the templates send ([output]) and
// how the bridge receives ([receive]). Reading takes any value of the right type; the validation
// judges the ranges.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "forms/forms.hpp"
#include "osc/mapping/route.hpp"

namespace orvane {

// The form of a template's `value` argument of kind float.
enum class ValueFormat : std::uint8_t { float_, int7, raw14 };
ORVANE_ENUM(ValueFormat, "float", "int7", "raw14");

struct OutputOptions {
    ValueFormat value_format = ValueFormat::float_;
    bool bundle = false;         // template messages to the bridge's own destination go as bundles
    std::uint16_t rate_hz = 60;  // template messages per second; 0 counts as 1
    bool send_release = true;    // key and softkey templates send on release too
    bool operator==(const OutputOptions&) const = default;
};
ORVANE_RECORD(OutputOptions,
    forms::field<mapping_forms::File::enumeration<ValueFormat>>("value_format", &OutputOptions::value_format),
    forms::field<mapping_forms::File::boolean>("bundle", &OutputOptions::bundle),
    forms::field<mapping_forms::File::integer<std::uint16_t>>("rate_hz", &OutputOptions::rate_hz),
    forms::field<mapping_forms::File::boolean>("send_release", &OutputOptions::send_release));
ORVANE_MAPPING_ROUTES_DECLARE(output_options, OutputOptions)

// The text "all": every interface.
std::string receive_listen_default();

struct ReceiveOptions {
    bool fixed_map = true;                   // also match the bridge's built-in incoming addresses
    std::uint32_t frame_timeout_ms = 1000;   // LED frames over OSC: release the LEDs after this; 0 never
    std::string listen = receive_listen_default();  // "all", "localhost" or an IPv4 address, kept as read
    bool operator==(const ReceiveOptions&) const = default;
};
ORVANE_RECORD(ReceiveOptions,
    forms::field<mapping_forms::File::boolean>("fixed_map", &ReceiveOptions::fixed_map),
    forms::field<mapping_forms::File::integer<std::uint32_t>>("frame_timeout_ms", &ReceiveOptions::frame_timeout_ms),
    forms::field<mapping_forms::File::text>("listen", &ReceiveOptions::listen));
ORVANE_MAPPING_ROUTES_DECLARE(receive_options, ReceiveOptions)

ReceiveOptions receive_options_default();

Read<ValueFormat> value_format_from_toml(const TomlValue& v);
Read<ValueFormat> value_format_variants_identify(std::string_view text);

// The address `listen` names: "localhost" 127.0.0.1, "all" 0.0.0.0, else a dotted IPv4 address
// (four numbers 0 to 255 without leading zeros, at most 15 characters); none for any other text.
std::optional<std::array<std::uint8_t, 4>> receive_listen_parse(std::string_view text);

}  // namespace orvane
