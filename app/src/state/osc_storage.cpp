/*
 * Serves the OSC side of the shared state around the bridge: it stores polled lines as valid
 * UTF-8, sends a test message through the open bridge, matches an incoming selector to one unit
 * that is not stale, and loads the mapping file into the selected engine at start. Failures of the
 * test send go back to the caller, while a mapping file that does not load ends in a notice to the
 * user.
 */
#include "state/osc_storage.hpp"

#include "common/text_format.hpp"
#include "disk/file_io.hpp"
#include "osc/bridge/incoming.hpp"
#include "protocol/utf8.hpp"
#include "state/mapping_store.hpp"
#include "state/osc_report.hpp"
#include "state/sessions.hpp"

namespace orvane {

void osc_poll_lines_append(AppStateInner& s, std::vector<std::string> accepted, std::vector<std::string> rejected) {
    for (auto& line : accepted) {
        utf8_make_valid(line);
        s.osc_accepted.push(std::move(line));
    }
    for (auto& line : rejected) {
        utf8_make_valid(line);
        s.osc_rejected.push(std::move(line));
    }
}

std::expected<void, AppError> osc_target_test_send(AppStateInner& s, const std::optional<std::string>& name) {
    std::string prefix = "/orvane";
    if (s.working) prefix = s.working->osc.prefix;
    std::optional<Target> target;
    // The name is looked up before the bridge is checked, so an unknown name is reported even
    // while OSC is off. An empty name counts as none.
    if (name && !name->empty()) {
        const auto& targets = session_engine_ensure(s).set.target;
        const auto it = std::find_if(targets.begin(), targets.end(), [&](const Target& t) { return t.name == *name; });
        if (it == targets.end()) return std::unexpected(app_error_failed(text_format("no destination named `{}`", *name)));
        target = *it;
    }
    if (!s.osc_bridge) return std::unexpected(app_error_failed("OSC is off."));
    OscBridge& bridge = *s.osc_bridge;

    // A target on port 53000 or with a passcode gets "/thump" without any prefix. Everything else
    // gets the prefix and "/ping", which is "/orvane/ping" when there is no working configuration.
    const bool thump = target && (target->port == 53000 || !target->passcode.empty());
    OscMessage message{thump ? std::string("/thump") : prefix + "/ping", {}};
    // Copied now because the message is moved into the output below and the log lines still need
    // its address.
    const std::string address = message.address;
    SendResult sent;
    if (target) {
        // Read beforehand because the braces are evaluated left to right, and the target has been
        // moved from by the time the last field is filled.
        const bool bundle = target->bundle;
        sent = bridge_send_default(bridge, MappingOutput{std::move(message), std::move(target), std::nullopt, bundle});
    } else if (s.working) {
        sent = bridge_send_to(bridge, MappingOutput{std::move(message), {}, {}, false}, s.working->osc.host,
                              s.working->osc.send_port);
    } else {
        sent = bridge_send_default(bridge, MappingOutput{std::move(message), {}, {}, false});
    }
    const std::string label = name && !name->empty() ? *name : std::string("default");
    if (!sent) {
        const std::string text = osc_bridge_error_display(sent.error());
        bridge_log_push(s, text_format("error     {} {}  {}", label, address, text));
        return std::unexpected(app_error_failed(text));
    }
    bridge_log_push(s, text_format("sent      {} {} {}", label, socket_address_text(*sent), address));
    return {};
}

std::optional<OscUnitRef> osc_device_resolve(const AppStateInner& s, std::string_view selector) {
    struct Candidate {
        OscUnitRef ref;
        std::string texts[3];  // serial, the user's name for it, the configuration's device name
    };
    std::vector<Candidate> candidates;
    auto stored_name = [&](const std::string& serial) {
        const auto it = s.device_names.find(serial);
        return it == s.device_names.end() ? std::string() : it->second;
    };
    if (s.serial && s.selected_id && !session_id_is_stale(*s.selected_id)) {
        candidates.push_back({{true, 0}, {*s.serial, stored_name(*s.serial), s.stored ? s.stored->device.name : std::string()}});
    }
    for (std::size_t i = 0; i < s.parked.size(); ++i) {
        const auto& p = s.parked[i];
        if (session_id_is_stale(p.id)) continue;
        candidates.push_back({{false, i}, {p.serial, stored_name(p.serial), p.stored.device.name}});
    }
    // Serials are tried first, then the user's names, then the configured names. One match within
    // a kind decides; two or more end the search with none, so two units the user both named
    // "Desk" are not told apart by their configured names.
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<OscUnitRef> found;
        for (const auto& c : candidates) {
            if (osc_selector_matches(selector, c.texts[kind])) found.push_back(c.ref);
        }
        if (found.size() == 1) return found.front();
        if (found.size() > 1) return std::nullopt;
    }
    return std::nullopt;
}

std::string selected_device_tag(const AppStateInner& s) {
    for (const auto& row : devices_list_build(s)) {
        if (row.selected) return row.tag;
    }
    return "1";
}

void mapping_load_at_start(AppStateInner& s) {
    if (!s.mapping_path) return;
    std::error_code ec;
    (void)std::filesystem::status(*s.mapping_path, ec);
    if (ec || !std::filesystem::exists(*s.mapping_path, ec)) return;  // a missing file leaves the built-in mapping
    auto fail = [&](const AppError& e) {
        const std::string reason = app_error_fmt(e);
        if (file_unreadable_set_aside(e)) {
            // The mark has to be set before the call, which acts only on a file marked as broken.
            // If the file is moved, the notice below is skipped, since setting it aside gives its
            // own.
            s.mapping_broken = reason;
            if (mapping_file_set_aside(s)) return;
        }
        s.mapping_notice = text_fill(kMappingUnreadableNotice, {path_display(*s.mapping_path), reason});
    };
    auto text = file_read_text(*s.mapping_path, kSettingsFileCap);
    if (!text) return fail(text.error());
    auto set = mapping_from_toml(*text);
    if (!set) return fail(app_error::Toml{set.error().message});
    // Reached only when the whole text has been read and parsed, so a file with an error loads
    // nothing into the engine.
    mapping_engine_load(session_engine_ensure(s), std::move(*set));
}

}  // namespace orvane
