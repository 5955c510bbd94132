/*
 * Answers the requests sent to the simulated unit: simulator_dispatch picks a handler by command
 * number and wraps its Reply in a frame. Configuration, preview and firmware uploads follow one
 * pattern, a begin that announces length and CRC-32, then chunks, then a commit or apply that
 * checks both before the bytes take effect. Their progress is kept in the Simulator between
 * requests. A configuration write uses transfer_state and write_buffer, while preview and firmware
 * each have an optional upload record whose presence means that an upload is open. Configuration
 * and preview texts also pass unit_check, firmware images the UF2 check.
 */
#include <algorithm>
#include <chrono>

#include "device/simulator/config_access.hpp"
#include "device/simulator/handlers.hpp"
#include "protocol/commands.hpp"
#include "protocol/crc.hpp"
#include "protocol/uf2.hpp"
#include "protocol/utf8.hpp"

namespace orvane {
namespace sim {
namespace {

// Rule code of a configuration text that is not UTF-8, and of a firmware image that is not UF2.
constexpr std::string_view kRuleNotText = "E02";
constexpr std::string_view kRuleNotUf2 = "F01";
// The data of a chunk therefore starts at index 5 of the payload.
constexpr std::size_t kChunkHead = 5;  // offset (32-bit) and n

// Ends a configuration read or write and frees the lock; preview and firmware uploads are not
// touched. write_length and write_crc keep their old values until config_write_begin sets them
// again.
void transfer_reset(Simulator& unit) {
    unit.transfer_state = DeviceState::Idle;
    unit.write_buffer.clear();
    unit.write_received = 0;
    unit.lock_owner = LockOwner::None;
}

// A chunk's answer begins with the offset it was sent for.
Bytes offset_payload(std::uint32_t offset) {
    Bytes out;
    put_u32(out, offset);
    return out;
}

// A view, not a copy: the bytes must outlive it.
std::string_view as_text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The check a unit makes of a text it is sent; none when accepted, with the text's facts.
std::expected<SimConfigFacts, Reply> unit_check(ByteView text) {
    if (utf8_check(text)) return std::unexpected(refuse_validation(0, kRuleNotText));
    auto facts = sim_config_accept(as_text(text));
    if (!facts) return std::unexpected(refuse_validation(facts.error().line, facts.error().rule));
    return *facts;
}

// The part of a configuration the host sees over USB; config_commit compares it before and after.
struct UsbIdentity {
    std::string name;
    bool keyboard = false;
    bool operator==(const UsbIdentity&) const = default;
};

UsbIdentity usb_identity(std::string_view text) {
    const auto facts = sim_config_read(text);
    // A text that cannot be read counts as the default name without a keyboard, so there is
    // something to compare against.
    if (!facts) return {std::string(kSimDefaultUsbName), false};
    return {facts->usb_name.value_or(std::string(kSimDefaultUsbName)), facts->keyboard_enabled};
}

// The length a begin request announces (length and CRC-32 head): BadLength for a short head,
// OutOfRange for 0 or more than the capacity.
std::expected<std::uint32_t, Reply> announced_length(ByteView p, std::uint32_t capacity) {
    // Success guarantees eight bytes, which is why callers read the CRC at index 4 without a check
    // of their own.
    if (p.size() < 8) return std::unexpected(refuse(ReplyStatus::BadLength));
    const std::uint32_t length = le_u32(p, 0);
    if (length == 0 || length > capacity) return std::unexpected(refuse(ReplyStatus::OutOfRange));
    return length;
}

// Zero when the clock did not advance. Above 0xFFFFFFFF microseconds, about 71 minutes, the result
// stays at that maximum instead of wrapping.
std::uint32_t micros_between(TimePoint from, TimePoint to) {
    if (to <= from) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    return us > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(us);
}

}  // namespace

// The rule takes exactly four bytes: "E02" is followed by one zero byte, and a longer code is cut.
Bytes validation_answer_payload(std::uint16_t line, std::string_view rule) {
    Bytes out;
    put_u16(out, line);
    for (std::size_t i = 0; i < 4; ++i) out.push_back(i < rule.size() ? static_cast<std::uint8_t>(rule[i]) : 0);
    return out;
}

Reply config_read_begin(Simulator& unit) {
    // The state changes only from Idle, so asking during a write leaves that write open. An empty
    // text opens no read; length and CRC are answered in every case, both 0 for an empty text.
    if (!unit.calibration_capture && unit.transfer_state == DeviceState::Idle && !unit.config_text.empty()) {
        unit.transfer_state = DeviceState::ConfigRead;
    }
    Bytes out;
    put_u32(out, static_cast<std::uint32_t>(unit.config_text.size()));
    put_u32(out, unit.config_text.empty() ? 0 : protocol_crc32(unit.config_text));
    return ok(std::move(out));
}

// Works in any state, since the answer depends only on the offset and the stored text.
Reply config_read_chunk(Simulator& unit, ByteView p) {
    if (p.size() < 4) return refuse(ReplyStatus::BadLength);
    // Held in 64 bits so that the sums below cannot wrap.
    const std::uint64_t offset = le_u32(p, 0);
    const std::uint64_t length = unit.config_text.size();
    if (offset > length) return refuse(ReplyStatus::OutOfRange);
    // An offset equal to the length is allowed and gives a chunk of 0 bytes; with 10 bytes left, n
    // is at most 10.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, length - offset));
    Bytes out = offset_payload(static_cast<std::uint32_t>(offset));
    out.push_back(static_cast<std::uint8_t>(n));
    const auto from = unit.config_text.begin() + static_cast<std::ptrdiff_t>(offset);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n));
    // Reaching the end closes the read, and also, as the firmware does, a write under way.
    if (offset + n >= length) unit.transfer_state = DeviceState::Idle;
    return ok(std::move(out));
}

// Starts over even when a read or write is under way. The checks come before any change, so a
// refused request leaves the current transfer as it was.
Reply config_write_begin(Simulator& unit, ByteView p) {
    if (unit.calibration_capture) return refuse(ReplyStatus::BadState);
    const auto announced = announced_length(p, kSimConfigCapacity);
    if (!announced) return announced.error();
    const std::uint32_t length = *announced;
    unit.write_buffer.assign(length, 0);
    unit.write_received = 0;
    unit.write_length = length;
    unit.write_crc = le_u32(p, 4);
    unit.transfer_state = DeviceState::ConfigWrite;
    unit.lock_owner = LockOwner::Hid;
    unit.last_write_ms = simulator_clock_ms(unit);
    return ok();
}

Reply config_write_chunk(Simulator& unit, ByteView p) {
    if (unit.transfer_state != DeviceState::ConfigWrite) return refuse(ReplyStatus::BadState);
    if (p.size() < kChunkHead) return refuse(ReplyStatus::BadLength);
    const std::uint32_t offset = le_u32(p, 0);
    const std::uint8_t n = p[4];
    // The subtraction cannot wrap, because the head was checked above.
    if (n > kChunkBytes || p.size() - kChunkHead < n) return refuse(ReplyStatus::BadLength);
    const std::uint64_t end = std::uint64_t{offset} + n;
    if (end > unit.write_length) return refuse(ReplyStatus::OutOfRange);
    // Only the next expected chunk is stored. With 150 bytes received, a repeat of 100 to 149 is
    // acknowledged without being copied, so a lost answer can be retried. A chunk from 120 to 169
    // is refused, as is one that leaves a gap.
    if (offset == unit.write_received) {
        std::copy_n(p.begin() + kChunkHead, n, unit.write_buffer.begin() + offset);
        unit.write_received = end;
    } else if (end > unit.write_received) {
        return refuse(ReplyStatus::OutOfRange);
    }
    // A repeated chunk refreshes the time too.
    unit.last_write_ms = simulator_clock_ms(unit);
    return ok(offset_payload(offset));
}

Reply config_commit(Simulator& unit) {
    if (unit.transfer_state != DeviceState::ConfigWrite) return refuse(ReplyStatus::BadState);
    // Taken out before transfer_reset clears the buffer. The write is over whatever the checks
    // say, so after a failure the host must begin again.
    Bytes text = std::move(unit.write_buffer);
    const bool complete = unit.write_received == unit.write_length && protocol_crc32(text) == unit.write_crc;
    transfer_reset(unit);
    if (!complete) return refuse(ReplyStatus::CrcMismatch);
    // A refused text leaves the stored configuration and a running preview unchanged.
    if (auto checked = unit_check(text); !checked) return checked.error();

    std::string stored(text.begin(), text.end());
    // Must be worked out before config_text is replaced, as it needs both texts.
    const bool reenumerate = usb_identity(unit.config_text) != usb_identity(stored);
    unit.config_text = std::move(stored);
    // A committed configuration ends a preview, and that event is queued ahead of the one for
    // re-enumeration.
    if (unit.preview_text) {
        unit.preview_text.reset();
        simulator_queue_event(unit, {kSimEventPreviewEnded, kPreviewEndedReplaced});
    }
    if (reenumerate) simulator_queue_event(unit, {kSimEventReenumerating});
    return ok({static_cast<std::uint8_t>(reenumerate ? 1 : 0)});
}

// Succeeds also when nothing is under way, and ends a read as well as a write.
Reply config_abort(Simulator& unit) {
    transfer_reset(unit);
    return ok();
}

Reply preview_begin(Simulator& unit, ByteView p) {
    if (unit.transfer_state != DeviceState::Idle || unit.calibration_capture) return refuse(ReplyStatus::BadState);
    const auto announced = announced_length(p, kSimPreviewCapacity);
    if (!announced) return announced.error();
    const std::uint32_t total = *announced;
    // Both fields are optional. A request of eight bytes keeps nothing of the base and is a whole
    // upload.
    const std::uint64_t prefix = p.size() >= 12 ? le_u32(p, 8) : 0;
    const std::uint64_t suffix = p.size() >= 16 ? le_u32(p, 12) : 0;
    // The base is used up here, even when the request is refused below: the host then starts over
    // with a whole upload.
    const Bytes base = unit.last_preview ? std::move(*unit.last_preview) : Bytes{};
    // Moving the bytes out leaves the optional filled, so it has to be emptied separately.
    unit.last_preview.reset();
    // The kept ends must not overlap in the new text or in the base. With a total of 100, a prefix
    // of 40 and a suffix of 30, the base needs at least 70 bytes and the host sends only bytes 40
    // to 69.
    if (prefix + suffix > std::min<std::uint64_t>(total, base.size())) return refuse(ReplyStatus::OutOfRange);

    PreviewUploadState upload;
    upload.buffer.assign(total, 0);
    std::copy_n(base.begin(), prefix, upload.buffer.begin());
    std::copy_n(base.end() - static_cast<std::ptrdiff_t>(suffix), suffix,
                upload.buffer.end() - static_cast<std::ptrdiff_t>(suffix));
    upload.total = total;
    upload.crc = le_u32(p, 4);
    upload.next = prefix;
    // Chunks fill the gap from next to end; the upload is complete when the two meet.
    upload.end = total - suffix;
    unit.preview_upload = std::move(upload);
    return ok();
}

Reply preview_chunk(Simulator& unit, ByteView p) {
    if (!unit.preview_upload) return refuse(ReplyStatus::BadState);
    if (p.size() < kChunkHead) return refuse(ReplyStatus::BadLength);
    PreviewUploadState& upload = *unit.preview_upload;
    const std::uint32_t offset = le_u32(p, 0);
    const std::uint8_t n = p[4];
    const std::uint64_t end = std::uint64_t{offset} + n;
    // A chunk may start at or before next but not beyond it, so no hole can form. Data shorter
    // than n is OutOfRange here, where configuration and firmware chunks answer BadLength.
    if (p.size() - kChunkHead < n || end > upload.end || offset > upload.next) return refuse(ReplyStatus::OutOfRange);
    std::copy_n(p.begin() + kChunkHead, n, upload.buffer.begin() + offset);
    // A repeat is copied again but must not move the progress back: with next at 60, resending 40
    // to 49 leaves it at 60.
    upload.next = std::max(upload.next, end);
    return ok(offset_payload(offset));
}

Reply preview_apply(Simulator& unit, ByteView p) {
    if (!unit.preview_upload) return refuse(ReplyStatus::BadState);
    // Refused before the upload is taken, so the host can apply it again once the unit is idle.
    if (unit.calibration_capture || unit.transfer_state != DeviceState::Idle) return refuse(ReplyStatus::BadState);
    // From here on the upload is used up, even when a check below fails.
    PreviewUploadState upload = std::move(*unit.preview_upload);
    unit.preview_upload.reset();
    const TimePoint t0 = unit.clock->now();
    if (upload.next != upload.end || upload.buffer.size() != upload.total ||
        protocol_crc32(upload.buffer) != upload.crc) {
        return refuse(ReplyStatus::CrcMismatch);
    }
    const TimePoint t1 = unit.clock->now();
    // Stored before the text is checked, so a text refused for its content can still be the base
    // of the next preview. One with a wrong CRC cannot.
    unit.last_preview = upload.buffer;
    auto facts = unit_check(upload.buffer);
    if (!facts) return facts.error();

    const TimePoint t2 = unit.clock->now();
    // A missing byte, 0 or a number above kSimPresets falls back to the active preset of the text.
    const bool preset_given = !p.empty() && p[0] >= 1 && p[0] <= kSimPresets;
    unit.preview_preset_override = true;
    unit.preview_preset = preset_given ? p[0] : facts->active_preset;
    unit.preview_text = std::string(upload.buffer.begin(), upload.buffer.end());

    const TimePoint t3 = unit.clock->now();
    Bytes out;
    // The three times cover the CRC check, the check of the text and the switch to the preview.
    put_u32(out, micros_between(t0, t1));
    put_u32(out, micros_between(t1, t2));
    put_u32(out, micros_between(t2, t3));
    return ok(std::move(out));
}

// Drops an unfinished upload silently; the event is queued only when a preview was showing.
// last_preview stays as the base for a later upload.
Reply preview_end(Simulator& unit) {
    unit.preview_upload.reset();
    if (unit.preview_text) {
        unit.preview_text.reset();
        simulator_queue_event(unit, {kSimEventPreviewEnded, kPreviewEndedByHost});
    }
    return ok();
}

Reply fw_begin(Simulator& unit, ByteView p) {
    // Answers Busy where the preview handlers answer BadState.
    if (unit.transfer_state != DeviceState::Idle || unit.calibration_capture) return refuse(ReplyStatus::Busy);
    const auto announced = announced_length(p, kSimFirmwareCapacity);
    if (!announced) return announced.error();
    const std::uint32_t length = *announced;
    // Replaces an upload already open. transfer_state is not changed, so the record alone marks
    // the upload.
    unit.firmware_upload = FirmwareUpload{Bytes(length, 0), length, 0, le_u32(p, 4)};
    return ok({kSimFirmwareChunk});
}

Reply fw_chunk(Simulator& unit, ByteView p) {
    if (!unit.firmware_upload) return refuse(ReplyStatus::BadState);
    if (p.size() < kChunkHead) return refuse(ReplyStatus::BadLength);
    const std::uint32_t offset = le_u32(p, 0);
    const std::uint8_t n = p[4];
    if (p.size() - kChunkHead < n) return refuse(ReplyStatus::BadLength);
    FirmwareUpload& upload = *unit.firmware_upload;
    // Only the end of the image limits a chunk; the order of chunks is free, as each is placed by
    // its offset.
    if (std::uint64_t{offset} + n > upload.length) return refuse(ReplyStatus::OutOfRange);
    std::copy_n(p.begin() + kChunkHead, n, upload.image.begin() + offset);
    // Counted, not placed: the firmware sums chunk lengths, so a chunk sent twice fails the commit.
    upload.received += n;
    return ok(offset_payload(offset));
}

Reply fw_commit(Simulator& unit) {
    if (!unit.firmware_upload) return refuse(ReplyStatus::BadState);
    // The upload ends here whatever the result, so a failed commit needs a new begin.
    FirmwareUpload upload = std::move(*unit.firmware_upload);
    unit.firmware_upload.reset();
    // An image of 400 bytes in two chunks of 200, one of them sent twice, counts 600 and is
    // refused even though its bytes are complete.
    if (upload.received != upload.length || protocol_crc32(upload.image) != upload.crc) {
        return refuse(ReplyStatus::CrcMismatch);
    }
    // Comes after the CRC, so this refusal means that the image arrived as announced but is not
    // UF2. Nothing is installed.
    if (!uf2_blocks_check(upload.image)) return refuse_validation(0, kRuleNotUf2);
    simulator_install_image(unit);
    return ok({1});
}

// Succeeds also without an open upload.
Reply fw_abort(Simulator& unit) {
    unit.firmware_upload.reset();
    return ok();
}

// Nine bytes in every case, with zeros when no upload is open. The received count can exceed the
// length when chunks were repeated.
Reply fw_status(const Simulator& unit) {
    Bytes out;
    const auto& upload = unit.firmware_upload;
    out.push_back(upload ? 1 : 0);
    put_u32(out, upload ? static_cast<std::uint32_t>(upload->received) : 0);
    put_u32(out, upload ? static_cast<std::uint32_t>(upload->length) : 0);
    return ok(std::move(out));
}

}  // namespace sim

Frame simulator_dispatch(Simulator& unit, const Frame& request) {
    using namespace sim;
    // A view into the request, valid for the whole call.
    const ByteView p = request.payload;
    Reply reply;
    switch (request.cmd) {
        case cmd::GET_IDENTITY: reply = identity(unit); break;
        case cmd::GET_CAPABILITIES: reply = capabilities(unit); break;
        case cmd::GET_STATUS: reply = status(unit); break;
        case cmd::CONFIG_READ_BEGIN: reply = config_read_begin(unit); break;
        case cmd::CONFIG_READ_CHUNK: reply = config_read_chunk(unit, p); break;
        case cmd::CONFIG_WRITE_BEGIN: reply = config_write_begin(unit, p); break;
        case cmd::CONFIG_WRITE_CHUNK: reply = config_write_chunk(unit, p); break;
        case cmd::CONFIG_COMMIT: reply = config_commit(unit); break;
        case cmd::CONFIG_ABORT: reply = config_abort(unit); break;
        case cmd::PREVIEW_BEGIN: reply = preview_begin(unit, p); break;
        case cmd::PREVIEW_CHUNK: reply = preview_chunk(unit, p); break;
        case cmd::PREVIEW_APPLY: reply = preview_apply(unit, p); break;
        case cmd::PREVIEW_END: reply = preview_end(unit); break;
        case cmd::CAL_START: reply = cal_start(unit, p); break;
        case cmd::CAL_POLL: reply = cal_poll(unit); break;
        case cmd::CAL_STOP: reply = cal_stop(unit, p); break;
        case cmd::CAL_MARK: reply = cal_mark(unit, p); break;
        case cmd::PRESET_SELECT: reply = preset_select(unit, p); break;
        case cmd::LED_SET: reply = led_set(unit, p); break;
        case cmd::LED_PAGE: reply = led_page(unit, p); break;
        case cmd::LED_RELEASE: reply = led_release(unit); break;
        case cmd::LED_FRAME: reply = led_frame(unit, p); break;
        case cmd::LED_BRIGHTNESS: reply = led_brightness(unit, p); break;
        case cmd::OLED_TEXT: reply = oled_text(unit, p); break;
        case cmd::OLED_SOFTKEY: reply = oled_softkey(unit, p); break;
        case cmd::OLED_RELEASE: reply = oled_release(unit); break;
        case cmd::OLED_BITMAP: reply = oled_bitmap(unit, p); break;
        case cmd::REBOOT: reply = reboot(unit); break;
        case cmd::FW_BEGIN: reply = fw_begin(unit, p); break;
        case cmd::FW_CHUNK: reply = fw_chunk(unit, p); break;
        case cmd::FW_COMMIT: reply = fw_commit(unit); break;
        case cmd::FW_ABORT: reply = fw_abort(unit); break;
        case cmd::FW_STATUS: reply = fw_status(unit); break;
        // The payload goes back unchanged, which lets the host compare it byte for byte.
        case cmd::PING: reply = ok(request.payload); break;
        // CONFIRM and ADC_CAPTURE among them: this unit never asks the user and captures nothing.
        default: reply = refuse(ReplyStatus::UnknownCmd); break;
    }
    // An answer too large for one frame is replaced by a refusal, not cut short.
    if (reply.payload.size() > kMaxPayload) reply = refuse(ReplyStatus::BadLength);
    // Command and sequence number are taken from the request, so the host can match the answer to
    // it.
    return Frame{std::move(reply.payload), request.cmd, request.seq, status_code(reply.status)};
}

}  // namespace orvane
