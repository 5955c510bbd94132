/*
 * Covers the way from a request to the bytes sent and from received bytes back to a frame. A
 * report is 64 bytes, a four-byte header and up to 60 of payload, and the output buffer puts one
 * zero byte in front. Failures come back as a FrameError holding the kind and the offending size,
 * which frame_error_text puts into words. The remaining tests cover fixed-width text fields and
 * the event subscription payload inside a payload.
 */
#include "protocol/frame.hpp"

#include <gtest/gtest.h>

#include "protocol/commands.hpp"

namespace orvane {
namespace {

TEST(Frame, PayloadOfSixtyBytesEncodesAndSixtyOneIsRefused) {
    // Round brackets matter in these calls: Bytes(60, 0xAA) is sixty equal bytes, while braces
    // would make a list of two.
    auto ok = frame_request_new(0x13, 1, Bytes(60, 0xAA));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->payload.size(), 60u);
    EXPECT_EQ(ok->status, 0);

    auto refused = frame_request_new(0x13, 1, Bytes(61, 0xAA));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (FrameError{FrameErrorKind::PayloadTooLong, 61}));
    EXPECT_EQ(frame_error_text(refused.error()), "payload is 61 bytes; at most 60 fit in a report");

    // A Frame filled in directly bypasses frame_request_new, so frame_to_report has to enforce the
    // limit itself.
    Frame big{Bytes(61), 0x13, 1, 0};
    EXPECT_EQ(frame_to_report(big), std::unexpected(FrameError{FrameErrorKind::PayloadTooLong, 61}));
}

TEST(Frame, EncodesTheHidOutputBuffer) {
    auto frame = frame_request_new(0x11, 7, {0x0A, 0x00, 0x00, 0x00});
    ASSERT_TRUE(frame);
    auto report = frame_to_report(*frame);
    ASSERT_TRUE(report);
    std::array<std::uint8_t, 65> expected{};
    // After the leading zero come the command, the request's number, the status and the payload
    // length, here 4, then the payload. The rest of the 65 bytes must be zero.
    const std::uint8_t head[] = {0x00, 0x11, 0x07, 0x00, 0x04, 0x0A, 0x00, 0x00, 0x00};
    std::copy(std::begin(head), std::end(head), expected.begin());
    EXPECT_EQ(*report, expected);
}

TEST(Frame, ReadsReceivedReports) {
    Bytes report(64, 0xEE);  // bytes past the payload are ignored
    report[0] = 0x03;
    report[1] = 9;
    report[2] = 6;
    report[3] = 2;
    report[4] = 0x12;
    report[5] = 0x34;
    auto frame = frame_from_report(report);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (Frame{{0x12, 0x34}, 0x03, 9, 6}));

    auto short_report = frame_from_report(Bytes(63));
    ASSERT_FALSE(short_report);
    EXPECT_EQ(short_report.error(), (FrameError{FrameErrorKind::BadReportLength, 63}));
    EXPECT_EQ(frame_error_text(short_report.error()), "report is 63 bytes; expected 64");

    // The report has its full length, but its header claims 61 bytes: 4 + 61 = 65 would read one
    // byte past the end.
    Bytes bad_len(64, 0);
    bad_len[3] = 61;
    auto header = frame_from_report(bad_len);
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error(), (FrameError{FrameErrorKind::HeaderTooLong, 61}));
    EXPECT_EQ(frame_error_text(header.error()), "header says 61 payload bytes; at most 60 fit in a report");
}

TEST(Frame, ReportRoundTrip) {
    auto frame = frame_request_new(0x7F, 254, {1, 2, 3});
    ASSERT_TRUE(frame);
    auto report = frame_to_report(*frame);
    ASSERT_TRUE(report);
    // The output buffer has 65 bytes and the reader accepts exactly 64, so the leading zero is
    // dropped first.
    auto back = frame_from_report(ByteView(*report).subspan(1));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *frame);
}

TEST(Frame, ReadsFixedWidthTextFields) {
    struct Case {
        const char* name;
        Bytes payload;
        std::size_t offset;
        std::optional<std::string> expected;
    };
    Bytes ab(16, 0);
    // The byte after the NUL is set on purpose: reading must stop at "AB" and not pick up the
    // later 0x43.
    ab[0] = 0x41, ab[1] = 0x42, ab[3] = 0x43;
    Bytes full(16, 'x');
    Bytes invalid(16, 0);
    invalid[0] = 'a', invalid[1] = 0xFF, invalid[2] = 'b';
    // The whole width must lie inside the payload. At offset 22 of 30 bytes eight remain, but 22 +
    // 16 = 38, so the field is absent and not read in part.
    const Case cases[] = {
        {"stops at the first NUL", ab, 0, "AB"},
        {"a full field reads whole", full, 0, std::string(16, 'x')},
        {"invalid UTF-8 is replaced", invalid, 0, "a\xEF\xBF\xBD" "b"},
        {"a field past the payload is absent", Bytes(30), 22, std::nullopt},
        {"offset beyond the payload is absent", Bytes(4), 10, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_text_field_read(c.payload, c.offset, 16), c.expected) << c.name;
}

TEST(Frame, WritesFixedWidthTextFieldsCutAtTheWidth) {
    // Writing appends: the existing byte stays at index 0, nine characters fill 1 to 9, and zeros
    // pad up to index 16.
    Bytes out{0x99};
    frame_text_field_write(out, "KZRW-0002", 16);
    ASSERT_EQ(out.size(), 17u);
    EXPECT_EQ(out[1], 'K');
    EXPECT_EQ(out[9], '2');
    EXPECT_EQ(out[10], 0);
    EXPECT_EQ(out[16], 0);

    Bytes cut;
    frame_text_field_write(cut, "\xC3\xA9\xC3\xA9", 3);  // the cut falls inside a character
    EXPECT_EQ(cut, (Bytes{0xC3, 0xA9, 0xC3}));
    // The cut is made in bytes, so half a character may be stored; reading shows that lone byte as
    // the replacement character.
    EXPECT_EQ(frame_text_field_read(cut, 0, 3), "\xC3\xA9\xEF\xBF\xBD");
}

// The first two bytes are the same either way; only the third tells on (3) from off (0).
TEST(Frame, EventSubscriptionPayload) {
    EXPECT_EQ(events_payload_build(true), (Bytes{0x45, 0x56, 3}));
    EXPECT_EQ(events_payload_build(false), (Bytes{0x45, 0x56, 0}));
}

}  // namespace
}  // namespace orvane
