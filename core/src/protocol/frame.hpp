#pragma once
// One 64-byte report of the unit's request/answer protocol and its in-memory form.
//   [0] cmd  [1] seq  [2] status  [3] len  [4..64) payload (len bytes meaningful, rest zero)
// On raw HID the host writes 65 bytes: report id 0 followed by the report.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"

namespace orvane {

inline constexpr std::size_t kReportSize = 64;
inline constexpr std::size_t kOutputReportSize = 65;
inline constexpr std::size_t kMaxPayload = 60;
// Requests are numbered 1..254, then 0; 255 marks the unit's unsolicited event reports.
inline constexpr std::uint8_t kEventSeq = 255;

struct Frame {
    Bytes payload;
    std::uint8_t cmd = 0;
    std::uint8_t seq = 0;
    std::uint8_t status = 0;

    bool operator==(const Frame&) const = default;
};

enum class FrameErrorKind : std::uint8_t { PayloadTooLong, BadReportLength, HeaderTooLong };

struct FrameError {
    FrameErrorKind kind = FrameErrorKind::PayloadTooLong;
    std::size_t value = 0;  // the payload length, the report length or the len byte

    bool operator==(const FrameError&) const = default;
};

std::string frame_error_text(const FrameError& error);

// A request frame (status 0); a payload over 60 bytes is refused and dropped.
std::expected<Frame, FrameError> frame_request_new(std::uint8_t cmd, std::uint8_t seq, Bytes payload);

// The 65-byte HID output buffer of a frame.
std::expected<std::array<std::uint8_t, kOutputReportSize>, FrameError> frame_to_report(const Frame& frame);

// Reads a received 64-byte report (without report id). Bytes past the payload are ignored.
std::expected<Frame, FrameError> frame_from_report(ByteView report);

// A fixed-width text field: none when the payload is shorter than offset + width; otherwise the
// bytes up to the first NUL, decoded as UTF-8 with replacement characters.
std::optional<std::string> frame_text_field_read(ByteView payload, std::size_t offset, std::size_t width);

// Appends the text cut at `width` bytes (possibly inside a character), padded with NUL bytes.
void frame_text_field_write(Bytes& out, std::string_view text, std::size_t width);

}  // namespace orvane
