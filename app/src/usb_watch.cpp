/*
 * Keeps the session list in step with the USB units that are plugged in, from one detached thread
 * that scans, pauses and scans again. A scan first disconnects or marks stale the sessions whose
 * unit has gone, then reads each listed unit that has no session and parks it as a new one.
 * watch_selection_update decides whether that unit also becomes the selected one. Failures and
 * notices collect in the shared state, where device_watch_status turns them into JSON. The slow
 * reading of a unit runs under the I/O lock without the state lock.
 */
#include "usb_watch.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "config/text/text.hpp"
#include "device/hid_transport.hpp"
#include "device/panel.hpp"
#include "device/transfer.hpp"
#include "files/unit_memory.hpp"
#include "state/osc_report.hpp"
#include "state/sessions.hpp"

namespace orvane {

namespace {

bool is_usb_id(std::string_view id) { return id.starts_with(kUsbIdPrefix); }

bool selection_clean(const AppStateInner& s) {
    const bool equal = (!s.working && !s.stored) || (s.working && s.stored && *s.working == *s.stored);
    return equal && !s.edits_pending;
}

void watch_selection_update(AppStateInner& s, const std::string& id, const std::string& serial) {
    // 1. The stale session of this unit is the selected one: the unit takes its place and its edits.
    if (s.selected_id && session_id_is_stale(*s.selected_id) && !serial.empty() && s.serial == serial) {
        // session_select parks the stale session, and only then can session_adopt_stale find it,
        // since it searches `parked` alone.
        if (session_select(s, id)) session_adopt_stale(s);
        return;
    }
    // 2. A parked stale session of this unit gives its edits to the new session as they are.
    if (!serial.empty()) {
        auto stale = std::find_if(s.parked.begin(), s.parked.end(),
                                  [&](const ParkedSession& p) { return session_id_is_stale(p.id) && p.serial == serial; });
        if (stale != s.parked.end()) {
            Config working = std::move(stale->working);
            auto notices = std::move(stale->notices);
            // The edits are moved out first because this erase destroys their record. It also
            // shifts the later ones, so the new session is looked up by id afterwards.
            s.parked.erase(stale);
            for (auto& p : s.parked)
                if (p.id == id) {
                    p.working = std::move(working);
                    p.notices = std::move(notices);
                    break;
                }
        }
    }
    // 3.-5. A configuration made with no unit attached is not replaced unasked: the unit waits in
    // the list until the user picks it.
    const bool free = (!s.selected_id && !unitless_edits(s)) ||
                      (s.selected_id && (*s.selected_id == kVirtualId || s.selected_id->starts_with(kSimIdPrefix) ||
                                         session_id_is_stale(*s.selected_id)));
    const bool clean = selection_clean(s);
    bool again = false;
    // A unit that was selected when it left, or was the last one selected, may take the selection
    // back, but only from a clean session. The remembered departure is used up by this one return,
    // whether or not the selection then moves.
    if (!serial.empty() && s.watch_gone_serial == serial) {
        again = clean;
        s.watch_gone_serial.reset();
    } else if (!serial.empty() && s.last_selected_serial == serial) {
        again = clean;
    }
    // A free selection is taken over even with unwritten edits, which stay in the parked session;
    // that is the case the "switched" notice below reports.
    if (!(free || (again && clean))) return;
    const bool had = s.selected_id.has_value();
    // Taken before session_select changes the selection that the name is looked up from.
    const std::string previous = had ? unit_display_name(s, *s.selected_id) : std::string();
    if (!session_select(s, id)) return;
    if (!had) session_serial_remember_first(s);
    if (had && !clean) watch_notice_push(s, "switched", unit_display_name(s, id), previous);
}

}  // namespace

// Works on a link of its own and touches no shared state, so the caller need not hold the state
// lock. Any error returns early and destroys the half-built result with its link; only a refused
// event subscription is ignored.
std::expected<TakenUp, AppError> unit_take_up(const HidCandidate& candidate, Clock& clock, HidLibrary& hid) {
    auto opened = hid_transport_open(candidate, clock, hid);
    if (!opened) return std::unexpected(app_error_device(std::move(opened.error())));
    TakenUp t{.link = DeviceLink(std::move(*opened)), .caps = {}, .serial = {}, .config = {}};
    auto caps = device_capabilities_read(t.link);
    if (!caps) return std::unexpected(app_error_device(std::move(caps.error())));
    auto identity = device_identity_read(t.link);
    if (!identity) return std::unexpected(app_error_device(std::move(identity.error())));
    (void)device_events_subscribe(t.link, true);
    auto transfer = config_read_begin(t.link);
    if (!transfer) return std::unexpected(app_error_device(std::move(transfer.error())));
    for (;;) {
        auto done = config_read_chunk(t.link, *transfer);
        if (!done) return std::unexpected(app_error_device(std::move(done.error())));
        if (*done) break;
    }
    auto text = config_read_finish(std::move(*transfer));
    if (!text) return std::unexpected(app_error_device(std::move(text.error())));
    auto config = config_from_toml_text(*text);
    if (!config) return std::unexpected(app_error_config(std::move(config.error())));
    t.caps = *caps;
    t.serial = identity->serial;
    t.config = std::move(*config);
    return t;
}

// The wait grows with the failures so far: 0 gives 1 s, 1 gives 2 s, 2 gives 4 s, and 3 or more
// stay at 5 s, the last entry.
Duration watch_retry_delay(std::uint32_t earlier_failures) {
    static constexpr int kSeconds[] = {1, 2, 4, 5};
    return std::chrono::seconds(kSeconds[std::min<std::uint32_t>(earlier_failures, 3)]);
}

void watch_notice_push(AppStateInner& s, std::string kind, std::string name, std::string previous) {
    s.watch_notices.push(WatchNotice{std::move(kind), std::move(name), std::move(previous)});
}

std::string unit_display_name(const AppStateInner& s, std::string_view id) {
    std::string serial;
    std::string configured;
    if (s.selected_id && *s.selected_id == id) {
        serial = s.serial.value_or("");
        // Uses the stored name, so a rename that is not yet written to the unit does not show
        // here.
        if (s.stored) configured = s.stored->device.name;
    } else {
        for (const auto& p : s.parked)
            if (p.id == id) {
                serial = p.serial;
                configured = p.stored.device.name;
                break;
            }
    }
    std::string name = device_name_lookup(s, serial, configured);
    return name.empty() ? std::string("ORVANE") : name;
}

Json device_watch_status(AppStateInner& s, std::string_view page) {
    const TimePoint now = s.clock->now();
    // True while a unit of the last scan has no session and is not waiting out a retry delay, that
    // is, while the next scan would try to open it.
    bool pending = false;
    for (const auto& id : s.watch_last_scan) {
        if (session_id_known(s, id)) continue;
        auto f = s.watch_failures.find(id);
        if (f == s.watch_failures.end() || f->second.retry_at <= now) pending = true;
    }
    Json failures = Json::array();
    for (const auto& [id, e] : s.watch_failures) {
        Json f = Json::object();
        f["id"] = id;
        f["error"] = e.error;
        f["code"] = e.code;
        f["detail"] = e.detail ? Json(*e.detail) : Json(nullptr);
        failures.push_back(std::move(f));
    }
    Json notices = Json::array();
    for (auto& n : s.watch_notices.take(page, now)) {
        Json j = Json::object();
        j["kind"] = n.kind;
        j["name"] = n.name;
        j["previous"] = n.previous;
        notices.push_back(std::move(j));
    }
    Json j = Json::object();
    j["running"] = s.watch_running;
    j["scanned"] = s.watch_scanned;
    j["pending"] = pending;
    j["failures"] = std::move(failures);
    j["notices"] = std::move(notices);
    return j;
}

void usb_watch_scan(AppState& state) {
    HidLibrary* hid = nullptr;
    Clock* clock = nullptr;
    {
        auto s = state.lock();
        if (s->firmware.running) return;
        hid = s->hid;
        clock = s->clock;
    }
    auto listed = hid_candidates_list(*hid);
    // A failed listing ends the scan without changes; treated as an empty list, it would unplug
    // every USB session.
    if (!listed) return;
    std::vector<std::string> scanned;
    for (const auto& c : *listed) scanned.push_back(std::string(kUsbIdPrefix) + c.path);

    TimePoint scan_time;
    {
        auto s = state.lock();
        // Asked again because the state was unlocked during the listing, and a firmware run may
        // have begun meanwhile.
        if (s->firmware.running) return;
        // A unit whose link was lost can still be listed, for instance after a quick replug.
        // Leaving it out of `present` ends its old session here, and the loop further down opens
        // the same id afresh in this scan.
        std::set<std::string> lost;
        if (s->selected_id && is_usb_id(*s->selected_id) && s->link && s->link->lost) lost.insert(*s->selected_id);
        for (const auto& p : s->parked)
            if (is_usb_id(p.id) && p.link.lost) lost.insert(p.id);
        std::set<std::string> present;
        for (const auto& id : scanned)
            if (!lost.contains(id)) present.insert(id);

        // Holds copies of the ids, as unplugging erases records. The selected unit comes last: the
        // departed parked ones are then already erased or stale, so session_disconnect cannot pass
        // the selection to one of them.
        std::vector<std::string> gone;
        for (const auto& p : s->parked)
            if (is_usb_id(p.id) && !present.contains(p.id)) gone.push_back(p.id);
        if (s->selected_id && is_usb_id(*s->selected_id) && !present.contains(*s->selected_id))
            gone.push_back(*s->selected_id);
        for (const auto& id : gone) {
            // Name and serial are read before session_unplug, after which the id may no longer
            // lead to a session.
            const std::string name = unit_display_name(*s, id);
            const bool was_selected = s->selected_id == id;
            const std::string serial = was_selected ? s->serial.value_or("") : std::string();
            auto kept = session_unplug(*s, id);
            if (!kept) continue;
            if (!*kept && was_selected && !serial.empty()) s->watch_gone_serial = serial;
            watch_notice_push(*s, *kept ? "kept" : "gone", name, "");
        }
        // Forgets the failures of units no longer present, so one that is plugged in again is
        // tried without waiting.
        std::erase_if(s->watch_failures, [&](const auto& entry) { return !present.contains(entry.first); });
        s->watch_last_scan = scanned;
        if (!gone.empty()) osc_bridge_sync(*s);
        scan_time = s->clock->now();
    }

    for (std::size_t k = 0; k < listed->size(); ++k) {
        const std::string& id = scanned[k];
        {
            auto s = state.lock();
            if (session_id_known(*s, id)) continue;
            auto f = s->watch_failures.find(id);
            if (f != s->watch_failures.end() && f->second.retry_at > scan_time) continue;
        }
        std::expected<void, AppError> outcome;
        {
            // The I/O lock is taken before the state lock. Waiting for it can take a while, so the
            // id is checked again once it is held, and a third time after the read, when the state
            // was unlocked.
            auto io = state.lock_io();
            bool known = false;
            {
                auto s = state.lock();
                known = session_id_known(*s, id);
            }
            if (!known) {
                auto taken = unit_take_up((*listed)[k], *clock, *hid);
                auto s = state.lock();
                if (!taken) {
                    outcome = std::unexpected(std::move(taken.error()));
                } else if (!session_id_known(*s, id)) {
                    // Copies the mapping from an existing session, since all of them share the one
                    // in force; the built-in mapping serves only when there is no engine to copy
                    // from.
                    SessionEngine engine = !s->parked.empty() ? session_engine_new_like(s->parked.front().engine)
                                           : s->engine      ? session_engine_new_like(*s->engine)
                                                            : session_engine_new_default();
                    Config stored = taken->config.config;
                    // Initialisers run in the order written, so `working` copies `stored` before
                    // the next line moves it away. The new session therefore starts clean.
                    s->parked.push_back(ParkedSession{.id = id,
                                                      .serial = taken->serial,
                                                      .working = stored,
                                                      .stored = std::move(stored),
                                                      .notices = std::move(taken->config.notices),
                                                      .events = EventQueue{kSessionEventCapacity},
                                                      .engine = std::move(engine),
                                                      .link = std::move(taken->link),
                                                      .output = {},
                                                      .output_deadline = std::nullopt,
                                                      .capabilities = taken->caps});
                    // During a firmware run the unit is only parked, and the selection stays where
                    // it is.
                    if (!s->firmware.running) watch_selection_update(*s, id, taken->serial);
                    osc_bridge_sync(*s);
                }
            }
        }
        auto s = state.lock();
        // `outcome` starts as success, so a unit that gained a session by other means also clears
        // its failure entry.
        if (outcome) {
            s->watch_failures.erase(id);
        } else {
            auto f = s->watch_failures.find(id);
            // Counts the earlier failures: the first one finds no entry, waits 1 s and records 1
            // attempt, and the next waits 2 s and records 2.
            const std::uint32_t n = f == s->watch_failures.end() ? 0 : f->second.attempts;
            const ErrorPayload record = app_error_to_payload(outcome.error());
            s->watch_failures[id] =
                WatchFailureEntry{record.message, record.code, record.detail, s->clock->now() + watch_retry_delay(n), n + 1};
        }
    }
    // Set only at the end of a full pass; the early returns above leave it unchanged.
    state.lock()->watch_scanned = true;
}

void usb_watch_start(AppState state) {
    state.lock()->watch_running = true;
    try {
        std::thread([state]() mutable {
            pthread_setname_np(pthread_self(), "usb-watch");
            for (;;) {
                usb_watch_scan(state);
                // The temporary lock ends with this statement, so the pause below does not block
                // other users of the state.
                Clock* clock = state.lock()->clock;
                clock->sleep_for(kWatchScanPause);
            }
        }).detach();
    } catch (const std::system_error&) {
        std::fputs("the USB watch thread could not be started\n", stderr);
        std::abort();
    }
}

}  // namespace orvane
