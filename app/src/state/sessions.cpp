/*
 * Moves unit sessions between the selected fields of AppStateInner and the `parked` list, and
 * answers questions about them. An attach function sets `link` and `selected_id`; session_park
 * later packs the selected fields into one ParkedSession, and session_select unpacks such a record
 * after parking the current session. Lookups by id try the selected session first and then the
 * parked ones. When a unit leaves, session_unplug either disconnects it or renames its session
 * with the "stale:" prefix, and session_adopt_stale later finds that session by serial and takes
 * its edits over.
 */
#include "state/sessions.hpp"

#include <algorithm>
#include <utility>

#include "common/text_format.hpp"
#include "config/text/compare.hpp"
#include "config/factory/factory.hpp"
#include "config/text/merge.hpp"
#include "device/hid_transport.hpp"
#include "device/simulator/simulator.hpp"
#include "protocol/commands.hpp"
#include "state/white_space.hpp"

namespace orvane {

namespace {

std::string stale_id(std::string_view id) { return std::string(kStaleIdPrefix) + std::string(id); }

// As optional values: both absent are equal, one absent and one present differ.
bool configs_equal(const std::optional<Config>& a, const std::optional<Config>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return config_eq(*a, *b);
}

// A request whose failure does not stop what the caller is doing (the unit may already be gone).
void send_ignoring_failure(DeviceLink& link, std::uint8_t command) {
    (void)device_request(link, command, Bytes{});
}

std::vector<ParkedSession>::iterator find_parked(AppStateInner& s, std::string_view id) {
    return std::find_if(s.parked.begin(), s.parked.end(), [&](const ParkedSession& p) { return p.id == id; });
}

std::vector<ParkedSession>::const_iterator find_parked(const AppStateInner& s, std::string_view id) {
    return std::find_if(s.parked.begin(), s.parked.end(), [&](const ParkedSession& p) { return p.id == id; });
}

AppError no_such_device(std::string_view id) { return app_error::NoSuchDevice{std::string(id)}; }

std::vector<std::uint8_t> all_presets() { return {1, 2, 3, 4, 5, 6, 7, 8}; }

DeviceListEntry list_row(const AppStateInner& s, std::string id, std::string serial, const DeviceLink& link,
                         const Config* working, const Config* stored, bool selected) {
    DeviceListEntry e;
    e.id = std::move(id);
    e.serial = std::move(serial);
    if (auto n = s.device_names.find(e.serial); n != s.device_names.end()) e.name = n->second;
    const ConnectionInfo info = link.transport->transport_describe();
    e.transport = info.transport;
    e.simulated = info.simulated;
    e.active_preset = working ? working->device.active_preset : 1;
    // A session with just one of the two configurations counts as dirty, with neither as clean.
    // Presets are compared only when both exist: a working copy with nothing stored reports
    // presets 1 to 8 as changed, and no working copy reports none.
    e.dirty = (working == nullptr) != (stored == nullptr) || (working && stored && !config_eq(*working, *stored));
    if (!working)
        e.changed_presets = {};
    else if (!stored)
        e.changed_presets = all_presets();
    else
        e.changed_presets = presets_changed_collect(*stored, *working);
    e.selected = selected;
    return e;
}

}  // namespace

std::string simulator_serial(std::uint32_t n) {
    std::string digits = std::to_string(n);
    // For n = 42 the two digits get 11 zeros in front, giving SIM0000000000042. The largest 32-bit
    // value has 10 digits, so the result always has 16 characters.
    if (digits.size() < 13) digits.insert(0, 13 - digits.size(), '0');
    return "SIM" + digits;
}

bool session_id_is_stale(std::string_view id) { return id.starts_with(kStaleIdPrefix); }

std::expected<void, AppError> transport_hid_attach_first(AppStateInner& s) {
    auto t = hid_open_first(*s.clock, *s.hid);
    if (!t) return std::unexpected(app_error_device(t.error()));
    const std::string path = (*t)->transport_describe().path;
    s.link.emplace(std::unique_ptr<DeviceTransport>(std::move(*t)));
    s.selected_id = std::string(kUsbIdPrefix) + path;
    return {};
}

std::expected<void, AppError> transport_hid_attach_path(AppStateInner& s, std::string_view path) {
    auto t = hid_candidate_open_by_path(path, *s.clock, *s.hid);
    if (!t) return std::unexpected(app_error_device(t.error()));
    s.link.emplace(std::unique_ptr<DeviceTransport>(std::move(*t)));
    s.selected_id = std::string(kUsbIdPrefix) + std::string(path);
    return {};
}

std::expected<void, AppError> transport_socket_attach(AppStateInner& s, std::string_view address) {
    auto parsed = sim_address_parse(address);
    if (!parsed) return std::unexpected(app_error_bad_address(address, parsed.error().text));
    auto t = sim_socket_connect(*parsed, *s.clock, s.socket_timings);
    if (!t) return std::unexpected(app_error_device(t.error()));
    s.link.emplace(std::unique_ptr<DeviceTransport>(std::move(*t)));
    // The id comes from the parsed address, not from the typed text, so two spellings that parse
    // alike name the same session.
    s.selected_id = std::string(kSocketIdPrefix) + sim_address_display(*parsed);
    return {};
}

std::string transport_simulator_attach(AppStateInner& s) {
    const std::uint32_t n = ++s.sim_count;
    s.link.emplace(std::unique_ptr<DeviceTransport>(simulator_new(simulator_serial(n), *s.clock)));
    std::string id = std::string(kSimIdPrefix) + std::to_string(n);
    s.selected_id = id;
    return id;
}

bool transport_simulator_return(AppStateInner& s, std::string_view id) {
    auto it = s.sims_restarting.find(std::string(id));
    if (it == s.sims_restarting.end()) return false;
    s.link.emplace(std::move(it->second));
    s.sims_restarting.erase(it);
    s.selected_id = std::string(id);
    return true;
}

// Settles preview and LEDs with the unit while the link is still at hand, then moves the fields
// into a record. The record owns the link from then on, so parking does not end the connection.
std::optional<std::string> session_park(AppStateInner& s) {
    std::optional<std::string> id = std::exchange(s.selected_id, std::nullopt);
    if (!id) return std::nullopt;
    std::optional<DeviceLink> link = std::exchange(s.link, std::nullopt);
    if (!link) return std::nullopt;

    if (s.preview_live) send_ignoring_failure(*link, cmd::PREVIEW_END);
    s.preview_text.reset();
    s.preview_preset.reset();
    s.preview_keepalive_at.reset();

    // Stays empty unless the host holds the LEDs. session_select derives `leds_held` from it, so
    // colours that are released below must not be saved.
    PendingOutput parked_output;
    if (s.leds_held) {
        // The unit keeps showing the host's colours while it waits in the list.
        parked_output = s.output;
    } else if (led_output_any_set(s.output)) {
        send_ignoring_failure(*link, cmd::LED_RELEASE);
    }
    pending_output_reset(s.output);
    s.leds_held = false;
    s.preview_live = false;

    // A parked record holds its configurations and engine as plain values, so a missing
    // configuration becomes the factory default and a missing engine one on the built-in mapping.
    ParkedSession record{
        .id = *id,
        .serial = std::exchange(s.serial, std::nullopt).value_or(""),
        .working = s.working ? std::move(*s.working) : config_factory_default_build(),
        .stored = s.stored ? std::move(*s.stored) : config_factory_default_build(),
        .notices = std::exchange(s.notices, {}),
        .events = std::exchange(s.events, EventQueue(kSessionEventCapacity)),
        .engine = s.engine ? std::move(*s.engine) : session_engine_new_default(),
        .link = std::move(*link),
        .output = parked_output,
        .output_deadline = std::exchange(s.output_deadline, std::nullopt),
        .capabilities = s.caps.value_or(device_capabilities_fallback()),
    };
    // Moving from an optional's value leaves the optional engaged with a moved-from object, so
    // each one has to be reset explicitly.
    s.working.reset();
    s.stored.reset();
    s.engine.reset();
    s.caps.reset();
    s.parked.push_back(std::move(record));
    s.inspection.reset();
    return id;
}

// Both refusals come before anything is touched, so a failure leaves the current selection in
// place. Asking for the id that is already selected succeeds without any work, even when it is a
// stale one.
std::expected<void, AppError> session_select(AppStateInner& s, std::string_view id) {
    if (s.selected_id && *s.selected_id == id) return {};
    if (session_id_is_stale(id)) return std::unexpected(no_such_device(id));
    if (find_parked(s, id) == s.parked.end()) return std::unexpected(no_such_device(id));

    session_park(s);

    // Searched again because session_park appends to `parked`, which can reallocate the vector and
    // invalidate an earlier iterator.
    auto it = find_parked(s, id);
    ParkedSession p = std::move(*it);
    s.parked.erase(it);

    s.selected_id = std::move(p.id);
    s.link.reset();
    s.link.emplace(std::move(p.link));
    s.caps = p.capabilities;
    s.serial = std::move(p.serial);
    s.working = std::move(p.working);
    s.stored = std::move(p.stored);
    s.notices = std::move(p.notices);
    s.events = std::move(p.events);
    s.engine = std::move(p.engine);
    s.output = p.output;
    s.output_deadline = p.output_deadline;
    // The record has no flag for held LEDs; colours in its output stand for it, as session_park
    // saves them only while they are held.
    s.leds_held = led_output_any_set(s.output);
    return {};
}

// The preview is ended first because that request needs the link. The engine is left in its slot,
// so its mapping outlives the connection and can be copied for the next session.
void device_close(AppStateInner& s) {
    if (s.preview_live && s.link) send_ignoring_failure(*s.link, cmd::PREVIEW_END);
    s.preview_text.reset();
    s.preview_live = false;
    s.preview_preset.reset();
    s.preview_keepalive_at.reset();
    s.selected_id.reset();
    s.inspection.reset();

    s.link.reset();
    s.caps.reset();
    s.serial.reset();
    s.working.reset();
    s.stored.reset();

    s.events.clear();
    pending_output_reset(s.output);
    s.leds_held = false;
    s.output_deadline.reset();
}

void device_close_restarting(AppStateInner& s) {
    if (s.selected_id && s.link) {
        // Must run before device_close, which destroys the link. A transport that gives nothing
        // back here is just closed.
        if (auto back = s.link->transport->transport_restarted()) s.sims_restarting[*s.selected_id] = std::move(back);
    }
    device_close(s);
}

// For a parked unit only the record is erased. Closing the selected one passes the selection to
// the first parked session that is not stale, since session_select refuses stale ids; if there is
// none, nothing is selected.
void session_disconnect(AppStateInner& s, std::string_view id) {
    if (id == kVirtualId) s.sim_process.reset();
    if (!s.selected_id || *s.selected_id != id) {
        std::erase_if(s.parked, [&](const ParkedSession& p) { return p.id == id; });
        return;
    }
    device_close(s);
    auto next = std::find_if(s.parked.begin(), s.parked.end(),
                             [](const ParkedSession& p) { return !session_id_is_stale(p.id); });
    if (next != s.parked.end()) {
        // Copied, since session_select takes a view and then moves and erases the record that owns
        // this string.
        const std::string next_id = next->id;
        (void)session_select(s, next_id);
    }
}

std::expected<bool, AppError> session_unplug(AppStateInner& s, std::string_view id) {
    bool clean = false;
    if (s.selected_id && *s.selected_id == id) {
        // `edits_pending` makes the session count as edited even while the two copies are equal.
        // It belongs to the selected session alone, so a parked one is judged by its
        // configurations.
        clean = configs_equal(s.working, s.stored) && !s.edits_pending;
    } else {
        auto it = find_parked(s, id);
        if (it == s.parked.end()) return std::unexpected(no_such_device(id));
        clean = config_eq(it->working, it->stored);
    }
    if (clean) {
        session_disconnect(s, id);
        return false;
    }
    if (auto marked = session_mark_stale(s, id); !marked) return std::unexpected(marked.error());
    return true;
}

// Only the id changes, for example from "usb:A" to "stale:usb:A"; configurations, serial and place
// stay. A lookup of the old id then finds nothing, which leaves it free for the returning unit.
// The engine reload and the cleared queue drop what the departed unit had set in motion.
std::expected<void, AppError> session_mark_stale(AppStateInner& s, std::string_view id) {
    if (s.selected_id && *s.selected_id == id) {
        s.selected_id = stale_id(id);
        if (!s.engine)
            s.engine = s.parked.empty() ? session_engine_new_default() : session_engine_new_like(s.parked.front().engine);
        session_engine_reload(*s.engine);
        s.events.clear();
        return {};
    }
    auto it = find_parked(s, id);
    if (it == s.parked.end()) return std::unexpected(no_such_device(id));
    it->id = stale_id(id);
    session_engine_reload(it->engine);
    it->events.clear();
    return {};
}

// Expects the returned unit to be selected with its serial already read. An empty serial is
// refused, because units without one could not be told apart and would take each other's edits.
bool session_adopt_stale(AppStateInner& s) {
    if (!s.serial || s.serial->empty()) return false;
    auto it = std::find_if(s.parked.begin(), s.parked.end(), [&](const ParkedSession& p) {
        return session_id_is_stale(p.id) && p.serial == *s.serial;
    });
    if (it == s.parked.end()) return false;
    ParkedSession stale = std::move(*it);
    s.parked.erase(it);
    // Hands over the copy the edits were based on, the one just read and the edited one, so the
    // edits can be carried over to what the unit holds now. With no stored copy there is nothing
    // to rebase onto, and the stale working copy is taken whole.
    if (s.stored)
        s.working = config_rebase(stale.stored, *s.stored, stale.working);
    else
        s.working = std::move(stale.working);
    s.notices = std::move(stale.notices);
    return true;
}

bool unitless_edits(const AppStateInner& s) { return !s.selected_id && s.working.has_value(); }

bool session_id_known(const AppStateInner& s, std::string_view id) {
    if (s.selected_id && *s.selected_id == id) return true;
    return find_parked(s, id) != s.parked.end();
}

std::optional<SessionSlots> session_find(AppStateInner& s, std::string_view id) {
    if (s.selected_id && *s.selected_id == id) {
        return SessionSlots{
            .selected = true,
            .id = *s.selected_id,
            .serial = s.serial.value_or(""),
            .working = s.working ? &*s.working : nullptr,
            .stored = s.stored ? &*s.stored : nullptr,
            .notices = &s.notices,
            .link = s.link ? &*s.link : nullptr,
            .output = &s.output,
            .events = &s.events,
        };
    }
    auto it = find_parked(s, id);
    if (it == s.parked.end()) return std::nullopt;
    return SessionSlots{
        .selected = false,
        .id = it->id,
        .serial = it->serial,
        .working = &it->working,
        .stored = &it->stored,
        .notices = &it->notices,
        .link = &it->link,
        .output = &it->output,
        .events = &it->events,
    };
}

void selection_mark(AppStateInner& s) { s.edit_owner_id = s.selected_id; }

// With no owner marked the check passes. Otherwise the ids must match, give or take one "stale:"
// prefix on either side: owner "usb:A" accepts "stale:usb:A" after the unit left, and the reverse
// once it is back. "usb:B" gives SelectionMoved, and so does an empty selection.
std::expected<void, AppError> selection_check(const AppStateInner& s) {
    if (!s.edit_owner_id) return {};
    if (!s.selected_id) return std::unexpected(AppError{app_error::SelectionMoved{}});
    const std::string& owner = *s.edit_owner_id;
    const std::string& selected = *s.selected_id;
    if (owner == selected || owner == stale_id(selected) || selected == stale_id(owner)) return {};
    return std::unexpected(AppError{app_error::SelectionMoved{}});
}

std::string device_name_lookup(const AppStateInner& s, std::string_view serial, std::string_view fallback) {
    if (auto it = s.device_names.find(std::string(serial)); it != s.device_names.end() && has_visible_character(it->second))
        return it->second;
    if (has_visible_character(fallback)) return std::string(fallback);
    return std::string(serial);
}

std::vector<DeviceListEntry> devices_list_build(const AppStateInner& s) {
    std::vector<DeviceListEntry> rows;
    if (s.selected_id && s.link) {
        rows.push_back(list_row(s, *s.selected_id, s.serial.value_or(""), *s.link,
                                s.working ? &*s.working : nullptr, s.stored ? &*s.stored : nullptr, true));
    }
    for (const ParkedSession& p : s.parked)
        rows.push_back(list_row(s, p.id, p.serial, p.link, &p.working, &p.stored, false));
    // device_tags walks the sessions in the same order and under the same condition as the rows
    // above, so index i means the same session in both lists.
    const std::vector<DeviceTag> tags = device_tags(s);
    for (std::size_t i = 0; i < rows.size() && i < tags.size(); ++i) rows[i].tag = tags[i].tag;
    return rows;
}

std::vector<DeviceTag> device_tags(const AppStateInner& s) {
    std::vector<DeviceTag> tags;
    std::vector<std::string> serials;
    if (s.selected_id && s.link) {
        tags.push_back(DeviceTag{*s.selected_id, {}, true});
        serials.push_back(s.serial.value_or(""));
    }
    for (const ParkedSession& p : s.parked) {
        tags.push_back(DeviceTag{p.id, {}, false});
        serials.push_back(p.serial);
    }
    std::vector<std::string> sorted = serials;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // The tag is one more than the number of serials that sort before this one. Serials B, A,
        // B sort to A, B, B, so their tags are 2, 1, 2; a further C would get 4, not 3.
        const auto first = std::lower_bound(sorted.begin(), sorted.end(), serials[i]);
        tags[i].tag = std::to_string(1 + (first - sorted.begin()));
    }
    return tags;
}

nlohmann::ordered_json device_list_entry_to_json(const DeviceListEntry& e) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = e.id;
    j["serial"] = e.serial;
    j["name"] = e.name;
    j["transport"] = e.transport;
    j["simulated"] = e.simulated;
    j["active_preset"] = e.active_preset;
    j["dirty"] = e.dirty;
    j["changed_presets"] = e.changed_presets;
    j["selected"] = e.selected;
    j["tag"] = e.tag;
    return j;
}

}  // namespace orvane
