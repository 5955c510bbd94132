/*
 * Checks the request layer that sits on a transport: how requests are numbered and sent, and how
 * each answer or failure turns into a result. Every test scripts a unit's replies, sends through
 * its link, and looks at the frames sent, the returned error and the link's seq and lost fields.
 * Plain requests accept just an ok status, raw ones hand any status back, and pending ones also
 * accept the pending status. The final test covers the wording of the errors by themselves.
 */
#include "device/link.hpp"

#include <gtest/gtest.h>

#include "core/device/scripted_transport.hpp"
#include "protocol/commands.hpp"
#include "protocol/status.hpp"

namespace orvane {
namespace {

using namespace testing;

TEST(DeviceLink, NumbersRequestsOneTo254ThenZeroAndNeverSends255) {
    ScriptedUnit unit;
    // The numbers repeat after 255 requests, so 257 go once round and two further.
    for (int i = 0; i < 257; ++i) unit.script->next(ok());
    for (int i = 0; i < 257; ++i) ASSERT_TRUE(device_request(unit.link, cmd::PING, {}));
    const auto& sent = unit.script->sent;
    EXPECT_EQ(sent[0].frame.seq, 1);
    EXPECT_EQ(sent[253].frame.seq, 254);
    // After 254 comes 0, because 255 is kEventSeq and marks events. An answer with that number
    // could not be told from an event.
    EXPECT_EQ(sent[254].frame.seq, 0);
    EXPECT_EQ(sent[255].frame.seq, 1);
    for (const Sent& s : sent) EXPECT_NE(s.frame.seq, kEventSeq);
}

TEST(DeviceLink, OversizedPayloadIsRefusedBeforeSendingAndStillUsesItsNumber) {
    ScriptedUnit unit;
    auto r = device_request(unit.link, cmd::LED_SET, Bytes(61));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError::malformed({FrameErrorKind::PayloadTooLong, 61}));
    EXPECT_EQ(device_error_text(r.error()), "malformed report: payload is 61 bytes; at most 60 fit in a report");
    EXPECT_TRUE(unit.script->sent.empty());
    // The link stores the number last used. It moves on although nothing was sent, so the next
    // request would get 2.
    EXPECT_EQ(unit.link.seq, 1);
    // The request was refused on this side, which says nothing about the connection.
    EXPECT_FALSE(unit.link.lost);
}

TEST(DeviceLink, RequestEncodingAndForm) {
    ScriptedUnit unit;
    // Replies set with on belong to a command, whereas those set with next are handed out in
    // order.
    unit.script->on(cmd::CONFIG_READ_CHUNK, ok({1})).on(cmd::CONFIG_COMMIT, ok());
    ASSERT_TRUE(device_request(unit.link, cmd::CONFIG_READ_CHUNK, {0x0A, 0, 0, 0}));
    // Without this argument a request takes the short form, as the one above does.
    ASSERT_TRUE(device_request(unit.link, cmd::CONFIG_COMMIT, {}, RequestForm::Long));
    EXPECT_EQ(unit.script->sent[0].frame, (Frame{{0x0A, 0, 0, 0}, cmd::CONFIG_READ_CHUNK, 1, 0}));
    EXPECT_EQ(unit.script->sent[0].via, Via::Short);
    EXPECT_EQ(unit.script->sent[1].via, Via::Long);
}

TEST(DeviceLink, AnswerMatching) {
    const std::string bad_state = "the device cannot accept this command in its current state";
    struct Case {
        const char* name;
        Reply reply;
        std::optional<DeviceError> error;  // none: the answer is returned
        std::string text;
        bool lost;
    };
    const Case cases[] = {
        {"ok", ok({7}), std::nullopt, "", false},
        {"bad state", answer(3), DeviceError::status_error(bad_state, 3, 0x03),
         "the device answered command 0x03 with BadState: " + bad_state, false},
        {"rate limited", answer(11),
         DeviceError::status_error("too many writes in a row; wait a minute and write again", 11, 0x03),
         "the device answered command 0x03 with RateLimited: too many writes in a row; wait a minute and write again",
         false},
        {"status 200 counts as unknown command", answer(200),
         DeviceError::status_error("the device does not know this command", 1, 0x03),
         "the device answered command 0x03 with UnknownCmd: the device does not know this command", false},
        {"validation with line and rule", answer(6, {0x0C, 0x00, 'E', '0', '3', 0}),
         DeviceError::status_error("the configuration failed validation on the device (line 12, rule E03)", 6, 0x03),
         "the device answered command 0x03 with Validation: the configuration failed validation on the device "
         "(line 12, rule E03)",
         false},
        {"pending is not ok here", answer(10),
         DeviceError::status_error("waiting for the right button on ORVANE", 10, 0x03),
         "the device answered command 0x03 with Pending: waiting for the right button on ORVANE", false},
        {"wrong command",
         [](const Frame& req) -> std::expected<Frame, DeviceError> { return Frame{{}, 0x02, req.seq, 0}; },
         DeviceError::wrong_reply(0x03, 0x02), "the device answered command 0x03 with a report for 0x02", false},
        {"timeout", fail(DeviceError::timeout()), DeviceError::timeout(), "the device did not answer in time", false},
        {"transport failure marks the link lost", fail(DeviceError::transport("pipe broke")),
         DeviceError::transport("pipe broke"), "transport failed: pipe broke", true},
        {"malformed report", fail(DeviceError::malformed({FrameErrorKind::BadReportLength, 63})),
         DeviceError::malformed({FrameErrorKind::BadReportLength, 63}),
         "malformed report: report is 63 bytes; expected 64", false},
    };
    for (const Case& c : cases) {
        // A fresh unit for each case, so that a link marked lost by one case can't colour the
        // next.
        ScriptedUnit unit;
        unit.script->on(cmd::GET_STATUS, c.reply);
        auto r = device_request(unit.link, cmd::GET_STATUS, {});
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name;
            EXPECT_EQ(device_error_text(r.error()), c.text) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(r->payload, Bytes{7});
        }
        EXPECT_EQ(unit.link.lost, c.lost) << c.name;
    }
}

TEST(DeviceLink, EveryStatusBecomesItsError) {
    for (int code = 1; code <= 255; ++code) {
        ScriptedUnit unit;
        unit.script->on(cmd::CONFIG_COMMIT, answer(std::uint8_t(code)));
        auto r = device_request(unit.link, cmd::CONFIG_COMMIT, {});
        ASSERT_FALSE(r) << code;
        // Codes 1 to 11 keep their own number and text. From 12 on they are reported as 1, so the
        // error for status 200 holds 1 and the original number is gone.
        const std::uint8_t known = code <= 11 ? std::uint8_t(code) : 1;
        EXPECT_EQ(r.error(), DeviceError::status_error(reply_status_message(known, {}), known, cmd::CONFIG_COMMIT));
        EXPECT_EQ(device_error_text(r.error()), "the device answered command 0x14 with " +
                                                    std::string(reply_status_name(known)) + ": " +
                                                    reply_status_message(known, {}));
    }
}

TEST(DeviceLink, RawRequestsKeepEveryStatusButCheckTheCommand) {
    ScriptedUnit unit;
    // The first reply has an error status and the second an ok status under a foreign command. Raw
    // requests let the first through for the caller to judge, but still refuse the second.
    unit.script->next(answer(3, {9})).next([](const Frame& req) -> std::expected<Frame, DeviceError> {
        return Frame{{}, 0x11, req.seq, 0};
    });
    auto raw = device_request_raw(unit.link, cmd::PING, {});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 3);
    auto wrong = device_request_raw(unit.link, cmd::PING, {});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), DeviceError::wrong_reply(cmd::PING, 0x11));
}

TEST(DeviceLink, PendingRequests) {
    ScriptedUnit unit;
    // One reply for each of the three requests below: pending, ok with a payload, and a real
    // refusal.
    unit.script->next(answer(10)).next(ok({1})).next(answer(3));
    auto pending = device_request_pending(unit.link, cmd::REBOOT, {0});
    ASSERT_TRUE(pending);
    // Status 10, which a plain request turns into an error, is a success here with the flag set.
    EXPECT_TRUE(pending->pending);
    auto done = device_request_pending(unit.link, cmd::REBOOT, {0});
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->pending);
    EXPECT_EQ(done->answer.payload, Bytes{1});
    // Accepting pending doesn't loosen the rest: other statuses fail with the same text as in a
    // plain request.
    auto refused = device_request_pending(unit.link, cmd::CONFIG_COMMIT, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(device_error_text(refused.error()),
              "the device answered command 0x14 with BadState: the device cannot accept this command in its current "
              "state");
}

TEST(DeviceError, EveryText) {
    struct Case {
        DeviceError error;
        std::string text;
    };
    // Command bytes are printed as two upper-case hex digits, so 0x0A keeps its zero. Confirm
    // codes 3, 4 and 5 have their own texts, and other values such as 0 and 7 share the general
    // one. A text given to other() is passed on without a prefix.
    const Case cases[] = {
        {DeviceError::not_found(), "no ORVANE found on USB"},
        {DeviceError::transport("hidapi error: gone"), "transport failed: hidapi error: gone"},
        {DeviceError::timeout(), "the device did not answer in time"},
        {DeviceError::malformed({FrameErrorKind::HeaderTooLong, 61}),
         "malformed report: header says 61 payload bytes; at most 60 fit in a report"},
        {DeviceError::status_error("an argument was out of range", 7, 0x7F),
         "the device answered command 0x7F with OutOfRange: an argument was out of range"},
        {DeviceError::wrong_reply(0x0A, 0xB0), "the device answered command 0x0A with a report for 0xB0"},
        {DeviceError::too_short(0x01), "the device sent a response too short for command 0x01"},
        {DeviceError::other("anything at all"), "anything at all"},
        {DeviceError::confirm(3), "Cancelled on ORVANE"},
        {DeviceError::confirm(4), "No answer on ORVANE within 30 s"},
        {DeviceError::confirm(5), "The question on ORVANE was withdrawn"},
        {DeviceError::confirm(0), "Not confirmed on ORVANE"},
        {DeviceError::confirm(7), "Not confirmed on ORVANE"},
    };
    for (const Case& c : cases) EXPECT_EQ(device_error_text(c.error), c.text);
}

}  // namespace
}  // namespace orvane
