/*
 * Keeps a single OSC bridge in step with the settings of the selected and parked units.
 * osc_bridge_sync collects the units with OSC on, picks the one to follow, then keeps, rebinds,
 * opens or drops the bridge, and returns a report built from the state it leaves behind. A failed
 * open or bind sets osc_retry_at; osc_bridge_retry_due reads that time and tells the caller when
 * to run the sync again.
 */
#include "state/osc_report.hpp"

#include "common/text_format.hpp"
#include "osc/engine/fixed_map.hpp"
#include "osc/mapping/options.hpp"
#include "protocol/utf8.hpp"
#include "state/mapping_store.hpp"
#include "state/sessions.hpp"

namespace orvane {

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Uses the aliasing constructor with an empty owner, so there is no control block and releasing
// the last copy deletes nothing.
std::shared_ptr<Clock> clock_share(Clock* clock) {
    // The state's clock outlives the bridge; the share does not own it.
    return std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, clock);
}

// A missing retry time counts as due here, while osc_bridge_retry_due needs one to be set.
bool retry_due(const AppStateInner& s) { return !s.osc_retry_at || s.clock->now() >= *s.osc_retry_at; }

}  // namespace

nlohmann::ordered_json peer_handshake_to_json(const PeerHandshake& t) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["name"] = t.name;
    row["destination"] = t.destination;
    row["at_ms"] = t.at_ms;
    row["error"] = or_null(t.error);
    row["connect"] = t.status ? nlohmann::ordered_json(std::string(reply_outcome_text(*t.status))) : nlohmann::ordered_json(nullptr);
    return row;
}

nlohmann::ordered_json osc_bridge_report_to_json(const OscBridgeReport& r) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["running"] = r.running;
    out["port"] = or_null(r.port);
    out["error"] = or_null(r.error);
    auto mismatched = nlohmann::ordered_json::array();
    for (const auto& m : r.mismatched) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        row["unit"] = m.unit;
        row["recv_port"] = m.recv_port;
        row["prefix"] = m.prefix;
        mismatched.push_back(std::move(row));
    }
    out["mismatched"] = std::move(mismatched);
    out["receive_blocked"] = or_null(r.receive_blocked);
    out["receive_error"] = or_null(r.receive_error);
    auto targets = nlohmann::ordered_json::array();
    for (const auto& t : r.targets) targets.push_back(peer_handshake_to_json(t));
    out["targets"] = std::move(targets);
    return out;
}

std::vector<OscUnitSettings> osc_units_collect(const AppStateInner& s) {
    std::vector<OscUnitSettings> out;
    auto settings = [&](const Config& working, std::string_view serial, std::string_view fallback_name, bool selected) {
        const auto& osc = working.osc;
        return OscUnitSettings{device_name_lookup(s, serial, fallback_name), osc.host, osc.prefix, osc.send_port,
                               osc.recv_port, selected};
    };
    if (s.link && s.working && s.working->osc.enabled) {
        out.push_back(settings(*s.working, s.serial.value_or(""), s.stored ? std::string_view(s.stored->device.name) : "", true));
    }
    for (const auto& p : s.parked) {
        if (p.working.osc.enabled) out.push_back(settings(p.working, p.serial, p.stored.device.name, false));
    }
    return out;
}

Ipv4 osc_listen_ip(const AppStateInner& s) {
    const auto& listen = s.engine ? s.engine->set.receive.listen : receive_listen_default();
    return receive_listen_parse(listen).value_or(Ipv4{127, 0, 0, 1});
}

bool osc_bridge_retry_due(const AppStateInner& s) {
    // With a bridge the wait is for its receive socket; without one it counts only after a failed
    // open, so OSC that is simply off asks for no retries.
    const bool waiting = s.osc_bridge ? !s.osc_bridge->receive_socket : s.osc_bridge_error.has_value();
    return waiting && s.osc_retry_at && s.clock->now() >= *s.osc_retry_at;
}

void osc_bridge_drop(AppStateInner& s) {
    // The list is emptied even when there is no bridge to send through, so the same units are not
    // told twice by a later drop.
    auto announced = std::exchange(s.osc_announced, {});
    if (!s.osc_bridge) return;
    for (const auto& [unit, a] : announced) {
        for (auto& m : bridge_fixed_map_messages(FixedMapConnected{0}, a.prefix))
            (void)bridge_send_target(*s.osc_bridge, a.host, a.send_port, std::move(m));
    }
    s.osc_bridge.reset();
}

OscBridgeReport osc_bridge_sync(AppStateInner& s) {
    // Must come first: osc_listen_ip would fall back to the default address without an engine, and
    // the target loop at the end dereferences it.
    const SessionEngine& engine = session_engine_ensure(s);
    const Ipv4 listen_ip = osc_listen_ip(s);
    const bool fixed_map = engine.set.receive.fixed_map;

    const auto units = osc_units_collect(s);
    // With no unit on OSC the error and the retry time are cleared as well, which makes the state
    // off rather than failed.
    if (units.empty()) {
        osc_bridge_drop(s);
        s.osc_bridge_error.reset();
        s.osc_retry_at.reset();
        return osc_report_build(s);
    }
    // When the selected unit is not in the list, the first parked one with OSC on is followed.
    const OscUnitSettings* chosen = &units.front();
    for (const auto& u : units) {
        if (u.selected) chosen = &u;
    }

    // A bridge that still serves another unit's port keeps it when only the chosen unit moved.
    std::uint16_t recv_port = chosen->recv_port;
    if (s.osc_bridge) {
        const std::uint16_t current = s.osc_bridge->listen_address.port;
        const bool in_use = std::any_of(units.begin(), units.end(), [&](const auto& u) { return u.recv_port == current; });
        // With the bridge on port 9000, the chosen unit on 9001 and a parked one still on 9000,
        // the port stays 9000 and the report lists the chosen unit as mismatched. Once no unit
        // uses 9000, the bridge moves to 9001.
        if (current != chosen->recv_port && in_use) recv_port = current;
    }
    const SocketAddressV4 wanted{listen_ip, recv_port};

    bool create = !s.osc_bridge;
    bool counted = false;
    if (s.osc_bridge) {
        const SocketAddressV4 have = s.osc_bridge->listen_address;
        if (have == wanted) {
            // The address is already right, so only the bind is tried again and the bridge itself
            // is kept.
            if (!s.osc_bridge->receive_socket && retry_due(s)) {
                if (bridge_receive_start(*s.osc_bridge)) {
                    s.osc_retry_at.reset();
                    bridge_log_push(s, text_format("feedback  receiving on port {}", bridge_receive_port(*s.osc_bridge)));
                } else {
                    s.osc_retry_at = s.clock->now() + kOscRetryInterval;
                }
            }
        } else if (have.port == wanted.port) {
            // The same port on another address: the old bridge must let go of it first.
            s.osc_bridge.reset();
            // Counted here because the reset leaves had_old false below, where a move to another
            // port is counted.
            osc_stats_count_rebind(s.osc_traffic);
            counted = true;
            create = true;
        } else {
            create = true;  // the old bridge serves on until the new one is open
        }
    }

    if (create) {
        const bool had_old = s.osc_bridge != nullptr;
        auto opened = bridge_open(chosen->host, chosen->send_port, wanted, chosen->prefix, fixed_map,
                                  BridgeServices{clock_share(s.clock), {}});
        if (!opened) {
            if (had_old && !counted) osc_stats_count_rebind(s.osc_traffic);
            // An old bridge that is still open goes too: it was left on a port that no unit uses
            // any more. Dropping it through this function lets the announced units hear of it
            // first.
            osc_bridge_drop(s);
            s.osc_bridge_error = osc_bridge_error_display(opened.error());
            s.osc_retry_at = s.clock->now() + kOscRetryInterval;
            return osc_report_build(s);
        }
        if (had_old && !counted) osc_stats_count_rebind(s.osc_traffic);
        s.osc_bridge = std::move(*opened);
        // An open can succeed without a receive socket. That bridge is kept, and the retry time
        // leads a later sync to the bind attempt above.
        s.osc_retry_at = s.osc_bridge->receive_socket ? std::nullopt : std::optional(s.clock->now() + kOscRetryInterval);
        s.osc_bridge_error.reset();
    }

    OscBridge& bridge = *s.osc_bridge;
    // Done on every sync that ends with a bridge, not just after opening one, so a changed prefix
    // or fixed map option takes effect without a rebind.
    bridge_set_prefix(bridge, chosen->prefix, fixed_map);
    (void)bridge_destination_resolve(bridge, chosen->host, chosen->send_port);
    for (const auto& t : s.engine->set.target) bridge_resolve_start(bridge.resolver, t.host);
    return osc_report_build(s);
}

OscBridgeReport osc_report_build(const AppStateInner& s) {
    OscBridgeReport r;
    r.error = s.osc_bridge_error;
    if (!s.osc_bridge) return r;
    OscBridge& bridge = *s.osc_bridge;
    r.running = true;
    for (const auto& u : osc_units_collect(s)) {
        if (u.recv_port != bridge.listen_address.port || u.prefix != bridge.prefix)
            r.mismatched.push_back(OscMismatch{u.name, u.recv_port, u.prefix});
    }
    if (bridge.receive_socket) r.port = bridge_receive_port(bridge);
    // At most one of the two fields is filled: a port already in use is reported by its number
    // alone, any other failure as text with the address.
    if (bridge.receive_error) {
        if (bridge.receive_error->address_in_use) r.receive_blocked = bridge.receive_error->address.port;
        else r.receive_error = text_format("{}: {}", socket_address_text(bridge.receive_error->address), bridge.receive_error->message);
    }
    r.targets = bridge_destinations_snapshot(bridge);
    return r;
}

void bridge_log_push(AppStateInner& s, std::string line) {
    utf8_make_valid(line);
    s.bridge_log.push(std::move(line));
}


}  // namespace orvane
