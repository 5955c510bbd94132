#pragma once
// The state of the OSC bridge as the page sees it: the member `osc` of the configuration view, the
// connection report and the mapping view, and the answer of osc_state. Both operations run under
// the state lock and never fail.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_state.hpp"

namespace orvane {

// A unit with OSC on whose receive port or prefix differs from the bridge's.
struct OscMismatch {
    std::string unit;
    std::uint16_t recv_port = 0;
    std::string prefix;
    bool operator==(const OscMismatch&) const = default;
};

// One destination row of the bridge's sends.
struct PeerHandshake {
    std::string name;
    std::string destination;
    std::uint64_t at_ms = 0;
    std::optional<std::string> error;
    std::optional<std::string> connect;  // "accepted", "wrong_passcode", "failed"
    bool operator==(const PeerHandshake&) const = default;
};

struct OscBridgeReport {
    bool running = false;
    std::optional<std::uint16_t> port;
    std::optional<std::string> error;
    std::vector<OscMismatch> mismatched;
    std::optional<std::uint16_t> receive_blocked;
    std::optional<std::string> receive_error;
    std::vector<PeerHandshake> targets;
    bool operator==(const OscBridgeReport&) const = default;
};

nlohmann::ordered_json osc_bridge_report_to_json(const OscBridgeReport& report);

// The report of the bridge as it stands; changes nothing.
OscBridgeReport osc_report_build(const AppStateInner& s);

// Brings the bridge in line with the units' OSC settings, then reports it. The bridge itself is
// created by the OSC bridge work; until then this only reports what the state holds.
OscBridgeReport osc_bridge_sync(AppStateInner& s);

}  // namespace orvane
