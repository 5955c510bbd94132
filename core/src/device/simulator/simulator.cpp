/*
 * Answers requests in memory as a controller would, with its clock, events and time-outs kept in
 * one state object. A request takes one path: its payload size is checked, overdue time-outs are
 * applied, the dispatcher builds the answer, and the answer's size is checked in turn. No thread
 * drives the time-outs; they take effect when a request or an event poll runs the tick. Events go
 * the other way, through a queue that each poll shortens by one frame.
 */
#include "device/simulator/simulator.hpp"

#include <algorithm>
#include <cstdlib>

#include "common/text_format.hpp"
#include "device/kept_events.hpp"
#include "device/simulator/config_access.hpp"
#include "protocol/commands.hpp"
#include "protocol/uf2.hpp"

namespace orvane {
namespace {

// Used on both requests and answers. A failure on the request leaves the unit untouched, while one
// on the answer comes after the dispatcher has done its work.
std::expected<void, DeviceError> check_payload(const Frame& frame) {
    if (frame.payload.size() > kMaxPayload) {
        return std::unexpected(DeviceError::malformed(FrameError{FrameErrorKind::PayloadTooLong, frame.payload.size()}));
    }
    return {};
}

// The full scale of a fader or pot of the active preset; 127 for anything else.
std::uint16_t full_scale_of(const std::optional<SimConfigFacts>& facts, std::uint8_t kind, std::uint8_t index) {
    // Controls count from 1 and the arrays from 0, so this range check must come before the index
    // - 1 below.
    if (!facts || kind > 1 || index < 1 || index > 4) return kSimFullScale7;
    return (kind == 0 ? facts->fader_full_scale : facts->pot_full_scale)[index - 1];
}

// A control's own channel wins when it is set and not 0; otherwise the common one applies. With a
// common channel of 1, a fader set to 5 reports 5 and one without a setting reports 1. A result of
// 0 also covers missing facts and controls without a channel.
std::uint8_t channel_of(const std::optional<SimConfigFacts>& facts, std::uint8_t kind, std::uint8_t index) {
    if (!facts) return 0;
    // Softkeys arrive as kind 2 with index 24 or 25 and fail this test, which also keeps the
    // key_channels lookup below 24.
    const bool control = kind <= 1 || (kind == 2 && index < kSimKeys);
    if (!control) return 0;
    if (!facts->has_active_preset) return facts->midi_channel;
    std::uint8_t own = 0;
    if (kind <= 1) {
        if (index >= 1 && index <= 4) {
            own = (kind == 0 ? facts->fader_channels : facts->pot_channels)[index - 1].value_or(0);
        }
    } else if (const auto& key = facts->key_channels[index]) {
        own = *key;
    }
    return own != 0 ? own : facts->midi_channel;
}

}  // namespace

// The reading taken here is the zero point of the unit's time. Only a pointer to the clock is
// kept, so the clock must outlive the unit.
Simulator::Simulator(std::string serial_text, Clock& unit_clock)
    : serial(std::move(serial_text)), config_text(sim_factory_config_text()), clock_start(unit_clock.now()),
      clock(&unit_clock) {}

std::unique_ptr<Simulator> simulator_new(std::string serial, Clock& clock) {
    return std::make_unique<Simulator>(std::move(serial), clock);
}

std::uint64_t simulator_clock_ms(const Simulator& unit) {
    const auto elapsed = unit.clock->now() - unit.clock_start;
    // A clock that stepped back would become a huge number in the unsigned cast, so it counts as
    // 0.
    if (elapsed.count() <= 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::uint64_t simulator_elapsed_ms(const Simulator& unit, std::uint64_t since_ms) {
    const std::uint64_t now = simulator_clock_ms(unit);
    return now > since_ms ? now - since_ms : 0;
}

void simulator_tick(Simulator& unit) {
    // Counts from the last write, not the last request, so other traffic does not keep an
    // abandoned write alive.
    if (unit.lock_owner == LockOwner::Hid && simulator_elapsed_ms(unit, unit.last_write_ms) >= kSimWriteTimeoutMs) {
        unit.transfer_state = DeviceState::Idle;
        unit.write_buffer.clear();
        unit.write_received = 0;
        unit.lock_owner = LockOwner::None;
    }
    // Counts from the request before the current one: after requests at 1000 and 6000 ms, the
    // second finds the read already ended.
    if (unit.transfer_state == DeviceState::ConfigRead &&
        simulator_elapsed_ms(unit, unit.last_request_ms) >= kSimReadTimeoutMs) {
        unit.transfer_state = DeviceState::Idle;
    }
    if (unit.preview_text && simulator_elapsed_ms(unit, unit.last_request_ms) >= kSimPreviewTimeoutMs) {
        unit.preview_text.reset();
        simulator_queue_event(unit, {kSimEventPreviewEnded, kPreviewEndedTimeOut});
    }
}

void simulator_queue_event(Simulator& unit, Bytes payload) {
    // Nobody may be taking the events: the oldest give way, as on the other transports.
    unit.events.push(Frame{std::move(payload), cmd::EVENT, kEventSeq, 0});
}

// Scale and channel come from the shown text, so while a preview is up its settings decide what
// the event reports.
void simulator_control_event(Simulator& unit, std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
    const auto facts = sim_config_read(simulator_shown_text(unit));
    Bytes payload{kSimEventControlMoved, kind, index};
    put_u16(payload, value);
    put_u16(payload, full_scale_of(facts, kind, index));
    payload.push_back(channel_of(facts, kind, index));
    simulator_queue_event(unit, std::move(payload));
}

void simulator_install_image(Simulator& unit) {
    ++unit.firmware_version.patch;
    unit.uptime_ms = 0;
    simulator_queue_event(unit, {kSimEventReenumerating});
}

// The reference points into the unit and holds only until the preview or the stored text changes;
// a tick can end the preview.
const std::string& simulator_shown_text(const Simulator& unit) {
    return unit.preview_text ? *unit.preview_text : unit.config_text;
}

std::expected<Frame, DeviceError> Simulator::handle(const Frame& request) {
    if (auto ok = check_payload(request); !ok) return std::unexpected(ok.error());
    uptime_ms += kSimUptimeStep;
    // The tick must see the previous request's time. Storing the new time first would make the
    // elapsed time 0, and reads and previews would not expire here.
    simulator_tick(*this);
    last_request_ms = simulator_clock_ms(*this);
    Frame answer = simulator_dispatch(*this, request);
    if (auto ok = check_payload(answer); !ok) return std::unexpected(ok.error());
    return answer;
}

std::expected<Frame, DeviceError> Simulator::transport_request(const Frame& request) { return handle(request); }

std::expected<Frame, DeviceError> Simulator::transport_request_long(const Frame& request) { return handle(request); }

std::optional<Frame> Simulator::transport_next_event() {
    // Ticking first lets a preview that has just expired report its end in this same call. Polling
    // leaves last_request_ms alone, so it does not keep a preview alive.
    simulator_tick(*this);
    if (events.queue.empty()) return std::nullopt;
    Frame event = std::move(events.queue.front());
    events.queue.pop_front();
    return event;
}

std::expected<void, DeviceError> Simulator::transport_send(const Frame& request) {
    // The request runs in full and its answer is dropped, so only the two size checks can fail
    // here.
    auto answer = handle(request);
    if (!answer) return std::unexpected(answer.error());
    return {};
}

ConnectionInfo Simulator::transport_describe() {
    return {std::string(kSimTransportName), text_format(kSimProductTemplate, kUnitModelCode), std::string(kSimPath),
            true};
}

bool Simulator::transport_simulate_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
    // Only controls the panel has: faders and pots 1 to 4, keys 0 to 23 with the softkeys after
    // them as 24 and 25, softkeys 0 and 1. Anything else is refused and queues nothing.
    if (kind > 3) return false;
    if (kind == 2 && index >= kSimKeys + kSimSoftkeys) return false;
    if (kind == 3) {
        if (index >= kSimSoftkeys) return false;
        kind = 2;
        // Softkeys 0 and 1 become keys 24 and 25, the numbering the event uses.
        index = static_cast<std::uint8_t>(kSimKeys + index);
    } else if (kind <= 1) {
        if (index < 1 || index > 4) return false;
        const std::uint16_t full_scale = full_scale_of(sim_config_read(simulator_shown_text(*this)), kind, index);
        // Scales a raw position to the control's range, rounding down: 2048 at full scale 127
        // gives 2048 * 127 / 4095 = 63, and 4095 gives exactly 127. The product needs 32 bits.
        const std::uint32_t clamped = std::min<std::uint32_t>(value, kSimAdcFullScale);
        value = static_cast<std::uint16_t>(clamped * full_scale / kSimAdcFullScale);
    }
    simulator_control_event(*this, kind, index, value);
    return true;
}

bool Simulator::transport_place_control(std::uint8_t kind, std::uint8_t index, std::uint16_t raw) {
    // Only stores the position and queues no event, unlike a simulated movement.
    if (kind > 1 || index < 1 || index > 4) return false;
    (kind == 0 ? fader_positions : pot_positions)[index - 1] = std::min<std::uint16_t>(raw, kSimAdcFullScale);
    return true;
}

bool Simulator::transport_install_image(ByteView image) {
    if (!uf2_blocks_check(image)) return false;
    simulator_install_image(*this);
    return true;
}

Bytes Simulator::transport_take_midi() { return {}; }

std::unique_ptr<DeviceTransport> Simulator::transport_restarted() {
    // Previews, queued events and unfinished transfers stay behind with the old unit, and the new
    // one's time starts at 0 again.
    auto unit = simulator_new(serial, *clock);
    unit->config_text = config_text;
    unit->firmware_version = firmware_version;
    return unit;
}

std::optional<PanelView> Simulator::transport_panel_view() {
    PanelView view;
    view.leds.assign(led_colors.begin(), led_colors.end());
    view.leds_shown = led_host_control;
    view.led_host_control = led_host_control;
    view.oled_lines.assign(oled_lines.begin(), oled_lines.end());
    for (const std::uint8_t inverted : oled_inverted) view.oled_inverted.push_back(inverted != 0);
    view.oled_softkeys.assign(softkey_labels.begin(), softkey_labels.end());
    view.oled_shown = oled_host_control;
    view.oled_host_control = oled_host_control;
    if (bitmap_shown) view.oled_frame = bitmap_front;
    return view;
}

}  // namespace orvane
