/*
 * Moves configuration text to and from the unit in single request steps, with the progress kept in
 * a record the caller owns and passes back. A read begins, collects chunks until the announced
 * length is reached, and is then checked as a whole. A write begins, sends chunks, commits, and
 * polls CONFIRM if the commit is left pending on the user. A preview sends the part that differs
 * from the previous text, then applies it, and falls back to the full text when the unit refuses.
 */
#include "device/transfer.hpp"

#include <algorithm>

#include "device/texts.hpp"
#include "protocol/commands.hpp"
#include "protocol/crc.hpp"
#include "protocol/status.hpp"
#include "protocol/utf8.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// With the 10 ms sleep below, a caller that loops on confirm_poll_due goes round about ten times
// between two requests.
constexpr Duration kConfirmPollEvery = 100ms;
constexpr Duration kConfirmEarlySleep = 10ms;
// The announced length comes from the unit: reserve no more than this up front.
constexpr std::size_t kReadReserveCap = 256 * 1024;

// Layout: offset in four bytes, count in one, then the text bytes. The count must fit its byte and
// offset + n must stay within the text; callers clamp n to the bytes left and to kChunkBytes. As
// transports refuse payloads over 60 bytes, a chunk can carry at most 55.
Bytes chunk_payload(std::size_t offset, std::string_view text, std::size_t n) {
    Bytes p;
    p.reserve(5 + n);
    put_u32(p, static_cast<std::uint32_t>(offset));
    p.push_back(static_cast<std::uint8_t>(n));
    p.insert(p.end(), text.begin() + static_cast<std::ptrdiff_t>(offset),
             text.begin() + static_cast<std::ptrdiff_t>(offset + n));
    return p;
}

Bytes length_crc_payload(std::uint32_t length, std::uint32_t crc) {
    Bytes p;
    put_u32(p, length);
    put_u32(p, crc);
    return p;
}

// The outcome of an approved question: the deferred commit's own status.
std::expected<std::optional<bool>, DeviceError> approved_result(const ConfirmState& s) {
    constexpr std::uint8_t commit = cmd::CONFIG_COMMIT;
    if (s.result == 0) return std::optional<bool>(s.reenumerating);
    if (s.result <= kLastStatusCode) {
        return std::unexpected(DeviceError::status_error(reply_status_message(s.result, {}), s.result, commit));
    }
    // A code above kLastStatusCode has no known meaning here, so it is reported as a flash error
    // and the raw number does not reach the caller.
    const std::uint8_t flash = status_code(ReplyStatus::FlashError);
    return std::unexpected(DeviceError::status_error(reply_status_message(flash, {}), flash, commit));
}

}  // namespace

std::expected<ConfigReadTransfer, DeviceError> config_read_begin(DeviceLink& link) {
    auto answer = device_request(link, cmd::CONFIG_READ_BEGIN, {}, RequestForm::Long);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->payload.size() < 8) return std::unexpected(DeviceError::too_short(cmd::CONFIG_READ_BEGIN));
    ConfigReadTransfer t;
    t.length = le_u32(answer->payload, 0);
    t.crc = le_u32(answer->payload, 4);
    // The reserve is a hint, not a limit: a text longer than the cap still arrives whole, as the
    // vector grows.
    t.received.reserve(std::min<std::size_t>(t.length, kReadReserveCap));
    return t;
}

// The count of bytes received so far doubles as the offset to ask for. A failed step leaves the
// record untouched, so the same chunk can be asked for again.
std::expected<bool, DeviceError> config_read_chunk(DeviceLink& link, ConfigReadTransfer& t) {
    if (t.received.size() >= t.length) return true;
    Bytes p;
    put_u32(p, static_cast<std::uint32_t>(t.received.size()));
    auto answer = device_request(link, cmd::CONFIG_READ_CHUNK, std::move(p));
    if (!answer) return std::unexpected(std::move(answer.error()));
    const Bytes& a = answer->payload;
    // The size test comes first because a[4] exists only from five bytes on. An answer of 10 bytes
    // may claim 5 data bytes, but a claim of 6 would need 11 and is refused.
    if (a.size() <= 4 || 5u + a[4] > a.size()) return std::unexpected(DeviceError::too_short(cmd::CONFIG_READ_CHUNK));
    const std::size_t n = a[4];
    // An empty chunk must end the read: the offset would not move and the caller would ask for the
    // same place for ever.
    if (n == 0) return std::unexpected(DeviceError::other(std::string(device_texts::kReadStopped)));
    t.received.insert(t.received.end(), a.begin() + 5, a.begin() + 5 + static_cast<std::ptrdiff_t>(n));
    return t.received.size() >= t.length;
}

std::expected<std::string, DeviceError> config_read_finish(ConfigReadTransfer t) {
    // The last chunk may run past the announced length, and the CRC covers just the announced
    // bytes, so the cut has to come before the check.
    if (t.received.size() > t.length) t.received.resize(t.length);
    if (protocol_crc32(t.received) != t.crc) {
        return std::unexpected(DeviceError::other(std::string(device_texts::kReadChanged)));
    }
    if (auto fault = utf8_check(t.received)) return std::unexpected(DeviceError::other(utf8_fault_text(*fault)));
    return std::string(t.received.begin(), t.received.end());
}

std::expected<ConfigWriteTransfer, DeviceError> config_write_begin(DeviceLink& link, std::string_view text) {
    ConfigWriteTransfer t;
    // The record owns a copy, so the caller's view need not outlive this call while the steps go
    // on.
    t.text = std::string(text);
    t.crc = protocol_crc32(text);
    auto answer = device_request(link, cmd::CONFIG_WRITE_BEGIN,
                                 length_crc_payload(static_cast<std::uint32_t>(t.text.size()), t.crc),
                                 RequestForm::Long);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return t;
}

void config_write_abort(DeviceLink& link, std::uint32_t length, std::uint32_t crc) {
    (void)device_request(link, cmd::CONFIG_ABORT, length_crc_payload(length, crc));
}

// The record selects the phase: unsent bytes mean a chunk, no last_poll means the commit, and a
// set last_poll means the unit is asking the user. An empty text goes straight to the commit.
std::expected<std::optional<bool>, DeviceError> config_write_step(DeviceLink& link, ConfigWriteTransfer& t,
                                                                  Clock& clock) {
    const auto length = static_cast<std::uint32_t>(t.text.size());
    if (t.offset < t.text.size()) {
        const std::size_t n = std::min(t.text.size() - t.offset, kChunkBytes);
        auto answer = device_request(link, cmd::CONFIG_WRITE_CHUNK, chunk_payload(t.offset, t.text, n));
        if (!answer) {
            // The abort's own result is dropped, so the caller sees the error that stopped the
            // write.
            config_write_abort(link, length, t.crc);
            return std::unexpected(std::move(answer.error()));
        }
        t.offset += n;
        return std::optional<bool>();
    }
    if (!t.last_poll) {
        auto answer = device_request_pending(link, cmd::CONFIG_COMMIT, {}, RequestForm::Long);
        if (!answer) {
            config_write_abort(link, length, t.crc);
            return std::unexpected(std::move(answer.error()));
        }
        if (answer->pending) {
            // Starting the interval here puts the first CONFIRM at least 100 ms after the commit's
            // answer.
            t.last_poll = clock.now();
            return std::optional<bool>();
        }
        const Bytes& a = answer->answer.payload;
        // Without a question the text is already stored; an empty payload counts as no
        // re-enumeration.
        return std::optional<bool>(!a.empty() && a[0] == 1);
    }
    if (!confirm_poll_due(*t.last_poll, clock)) return std::optional<bool>();
    auto confirm = device_confirm(link, false);
    // last_poll stays set and no abort is sent, so a later call goes on polling the same question.
    if (!confirm) return std::unexpected(std::move(confirm.error()));
    if (confirm->state == kConfirmWaiting) return std::optional<bool>();
    // The question is over. Another step on this record would send CONFIG_COMMIT again, so callers
    // must stop at a flag or an error.
    t.last_poll.reset();
    if (confirm->state == kConfirmApproved) return approved_result(*confirm);
    return std::unexpected(DeviceError::confirm(confirm->state));
}

bool confirm_poll_due(TimePoint& last_poll, Clock& clock) {
    if (clock.now() - last_poll < kConfirmPollEvery) {
        clock.sleep_for(kConfirmEarlySleep);
        return false;
    }
    // Moved before the poll is sent, so polls that fail are paced as well.
    last_poll = clock.now();
    return true;
}

std::expected<ConfirmState, DeviceError> device_confirm(DeviceLink& link, bool withdraw) {
    auto answer = device_request(link, cmd::CONFIRM, {static_cast<std::uint8_t>(withdraw ? 1 : 0)});
    if (!answer) return std::unexpected(std::move(answer.error()));
    const Bytes& a = answer->payload;
    if (a.size() < 6) return std::unexpected(DeviceError::too_short(cmd::CONFIRM));
    // Bytes in order: state, action, remaining time in two, result, flag. A flag other than 1
    // reads as false.
    return ConfirmState{a[0], a[1], le_u16(a, 2), a[4], a[5] == 1};
}

// For the old text "gain=10" and the new "gain=20" the prefix is 5 and the suffix 1, so one byte
// is sent. Without a previous text both stay 0 and the whole text goes out.
PreviewUpload preview_diff_build(std::string_view text, std::optional<std::string_view> previous, bool with_preset,
                                 std::uint8_t preset) {
    PreviewUpload u;
    u.text = std::string(text);
    u.with_preset = with_preset;
    u.preset = preset;
    if (previous) {
        const std::string_view old = *previous;
        const std::size_t shorter = std::min(old.size(), text.size());
        while (u.same_prefix < shorter && old[u.same_prefix] == text[u.same_prefix]) ++u.same_prefix;
        // The prefix and suffix together may not exceed the shorter text. From "aa" to "aaa" the
        // prefix takes 2 and the suffix must stay 0; counting the same bytes twice would make the
        // sent size wrap below zero.
        while (u.same_prefix + u.same_suffix < shorter &&
               old[old.size() - 1 - u.same_suffix] == text[text.size() - 1 - u.same_suffix]) {
            ++u.same_suffix;
        }
    }
    return u;
}

std::size_t preview_upload_sent_bytes(const PreviewUpload& u) {
    return u.text.size() - u.same_prefix - u.same_suffix;
}

std::expected<bool, DeviceError> preview_upload_step(DeviceLink& link, PreviewUpload& u) {
    if (u.applied) return true;
    std::expected<Frame, DeviceError> answer;
    const std::size_t end = u.text.size() - u.same_suffix;
    if (!u.begun) {
        Bytes p = length_crc_payload(static_cast<std::uint32_t>(u.text.size()), protocol_crc32(u.text));
        // The length and CRC describe the whole text even when parts are reused. The two extra
        // counts make the payload 16 bytes instead of 8.
        if (u.same_prefix + u.same_suffix != 0) {
            put_u32(p, static_cast<std::uint32_t>(u.same_prefix));
            put_u32(p, static_cast<std::uint32_t>(u.same_suffix));
        }
        answer = device_request(link, cmd::PREVIEW_BEGIN, std::move(p));
        if (answer) {
            u.begun = true;
            u.offset = u.same_prefix;
        }
    } else if (u.offset < end) {
        const std::size_t n = std::min(end - u.offset, kChunkBytes);
        answer = device_request(link, cmd::PREVIEW_CHUNK, chunk_payload(u.offset, u.text, n));
        if (answer) u.offset += n;
    } else {
        Bytes p;
        if (u.with_preset) p.push_back(u.preset);
        answer = device_request(link, cmd::PREVIEW_APPLY, std::move(p));
        if (answer) {
            const Bytes& a = answer->payload;
            // The timings are optional: a shorter answer still counts as applied and leaves the
            // link's earlier timings in place.
            if (a.size() >= 12) link.preview_apply_timing = PreviewApplyTiming{le_u32(a, 0), le_u32(a, 4), le_u32(a, 8)};
            u.applied = true;
            return true;
        }
    }
    if (answer) return false;
    // The unit may have lost the text the reused parts refer to: send the whole text instead.
    if (answer.error().kind == DeviceErrorKind::Status && u.same_prefix + u.same_suffix != 0) {
        // Clearing both counts makes the next step begin a full upload, and also limits the
        // fallback to one: a refusal of the full text is returned as an error.
        u.begun = false;
        u.offset = 0;
        u.same_prefix = 0;
        u.same_suffix = 0;
        return false;
    }
    return std::unexpected(std::move(answer.error()));
}

}  // namespace orvane
