// The incoming half of a pump step: what other software sent over OSC, carried out on the units,
// and the live LED output that follows from it.
#include <cmath>
#include <map>
#include <utility>

#include "common/text_format.hpp"
#include "config/rules/colour.hpp"
#include "device/info.hpp"
#include "device/panel.hpp"
#include "osc/codec/osc_types.hpp"
#include "osc/stats/traffic_stats.hpp"
#include "protocol/commands.hpp"
#include "pump/midi_out_step.hpp"
#include "pump/pump.hpp"
#include "state/osc_report.hpp"
#include "state/osc_storage.hpp"
#include "state/sessions.hpp"

namespace orvane {

namespace {

std::string colour_hex(const Colour& c) { return colour_text(c); }

}  // namespace

// Visits the command and builds its text at compile-time chosen branches. The last branch takes
// whatever the others did not match, so a command type newly added to the variant is logged as
// "ping" until it gets a branch of its own.
std::string osc_command_describe(const OscCommand& command) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            // Texts that came from a peer go through osc_text_escape before they enter a line,
            // here and in the branches below; numbers and colours are formatted directly.
            if constexpr (std::is_same_v<T, osc_command::Led>) return text_format("{} -> {}", key_id_display(c.key), colour_hex(c.colour));
            else if constexpr (std::is_same_v<T, osc_command::LedAll>) return "all LEDs -> " + colour_hex(c.colour);
            else if constexpr (std::is_same_v<T, osc_command::LedFrame>) return text_format("LED frame, {} keys", c.colours.size());
            else if constexpr (std::is_same_v<T, osc_command::LedRelease>) return "LEDs released to device";
            else if constexpr (std::is_same_v<T, osc_command::Brightness>)
                return text_format("brightness {}%", static_cast<long>(std::lround(static_cast<double>(c.level) * 100.0)));
            else if constexpr (std::is_same_v<T, osc_command::OledLine>) return text_format("OLED line {}: {}", c.line, osc_text_escape(c.text));
            else if constexpr (std::is_same_v<T, osc_command::OledSoftkey>) return text_format("softkey {}: {}", c.index, osc_text_escape(c.text));
            else if constexpr (std::is_same_v<T, osc_command::OledRelease>) return "OLED released to device";
            else if constexpr (std::is_same_v<T, osc_command::Preset>) return text_format("preset {}", c.number);
            else return "ping";
        },
        command);
}

namespace {

// A command with the time its packet was received. The time travels along because the command is
// carried out later in the step, after everything received has been sorted by unit.
struct Queued {
    OscCommand command;
    TimePoint at{};
};

// One unit as the incoming side sees it, selected or parked.
struct Unit {
    // Set for the selected session alone. command_run reads it to decide whether a release also
    // clears the shared leds_held flag.
    bool selected = false;
    std::string key;
    std::string label;
    // This pointer and the three after it lead into the application state, so staged colours and
    // the quiet time outlast the step although the Unit itself does not. The link is null when
    // nothing is selected, so it may be used only after the selected session was found live.
    DeviceLink* link = nullptr;
    PendingOutput* output = nullptr;
    std::optional<TimePoint>* quiet_until = nullptr;
    const Config* stored = nullptr;
    std::uint32_t flags = 0;
    // False only for a selected unit whose capabilities have not been read; its flags are then 0
    // and the commands that need a feature are refused. Parked units keep the default, as their
    // sessions carry capabilities.
    bool caps_known = true;
    std::vector<Queued> commands;
    std::uint64_t frames = 0;  // LED frames queued for it in this step
};

// A request to a unit, unless it is within its quiet time; a time-out starts one.
template <class F>
std::expected<void, std::string> unit_request(Unit& u, Clock& clock, F&& request) {
    // The time is read before the request, so the quiet time counts from its start: a request
    // begun at 10.0 s that times out at 10.5 s blocks further ones until 12.0 s. Every
    // unit_request in a step checks this, so one silent unit costs one time-out and not one for
    // each queued command.
    const TimePoint now = clock.now();
    if (*u.quiet_until && now < **u.quiet_until) return std::unexpected(std::string(kPumpQuietText));
    std::expected<void, DeviceError> r = request(*u.link);
    if (r) return {};
    // Only a time-out starts the quiet time. A unit that answered with another error is still
    // reachable, so the next request goes out at once.
    if (r.error().kind == DeviceErrorKind::Timeout) *u.quiet_until = now + kPumpQuietTime;
    return std::unexpected(device_error_text(r.error()));
}

// Drops the reply of a request whose success is all that matters, which gives it the result type
// unit_request expects.
std::expected<void, DeviceError> plain_request(DeviceLink& link, std::uint8_t command, Bytes payload = {}) {
    auto r = device_request(link, command, std::move(payload));
    if (!r) return std::unexpected(r.error());
    return {};
}

// Packs red into the lowest byte, then green, then blue: red 0x12, green 0x34, blue 0x56 give
// 0x563412.
std::uint32_t colour_word(const Colour& c) {
    return static_cast<std::uint32_t>(c.red) | (static_cast<std::uint32_t>(c.green) << 8) | (static_cast<std::uint32_t>(c.blue) << 16);
}

// Carries out one command on a unit; a failure answers the text for the rejected line.
std::expected<void, std::string> command_run(AppStateInner& s, Unit& u, const Queued& q) {
    // LED colours are only staged here and reach the unit in led_output_flush, so several colour
    // commands in one step end in one flush. The other commands for a unit are sent at once
    // through unit_request. The last branch answers a ping and takes any type not matched above
    // it.
    return std::visit(
        [&](const auto& c) -> std::expected<void, std::string> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, osc_command::Led>) {
                led_slot_stage(*u.output, panel_key_index(c.key), c.colour.red, c.colour.green, c.colour.blue);
                return {};
            } else if constexpr (std::is_same_v<T, osc_command::LedAll>) {
                led_all_stage(*u.output, colour_word(c.colour));
                return {};
            } else if constexpr (std::is_same_v<T, osc_command::LedFrame>) {
                Bytes bytes;
                // Three bytes per key in red, green, blue order, so 5 colours make 15 bytes; the
                // number of keys is passed beside them.
                for (const auto& col : c.colours) bytes.insert(bytes.end(), {col.red, col.green, col.blue});
                // The frame is staged with its arrival time, not the time of staging.
                led_frame_stage(*u.output, bytes, c.colours.size(), q.at);
                return {};
            } else if constexpr (std::is_same_v<T, osc_command::LedRelease>) {
                // The staged output is reset before the release is sent, so the flush later in
                // this step does not follow the release with colours staged before it. The reset,
                // and the clearing of leds_held, stand even when the request fails.
                pending_output_reset(*u.output);
                if (u.selected) s.leds_held = false;
                return unit_request(u, *s.clock, [](DeviceLink& l) { return plain_request(l, cmd::LED_RELEASE); });
            } else if constexpr (std::is_same_v<T, osc_command::Brightness>) {
                // Brightness is gated by the same capability as live LED frames. Refusing here
                // returns the exact feature text that pump_step_incoming compares against to word
                // its line.
                if (!u.caps_known || !(u.flags & kCapLiveLedFrames)) return std::unexpected(std::string(kPumpNoFeatureText));
                const double level = c.level;
                return unit_request(u, *s.clock, [&](DeviceLink& l) { return led_brightness_set(l, level); });
            } else if constexpr (std::is_same_v<T, osc_command::OledLine>) {
                return unit_request(u, *s.clock, [&](DeviceLink& l) { return oled_text_write(l, c.line, 0, 0, c.text); });
            } else if constexpr (std::is_same_v<T, osc_command::OledSoftkey>) {
                // Softkeys count from 1 in OSC and from 0 on the unit: 3 becomes 2. An index of 0
                // is taken as the first softkey instead of wrapping round to 255.
                const std::uint8_t index = c.index == 0 ? 0 : static_cast<std::uint8_t>(c.index - 1);
                return unit_request(u, *s.clock, [&](DeviceLink& l) { return oled_softkey_write(l, index, c.text); });
            } else if constexpr (std::is_same_v<T, osc_command::OledRelease>) {
                return unit_request(u, *s.clock, [](DeviceLink& l) { return plain_request(l, cmd::OLED_RELEASE); });
            } else if constexpr (std::is_same_v<T, osc_command::Preset>) {
                if (!u.caps_known || !(u.flags & kCapPresetSelect)) return std::unexpected(std::string(kPumpNoFeatureText));
                const std::uint8_t number = c.number;
                return unit_request(u, *s.clock, [&](DeviceLink& l) { return plain_request(l, cmd::PRESET_SELECT, Bytes{number}); });
            } else {
                const std::string prefix = s.osc_bridge ? s.osc_bridge->prefix : std::string("/orvane");
                auto sent = bridge_send_default_plain(*s.osc_bridge, OscMessage{prefix + "/pong", {}});
                if (!sent) return std::unexpected(osc_bridge_error_display(sent.error()));
                return {};
            }
        },
        q.command);
}

// Sends what the unit's staged colours make due now; false when that failed or the unit is quiet.
bool led_output_flush(Unit& u, Clock& clock, std::uint32_t host_timeout_ms, std::vector<std::string>& errors,
                      const std::string& line_head) {
    // Read once and used both for the quiet check and, after a time-out, as the start of the next
    // quiet time.
    const TimePoint now = clock.now();
    // Returning before led_output_take leaves the staged colours where they are, so they can still
    // go out once the quiet time is over. The line is added in every such step; pump_log_write
    // keeps the repeats out of the log.
    if (*u.quiet_until && now < **u.quiet_until) {
        errors.push_back(text_format("{}  {}", line_head, kPumpQuietText));
        return false;
    }
    // The frame form is allowed only for a unit known to support it. What comes back is a whole
    // frame, a list of single entries, or something else, which means nothing is due and counts as
    // success.
    const LedOutput due = led_output_take(*u.output, now, (u.flags & kCapLiveLedFrames) && u.caps_known, host_timeout_ms);
    std::expected<void, DeviceError> r;
    if (const auto* frame = std::get_if<LedFrameBytes>(&due)) {
        std::array<Rgb, kLedCount> colours{};
        // The bound on the byte count keeps a short frame from being read past its end: with 7
        // bytes only keys 0 and 1 are filled, as key 2 would need byte 8. The remaining keys keep
        // their initial value.
        for (std::size_t i = 0; i < kLedCount && i * 3 + 2 < frame->size(); ++i)
            colours[i] = Rgb{(*frame)[i * 3], (*frame)[i * 3 + 1], (*frame)[i * 3 + 2]};
        r = led_frame_send(*u.link, colours);
    } else if (const auto* entries = std::get_if<std::vector<LedEntry>>(&due)) {
        r = led_colors_set(*u.link, *entries);
    } else {
        return true;
    }
    if (r) return true;
    // Everything the host set goes again next time; slots it never set stay untouched.
    u.output->dirty = kPendingLedMask;
    // Forgetting the last sent state goes with marking everything dirty: the failed send leaves
    // open what the unit now shows, so the next output must not be worked out as a difference from
    // it.
    u.output->last_sent.reset();
    if (r.error().kind == DeviceErrorKind::Timeout) *u.quiet_until = now + kPumpQuietTime;
    errors.push_back(text_format("{}  {}", line_head, device_error_text(r.error())));
    return false;
}

// Gives the feedback rules a message to match in either case: the decoded one when there is one,
// otherwise the bare address without arguments.
std::optional<OscMessage> message_of(const OscNotTaken& n) {
    if (n.message) return n.message;
    return OscMessage{n.address, {}};
}

}  // namespace

// Works in two halves: everything received is first sorted into a queue per unit, and only then
// are the queues run, parked units before the selected one. Failures become lines and do not end
// the step, so one unit's error does not keep the others from being served.
void pump_step_incoming(AppStateInner& s, PumpLines& lines) {
    if (!s.osc_bridge) return;
    OscBridge& bridge = *s.osc_bridge;
    // A copy, used to word the rejected lines as the address a peer would have sent.
    const std::string prefix = bridge.prefix;

    // 10. Dropped packets.
    if (const std::uint64_t dropped = bridge_dropped_take(bridge))
        lines.errors.push_back(text_format("{} incoming packets dropped: more arrived than were read", dropped));

    // 11. MIDI pass.
    if (auto midi = pump_midi_out_step(s); !midi) lines.errors.push_back("MIDI out  " + app_error_fmt(midi.error()));
    else if (*midi) lines.sent.push_back(**midi);

    // The units.
    const bool selected_live = s.link && !(s.selected_id && session_id_is_stale(*s.selected_id));
    Unit selected;
    selected.selected = true;
    // Without a serial the key is made from an empty text, so the traffic of such a unit is still
    // counted under one key.
    selected.key = osc_stats_key(s.serial.value_or(""));
    selected.label = device_name_lookup(s, selected.key, s.stored ? std::string_view(s.stored->device.name) : "");
    selected.link = s.link ? &*s.link : nullptr;
    selected.output = &s.output;
    selected.quiet_until = &s.output_deadline;
    selected.stored = s.stored ? &*s.stored : nullptr;
    selected.caps_known = s.caps.has_value();
    selected.flags = s.caps ? s.caps->flags : 0;
    // Entry i stands for s.parked[i], and both ref->parked_index and the stale check below rely on
    // that. The entries hold pointers into s.parked, so no session may be added to or removed from
    // it before this function ends.
    std::vector<Unit> parked(s.parked.size());
    for (std::size_t i = 0; i < s.parked.size(); ++i) {
        ParkedSession& p = s.parked[i];
        Unit& u = parked[i];
        u.key = p.serial;
        u.label = device_name_lookup(s, p.serial, p.stored.device.name);
        u.link = &p.link;
        u.output = &p.output;
        u.quiet_until = &p.output_deadline;
        u.stored = &p.stored;
        u.flags = p.capabilities.flags;
    }

    // 12. Received items.
    std::vector<FeedbackCommand> feedback;
    // Each item has one of three outcomes: a command for the selected unit, a command aimed at a
    // unit by name or serial, or a message that was not taken as a command and is offered to the
    // feedback rules.
    for (auto& item : bridge_receive_drain(bridge)) {
        if (auto* here = std::get_if<OscCommandHere>(&item.outcome)) {
            osc_stats_count_command(s.osc_traffic, selected.key, selected.label, item.received_at);
            // Accepted means understood and queued. A command that then fails while it is carried
            // out gets a rejected line as well.
            lines.accepted.push_back(osc_command_describe(here->command));
            // Counted on arrival, because whether the frames were shown, failed or discarded is
            // known only after the flush at the end.
            if (std::holds_alternative<osc_command::LedFrame>(here->command)) ++selected.frames;
            selected.commands.push_back(Queued{std::move(here->command), item.received_at});
        } else if (auto* aimed = std::get_if<OscCommandFor>(&item.outcome)) {
            const bool frame = std::holds_alternative<osc_command::LedFrame>(aimed->command);
            const auto ref = osc_device_resolve(s, aimed->selector);
            const std::string selector = osc_text_escape(aimed->selector);
            // An unresolved selector is counted under the name the peer used, as there is no unit
            // to count it for, and the item goes no further.
            if (!ref) {
                osc_stats_count_unknown(s.osc_traffic, aimed->selector, frame, item.received_at);
                lines.rejected.push_back(text_format("{}/to/{}  no one connected unit has this name or serial", prefix, selector));
                continue;
            }
            Unit& u = ref->selected ? selected : parked[ref->parked_index];
            osc_stats_count_command(s.osc_traffic, u.key, u.label, item.received_at);
            lines.accepted.push_back(text_format("to {}: {}", selector, osc_command_describe(aimed->command)));
            // The flag exists for the selected unit only, so colours aimed at a parked unit leave
            // it alone.
            if (ref->selected && (frame || std::holds_alternative<osc_command::Led>(aimed->command) ||
                                  std::holds_alternative<osc_command::LedAll>(aimed->command)))
                s.leds_held = true;
            if (frame) ++u.frames;
            u.commands.push_back(Queued{std::move(aimed->command), item.received_at});
        } else {
            const auto& not_taken = std::get<OscNotTaken>(item.outcome);
            // A message that is no command may still match a feedback rule. It is rejected only
            // when no rule made anything of it, which is also the case when there is no engine.
            std::vector<FeedbackCommand> made;
            if (s.engine) made = mapping_feedback_commands(*s.engine, *message_of(not_taken));
            if (made.empty()) {
                const std::string address = osc_text_escape(not_taken.address);
                // Without an address the line holds the reason alone.
                lines.rejected.push_back(address.empty() ? not_taken.reason : text_format("{}  {}", address, not_taken.reason));
            }
            // Collected here and carried out further down, on the selected unit only.
            feedback.insert(feedback.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
        }
    }

    // 13. Commands for parked units, in arrival order.
    for (std::size_t i = 0; i < parked.size(); ++i) {
        Unit& u = parked[i];
        for (const auto& q : u.commands) {
            if (auto r = command_run(s, u, q); !r)
                lines.rejected.push_back(text_format("{}  {}", osc_command_describe(q.command), r.error()));
        }
    }

    // 14. Parked units: frame time-out and LED output.
    const std::uint32_t frame_timeout_ms = s.engine ? s.engine->set.receive.frame_timeout_ms : 0;
    const Duration frame_timeout = std::chrono::milliseconds(frame_timeout_ms);
    // Taken after the commands above have run, and used to judge the frame time-out of every
    // parked unit against the same moment.
    const TimePoint now = s.clock->now();
    for (std::size_t i = 0; i < parked.size(); ++i) {
        if (session_id_is_stale(s.parked[i].id)) continue;
        Unit& u = parked[i];
        // When frames have stopped for longer than the time-out, the unit gets its LEDs back. The
        // staged output is reset first, the time-out is counted whether or not the release
        // succeeds, and the rest of the loop body is skipped so that no flush follows the release.
        if (frame_timeout_ms > 0 && led_flush_due(*u.output, now, frame_timeout)) {
            pending_output_reset(*u.output);
            osc_stats_count_timeout(first_seen_map_insert(s.osc_traffic, u.key, u.label, now));
            auto r = unit_request(u, *s.clock, [](DeviceLink& l) { return plain_request(l, cmd::LED_RELEASE); });
            if (r) lines.feedback.push_back(text_format("LED frames to {} stopped: released", u.label));
            else lines.errors.push_back(text_format("LEDs of {}  {}", u.label, r.error()));
            continue;
        }
        // Runs in every step, not just after new commands, since led_output_take may find
        // something due through the passing of time.
        const bool ok = led_output_flush(u, *s.clock, u.stored->led.host_timeout_ms, lines.errors, "LEDs of " + u.label);
        if (u.frames > 0) {
            auto& counters = first_seen_map_insert(s.osc_traffic, u.key, u.label, s.clock->now());
            // The unit's stored setting decides the count before the result of the flush does:
            // with host control off, frames count as discarded even when the flush succeeded, and
            // a line tells the peer's user why.
            if (u.stored->led.host_control) {
                osc_stats_count_frames(counters, u.frames, ok ? OscFrameOutcome::Shown : OscFrameOutcome::Failed);
            } else {
                osc_stats_count_frames(counters, u.frames, OscFrameOutcome::Discarded);
                lines.rejected.push_back(text_format("LED frame to {}  the unit does not take host colours (led.host_control)", u.label));
            }
        }
    }

    // 15. The selected unit.
    Unit& u = selected;
    bool output_ok = true;
    // For a selected session that is absent or stale, the queued commands and the feedback are not
    // carried out. This check also guards the link pointer, which may be null.
    if (selected_live) {
        for (const auto& q : u.commands) {
            auto r = command_run(s, u, q);
            if (r) continue;
            // A missing feature is reported under the OSC address, for example
            // "/orvane/brightness" followed by the feature text; every other failure is reported
            // with the command's own description.
            if (r.error() == kPumpNoFeatureText && std::holds_alternative<osc_command::Brightness>(q.command))
                lines.rejected.push_back(text_format("{}/brightness  {}", prefix, kPumpNoFeatureText));
            else if (r.error() == kPumpNoFeatureText && std::holds_alternative<osc_command::Preset>(q.command))
                lines.rejected.push_back(text_format("{}/preset  {}", prefix, kPumpNoFeatureText));
            else
                lines.rejected.push_back(text_format("{}  {}", osc_command_describe(q.command), r.error()));
        }
        // Placed after the commands, so frames received in this step are staged before the check,
        // and ahead of the feedback, so colours that feedback rules stage are not lost to the
        // reset.
        if (frame_timeout_ms > 0 && led_flush_due(*u.output, s.clock->now(), frame_timeout)) {
            pending_output_reset(*u.output);
            s.leds_held = false;
            osc_stats_count_timeout(first_seen_map_insert(s.osc_traffic, u.key, u.label, s.clock->now()));
            auto r = unit_request(u, *s.clock, [](DeviceLink& l) { return plain_request(l, cmd::LED_RELEASE); });
            if (r) lines.feedback.push_back("LED frames stopped: released");
            else lines.errors.push_back("LEDs  " + r.error());
        }
        for (const auto& f : feedback) {
            if (const auto* led = std::get_if<FeedbackLed>(&f)) {
                const auto colour = colour_parse(led->colour);
                // A colour text that cannot be parsed skips this one rule result without a line.
                if (!colour) continue;
                led_slot_stage(*u.output, panel_key_index(led->key), colour->red, colour->green, colour->blue);
                // Logged when staged, while the OLED results below are logged as feedback only
                // after the unit took them. A failure to send the colour shows up as an "LEDs"
                // error from the flush.
                lines.feedback.push_back(text_format("{} -> {}", key_id_display(led->key), led->colour));
            } else if (const auto* line = std::get_if<FeedbackOledLine>(&f)) {
                const std::string text = text_format("OLED line {}: {}", line->line, osc_text_escape(line->text));
                auto r = unit_request(u, *s.clock, [&](DeviceLink& l) { return oled_text_write(l, line->line, 0, 0, line->text); });
                if (r) lines.feedback.push_back(text);
                else lines.errors.push_back(text_format("{}  {}", text, r.error()));
            } else if (const auto* key = std::get_if<FeedbackOledSoftkey>(&f)) {
                const std::string text = text_format("softkey {}: {}", key->index, osc_text_escape(key->text));
                const std::uint8_t index = key->index == 0 ? 0 : static_cast<std::uint8_t>(key->index - 1);
                auto r = unit_request(u, *s.clock, [&](DeviceLink& l) { return oled_softkey_write(l, index, key->text); });
                if (r) lines.feedback.push_back(text);
                else lines.errors.push_back(text_format("{}  {}", text, r.error()));
            }
        }
        // Without a stored configuration the host time-out falls back to 2000 ms.
        const std::uint32_t host_timeout = u.stored ? u.stored->led.host_timeout_ms : 2000;
        output_ok = led_output_flush(u, *s.clock, host_timeout, lines.errors, "LEDs");
    }
    // Outside the live check on purpose of the count: frames that arrived for an absent or stale
    // selected unit are still counted, as discarded. A live unit without a stored configuration is
    // treated as taking host colours.
    if (u.frames > 0) {
        auto& counters = first_seen_map_insert(s.osc_traffic, u.key, u.label, s.clock->now());
        if (!selected_live) {
            osc_stats_count_frames(counters, u.frames, OscFrameOutcome::Discarded);
        } else if (u.stored && !u.stored->led.host_control) {
            osc_stats_count_frames(counters, u.frames, OscFrameOutcome::Discarded);
            lines.rejected.push_back(text_format("LED frame to {}  the unit does not take host colours (led.host_control)", u.label));
        } else {
            osc_stats_count_frames(counters, u.frames, output_ok ? OscFrameOutcome::Shown : OscFrameOutcome::Failed);
        }
    }
}

}  // namespace orvane
