// Writing configurations to units and reading them back.
#include "common/text_format.hpp"

#include "commands/device_commands.hpp"
#include "commands/device_io.hpp"
#include "commands/preset_notices.hpp"
#include "config/factory/factory.hpp"
#include "config/text/text.hpp"
#include "device/transfer.hpp"
#include "forms/forms.hpp"
#include "state/osc_report.hpp"
#include "state/sessions.hpp"

namespace orvane {

namespace {


// A slot command on a configuration that holds fewer presets than the slot needs: refused, so that
// nothing is ever taken from or put at a place that does not exist.
AppError slot_missing(std::size_t i) {
    // The path counts from 0 and the text from 1: for i = 2 the report names preset[2] and says
    // there is no preset 3.
    ValidationReport report;
    report.error("E07", text_format("preset[{}]", i), text_format("the configuration holds no preset {}", i + 1));
    return app_error::Invalid{std::move(report)};
}

// Used for parked sessions, which carry their own capabilities; the selected session gets its
// limits from `config_limits_of`.
ValidationLimits limits_of_caps(const DeviceCapabilities& c) {
    return validation_limits_from(c.adc_max, c.faders, c.pots, c.presets);
}

// The written copy becomes the stored one of the session that still has the id; the notices go
// with `notices_update`. Nothing is kept when no session has the id any more.
template <class F>
bool session_results_put(AppStateInner& s, const std::string& id, Config written, F notices_update) {
    // The selected session may have no working copy, so the callback can be given a null pointer
    // here; a parked session always has one to pass.
    if (s.selected_id && *s.selected_id == id) {
        s.stored = std::move(written);
        notices_update(s.notices, s.working ? &*s.working : nullptr);
        return true;
    }
    for (auto& p : s.parked)
        if (p.id == id) {
            p.stored = std::move(written);
            notices_update(p.notices, &p.working);
            return true;
        }
    return false;
}

// After a write the unit announced to leave the bus: its session is given up (when it is still the
// selected one).
void reenumeration_close(AppStateInner& s, const std::string& id) {
    // The state lock was released during the transfer, so another unit may be selected by now; the
    // id check keeps that one open.
    if (s.selected_id && *s.selected_id == id) {
        device_close_restarting(s);
        osc_bridge_sync(s);
    }
}

// What a write takes out of the session under the state lock, so that the transfer can run with
// the lock released. `text` is made from the same configuration as `written`, which later becomes
// the stored copy.
struct WriteStart {
    std::string id;
    std::string text;
    Config written;
};

}  // namespace

// Turns a slot number counted from 1 into an index from 0 to 7. Numbers out of range are clamped,
// not refused: 0 and 1 both give 0, 3 gives 2, and 8 or more gives 7.
std::size_t preset_slot_index(std::uint8_t n) {
    if (n == 0) return 0;
    if (n > 8) return 7;
    return n - 1u;
}

Json commit_result_to_json(const CommitResult& r) {
    Json j = Json::object();
    j["reenumerating"] = r.reenumerating;
    return j;
}

// Writes the selected session's whole working copy. The I/O lock is taken before the state lock
// and held to the end, while the state lock is held only to prepare the text and again to record
// the result.
std::expected<CommitResult, AppError> config_commit(AppState& state) {
    auto io = state.lock_io();
    WriteStart start;
    {
        auto s = state.lock();
        if (auto ok = selection_check(*s); !ok) return std::unexpected(std::move(ok.error()));
        if (!s->link || !s->selected_id || session_id_is_stale(*s->selected_id))
            return std::unexpected(app_error_not_connected());
        auto status = status_first(*s->link, s->stored ? &*s->stored : nullptr, s->working ? &*s->working : nullptr);
        if (!status) return std::unexpected(std::move(status.error()));
        // Tested before the dereference below: a session without a working copy has nothing to
        // write and is answered as not connected.
        if (!s->working) return std::unexpected(app_error_not_connected());
        start.id = *s->selected_id;
        start.written = *s->working;
        auto text = config_text_prepare(start.written, config_limits_of(*s), config_capacity_of(*s));
        if (!text) return std::unexpected(std::move(text.error()));
        start.text = std::move(*text);
    }
    auto reenumerating = device_config_write(state, start.text);
    if (!reenumerating) return std::unexpected(std::move(reenumerating.error()));
    auto s = state.lock();
    // The stored copy becomes what was sent, not what the working copy holds now, so an edit made
    // during the transfer still shows as a difference from the stored copy.
    session_results_put(*s, start.id, std::move(start.written), [](auto& notices, Config*) { notices.clear(); });
    if (*reenumerating) reenumeration_close(*s, start.id);
    return CommitResult{*reenumerating};
}

// Writes one preset of the working copy and leaves the unit's other presets as the stored copy has
// them. For n = 3 the text holds preset[2] from the working copy and the other presets from the
// stored one. Settings outside the preset list come from the working copy too.
std::expected<CommitResult, AppError> config_commit_slot(AppState& state, std::uint8_t n) {
    auto io = state.lock_io();
    const std::size_t i = preset_slot_index(n);
    WriteStart start;
    {
        auto s = state.lock();
        if (auto ok = selection_check(*s); !ok) return std::unexpected(std::move(ok.error()));
        if (!s->link || !s->selected_id || session_id_is_stale(*s->selected_id))
            return std::unexpected(app_error_not_connected());
        auto status = status_first(*s->link, s->stored ? &*s->stored : nullptr, s->working ? &*s->working : nullptr);
        if (!status) return std::unexpected(std::move(status.error()));
        if (!s->working) return std::unexpected(app_error_not_connected());
        const Config& w = *s->working;
        // With no stored copy the working one serves as the base, so all its presets are written.
        const Config& base = s->stored ? *s->stored : w;
        auto base_presets = presets_or_factory(base);
        auto mine = presets_or_factory(w);
        // Both lists are indexed with i below, so both must reach that far.
        if (base_presets.size() <= i || mine.size() <= i) return std::unexpected(slot_missing(i));
        Config c = w;
        c.preset = std::move(base_presets);
        c.preset[i] = mine[i];
        start.id = *s->selected_id;
        auto text = config_text_prepare(c, config_limits_of(*s), config_capacity_of(*s));
        if (!text) return std::unexpected(std::move(text.error()));
        start.text = std::move(*text);
        start.written = std::move(c);
    }
    auto reenumerating = device_config_write(state, start.text);
    if (!reenumerating) return std::unexpected(std::move(reenumerating.error()));
    auto s = state.lock();
    session_results_put(*s, start.id, std::move(start.written), [i](auto& notices, Config* working) {
        // The stored copy now spells its presets out. A working copy with an empty list gets the
        // factory presets written out as well, since an empty list would compare unequal to the
        // stored one even where the presets are the same.
        if (working && working->preset.empty()) working->preset = config_factory_default_build().preset;
        // The other presets were sent as they were stored, so their notices still apply and the
        // list is not cleared as after a full write.
        notices_keep_other_presets(notices, i);
    });
    if (*reenumerating) reenumeration_close(*s, start.id);
    return CommitResult{*reenumerating};
}

// Writes every session whose working copy differs from its stored one, one after the other, and
// answers the ids written. The first failure ends the run with that error; sessions written before
// it keep their new stored copies, but their ids are not reported.
std::expected<std::vector<std::string>, AppError> commit_all(AppState& state) {
    auto io = state.lock_io();
    std::vector<std::string> ids;
    Clock* clock = nullptr;
    {
        auto s = state.lock();
        ids = sessions_collect(*s);
        // The clock's pointer is copied out so that the pauses between steps can be slept without
        // the state lock.
        clock = s->clock;
    }
    std::vector<std::string> written;
    for (const auto& id : ids) {
        // A stale session is passed over, so it does not fail the run for the others.
        if (session_id_is_stale(id)) continue;
        Config w;
        ValidationLimits limits;
        std::size_t capacity = 0;
        {
            auto s = state.lock();
            bool write = false;
            if (s->selected_id && *s->selected_id == id) {
                if (s->link) {
                    auto st = status_first(*s->link, s->stored ? &*s->stored : nullptr,
                                           s->working ? &*s->working : nullptr);
                    if (!st) return std::unexpected(std::move(st.error()));
                }
                // A session without a stored copy counts as changed, because there is nothing to
                // show that the unit already holds the working copy.
                write = s->working && s->link && (!s->stored || !(*s->working == *s->stored));
                if (write) {
                    w = *s->working;
                    limits = config_limits_of(*s);
                    capacity = config_capacity_of(*s);
                }
            } else {
                // A session that has gone since the ids were collected matches nothing here, so
                // `write` stays false and it is skipped.
                for (auto& p : s->parked) {
                    if (p.id != id) continue;
                    auto st = status_first(p.link, &p.stored, &p.working);
                    if (!st) return std::unexpected(std::move(st.error()));
                    write = !(p.working == p.stored);
                    if (write) {
                        w = p.working;
                        limits = limits_of_caps(p.capabilities);
                        capacity = p.capabilities.config_max_bytes;
                    }
                    break;
                }
            }
            if (!write) continue;
        }
        auto text = config_text_prepare(w, limits, capacity);
        if (!text) return std::unexpected(std::move(text.error()));
        ConfigWriteTransfer transfer;
        {
            auto s = state.lock();
            // The link is looked up by id again each time the lock is taken: while it was released
            // the session may have been selected, parked or closed, and a kept pointer could
            // dangle.
            auto link = session_link_find(*s, id);
            if (!link) return std::unexpected(std::move(link.error()));
            auto begun = config_write_begin(**link, *text);
            if (!begun) return std::unexpected(app_error_device(std::move(begun.error())));
            transfer = std::move(*begun);
        }
        // One step is made per hold of the state lock, with the pause outside it, so other
        // commands can run during a long transfer. The I/O lock stays held throughout.
        for (;;) {
            {
                auto s = state.lock();
                auto link = session_link_find(*s, id);
                if (!link) return std::unexpected(std::move(link.error()));
                auto step = config_write_step(**link, transfer, *s->clock);
                if (!step) return std::unexpected(app_error_device(std::move(step.error())));
                if (*step) break;
            }
            clock->sleep_for(kTransferStepPause);
        }
        auto s = state.lock();
        session_results_put(*s, id, std::move(w), [](auto& notices, Config*) { notices.clear(); });
        written.push_back(id);
    }
    return written;
}

// Replaces both the working and the stored copy with what the unit holds, so unsaved edits are
// dropped. A failed read or a text that does not parse returns before the session is touched.
std::expected<ConfigState, AppError> config_reload(AppState& state) {
    auto io = state.lock_io();
    // The lambda's lock lasts only for this statement; the id is a copy, compared after the read
    // to see whether the selection changed.
    const auto id = [&] { return state.lock()->selected_id; }();
    auto text = device_config_read(state);
    if (!text) return std::unexpected(std::move(text.error()));
    auto s = state.lock();
    auto read = config_from_toml_text(*text);
    if (!read) return std::unexpected(app_error_config(std::move(read.error())));
    // The read ended with the same unit selected; a change after it is caught here.
    if (s->selected_id != id) return std::unexpected(app_error_not_connected());
    // The working copy is copied first and the stored one moved after it; the other way round the
    // working copy would be taken from a moved-from value.
    s->working = read->config;
    s->stored = std::move(read->config);
    s->notices = std::move(read->notices);
    osc_bridge_sync(*s);
    return config_state_build(*s);
}

// Takes one preset from the unit into the working copy and keeps the edits everywhere else. The
// stored copy and the slot's notices are updated even when there is no working copy.
std::expected<ConfigState, AppError> config_read_slot(AppState& state, std::uint8_t n) {
    auto io = state.lock_io();
    const auto id = [&] { return state.lock()->selected_id; }();
    auto text = device_config_read(state);
    if (!text) return std::unexpected(std::move(text.error()));
    auto s = state.lock();
    if (auto ok = selection_check(*s); !ok) return std::unexpected(std::move(ok.error()));
    if (s->selected_id != id) return std::unexpected(app_error_not_connected());
    auto read = config_from_toml_text(*text);
    if (!read) return std::unexpected(app_error_config(std::move(read.error())));
    const std::size_t i = preset_slot_index(n);
    auto theirs = presets_or_factory(read->config);
    if (theirs.size() <= i) return std::unexpected(slot_missing(i));
    if (s->working) {
        // An empty list is filled with the factory presets first, so that there is a slot to
        // replace and the others are written out beside it.
        auto mine = s->working->preset.empty() ? config_factory_default_build().preset : s->working->preset;
        if (mine.size() <= i) return std::unexpected(slot_missing(i));
        mine[i] = theirs[i];
        s->working->preset = std::move(mine);
    }
    // The slot's old notices go before the new ones are added; in the reverse order the new ones
    // would be dropped as well.
    notices_drop_preset(s->notices, i);
    notices_add_preset(s->notices, read->notices, i);
    // The whole configuration read becomes the stored copy, not just the slot, so the working
    // copy's other presets are now compared with what the unit holds.
    s->stored = std::move(read->config);
    osc_bridge_sync(*s);
    return config_state_build(*s);
}

// Reads the unit's configuration into the session through `stored_config_replace` and answers the
// resulting draft with the stored configuration before and after. The text is parsed before the
// state lock is taken, so a bad one changes nothing.
std::expected<Json, AppError> config_follow_stored(AppState& state) {
    auto io = state.lock_io();
    const auto id = [&] { return state.lock()->selected_id; }();
    auto text = device_config_read(state);
    if (!text) return std::unexpected(std::move(text.error()));
    auto read = config_from_toml_text(*text);
    if (!read) return std::unexpected(app_error_config(std::move(read.error())));
    auto s = state.lock();
    if (s->selected_id != id) return std::unexpected(app_error_not_connected());
    // Copied for the reply, because the next line moves the configuration into the session.
    const Config after = read->config;
    auto before = stored_config_replace(*s, std::move(read->config), std::move(read->notices));
    osc_bridge_sync(*s);
    auto view = config_state_build(*s);
    if (!view) return std::unexpected(std::move(view.error()));
    Json j = Json::object();
    j["draft"] = config_state_to_json(*view);
    // Null when the replacement hands back no earlier stored copy.
    j["before"] = before ? Json(forms::to_json(*before)) : Json(nullptr);
    j["after"] = Json(forms::to_json(after));
    return j;
}

}  // namespace orvane
