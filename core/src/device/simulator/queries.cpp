/*
 * Answers the host's query, LED, OLED, reboot and calibration commands by reading or changing the
 * Simulator passed in. Queries derive their answers from the stored configuration text on every
 * call, so a saved calibration or new configuration shows at once. LED and OLED commands write
 * display state and, when content is shown, mark it as under host control until the matching
 * release. Calibration is a sequence: cal_start creates the capture, cal_poll and cal_mark sample
 * into it, and cal_stop ends it and may write the result into the configuration text.
 */
#include <algorithm>

#include "device/simulator/config_access.hpp"
#include "device/simulator/handlers.hpp"
#include "protocol/crc.hpp"
#include "protocol/uf2.hpp"
#include "protocol/utf8.hpp"

namespace orvane::sim {
namespace {

constexpr std::size_t kSerialWidth = 16;
constexpr std::size_t kModelWidth = 16;
constexpr std::uint16_t kConfigCapacity16 = 0xFFFF;
// The cap lies below the fallback, so a unit whose configuration does not read reports 300.
constexpr std::uint16_t kLedBudgetCapMa = 300;
constexpr std::uint32_t kLedBudgetFallbackMa = 350;
constexpr std::uint8_t kFramePieceLeds = 24;
constexpr std::uint8_t kLedPage1Start = 14;
constexpr std::uint8_t kBrightnessMax = 100;
constexpr std::uint8_t kBrightnessUnit = 255;
// Smallest distance between minimum and maximum for a usable control. The poll applies it to the
// observed range and cal_stop to the range being saved, so both must use the same figure.
constexpr std::uint16_t kCalSpanNeeded = 2047;
// Marks a reading not yet taken; put_u16_list sends it as 0.
constexpr std::uint16_t kNoSample = 0xFFFF;
constexpr std::uint32_t kSweepPeriod = 40;
constexpr std::uint32_t kSweepHalf = 20;
constexpr std::uint16_t kSweepLow = 20;
constexpr std::uint16_t kSweepTop = 4055;

std::string text_of(ByteView bytes) { return utf8_lossy(bytes); }

// The caller must have checked that three bytes are present from this offset.
Rgb rgb_at(ByteView p, std::size_t at) { return {p[at], p[at + 1], p[at + 2]}; }

bool bit(std::uint8_t value, unsigned n) { return (value >> n) & 1u; }

// One poll of the capture: the placed position of each captured control, or a synthetic sweep
// between 20 and 4075 that runs 40 polls a period, each control 3 polls ahead of the one before.
std::uint8_t calibration_poll(Simulator& unit, CalibrationCapture& capture) {
    // Every call advances the sweep by one step, including the one cal_mark makes.
    const std::uint32_t c = capture.polls++;
    const auto& placed = capture.target == 0 ? unit.fader_positions : unit.pot_positions;
    std::uint8_t samples_ok = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if (!bit(capture.mask, i)) continue;
        std::uint16_t sample = 0;
        if (placed[i]) {
            sample = *placed[i];
        } else {
            // A triangle wave: steps 0 to 20 rise and 20 to 40 fall. With a full scale of 4095,
            // the first control's first poll has t = 1, so v = 204 and the sample is 224. At t =
            // 11 the sample is 2272, a span of 2048, so its bit in samples_ok is first set on the
            // eleventh poll.
            const std::uint32_t t = (c + 3 * i + 1) % kSweepPeriod;
            const std::uint32_t tri = t < kSweepHalf ? t : kSweepPeriod - t;
            const std::uint32_t v = tri * kSimAdcFullScale / kSweepHalf;
            sample = static_cast<std::uint16_t>(std::min<std::uint32_t>(v, kSweepTop) + kSweepLow);
        }
        capture.raw[i] = sample;
        capture.observed_min[i] = std::min(capture.observed_min[i], sample);
        capture.observed_max[i] = std::max(capture.observed_max[i], sample);
        // The observed range only ever widens during a capture, so a control that has reached the
        // needed span keeps its bit.
        if (capture.observed_max[i] >= capture.observed_min[i] &&
            capture.observed_max[i] - capture.observed_min[i] >= kCalSpanNeeded) {
            samples_ok = static_cast<std::uint8_t>(samples_ok | (1u << i));
        }
    }
    return samples_ok;
}

void put_u16_list(Bytes& out, const std::array<std::uint16_t, 4>& values) {
    for (const std::uint16_t v : values) put_u16(out, v == kNoSample ? 0 : v);
}

}  // namespace

// The host reads these fields by position, so their order and widths are part of the protocol.
Reply identity(const Simulator& unit) {
    Bytes out{kSimProtocolVersion, unit.firmware_version.major, unit.firmware_version.minor,
              unit.firmware_version.patch, kSimHardwareRevision, 0};
    frame_text_field_write(out, unit.serial, kSerialWidth);
    frame_text_field_write(out, kUnitModelCode, kModelWidth);
    return ok(std::move(out));
}

Reply capabilities(const Simulator& unit) {
    Bytes out{kSimFaders, kSimPots, kSimKeys, kSimLeds, kSimPresets, kSimOledWidth, kSimOledHeight, kSimSoftkeys};
    put_u16(out, kSimAdcFullScale);
    put_u16(out, kConfigCapacity16);
    const auto facts = sim_config_read(unit.config_text);
    // The keyboard flag follows the stored configuration and stays off when that text does not
    // read.
    put_u32(out, kSimCapabilityFlags | (facts && facts->keyboard_enabled ? kSimKeyboardFlag : 0));
    put_u32(out, kSimFirmwareCapacity);
    put_u32(out, kSimConfigCapacity);
    return ok(std::move(out));
}

Reply status(const Simulator& unit) {
    const auto stored = sim_config_read(unit.config_text);
    std::uint8_t preset = stored ? stored->active_preset : 1;
    // The override counts only while a preview text is held; otherwise the stored preset is
    // reported, or 1 when the stored text does not read.
    if (unit.preview_text && unit.preview_preset_override) preset = unit.preview_preset;
    // A running capture hides the transfer state. cal_start only begins from Idle, so the two do
    // not compete at that moment.
    const auto state = unit.calibration_capture ? DeviceState::Calibrating : unit.transfer_state;

    // The budget comes from the preview while there is one, but the checksum and size below
    // describe the stored text, so a preview does not look like a changed configuration.
    const auto shown = unit.preview_text ? sim_config_read(*unit.preview_text) : stored;
    const std::uint32_t budget = shown ? shown->led_budget_ma : kLedBudgetFallbackMa;

    Bytes out{preset, static_cast<std::uint8_t>(state), static_cast<std::uint8_t>(unit.lock_owner), 0};
    put_u32(out, protocol_crc32(unit.config_text));
    put_u32(out, static_cast<std::uint32_t>(unit.config_text.size()));
    put_u32(out, unit.uptime_ms);
    out.push_back(0);  // USB-C current level: the simulated unit has no port to measure
    put_u16(out, static_cast<std::uint16_t>(std::min<std::uint32_t>(budget, kLedBudgetCapMa)));
    return ok(std::move(out));
}

// Afterwards status still reports the stored preset, because only an event is queued.
Reply preset_select(Simulator& unit, ByteView p) {
    if (p.empty()) return refuse(ReplyStatus::BadLength);
    if (p[0] < 1 || p[0] > kSimPresets) return refuse(ReplyStatus::OutOfRange);
    // The stored configuration stays as it is: the host follows the event.
    simulator_queue_event(unit, {kSimEventPresetChanged, p[0]});
    return ok();
}

Reply led_set(Simulator& unit, ByteView p) {
    // The first byte counts entries of four bytes: LED number, then red, green and blue. Two
    // entries need at least 9 bytes, and surplus bytes are ignored.
    if (p.empty() || p.size() <= 4u * p[0]) return refuse(ReplyStatus::BadLength);
    for (std::size_t e = 0; e < p[0]; ++e) {
        const std::size_t at = 1 + 4 * e;
        if (p[at] >= kSimLeds) return refuse(ReplyStatus::OutOfRange);  // the entries before stay set
        unit.led_colors[p[at]] = rgb_at(p, at + 1);
    }
    unit.led_host_control = true;
    return ok();
}

Reply led_page(Simulator& unit, ByteView p) {
    if (p.empty()) return refuse(ReplyStatus::BadLength);
    if (p[0] > 1) return refuse(ReplyStatus::OutOfRange);
    // Page 0 starts at LED 0 and page 1 at LED 14. Colours start at byte 2; an incomplete last
    // triple and colours beyond the last LED are dropped.
    std::size_t led = p[0] == 0 ? 0 : kLedPage1Start;
    for (std::size_t at = 2; at + 3 <= p.size() && led < kSimLeds; at += 3) unit.led_colors[led++] = rgb_at(p, at);
    unit.led_host_control = true;
    return ok();
}

Reply led_release(Simulator& unit) {
    unit.led_host_control = false;
    unit.led_colors.fill(Rgb{});
    return ok();
}

// Pieces collect in led_staging, and bit 0 of the first byte shows them all together, so a frame
// can arrive in several messages without appearing half drawn.
Reply led_frame(Simulator& unit, ByteView p) {
    if (p.size() < 2 || (p.size() - 2) % 3 != 0) return refuse(ReplyStatus::BadLength);
    const std::size_t first = p[1];
    const std::size_t count = (p.size() - 2) / 3;
    // A piece must end within 24 LEDs: starting at 20, four colours fit and five are refused.
    if (first >= kSimLeds || first + count > kFramePieceLeds) return refuse(ReplyStatus::OutOfRange);
    for (std::size_t i = 0; i < count; ++i) unit.led_staging[first + i] = rgb_at(p, 2 + 3 * i);
    if (bit(p[0], 0)) {
        unit.led_colors = unit.led_staging;
        unit.led_host_control = true;
    }
    return ok();
}

Reply led_brightness(Simulator& unit, ByteView p) {
    if (p.empty()) return refuse(ReplyStatus::BadLength);
    if (p[0] > kBrightnessMax && p[0] != kBrightnessUnit) return refuse(ReplyStatus::OutOfRange);
    // Values 0 to 100 take host control; 255 is accepted too but leaves the control flag as it
    // was.
    if (p[0] <= kBrightnessMax) unit.led_host_control = true;
    return ok();
}

Reply oled_text(Simulator& unit, ByteView p) {
    if (p.size() < 3) return refuse(ReplyStatus::BadLength);
    const std::uint8_t line = p[0];
    if (line >= kSimOledLines) return refuse(ReplyStatus::OutOfRange);
    // Byte 1 is a column, rendered as that many leading spaces, and the text starts at byte 3. A
    // column of 2 with "AB" stores "  AB".
    unit.oled_lines[line] = std::string(p[1], ' ') + text_of(p.subspan(3));
    unit.oled_inverted[line] = bit(p[2], 0) ? 1 : 0;
    // Bit 1 clears the lines below this one, so a host can write a short screen without blanking
    // the rest itself.
    if (bit(p[2], 1)) {
        for (std::size_t below = line + 1u; below < kSimOledLines; ++below) {
            unit.oled_lines[below].clear();
            unit.oled_inverted[below] = 0;
        }
    }
    unit.oled_host_control = true;
    return ok();
}

Reply oled_softkey(Simulator& unit, ByteView p) {
    if (p.empty()) return refuse(ReplyStatus::BadLength);
    if (p[0] >= kSimSoftkeys) return refuse(ReplyStatus::OutOfRange);
    unit.softkey_labels[p[0]] = text_of(p.subspan(1));
    return ok();
}

// Text lines and their inversion are cleared; softkey labels and both bitmap buffers keep their
// content.
Reply oled_release(Simulator& unit) {
    unit.oled_host_control = false;
    unit.bitmap_shown = false;
    for (auto& line : unit.oled_lines) line.clear();
    unit.oled_inverted.fill(0);
    return ok();
}

Reply oled_bitmap(Simulator& unit, ByteView p) {
    if (p.size() < 3) return refuse(ReplyStatus::BadLength);
    const std::size_t offset = le_u16(p, 1);
    const ByteView data = p.subspan(3);
    // An offset equal to the buffer size passes when no data follows, so a message can carry flags
    // alone.
    if (offset > kOledBitmapBytes || offset + data.size() > kOledBitmapBytes) return refuse(ReplyStatus::OutOfRange);
    // Clearing must come before the copy, or it would wipe the piece just received.
    if (bit(p[0], 1)) unit.bitmap_back.fill(0);
    std::copy(data.begin(), data.end(), unit.bitmap_back.begin() + static_cast<std::ptrdiff_t>(offset));
    // Drawing happens in the back buffer; bit 0 copies it to the front, so pieces sent earlier
    // appear together with this one.
    if (bit(p[0], 0)) {
        unit.bitmap_front = unit.bitmap_back;
        unit.oled_host_control = true;
        unit.bitmap_shown = true;
    }
    return ok();
}

Reply reboot(Simulator& unit) {
    // The simulated unit only starts its uptime again; nothing re-enumerates, no event is queued.
    unit.uptime_ms = 0;
    return ok();
}

Reply cal_start(Simulator& unit, ByteView p) {
    // State is checked before the payload, so a busy unit answers BadState even to a malformed
    // request.
    if (unit.transfer_state != DeviceState::Idle || unit.calibration_capture) return refuse(ReplyStatus::BadState);
    if (p.size() < 2) return refuse(ReplyStatus::BadLength);
    // The mask has one bit per control, bit 0 for control 1. It must select at least one, and 15
    // selects all four.
    if (p[0] > 1 || p[1] < 1 || p[1] > 15) return refuse(ReplyStatus::OutOfRange);
    CalibrationCapture capture;
    capture.target = p[0];
    capture.mask = p[1];
    unit.calibration_capture = capture;
    return ok();
}

Reply cal_poll(Simulator& unit) {
    if (!unit.calibration_capture) return refuse(ReplyStatus::BadState);
    CalibrationCapture& capture = *unit.calibration_capture;
    const std::uint8_t samples_ok = calibration_poll(unit, capture);
    Bytes out{capture.target, capture.mask, samples_ok, capture.marked};
    put_u16_list(out, capture.raw);
    put_u16_list(out, capture.observed_min);
    put_u16_list(out, capture.observed_max);
    return ok(std::move(out));
}

Reply cal_mark(Simulator& unit, ByteView p) {
    if (p.empty()) return refuse(ReplyStatus::BadLength);
    const std::uint8_t point = p[0];
    if (point > 2) return refuse(ReplyStatus::OutOfRange);
    if (!unit.calibration_capture) return refuse(ReplyStatus::BadState);
    CalibrationCapture& capture = *unit.calibration_capture;
    // A mark takes a fresh sample instead of reusing the last poll, so it works without a cal_poll
    // before it. The sample also widens the observed range.
    calibration_poll(unit, capture);
    capture.marked = static_cast<std::uint8_t>(capture.marked | (1u << point));
    // Points 0, 1 and 2 are minimum, centre and maximum, and set bits 1, 2 and 4 of marked.
    // Marking a point again replaces its values.
    auto& marks = point == 0 ? capture.mark_min : point == 1 ? capture.mark_center : capture.mark_max;
    Bytes out{capture.marked};
    for (unsigned i = 0; i < 4; ++i) {
        marks[i] = bit(capture.mask, i) ? capture.raw[i] : 0;
        put_u16(out, marks[i]);
    }
    return ok(std::move(out));
}

Reply cal_stop(Simulator& unit, ByteView p) {
    if (!unit.calibration_capture) return refuse(ReplyStatus::BadState);
    // Copied before the reset destroys the original. The capture ends here whatever follows, so a
    // failed save needs a new cal_start.
    const CalibrationCapture capture = *unit.calibration_capture;
    unit.calibration_capture.reset();
    // Only a first byte of 1 asks for saving; any other payload, or none, discards the capture.
    if (p.empty() || p[0] != 1) return ok({0});

    std::uint8_t failed = 0;
    std::vector<SimCalibrationRecord> records;
    for (unsigned i = 0; i < 4; ++i) {
        if (!bit(capture.mask, i)) continue;
        // Marked ends take precedence over observed ones, each end on its own, so a control that
        // polled well can still fail if its marks lie too close together or in the wrong order.
        const std::uint16_t min = bit(capture.marked, 0) ? capture.mark_min[i] : capture.observed_min[i];
        const std::uint16_t max = bit(capture.marked, 2) ? capture.mark_max[i] : capture.observed_max[i];
        if (max < min || max - min < kCalSpanNeeded) {
            // A failed control does not hold back the others: with mask 3 and a span of 2046 on
            // control 2, control 1 is saved and the answer is 2.
            failed = static_cast<std::uint8_t>(failed | (1u << i));
            continue;
        }
        std::optional<std::uint16_t> centre;
        if (bit(capture.marked, 1)) centre = capture.mark_center[i];
        records.push_back({static_cast<std::uint8_t>(i + 1), min, max, centre});
    }
    if (records.empty()) return ok({failed});
    auto saved = sim_calibration_save(unit.config_text, capture.target, records);
    if (!saved) return refuse_validation(saved.error().line, saved.error().rule);
    // The stored text is replaced only after a successful save, so a refusal leaves it untouched.
    unit.config_text = std::move(*saved);
    return ok({failed});
}

}  // namespace orvane::sim
