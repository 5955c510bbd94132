/*
 * Moves configuration text to and from the selected unit in steps, keeps the session's copies in
 * line with what was read, and turns unit records into JSON. A transfer begins under the state
 * lock and remembers the selected id; it then takes the lock for one step at a time, checks the id
 * again and sleeps with the lock released. A resync chains a whole read, the parsing of its text
 * and the rebasing of the edits. Functions given AppState take the lock themselves, so they must
 * not be called with it held; those given AppStateInner work within the caller's hold.
 */
#include "commands/device_io.hpp"

#include "common/text_format.hpp"

#include "config/rules/validate.hpp"
#include "config/text/compact.hpp"
#include "config/text/compare.hpp"
#include "config/text/merge.hpp"
#include "config/text/text.hpp"
#include "device/transfer.hpp"
#include "state/osc_report.hpp"
#include "state/sessions.hpp"

namespace orvane {

namespace {


// A session kept after its unit left ("stale:") is never read or written, even while it still
// holds its old link.
bool talkable(const AppStateInner& s) {
    return s.link && s.selected_id && !session_id_is_stale(*s.selected_id);
}

}  // namespace

// Begins the transfer, reads chunks until one reports the end, then has config_read_finish make
// the text. Any failure on the way answers an error, never a partial text.
std::expected<std::string, AppError> device_config_read(AppState& state) {
    ConfigReadTransfer transfer;
    // The unit asked, taken in the same hold as the begin: every later step goes to it or ends.
    std::optional<std::string> remembered;
    {
        auto s = state.lock();
        if (!talkable(*s)) return std::unexpected(app_error_not_connected());
        remembered = s->selected_id;
        auto begun = config_read_begin(*s->link);
        if (!begun) return std::unexpected(app_error_device(std::move(begun.error())));
        transfer = std::move(*begun);
    }
    // Copied out under the lock in each round, because the sleep that uses it runs after the lock
    // is released.
    Clock* clock = nullptr;
    for (;;) {
        {
            auto s = state.lock();
            clock = s->clock;
            // The selection may have changed during the pause, so this comes before the link is
            // used. Staleness is told from the id itself, so a session that went stale no longer
            // matches `remembered` and ends here too.
            if (s->selected_id != remembered || !s->link) return std::unexpected(app_error_not_connected());
            auto done = config_read_chunk(*s->link, transfer);
            if (!done) return std::unexpected(app_error_device(std::move(done.error())));
            if (*done) break;
        }
        clock->sleep_for(kTransferStepPause);
    }
    // Works on the transfer alone, so the state lock is no longer needed.
    auto text = config_read_finish(std::move(transfer));
    if (!text) return std::unexpected(app_error_device(std::move(text.error())));
    return std::move(*text);
}

// Same pattern as the read: one hold to begin, then one hold per step. The last step itself brings
// the answer, so there is no separate finish.
std::expected<bool, AppError> device_config_write(AppState& state, const std::string& text) {
    ConfigWriteTransfer transfer;
    std::optional<std::string> remembered;  // as for the read
    {
        auto s = state.lock();
        if (!talkable(*s)) return std::unexpected(app_error_not_connected());
        remembered = s->selected_id;
        auto begun = config_write_begin(*s->link, text);
        if (!begun) return std::unexpected(app_error_device(std::move(begun.error())));
        transfer = std::move(*begun);
    }
    for (;;) {
        Clock* clock = nullptr;
        {
            auto s = state.lock();
            clock = s->clock;
            if (s->selected_id != remembered || !s->link) return std::unexpected(app_error_not_connected());
            auto step = config_write_step(*s->link, transfer, *s->clock);
            if (!step) return std::unexpected(app_error_device(std::move(step.error())));
            // The step answers an optional bool inside an expected. Empty means more steps to do;
            // a value means the write is over. The test is on the optional, so a false inside it
            // also ends the loop and is returned as false.
            if (*step) return **step;
        }
        clock->sleep_for(kTransferStepPause);
    }
}

// The edits are the difference between the old stored copy and the working copy, so the old one
// must be kept until the rebase is done and only then replaced.
std::optional<Config> stored_config_replace(AppStateInner& s, Config stored, std::vector<ValidationIssue> notices) {
    std::optional<Config> previous = std::move(s.stored);
    // Moving from an optional leaves it engaged with a moved-from value; the reset makes it truly
    // empty.
    s.stored.reset();
    // Without an old stored copy there is no base to tell edits from, so an existing working copy
    // is replaced as well. The notices are taken over only in this case; a rebase leaves those of
    // the session as they are.
    if (!s.working || !previous) {
        // A copy and not a move, since `stored` is still needed below.
        s.working = stored;
        s.notices = std::move(notices);
    } else {
        s.working = config_rebase(*previous, stored, *s.working);
    }
    s.stored = std::move(stored);
    return previous;
}

// Having nothing to read counts as success here, whereas device_config_read would answer
// NotConnected for the same session.
std::expected<void, AppError> device_config_resync(AppState& state) {
    {
        // This hold must end before the read, which takes the lock itself for each step.
        auto s = state.lock();
        if (!s->link || (s->selected_id && session_id_is_stale(*s->selected_id))) return {};
    }
    auto text = device_config_read(state);
    if (!text) return std::unexpected(std::move(text.error()));
    // Parsed before the lock is taken again and before anything is replaced: a text that does not
    // parse leaves both copies untouched.
    auto read = config_from_toml_text(*text);
    if (!read) return std::unexpected(app_error_config(std::move(read.error())));
    auto s = state.lock();
    stored_config_replace(*s, std::move(read->config), std::move(read->notices));
    return {};
}

// The pointer leads into `s`, so use it only within the same hold of the lock and before the
// parked list changes.
std::expected<DeviceLink*, AppError> session_link_find(AppStateInner& s, std::string_view id) {
    if (s.selected_id && *s.selected_id == id) {
        if (!s.link) return std::unexpected(app_error_not_connected());
        return &*s.link;
    }
    for (auto& p : s.parked)
        if (p.id == id) return &p.link;
    return std::unexpected(AppError(app_error::NoSuchDevice{std::string(id)}));
}

std::vector<std::string> sessions_collect(const AppStateInner& s) {
    std::vector<std::string> ids;
    if (s.selected_id) ids.push_back(*s.selected_id);
    for (const auto& p : s.parked) ids.push_back(p.id);
    return ids;
}

// The copies are updated only when both are given; with either one null the status is still read
// and returned.
std::expected<DeviceStatus, AppError> status_first(DeviceLink& link, Config* stored, Config* working) {
    auto status = device_status_read(link);
    if (!status) return std::unexpected(app_error_device(std::move(status.error())));
    if (stored && working) config_active_preset_set(*stored, *working, status->active_preset);
    return std::move(*status);
}

// Checks run from the rules to the size, and the first failure ends it. The size is measured on
// the compact text, the same text that is returned.
std::expected<std::string, AppError> config_text_prepare(const Config& config, const ValidationLimits& limits,
                                                         std::size_t capacity) {
    auto report = config_validate(config, limits);
    if (!report.errors.empty()) return std::unexpected(AppError(app_error::Invalid{std::move(report)}));
    auto text = config_to_compact_toml_text(config);
    if (!text) return std::unexpected(app_error_config(std::move(text.error())));
    if (auto notice = config_size_notice(text->size(), capacity))
        return std::unexpected(app_error_coded("too_large", notice->message));
    return std::move(*text);
}

Json led_budget_json(const AppStateInner& s, const DeviceStatus& status) {
    if (!s.stored || !status.usb_cc || !status.led_budget_ma) return Json(nullptr);
    static constexpr std::uint16_t kSupply[] = {0, 500, 1500, 3000};
    const std::uint8_t cc = *status.usb_cc;
    Json j = Json::object();
    // Taken from the stored copy, so an edit not yet stored does not show here.
    j["configured_ma"] = s.stored->led.current_budget_ma;
    j["usb_cc"] = cc;
    // The level is an index into kSupply: 2 gives 1500, while a level of 4 or more lies outside
    // the table and gives 0.
    j["supply_ma"] = cc < 4 ? kSupply[cc] : 0;
    j["effective_ma"] = static_cast<std::uint32_t>(*status.led_budget_ma);
    return j;
}

Json connection_info_to_json(const ConnectionInfo& info) {
    Json j = Json::object();
    j["transport"] = info.transport;
    j["product"] = info.product;
    j["path"] = info.path;
    j["simulated"] = info.simulated;
    return j;
}

Json device_identity_to_json(const DeviceIdentity& id) {
    Json j = Json::object();
    j["protocol_version"] = id.protocol_version;
    j["firmware"] = id.firmware;
    j["hardware_revision"] = id.hardware_revision;
    j["serial"] = id.serial;
    j["model"] = id.model;
    return j;
}

Json device_capabilities_to_json(const DeviceCapabilities& c) {
    Json j = Json::object();
    j["faders"] = c.faders;
    j["pots"] = c.pots;
    j["keys"] = c.keys;
    j["leds"] = c.leds;
    j["presets"] = c.presets;
    j["oled_width"] = c.oled_width;
    j["oled_height"] = c.oled_height;
    j["oled_softkeys"] = c.oled_softkeys;
    j["adc_max"] = c.adc_max;
    j["config_max_bytes"] = c.config_max_bytes;
    j["flags"] = c.flags;
    j["fw_max_bytes"] = c.fw_max_bytes;
    return j;
}

Json device_status_to_json(const DeviceStatus& st) {
    Json j = Json::object();
    j["active_preset"] = st.active_preset;
    j["state"] = device_state_name(st.state);
    j["lock_owner"] = lock_owner_name(st.lock_owner);
    j["config_crc32"] = st.config_crc32;
    j["config_len"] = st.config_len;
    j["uptime_ms"] = st.uptime_ms;
    // The key is present even when the unit gave no value: null then stands for "not reported",
    // distinct from a reported 0.
    j["usb_cc"] = st.usb_cc ? Json(*st.usb_cc) : Json(nullptr);
    j["led_budget_ma"] = st.led_budget_ma ? Json(*st.led_budget_ma) : Json(nullptr);
    return j;
}

Json panel_view_to_json(const PanelView& v) {
    Json j = Json::object();
    Json leds = Json::array();
    // Each light becomes an [r, g, b] triple without an index; its place in the array tells which
    // light it is.
    for (const auto& c : v.leds) leds.push_back(Json::array({c.r, c.g, c.b}));
    j["leds"] = std::move(leds);
    j["leds_shown"] = v.leds_shown;
    j["led_host_control"] = v.led_host_control;
    j["oled_lines"] = v.oled_lines;
    Json inverted = Json::array();
    for (bool b : v.oled_inverted) inverted.push_back(b);
    j["oled_inverted"] = std::move(inverted);
    j["oled_softkeys"] = v.oled_softkeys;
    j["oled_shown"] = v.oled_shown;
    j["oled_host_control"] = v.oled_host_control;
    j["oled_frame"] = v.oled_frame ? Json(*v.oled_frame) : Json(nullptr);
    return j;
}

// Three reads from the unit in one hold of the lock; the first that fails ends the report with its
// error.
std::expected<Json, AppError> connection_record_read(AppStateInner& s) {
    if (!s.link) return std::unexpected(app_error_not_connected());
    Json j = Json::object();
    j["description"] = connection_info_to_json(s.link->transport->transport_describe());
    auto identity = device_identity_read(*s.link);
    if (!identity) return std::unexpected(app_error_device(std::move(identity.error())));
    auto caps = device_capabilities_read(*s.link);
    if (!caps) return std::unexpected(app_error_device(std::move(caps.error())));
    auto status = device_status_read(*s.link);
    if (!status) return std::unexpected(app_error_device(std::move(status.error())));
    // Stored only after all three reads succeeded, so a failed report leaves the session's earlier
    // capabilities in place.
    s.caps = *caps;
    j["version"] = device_identity_to_json(*identity);
    j["capabilities"] = device_capabilities_to_json(*caps);
    j["status"] = device_status_to_json(*status);
    j["osc"] = osc_bridge_report_to_json(osc_report_build(s));
    j["led_budget"] = led_budget_json(s, *status);
    j["adopted_edits"] = false;
    return j;
}

}  // namespace orvane
