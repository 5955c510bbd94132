// OSC datagrams from the network: the packet decoder and the fixed map's judgement of each message
// it holds. What decodes, encoded and decoded again, is the same packet; its bytes encode the same.
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "osc/bridge/incoming.hpp"
#include "osc/codec/osc_codec.hpp"

using namespace orvane;

ORVANE_FUZZ_TARGET {
    auto packet = osc_decode(fuzz::bytes_of(data, size));
    if (!packet) return 0;
    auto bytes = osc_encode(*packet);
    fuzz::check(bytes.has_value(), "a packet that decodes cannot be encoded", bytes ? std::string() : bytes.error());
    auto again = osc_decode(*bytes);
    fuzz::check(again.has_value(), "the encoded packet does not decode", again ? std::string() : again.error());
    // Compared as bytes: a NaN argument is never equal to itself as a value.
    auto rebytes = osc_encode(*again);
    fuzz::check(rebytes.has_value() && *rebytes == *bytes, "the packet does not survive a round trip");

    for (const OscMessage& message : osc_bundle_flatten(*packet)) {
        for (std::string_view prefix : {"/orvane", "/", ""}) {
            (void)bridge_incoming_message(message, prefix, true);
            (void)bridge_incoming_message(message, prefix, false);
        }
        if (auto split = osc_to_selector_split(message, "/orvane")) {
            (void)osc_selector_matches(split->selector, "Desk Unit_1");
        }
    }
    return 0;
}
