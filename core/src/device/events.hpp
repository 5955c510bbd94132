#pragma once
// The unit's unsolicited reports (seq 255), decoded.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "protocol/bytes.hpp"

namespace orvane {
namespace events {

struct ConfigChanged {
    bool operator==(const ConfigChanged&) const = default;
};
struct PresetChanged {
    std::uint8_t preset = 1;
    bool operator==(const PresetChanged&) const = default;
};
struct ControlMoved {
    std::uint8_t kind = 0;
    std::uint8_t index = 0;
    std::uint16_t value = 0;
    std::optional<std::uint16_t> full_scale;  // only 127 or 16383
    std::optional<std::uint8_t> channel;      // only 1..16
    std::uint8_t flags = 0;
    bool operator==(const ControlMoved&) const = default;
};
struct Panic {
    bool operator==(const Panic&) const = default;
};
struct Reenumerating {
    bool operator==(const Reenumerating&) const = default;
};
struct PreviewEnded {
    std::uint8_t reason = 0;
    bool operator==(const PreviewEnded&) const = default;
};
struct Confirm {
    std::uint8_t state = 0;
    std::uint8_t action = 0;
    bool operator==(const Confirm&) const = default;
};
struct Unknown {
    std::uint8_t event_type = 0;
    bool operator==(const Unknown&) const = default;
};

}  // namespace events

using DeviceEvent = std::variant<events::ConfigChanged, events::PresetChanged, events::ControlMoved, events::Panic,
                                 events::Reenumerating, events::PreviewEnded, events::Confirm, events::Unknown>;

// Never fails: unknown types and an empty payload give Unknown; missing bytes take defaults.
DeviceEvent device_event_decode(ByteView payload);

// "config_changed", "preset_changed", "control_moved", "panic", "reenumerating", "preview_ended",
// "confirm", "unknown".
std::string_view device_event_name(const DeviceEvent& event);

// {"event": name, then the variant's fields in order; a missing optional is null}.
nlohmann::ordered_json device_event_to_json(const DeviceEvent& event);

}  // namespace orvane
