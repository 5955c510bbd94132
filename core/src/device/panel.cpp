/*
 * Drives the unit's LEDs, display, reboot and calibration by packing arguments into command
 * payloads and unpacking the answers. Data too long for one request is cut into pieces sent in
 * order, and the first failure ends the call with the earlier pieces already sent. LED frames go
 * out without waiting for an answer, while the other commands go through the link's request layer.
 * A reboot that needs the user's consent is followed by reboot_wait_begin and repeated calls of
 * reboot_wait_step.
 */
#include "device/panel.hpp"

#include <algorithm>
#include <cmath>

#include "device/info.hpp"
#include "device/texts.hpp"
#include "device/transfer.hpp"
#include "protocol/commands.hpp"
#include "protocol/status.hpp"
#include "common/text_format.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// One count byte and 14 entries of 4 bytes make a payload of 57 bytes.
constexpr std::size_t kLedsPerSet = 14;
// Two leading bytes and 19 colours of 3 bytes make 59.
constexpr std::size_t kLedsPerFramePiece = 19;
// Three leading bytes and 57 of the bitmap make 60.
constexpr std::size_t kBitmapPiece = 57;
constexpr Duration kRebootQuestionLimit = 40s;

std::expected<void, DeviceError> request_void(DeviceLink& link, std::uint8_t command, Bytes payload,
                                              RequestForm form = RequestForm::Short) {
    auto answer = device_request(link, command, std::move(payload), form);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

Bytes cut_payload(Bytes head, std::string_view text) {
    head.insert(head.end(), text.begin(), text.end());
    // The limit covers the head too: with three head bytes, text beyond kMaxPayload - 3 bytes is
    // cut off.
    if (head.size() > kMaxPayload) head.resize(kMaxPayload);
    return head;
}

// Does no bounds check: callers work out n so that from + 2 * n stays within the answer.
std::vector<std::uint16_t> u16_list(ByteView a, std::size_t from, std::size_t n) {
    std::vector<std::uint16_t> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(le_u16(a, from + 2 * i));
    return out;
}

}  // namespace

std::expected<void, DeviceError> led_colors_set(DeviceLink& link, std::span<const LedEntry> entries) {
    // 30 entries go out as 14, 14 and 2; an empty list sends nothing and succeeds.
    for (std::size_t at = 0; at < entries.size(); at += kLedsPerSet) {
        const auto part = entries.subspan(at, std::min(kLedsPerSet, entries.size() - at));
        Bytes p;
        p.reserve(1 + 4 * part.size());
        p.push_back(static_cast<std::uint8_t>(part.size()));
        for (const LedEntry& e : part) p.insert(p.end(), {e.index, e.r, e.g, e.b});
        if (auto sent = request_void(link, cmd::LED_SET, std::move(p)); !sent) return sent;
    }
    return {};
}

std::expected<void, DeviceError> led_frame_send(DeviceLink& link, const std::array<Rgb, kLedCount>& colors) {
    for (std::size_t first = 0; first < kLedCount; first += kLedsPerFramePiece) {
        const std::size_t end = std::min(first + kLedsPerFramePiece, kLedCount);
        Bytes p;
        // Only the piece that reaches kLedCount carries 0x03. With 24 LEDs the pieces would start
        // at 0 and 19, the second holding 5 colours.
        p.push_back(end == kLedCount ? 0x03 : 0x02);
        p.push_back(static_cast<std::uint8_t>(first));
        for (std::size_t i = first; i < end; ++i) p.insert(p.end(), {colors[i].r, colors[i].g, colors[i].b});
        auto frame = frame_request_new(cmd::LED_FRAME, device_link_next_seq(link), std::move(p));
        if (!frame) return std::unexpected(DeviceError::malformed(frame.error()));
        auto sent = link.transport->transport_send(*frame);
        if (!sent) {
            // This path bypasses device_request_raw, so it has to set the lost mark itself.
            if (sent.error().kind == DeviceErrorKind::Transport) link.lost = true;
            return sent;
        }
    }
    return {};
}

std::expected<void, DeviceError> led_brightness_set(DeviceLink& link, std::optional<double> level) {
    std::uint8_t percent = 255;
    if (level) {
        // NaN is caught first because clamp would let it through and converting it to an integer
        // is undefined. A level of 0.456 gives 46; the 255 sent for no level lies outside the 0 to
        // 100 a level can give.
        const double l = std::isnan(*level) ? 0.0 : std::clamp(*level, 0.0, 1.0);
        percent = static_cast<std::uint8_t>(std::round(l * 100.0));
    }
    return request_void(link, cmd::LED_BRIGHTNESS, {percent});
}

std::expected<void, DeviceError> oled_text_write(DeviceLink& link, std::uint8_t line, std::uint8_t column,
                                                 std::uint8_t flags, std::string_view text) {
    return request_void(link, cmd::OLED_TEXT, cut_payload({line, column, flags}, text));
}

std::expected<void, DeviceError> oled_softkey_write(DeviceLink& link, std::uint8_t index, std::string_view text) {
    return request_void(link, cmd::OLED_SOFTKEY, cut_payload({index}, text));
}

std::expected<void, DeviceError> oled_bitmap_send(DeviceLink& link, ByteView bitmap) {
    if (bitmap.size() != kOledBitmapBytes) {
        return std::unexpected(DeviceError::other(text_format(
            device_texts::kBitmapSize, std::to_string(kOledBitmapBytes), std::to_string(bitmap.size()))));
    }
    for (std::size_t at = 0; at < bitmap.size(); at += kBitmapPiece) {
        const std::size_t n = std::min(kBitmapPiece, bitmap.size() - at);
        // Judged by the end of the piece, so it also holds when the size is a multiple of 57 and
        // the final piece is full.
        const bool last = at + n == bitmap.size();
        Bytes p{static_cast<std::uint8_t>(last ? 1 : 0)};
        put_u16(p, static_cast<std::uint16_t>(at));
        p.insert(p.end(), bitmap.begin() + static_cast<std::ptrdiff_t>(at),
                 bitmap.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (auto sent = request_void(link, cmd::OLED_BITMAP, std::move(p)); !sent) return sent;
    }
    return {};
}

std::expected<bool, DeviceError> device_reboot(DeviceLink& link, bool bootsel) {
    auto answer = device_request_pending(link, cmd::REBOOT, {static_cast<std::uint8_t>(bootsel ? 1 : 0)});
    if (!answer) return std::unexpected(std::move(answer.error()));
    return answer->pending;
}

// The 40 s limit runs from this call, so make it as soon as device_reboot returns true.
RebootWait reboot_wait_begin(Clock& clock) {
    const TimePoint now = clock.now();
    return {now, now};
}

// One step of the wait, to be called again while it returns false; true means approved, and any
// other outcome is an error.
std::expected<bool, DeviceError> reboot_wait_step(DeviceLink& link, RebootWait& wait, Clock& clock) {
    if (!confirm_poll_due(wait.last_poll, clock)) return false;
    auto confirm = device_confirm(link, false);
    if (!confirm) return std::unexpected(std::move(confirm.error()));
    if (confirm->state == kConfirmApproved) return true;
    if (confirm->state != kConfirmWaiting) return std::unexpected(DeviceError::confirm(confirm->state));
    // Tested after the state, so an approval seen late still counts. The result of the closing
    // confirm call is ignored, and the caller gets the time-out either way.
    if (clock.now() - wait.answered_at >= kRebootQuestionLimit) {
        (void)device_confirm(link, true);
        return std::unexpected(DeviceError::confirm(kConfirmTimedOut));
    }
    return false;
}

std::expected<bool, DeviceError> device_events_subscribe(DeviceLink& link, bool on) {
    Bytes p = events_payload_build(on);
    auto answer = device_request(link, cmd::PING, p);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The unit has to echo the payload; an Ok answer with other contents gives false.
    return answer->payload == p;
}

std::expected<void, DeviceError> calibration_capture_start(DeviceLink& link, std::uint8_t target, std::uint8_t mask) {
    auto started = request_void(link, cmd::CAL_START, {target, mask});
    if (started || !started.error().is_status(status_code(ReplyStatus::BadState))) return started;
    // The unit is busy with something the host may have left behind: end it and try once more.
    auto status = device_status_read(link);
    if (!status) return std::unexpected(std::move(status.error()));
    // Other states, ConfigWrite among them, are left alone. The results of the clean-up are
    // ignored because the second CAL_START shows whether the unit is free.
    if (status->state == DeviceState::ConfigRead) {
        (void)device_request(link, cmd::CONFIG_ABORT, {});
    } else if (status->state == DeviceState::Calibrating) {
        (void)calibration_capture_stop(link, false);
    }
    return request_void(link, cmd::CAL_START, {target, mask});
}

std::expected<CalibrationPoll, DeviceError> calibration_capture_poll(DeviceLink& link) {
    auto answer = device_request(link, cmd::CAL_POLL, {});
    if (!answer) return std::unexpected(std::move(answer.error()));
    const Bytes& a = answer->payload;
    if (a.size() < 10) return std::unexpected(DeviceError::too_short(cmd::CAL_POLL));
    // After 4 leading bytes come three lists of n 16-bit values: 28 bytes give n = 4 and lists at
    // 4, 12 and 20. The size check above ensures that n is at least 1.
    const std::size_t n = (a.size() - 4) / 6;
    return CalibrationPoll{a[0], a[1], a[2], a[3], u16_list(a, 4, n), u16_list(a, 4 + 2 * n, n),
                           u16_list(a, 4 + 4 * n, n)};
}

std::expected<std::uint8_t, DeviceError> calibration_capture_stop(DeviceLink& link, bool save) {
    auto answer = device_request(link, cmd::CAL_STOP, {static_cast<std::uint8_t>(save ? 1 : 0)},
                                 save ? RequestForm::Long : RequestForm::Short);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return answer->payload.empty() ? std::uint8_t{0} : answer->payload[0];
}

std::expected<CalibrationMark, DeviceError> calibration_mark_parse(ByteView a) {
    if (a.empty()) return std::unexpected(DeviceError::too_short(cmd::CAL_MARK));
    // One leading byte, then as many whole values as fit: 9 bytes give 4, and 10 give 4 with the
    // last byte unused.
    return CalibrationMark{a[0], u16_list(a, 1, (a.size() - 1) / 2)};
}

std::expected<CalibrationMark, DeviceError> calibration_capture_mark(DeviceLink& link, std::uint8_t point) {
    auto answer = device_request(link, cmd::CAL_MARK, {point});
    if (!answer) return std::unexpected(std::move(answer.error()));
    return calibration_mark_parse(answer->payload);
}

std::expected<AdcBlock, DeviceError> adc_block_parse(ByteView a) {
    // The length test on the left must come first, as the other reads the count at a[8]. A count
    // of 8 needs 9 + 16 = 25 bytes.
    if (a.size() < 9 || a.size() < 9u + 2u * a[8]) return std::unexpected(DeviceError::too_short(cmd::ADC_CAPTURE));
    return AdcBlock{a[0] != 0, a[1], le_u16(a, 2), le_u16(a, 4), le_u16(a, 6), u16_list(a, 9, a[8])};
}

std::expected<void, DeviceError> firmware_transfer_abort(DeviceLink& link) {
    return request_void(link, cmd::FW_ABORT, {});
}

}  // namespace orvane
