/*
 * Turns what the units did into OSC messages and keeps the records of that traffic. In a step,
 * connection changes are announced first, then each session's events run through its mapping
 * engine into one list of sends, the list is sent in order, and pump_step_incoming deals with what
 * was received. Sessions that are stale send no mapping ticks and count as gone for the notices.
 * Failures are gathered as lines, which pump_log_write later puts into the bridge log and compares
 * with those of the previous cycle. All of it works on the shared application state.
 */
#include "pump/pump.hpp"

#include <algorithm>
#include <utility>

#include "common/text_format.hpp"
#include "config/rules/keys.hpp"
#include "osc/codec/osc_types.hpp"
#include "osc/engine/fixed_map.hpp"
#include "osc/mapping/source.hpp"
#include "state/mapping_store.hpp"
#include "state/osc_report.hpp"
#include "state/osc_storage.hpp"
#include "state/sessions.hpp"
#include "state/unit_events.hpp"

namespace orvane {

namespace {

// Used for the selected session when it has no working configuration to take a prefix from.
const std::string kDefaultPrefix = "/orvane";

// A message on its way to a unit's own destination.
struct UnitSend {
    MappingOutput message;
    std::string host;
    std::uint16_t port = 0;
};

// Leaves both target fields empty, which is how the sending loop in pump_step recognises a message
// for the unit's own destination.
MappingOutput plain_output(OscMessage m) { return MappingOutput{std::move(m), std::nullopt, std::nullopt, false}; }

void panic_messages_add(std::vector<MappingOutput>& out, std::string_view prefix) {
    for (auto& m : bridge_fixed_map_messages(FixedMapPanic{}, prefix)) out.push_back(plain_output(std::move(m)));
}

void append(std::vector<MappingOutput>& out, std::vector<MappingOutput> more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// No destination means the unit's messages are dropped, either for lack of a working configuration
// or because OSC is switched off in it. The engine still sees the events.
std::optional<std::pair<std::string, std::uint16_t>> destination_of(const Config* working) {
    if (!working || !working->osc.enabled) return std::nullopt;
    return std::pair{working->osc.host, working->osc.send_port};
}

// A parked unit's events waiting in its link, at most one read's worth.
void link_events_read(DeviceLink& link, EventQueue& queue) {
    // The limit keeps one busy unit from holding up the step; reports beyond it wait for the next
    // one.
    for (std::size_t n = 0; n < kEventsPerDrain; ++n) {
        auto report = link.transport->transport_next_event();
        if (!report) break;
        queue.push(device_event_decode(report->payload));
    }
}

// Fills in the channels in layers: first a default for every control, then the active preset's own
// values over them. Without a stored configuration only the unit id is set.
MappingDeviceContext device_context_build(std::string_view unit_id, const Config* stored) {
    MappingDeviceContext c;
    c.unit_id = std::string(unit_id);
    if (!stored) return c;
    const auto& dev = stored->device;
    c.preset = dev.active_preset;
    for (int i = 1; i <= 4; ++i) {
        c.channels[text_format("fader:{}", i)] = dev.midi_channel;
        c.channels[text_format("pot:{}", i)] = dev.midi_channel;
    }
    for (const auto& k : panel_keys_list()) c.channels["key:" + key_id_display(k)] = 10;
    // Presets count from 1, so preset 3 is entry 2, and 0 is read as the first entry. A number
    // past the end leaves the defaults in place.
    const std::size_t at = dev.active_preset == 0 ? 0 : dev.active_preset - 1u;
    if (at < stored->preset.size()) {
        const Preset& p = stored->preset[at];
        c.preset_name = p.name.value_or("");
        // Channel 0 in a preset stands for the device's channel: with the device on 5, a fader set
        // to 0 gets 5 and one set to 7 keeps 7.
        auto channel = [&](std::uint8_t ch) { return ch == 0 ? dev.midi_channel : ch; };
        for (const auto& f : p.fader) c.channels[text_format("fader:{}", f.index)] = channel(f.channel);
        for (const auto& q : p.pot) c.channels[text_format("pot:{}", q.index)] = channel(q.channel);
        for (const auto& k : p.key) c.channels["key:" + k.id] = channel(k.channel);
    }
    return c;
}

}  // namespace

std::vector<MappingOutput> pump_control_event(MappingEngine& engine, std::string_view unit_id, Config* stored,
                                              Config* working, const DeviceEvent& event, const Clock& clock) {
    if (const auto* pc = std::get_if<events::PresetChanged>(&event); pc && stored) {
        // The old number must be read before it is overwritten, as it tells whether the working
        // copy was showing the same preset. With both on 2, a change to 5 moves both; a working
        // copy on 4 stays on 4.
        const std::uint8_t before = stored->device.active_preset;
        stored->device.active_preset = pc->preset;
        // The edited copy follows the unit unless the user chose another preset in it.
        if (working && working->device.active_preset == before) working->device.active_preset = pc->preset;
    }
    // Built after the preset change above, so the messages for this event already carry the new
    // preset's name and channels.
    MappingDeviceContext context = device_context_build(unit_id, stored);
    const auto input = mapping_input_from_control_event(event, stored);
    // An event that is no control input still refreshes the engine's context, and a preset change
    // then yields its own messages.
    if (!input) {
        mapping_engine_set_device(engine, std::move(context));
        if (const auto* pc = std::get_if<events::PresetChanged>(&event)) return mapping_preset_messages(engine, pc->preset);
        return {};
    }
    // A channel reported with the movement itself outranks the configured one, for this event
    // only, since the context is built anew for the next.
    if (const auto* moved = std::get_if<events::ControlMoved>(&event); moved && moved->channel)
        context.channels[binding_source_display(input->source)] = *moved->channel;
    mapping_engine_set_device(engine, std::move(context));
    return mapping_engine_on_input_now(engine, *input, clock);
}

void pump_lines_record_send(PumpLines& lines, const MappingOutput& out, const SendResult& result) {
    const std::string args = osc_args_text(out.message.args);
    const std::string head = args.empty() ? out.message.address : text_format("{}  {}", out.message.address, args);
    // The name of a target that could not be found comes first, then the target used, then
    // "default".
    const std::string label = out.missing_target ? *out.missing_target : out.target ? out.target->name : "default";
    if (result) lines.sent.push_back(text_format("{} {} {}", label, socket_address_text(*result), head));
    else lines.errors.push_back(text_format("{} {}  {}", label, head, osc_bridge_error_display(result.error())));
}

namespace {

void connected_notice(OscBridge& bridge, PumpLines& lines, const OscAnnounced& unit, std::uint8_t value) {
    for (auto& m : bridge_fixed_map_messages(FixedMapConnected{value}, unit.prefix)) {
        // The log line needs its own copy, because the message is moved into the send.
        MappingOutput out = plain_output(m);
        pump_lines_record_send(lines, out, bridge_send_target(bridge, unit.host, unit.send_port, std::move(m)));
    }
}

}  // namespace

void pump_connection_notices(AppStateInner& s, PumpLines& lines) {
    std::map<std::string, OscAnnounced> wanted;
    const bool selected_stale = s.selected_id && session_id_is_stale(*s.selected_id);
    if (s.link && !selected_stale && s.working && s.working->osc.enabled) {
        // The serial is the key, with the session id standing in for a unit that has none; with
        // neither, the unit is not announced.
        const std::string key = s.serial ? *s.serial : s.selected_id.value_or("");
        if (!key.empty()) wanted[key] = OscAnnounced{s.working->osc.host, s.working->osc.send_port, s.working->osc.prefix};
    }
    for (const auto& p : s.parked) {
        if (session_id_is_stale(p.id) || !p.working.osc.enabled) continue;
        wanted[p.serial] = OscAnnounced{p.working.osc.host, p.working.osc.send_port, p.working.osc.prefix};
    }
    if (wanted == s.osc_announced) return;
    // The list is emptied before the bridge check, so without a bridge it stays empty and a later
    // call with one announces every unit afresh.
    auto old = std::exchange(s.osc_announced, {});
    if (!s.osc_bridge) return;
    // All the 0 notices go out before any 1. A unit whose port changes from 9000 to 9001 counts as
    // both: 0 goes to the old port, then 1 to the new one.
    for (const auto& [key, unit] : old) {
        const auto it = wanted.find(key);
        if (it == wanted.end() || it->second != unit) connected_notice(*s.osc_bridge, lines, unit, 0);
    }
    for (const auto& [key, unit] : wanted) {
        const auto it = old.find(key);
        if (it == old.end() || it->second != unit) connected_notice(*s.osc_bridge, lines, unit, 1);
    }
    s.osc_announced = std::move(wanted);
}

void pump_log_write(AppStateInner& s, const PumpLines& lines) {
    for (const auto& l : lines.sent) bridge_log_push(s, "sent      " + l);
    for (const auto& l : lines.feedback) bridge_log_push(s, "feedback  " + l);
    for (const auto& l : lines.accepted) bridge_log_push(s, "accepted  " + l);
    for (const auto& l : lines.rejected) bridge_log_push(s, "rejected  " + l);
    for (const auto& l : lines.errors) {
        // Compared with the previous cycle only: an error in cycles 1, 2 and 4 is written in 1 and
        // again in 4.
        if (std::find(s.bridge_errors_last.begin(), s.bridge_errors_last.end(), l) == s.bridge_errors_last.end())
            bridge_log_push(s, "error     " + l);
    }
    s.bridge_errors_last = lines.errors;
    if (!lines.accepted.empty() || !lines.rejected.empty()) osc_poll_lines_append(s, lines.accepted, lines.rejected);
}

PumpLines pump_step(AppStateInner& s) {
    PumpLines lines;
    if (!s.osc_bridge) return lines;
    // Has to come before the return for no live units, or the departure of the last unit would not
    // be announced.
    pump_connection_notices(s, lines);

    const bool selected_live = s.link && !(s.selected_id && session_id_is_stale(*s.selected_id));
    const bool parked_live =
        std::any_of(s.parked.begin(), s.parked.end(), [](const ParkedSession& p) { return !session_id_is_stale(p.id); });
    if (!selected_live && !parked_live) return lines;
    if (selected_live) device_events_drain(s);

    // The units' tags, once per step (the full device list would compare every configuration).
    const auto tags = device_tags(s);
    const auto tag_of = [&](auto&& is_row) {
        const auto row = std::find_if(tags.begin(), tags.end(), is_row);
        return row != tags.end() ? std::optional<std::string>(row->tag) : std::nullopt;
    };

    // The selected session.
    std::vector<UnitSend> sends;
    {
        const std::string prefix = s.working ? s.working->osc.prefix : kDefaultPrefix;
        const std::string tag = tag_of([](const DeviceTag& t) { return t.selected; }).value_or("1");
        const std::string unit_id = s.serial.value_or("");
        std::vector<DeviceEvent> events = s.events.take_all();
        std::vector<MappingOutput> out;
        // One panic is enough for the whole batch: its messages go ahead of all mapped ones. For
        // parked sessions they are placed at the event itself.
        if (std::any_of(events.begin(), events.end(), [](const DeviceEvent& e) { return std::holds_alternative<events::Panic>(e); })) {
            pending_output_reset(s.output);
            s.leds_held = false;
            panic_messages_add(out, prefix);
        }
        const auto destination = destination_of(s.working ? &*s.working : nullptr);
        MappingEngine& engine = session_engine_ensure(s);
        mapping_engine_set_texts(engine, prefix, tag);
        Config* stored = s.stored ? &*s.stored : nullptr;
        Config* working = s.working ? &*s.working : nullptr;
        for (auto& e : events) {
            append(out, pump_control_event(engine, unit_id, stored, working, e, *s.clock));
            // The event is moved away here, so the mapping above must be done with it first.
            s.page_events.push(std::move(e));
        }
        // Ticks follow the events, so timed output is worked out from the newest input.
        if (selected_live) append(out, mapping_engine_tick(engine, s.clock->now()));
        if (destination)
            for (auto& m : out) sends.push_back(UnitSend{std::move(m), destination->first, destination->second});
    }

    // The parked sessions.
    for (auto& p : s.parked) {
        if (session_id_is_stale(p.id)) continue;
        link_events_read(p.link, p.events);
        std::vector<DeviceEvent> events = p.events.take_all();
        const std::string tag = tag_of([&](const DeviceTag& t) { return t.id == p.id; }).value_or("");
        const std::string prefix = p.working.osc.prefix;
        mapping_engine_set_texts(p.engine, prefix, tag);
        const auto destination = destination_of(&p.working);
        std::vector<MappingOutput> out;
        for (const auto& e : events) {
            if (std::holds_alternative<events::Panic>(e)) {
                pending_output_reset(p.output);
                panic_messages_add(out, prefix);
            }
            append(out, pump_control_event(p.engine, p.serial, &p.stored, &p.working, e, *s.clock));
        }
        append(out, mapping_engine_tick(p.engine, s.clock->now()));
        if (destination)
            for (auto& m : out) sends.push_back(UnitSend{std::move(m), destination->first, destination->second});
    }

    // Sending, in order.
    for (const auto& u : sends) {
        // Plain messages go to the unit's own host and port; those that name a target, found or
        // missing, are left to bridge_send_default.
        const bool plain = !u.message.target && !u.message.missing_target;
        const SendResult result =
            plain ? bridge_send_to(*s.osc_bridge, u.message, u.host, u.port) : bridge_send_default(*s.osc_bridge, u.message);
        pump_lines_record_send(lines, u.message, result);
    }

    // Runs last, so incoming commands meet the panic resets and preset changes already applied in
    // this step.
    pump_step_incoming(s, lines);
    return lines;
}

}  // namespace orvane
