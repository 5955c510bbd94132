/*
 * Decodes the payload of an event report into a DeviceEvent and writes that event as JSON. The
 * first byte picks the variant and the later bytes fill its fields, with a length check before
 * each read, so short payloads still decode. The JSON takes its name from a table indexed by the
 * variant's position.
 */
#include "device/events.hpp"

#include <array>

namespace orvane {
namespace {

// The order must match the alternatives of DeviceEvent. Too many names fail to compile, but too
// few would leave empty ones without an error.
constexpr std::array<std::string_view, std::variant_size_v<DeviceEvent>> kEventNames = {
    "config_changed", "preset_changed", "control_moved", "panic",
    "reenumerating",  "preview_ended",  "confirm",       "unknown",
};

std::uint8_t byte_or(ByteView p, std::size_t at, std::uint8_t fallback) { return at < p.size() ? p[at] : fallback; }

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

DeviceEvent device_event_decode(ByteView p) {
    // An empty payload gives the same result as a type byte of 0.
    if (p.empty()) return events::Unknown{0};
    switch (p[0]) {
        case 1: return events::ConfigChanged{};
        case 2: return events::PresetChanged{byte_or(p, 1, 1)};
        case 3: {
            events::ControlMoved m;
            m.kind = byte_or(p, 1, 0);
            m.index = byte_or(p, 2, 0);
            // The value takes bytes 3 and 4, so both must be there. A five-byte payload 3, 0, 2,
            // 64, 0 sets index 2 and the value, and leaves full scale and channel unset and flags
            // 0.
            if (p.size() >= 5) m.value = le_u16(p, 3);
            if (p.size() >= 7) {
                const std::uint16_t fs = le_u16(p, 5);
                // Another full scale is left unset, and so becomes null in the JSON, instead of
                // being passed on.
                if (fs == 127 || fs == 16383) m.full_scale = fs;
            }
            if (p.size() >= 8 && p[7] >= 1 && p[7] <= 16) m.channel = p[7];
            m.flags = byte_or(p, 8, 0);
            return m;
        }
        case 4: return events::Panic{};
        case 5: return events::Reenumerating{};
        case 6: return events::PreviewEnded{byte_or(p, 1, 0)};
        case 7: return events::Confirm{byte_or(p, 1, 0), byte_or(p, 2, 0)};
        default: return events::Unknown{p[0]};
    }
}

std::string_view device_event_name(const DeviceEvent& event) { return kEventNames[event.index()]; }

nlohmann::ordered_json device_event_to_json(const DeviceEvent& event) {
    nlohmann::ordered_json j;
    j["event"] = device_event_name(event);
    // Events without fields match no branch and keep only their name.
    std::visit(
        [&j](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, events::PresetChanged>) {
                j["preset"] = e.preset;
            } else if constexpr (std::is_same_v<T, events::ControlMoved>) {
                j["kind"] = e.kind;
                j["index"] = e.index;
                j["value"] = e.value;
                j["full_scale"] = optional_json(e.full_scale);
                j["channel"] = optional_json(e.channel);
                j["flags"] = e.flags;
            } else if constexpr (std::is_same_v<T, events::PreviewEnded>) {
                j["reason"] = e.reason;
            } else if constexpr (std::is_same_v<T, events::Confirm>) {
                j["state"] = e.state;
                j["action"] = e.action;
            } else if constexpr (std::is_same_v<T, events::Unknown>) {
                j["event_type"] = e.event_type;
            }
        },
        event);
    return j;
}

}  // namespace orvane
