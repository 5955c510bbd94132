#pragma once
// The OSC bridge inside the shared state: which unit's settings it follows, when it is created,
// rebound, retried and dropped (osc_bridge_sync), the report of its state for the page, and the
// bridge log. Every operation runs under the state lock held by its caller, does no device I/O and
// never fails: failures show inside the report.
//
// The bridge's four states: off (no bridge), failed (no bridge, `osc_bridge_error` set, retried
// every 3 s), running (receive socket bound) and deaf (bridge without receive socket, its bind
// retried every 3 s).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "osc/bridge/bridge.hpp"
#include "state/app_state.hpp"

namespace orvane {

inline constexpr Duration kOscRetryInterval = std::chrono::seconds(3);

// A unit with OSC on whose receive port or prefix differs from the bridge's.
struct OscMismatch {
    std::string unit;
    std::uint16_t recv_port = 0;
    std::string prefix;
    bool operator==(const OscMismatch&) const = default;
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
nlohmann::ordered_json peer_handshake_to_json(const PeerHandshake& row);

// The OSC settings of one unit as the bridge sees them.
struct OscUnitSettings {
    std::string name;
    std::string host;
    std::string prefix;
    std::uint16_t send_port = 0;
    std::uint16_t recv_port = 0;
    bool selected = false;
};
// The selected unit (when it has a link and its working configuration turns OSC on), then every
// parked session with OSC on, stale ones included.
std::vector<OscUnitSettings> osc_units_collect(const AppStateInner& s);

// The report of the bridge as it stands; changes nothing.
OscBridgeReport osc_report_build(const AppStateInner& s);

// Brings the bridge in line with the units' OSC settings and the mapping's receive options, then
// reports it.
OscBridgeReport osc_bridge_sync(AppStateInner& s);

// Whether the event pump should call osc_bridge_sync this cycle: the bridge failed to open, or has
// no receive socket, and its retry time has come.
bool osc_bridge_retry_due(const AppStateInner& s);

// Sends "/connected" 0 to every unit the pump announced, then drops the bridge.
void osc_bridge_drop(AppStateInner& s);

// The address the mapping's `listen` names. Text that names no address binds the loopback address:
// a mistyped setting must not open the receive port to every network.
Ipv4 osc_listen_ip(const AppStateInner& s);

// Adds a line to the log; bytes that are not UTF-8 (a port name, a path) become U+FFFD, so the log
// always reads as text.
void bridge_log_push(AppStateInner& s, std::string line);

}  // namespace orvane
