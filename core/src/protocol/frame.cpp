/*
 * Converts between frames in memory and the fixed-size reports on the wire, and reads and writes
 * text fields inside payloads. Outgoing frames are built, then serialised with the report id in
 * front; incoming reports arrive without that id, so the offsets differ by one between the two
 * directions. Failures come back as a kind plus the offending number, which is turned into text
 * separately.
 */
#include "protocol/frame.hpp"

#include <algorithm>

#include "common/text_format.hpp"
#include "protocol/texts.hpp"
#include "protocol/utf8.hpp"

namespace orvane {

std::string frame_error_text(const FrameError& error) {
    const std::string found = std::to_string(error.value);
    switch (error.kind) {
        case FrameErrorKind::PayloadTooLong:
            return text_format(protocol_texts::kPayloadTooLong, found, std::to_string(kMaxPayload));
        case FrameErrorKind::BadReportLength:
            return text_format(protocol_texts::kBadReportLength, found, std::to_string(kReportSize));
        case FrameErrorKind::HeaderTooLong:
            return text_format(protocol_texts::kHeaderTooLong, found, std::to_string(kMaxPayload));
    }
    return {};
}

std::expected<Frame, FrameError> frame_request_new(std::uint8_t cmd, std::uint8_t seq, Bytes payload) {
    if (payload.size() > kMaxPayload) {
        return std::unexpected(FrameError{FrameErrorKind::PayloadTooLong, payload.size()});
    }
    return Frame{std::move(payload), cmd, seq, 0};
}

std::expected<std::array<std::uint8_t, kOutputReportSize>, FrameError> frame_to_report(const Frame& frame) {
    // Checked again because a Frame can be filled in directly, without frame_request_new; a longer
    // payload would run past the array.
    if (frame.payload.size() > kMaxPayload) {
        return std::unexpected(FrameError{FrameErrorKind::PayloadTooLong, frame.payload.size()});
    }
    // Zero filling supplies report id 0 in the first byte and the padding: a 3-byte payload takes
    // indexes 5 to 7 and leaves 8 to 64 zero.
    std::array<std::uint8_t, kOutputReportSize> out{};
    out[1] = frame.cmd;
    out[2] = frame.seq;
    out[3] = frame.status;
    out[4] = static_cast<std::uint8_t>(frame.payload.size());
    std::copy(frame.payload.begin(), frame.payload.end(), out.begin() + 5);
    return out;
}

std::expected<Frame, FrameError> frame_from_report(ByteView report) {
    if (report.size() != kReportSize) {
        return std::unexpected(FrameError{FrameErrorKind::BadReportLength, report.size()});
    }
    const std::uint8_t len = report[3];
    // At the limit of 60 the payload ends at 4 + 60 = 64, exactly the end of the report; a larger
    // len would read beyond it.
    if (len > kMaxPayload) return std::unexpected(FrameError{FrameErrorKind::HeaderTooLong, len});
    return Frame{Bytes(report.begin() + 4, report.begin() + 4 + len), report[0], report[1], report[2]};
}

std::optional<std::string> frame_text_field_read(ByteView payload, std::size_t offset, std::size_t width) {
    // Subtracting after the first test avoids the overflow that offset + width could have. With 10
    // bytes and offset 4, width 6 passes and width 7 gives none.
    if (offset > payload.size() || payload.size() - offset < width) return std::nullopt;
    const ByteView field = payload.subspan(offset, width);
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return utf8_lossy(field.first(static_cast<std::size_t>(end - field.begin())));
}

void frame_text_field_write(Bytes& out, std::string_view text, std::size_t width) {
    const std::size_t n = std::min(text.size(), width);
    // Text that fills the width gets no NUL; the reader then takes the whole field.
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), width - n, std::uint8_t{0});
}

}  // namespace orvane
