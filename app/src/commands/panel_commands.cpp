// The selected unit's status, display, events, reboot, live preview, lights and display content.
#include "common/text_format.hpp"

#include "commands/device_commands.hpp"
#include "commands/device_io.hpp"
#include "config/rules/validate.hpp"
#include "config/text/compact.hpp"
#include "config/text/compare.hpp"
#include "device/events.hpp"
#include "device/transfer.hpp"
#include "protocol/commands.hpp"
#include "state/osc_report.hpp"
#include "state/pending_output.hpp"
#include "state/sessions.hpp"

namespace orvane {

namespace {


// The flag of the capabilities that says the unit takes live previews.
constexpr std::uint32_t kCapPreview = 0x400;

// Carries a device error over into the error type the commands answer with, for the senders that
// return no value.
std::expected<void, AppError> device_result(std::expected<void, DeviceError> r) {
    if (!r) return std::unexpected(app_error_device(std::move(r.error())));
    return {};
}

// A short conversation with the selected unit under the state lock.
template <class F>
auto with_link(AppState& state, F f) -> decltype(f(std::declval<AppStateInner&>(), std::declval<DeviceLink&>())) {
    // The lock is held until f returns, so f gets a link that cannot be closed under it, and all
    // other requests wait meanwhile. Work with pauses in it, such as the reboot and the preview
    // upload, therefore does its own locking.
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    return f(*s, *s->link);
}

Json preview_status(std::string_view status) {
    Json j = Json::object();
    j["status"] = status;
    return j;
}

// sent is what this push transferred and size is the whole text; a push that changes little has a
// small sent beside a large size.
Json preview_live_json(std::uint8_t preset, std::size_t sent, std::size_t size) {
    Json j = preview_status("live");
    j["preset"] = preset;
    j["sent"] = sent;
    j["size"] = size;
    return j;
}

}  // namespace

std::expected<Json, AppError> device_status(AppState& state) {
    return with_link(state, [](AppStateInner&, DeviceLink& link) -> std::expected<Json, AppError> {
        auto status = device_status_read(link);
        if (!status) return std::unexpected(app_error_device(std::move(status.error())));
        return device_status_to_json(*status);
    });
}

std::expected<Json, AppError> device_display(AppState& state) {
    return with_link(state, [](AppStateInner&, DeviceLink& link) -> std::expected<Json, AppError> {
        auto view = link.transport->transport_panel_view();
        // A transport without a panel view is no error: the page gets null.
        if (!view) return Json(nullptr);
        return panel_view_to_json(*view);
    });
}

Json poll_events(AppState& state, std::string_view page) {
    auto s = state.lock();
    // Without the bridge no pump moves the session's events on: the poll does.
    if (!s->osc_bridge) {
        // Drained from the unit first, then moved to the pages' log, so events that arrived just
        // now are already in this answer. With a bridge running this is skipped, as the events
        // would otherwise have two takers.
        device_events_drain(*s);
        for (auto& e : s->events.take_all()) s->page_events.push(std::move(e));
    }
    Json out = Json::array();
    for (const auto& e : s->page_events.take(page, s->clock->now())) out.push_back(device_event_to_json(e));
    return out;
}

// Holds the I/O lock from start to end, but gives up the state lock between the steps while the
// unit waits for its user.
std::expected<void, AppError> reboot(AppState& state, bool bootsel) {
    auto io = state.lock_io();
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto pending = device_reboot(*s->link, bootsel);
    if (!pending) return std::unexpected(app_error_device(std::move(pending.error())));
    // False means the unit asks nobody, and the link can be closed at once.
    if (*pending) {
        RebootWait wait = reboot_wait_begin(*s->clock);
        Clock* clock = s->clock;
        // The user answers on the unit asked; once another is selected (or this one left) the
        // question is not ours to poll any more, and nothing is closed.
        const std::optional<std::string> asked = s->selected_id;
        s.unlock();
        for (;;) {
            // The pause comes with the state lock released, so the pages can go on polling while
            // the question is open.
            clock->sleep_for(kTransferStepPause);
            s.lock();
            if (!s->link || s->selected_id != asked) return std::unexpected(app_error_not_connected());
            auto approved = reboot_wait_step(*s->link, wait, *clock);
            if (!approved) return std::unexpected(app_error_device(std::move(approved.error())));
            // Leaves the loop with the state lock still held, which the closing below needs.
            if (*approved) break;
            s.unlock();
        }
        if (!s.owns_lock()) s.lock();
    }
    // The link is closed before the bridge is synced, so that the bridge is brought in line with
    // the unit gone.
    device_close_restarting(*s);
    osc_bridge_sync(*s);
    return {};
}

// Sends the working copy to the unit as a live preview. The outcomes "unsupported", "invalid" and
// "too_large" are normal answers with a status; errors are kept for a lost unit, a text that can't
// be made or a failed transfer.
std::expected<Json, AppError> preview_push(AppState& state, std::uint8_t preset) {
    auto io = state.lock_io();
    auto s = state.lock();
    if (auto ok = selection_check(*s); !ok) return std::unexpected(std::move(ok.error()));
    // The test is on one bit: flags of 0x3FF give 0 and "unsupported", flags of 0x400 or 0x401
    // pass.
    if (!s->caps || !(s->caps->flags & kCapPreview)) return preview_status("unsupported");
    if (!s->stored || !s->working) return std::unexpected(app_error_not_connected());
    // Copies, because building, validating and writing the text below run without the state lock
    // while the page may go on editing. An edit made meanwhile goes out with the next push.
    const Config stored = *s->stored;
    const Config working = *s->working;
    const auto id = s->selected_id;
    Clock* clock = s->clock;
    s.unlock();

    // Preset 0 is built and sent as 1, but the number asked for is what the answer and
    // preview_preset carry. A push for 0 followed by one for 1 with the same text is therefore not
    // taken as a repeat.
    const std::uint8_t n = preset == 0 ? 1 : preset;
    const Config preview = preview_config_build(stored, working, n);
    if (!config_validate(preview, ValidationLimits{}).errors.empty()) return preview_status("invalid");
    auto text = config_to_compact_toml_text(preview);
    if (!text) return std::unexpected(app_error_config(std::move(text.error())));
    // A text of exactly kPreviewMaxBytes still goes out. This comes before any change to the
    // state, so a preview already live stays as it is.
    if (text->size() > kPreviewMaxBytes) {
        Json j = preview_status("too_large");
        j["size"] = text->size();
        j["max"] = kPreviewMaxBytes;
        return j;
    }

    s.lock();
    // The text was made from the old unit's copies and must not go to another one selected in the
    // meantime.
    if (s->selected_id != id) return std::unexpected(app_error_not_connected());
    // The unit already shows exactly this, so nothing is sent, and sent is 0 in the answer.
    if (s->preview_live && s->preview_text == *text && s->preview_preset == preset)
        return preview_live_json(preset, 0, text->size());
    std::optional<std::string> previous = std::move(s->preview_text);
    // Moving from an optional leaves it holding a value, so the reset is needed to make it empty.
    // While the upload runs the unit has neither the old text nor the new one in full, and no
    // later push may build its difference on either.
    s->preview_text.reset();
    s.unlock();

    PreviewUpload upload = preview_diff_build(*text, previous, true, n);
    std::expected<void, AppError> sent_ok;
    for (;;) {
        s.lock();
        // Checked again on each step, as the state lock was free during the pause. Every way out
        // of this loop keeps the lock held.
        if (s->selected_id != id || !s->link) {
            sent_ok = std::unexpected(app_error_not_connected());
            break;
        }
        auto done = preview_upload_step(*s->link, upload);
        if (!done) {
            sent_ok = std::unexpected(app_error_device(std::move(done.error())));
            break;
        }
        if (*done) break;
        s.unlock();
        clock->sleep_for(kTransferStepPause);
    }
    // The lock is held here. A failure leaves the preview ended; the next push sends it whole.
    if (!sent_ok) {
        // Only for the unit the upload was meant for: after a change of selection this flag speaks
        // of another unit.
        if (s->selected_id == id) s->preview_live = false;
        return std::unexpected(std::move(sent_ok.error()));
    }
    // Set only after the last step succeeded; the next push builds its difference on this text.
    s->preview_text = *text;
    s->preview_live = true;
    s->preview_preset = preset;
    s->preview_keepalive_at = clock->now();
    return preview_live_json(preset, preview_upload_sent_bytes(upload), text->size());
}

std::expected<void, AppError> preview_stop(AppState& state) {
    auto io = state.lock_io();
    auto s = state.lock();
    if (!s->preview_live) return {};
    // Cleared before the request, so the preview counts as ended here even when the unit is gone
    // or the request fails. A second stop then succeeds without talking to the unit.
    s->preview_live = false;
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto ended = device_request(*s->link, cmd::PREVIEW_END, {});
    if (!ended) return std::unexpected(app_error_device(std::move(ended.error())));
    return {};
}

std::expected<void, AppError> led_set(AppState& state, const std::vector<LedEntry>& leds) {
    return with_link(state, [&](AppStateInner&, DeviceLink& link) { return device_result(led_colors_set(link, leds)); });
}

std::expected<void, AppError> led_release(AppState& state) {
    auto s = state.lock();
    // Output still waiting is dropped before the unit is told, or it could light LEDs again after
    // the release. This and the flag below take effect even with no unit connected.
    pending_output_reset(s->output);
    s->leds_held = false;
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto r = device_request(*s->link, cmd::LED_RELEASE, {});
    if (!r) return std::unexpected(app_error_device(std::move(r.error())));
    return {};
}

std::expected<Json, AppError> led_budget_get(AppState& state) {
    return with_link(state, [](AppStateInner& s, DeviceLink& link) -> std::expected<Json, AppError> {
        // The status is read fresh from the unit, and the budget is worked out from it together
        // with the session's state under the same lock.
        auto status = device_status_read(link);
        if (!status) return std::unexpected(app_error_device(std::move(status.error())));
        return led_budget_json(s, *status);
    });
}

std::expected<void, AppError> oled_text(AppState& state, std::uint8_t line, std::uint8_t col, std::uint8_t flags,
                                        const std::string& text) {
    return with_link(state, [&](AppStateInner&, DeviceLink& link) {
        return device_result(oled_text_write(link, line, col, flags, text));
    });
}

std::expected<void, AppError> oled_softkey(AppState& state, std::uint8_t index, const std::string& text) {
    return with_link(state, [&](AppStateInner&, DeviceLink& link) {
        return device_result(oled_softkey_write(link, index, text));
    });
}

std::expected<void, AppError> oled_bitmap(AppState& state, const std::vector<std::uint8_t>& frame) {
    return with_link(state, [&](AppStateInner&, DeviceLink& link) -> std::expected<void, AppError> {
        // Checked before anything is sent, so a frame of the wrong length never starts a transfer.
        // With no unit connected, the answer is "not connected" whatever the length.
        if (frame.size() != kOledBitmapBytes) {
            return std::unexpected(app_error_device(
                DeviceError::other(text_format("an OLED bitmap is {} bytes, not {}", kOledBitmapBytes, frame.size()))));
        }
        return device_result(oled_bitmap_send(link, frame));
    });
}

std::expected<void, AppError> oled_release(AppState& state) {
    return with_link(state, [](AppStateInner&, DeviceLink& link) -> std::expected<void, AppError> {
        auto r = device_request(link, cmd::OLED_RELEASE, {});
        if (!r) return std::unexpected(app_error_device(std::move(r.error())));
        return {};
    });
}

}  // namespace orvane
