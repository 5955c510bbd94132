#include "state/osc_report.hpp"

namespace orvane {

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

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
    for (const auto& t : r.targets) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        row["name"] = t.name;
        row["destination"] = t.destination;
        row["at_ms"] = t.at_ms;
        row["error"] = or_null(t.error);
        row["connect"] = or_null(t.connect);
        targets.push_back(std::move(row));
    }
    out["targets"] = std::move(targets);
    return out;
}

OscBridgeReport osc_report_build(const AppStateInner& s) {
    OscBridgeReport report;
    report.running = s.osc_bridge != nullptr;
    report.error = s.osc_bridge_error;
    return report;
}

OscBridgeReport osc_bridge_sync(AppStateInner& s) { return osc_report_build(s); }

}  // namespace orvane
