#pragma once
// The unit's surface and sensors driven directly: LEDs, OLED, brightness, reboot, event
// subscription, calibration capture and the reading of raw ADC capture blocks (the capture itself
// is driven by the ADC area). The waiting loop of the reboot confirmation is a step function: the
// caller releases its locks between steps.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "device/link.hpp"

namespace orvane {

struct LedEntry {
    std::uint8_t index = 0;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// LED_SET in reports of at most 14 entries; stops at the first failure (earlier reports stay).
std::expected<void, DeviceError> led_colors_set(DeviceLink& link, std::span<const LedEntry> entries);
// A live frame of all 24 LEDs in two LED_FRAME pieces, sent without waiting for answers.
std::expected<void, DeviceError> led_frame_send(DeviceLink& link, const std::array<Rgb, kLedCount>& colors);
// Level 0..1 (clamped; NaN counts as 0) as a percentage; none hands brightness back to the unit.
std::expected<void, DeviceError> led_brightness_set(DeviceLink& link, std::optional<double> level);

// OLED_TEXT flags: bit 0 inverted line, bit 1 clear the lines below.
std::expected<void, DeviceError> oled_text_write(DeviceLink& link, std::uint8_t line, std::uint8_t column,
                                                 std::uint8_t flags, std::string_view text);
std::expected<void, DeviceError> oled_softkey_write(DeviceLink& link, std::uint8_t index, std::string_view text);
// A whole 128 x 64 bitmap (1024 bytes) in 18 OLED_BITMAP pieces; the last one shows it.
std::expected<void, DeviceError> oled_bitmap_send(DeviceLink& link, ByteView bitmap);

// REBOOT; true when the unit first asks the user (then drive reboot_wait_step).
std::expected<bool, DeviceError> device_reboot(DeviceLink& link, bool bootsel);

struct RebootWait {
    TimePoint answered_at{};  // when REBOOT was answered Pending
    TimePoint last_poll{};
};

RebootWait reboot_wait_begin(Clock& clock);
// One step of waiting for the user: polls CONFIRM at most every 100 ms (an early call sleeps
// 10 ms and sends nothing). True once approved. After 40 s of waiting the question is withdrawn
// and the wait fails with Confirm state 4; any other answer but waiting fails with its state.
std::expected<bool, DeviceError> reboot_wait_step(DeviceLink& link, RebootWait& wait, Clock& clock);

// PING "EV" with mask 3 (on) or 0 (off); true only when the unit echoes it exactly.
std::expected<bool, DeviceError> device_events_subscribe(DeviceLink& link, bool on);

struct CalibrationPoll {
    std::uint8_t target = 0;  // 0 faders, 1 pots
    std::uint8_t mask = 0;
    std::uint8_t samples_ok = 0;
    std::uint8_t marked = 0;
    std::vector<std::uint16_t> raw;
    std::vector<std::uint16_t> observed_min;
    std::vector<std::uint16_t> observed_max;

    bool operator==(const CalibrationPoll&) const = default;
};

// The answer of CAL_MARK: the points marked so far (bit 0 minimum, 1 centre, 2 maximum) and one
// value per control.
struct CalibrationMark {
    std::uint8_t marked = 0;
    std::vector<std::uint16_t> values;

    bool operator==(const CalibrationMark&) const = default;
};

// CAL_START; a BadState refusal is recovered once (ending a read or a capture the unit is in).
std::expected<void, DeviceError> calibration_capture_start(DeviceLink& link, std::uint8_t target, std::uint8_t mask);
std::expected<CalibrationPoll, DeviceError> calibration_capture_poll(DeviceLink& link);
// The unit's result byte (0 for an empty answer).
std::expected<std::uint8_t, DeviceError> calibration_capture_stop(DeviceLink& link, bool save);
std::expected<CalibrationMark, DeviceError> calibration_mark_parse(ByteView answer);
// CAL_MARK [point] (0 low, 1 centre, 2 high); an empty answer is TooShort (0x23).
std::expected<CalibrationMark, DeviceError> calibration_capture_mark(DeviceLink& link, std::uint8_t point);

struct AdcBlock {
    bool running = false;
    std::uint8_t capture_id = 0;
    std::uint16_t total = 0;
    std::uint16_t done = 0;
    std::uint16_t offset = 0;
    std::vector<std::uint16_t> samples;  // input number in bits 12..15, value in bits 0..11

    bool operator==(const AdcBlock&) const = default;
};

std::expected<AdcBlock, DeviceError> adc_block_parse(ByteView answer);

std::expected<void, DeviceError> firmware_transfer_abort(DeviceLink& link);

}  // namespace orvane
