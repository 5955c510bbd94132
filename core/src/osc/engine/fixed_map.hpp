#pragma once
// The bridge's own messages, whose addresses and arguments are fixed: the panic notice and the
// connection notice of a unit.
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "osc/message.hpp"

namespace orvane {

struct FixedMapPanic {
    bool operator==(const FixedMapPanic&) const = default;
};
struct FixedMapConnected {
    std::uint8_t value = 1;  // 1 announced, 0 withdrawn
    bool operator==(const FixedMapConnected&) const = default;
};
using FixedMapEvent = std::variant<FixedMapPanic, FixedMapConnected>;

// One message per event: prefix + "/panic" with int32 1, or prefix + "/connected" with the value.
std::vector<OscMessage> bridge_fixed_map_messages(const FixedMapEvent& event, std::string_view prefix);

}  // namespace orvane
