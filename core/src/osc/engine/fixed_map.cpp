/*
 * Turns a connection or panic event into a list holding one OSC message, whose address is the
 * caller's prefix with a fixed suffix appended.
 */
#include "osc/engine/fixed_map.hpp"

#include <string>

namespace orvane {

std::vector<OscMessage> bridge_fixed_map_messages(const FixedMapEvent& event, std::string_view prefix) {
    OscMessage m;
    if (const auto* connected = std::get_if<FixedMapConnected>(&event)) {
        m.address = std::string(prefix) + "/connected";
        m.args.push_back(OscArg::int32(connected->value));
    } else {
        m.address = std::string(prefix) + "/panic";
        m.args.push_back(OscArg::int32(1));
    }
    return {std::move(m)};
}

}  // namespace orvane
