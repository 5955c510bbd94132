/*
 * Checks the device operations byte for byte: payload layout, splitting into reports, reading of
 * answers, and what follows a refusal or a transport failure. A test queues answers on a
 * `ScriptedUnit`, calls the operation with `unit.link`, then compares `script->sent` with the
 * expected frames. Answers are used up in queue order, so the queue also checks the order of
 * requests. Answers left over when a unit goes out of scope fail the test, which is why many cases
 * build their own unit. The reboot tests step a simulated clock, so 40 s of waiting costs no real
 * time.
 */
#include "device/panel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/device/scripted_transport.hpp"
#include "protocol/commands.hpp"
#include "support/checked.hpp"

namespace orvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using testing::value_of;
using testing::error_of;

// An answer to GET_STATUS with the state in byte 1 and zeros elsewhere. Its 16 bytes are enough
// for the reader, while the 3-byte answer used further down is refused as too short.
Bytes status_answer(std::uint8_t state) {
    Bytes a(16, 0);
    a[1] = state;
    return a;
}

// An entry takes four bytes after one leading count byte, so a full report is 1 + 14 * 4 = 57
// bytes. Thirty entries split into 14, 14 and 2.
TEST(Leds, SetGoesOutInReportsOfFourteen) {
    std::vector<LedEntry> entries;
    for (std::uint8_t i = 0; i < 30; ++i) entries.push_back({i, i, std::uint8_t(i + 1), std::uint8_t(i + 2)});
    {
        ScriptedUnit unit;
        unit.script->on(cmd::LED_SET, ok()).on(cmd::LED_SET, ok()).on(cmd::LED_SET, ok());
        ASSERT_TRUE(led_colors_set(unit.link, entries));
        const auto& sent = unit.script->sent;
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].frame.payload.size(), 57u);
        EXPECT_EQ(sent[1].frame.payload.size(), 57u);
        // The last report holds the two entries that remain: count 2, then LED 28 with 28, 29, 30
        // and LED 29 with 29, 30, 31.
        EXPECT_EQ(sent[2].frame.payload, (Bytes{2, 28, 28, 29, 30, 29, 29, 30, 31}));
        EXPECT_EQ(sent[1].frame.payload[0], 14);
        EXPECT_EQ(sent[1].frame.payload[1], 14);  // the first entry of the second report is LED 14
    }
    {
        ScriptedUnit unit;
        // The second report is refused with status 7, which must come back as the result and keep
        // the third report from going out.
        unit.script->on(cmd::LED_SET, ok()).on(cmd::LED_SET, answer(7));
        auto r = led_colors_set(unit.link, entries);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is_status(7));
        EXPECT_EQ(unit.script->sent.size(), 2u);
    }
    // An empty list succeeds without a request; one sent anyway would find no scripted answer and
    // fail the test.
    ScriptedUnit unit;
    EXPECT_TRUE(led_colors_set(unit.link, {}));
    EXPECT_TRUE(unit.script->sent.empty());
}

// The pieces are 2 + 19 * 3 = 59 and 2 + 5 * 3 = 17 bytes long, so LEDs 0 to 18 go in the first
// and 19 to 23 in the second. Both leave through `transport_send`, which brings back no answer
// frame, so nothing is queued on the script.
TEST(Leds, LiveFrameGoesOutInTwoPiecesWithoutWaiting) {
    ScriptedUnit unit;
    // The link's counter is raised before it is used: from 40, the pieces carry 41 and 42.
    unit.link.seq = 40;
    std::array<Rgb, kLedCount> colors{};
    for (std::size_t i = 0; i < kLedCount; ++i) colors[i] = {std::uint8_t(i), std::uint8_t(100 + i), 7};
    ASSERT_TRUE(led_frame_send(unit.link, colors));
    const auto& sent = unit.script->sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].via, Via::Send);
    EXPECT_EQ(sent[0].frame.seq, 41);
    EXPECT_EQ(sent[1].frame.seq, 42);
    EXPECT_EQ(sent[0].frame.cmd, cmd::LED_FRAME);
    ASSERT_EQ(sent[0].frame.payload.size(), 59u);
    ASSERT_EQ(sent[1].frame.payload.size(), 17u);
    EXPECT_EQ((Bytes{sent[0].frame.payload.begin(), sent[0].frame.payload.begin() + 5}), (Bytes{0x02, 0, 0, 100, 7}));
    // Byte 1 is the index of the piece's first LED. LED 19 was filled with {19, 100 + 19, 7},
    // hence 19, 19, 119, 7 after the leading byte.
    EXPECT_EQ((Bytes{sent[1].frame.payload.begin(), sent[1].frame.payload.begin() + 5}), (Bytes{0x03, 19, 19, 119, 7}));
    EXPECT_EQ(sent[1].frame.payload.back(), 7);
}

TEST(Leds, LiveFrameTransportFailureStopsAndMarksTheLinkLost) {
    ScriptedUnit unit;
    // The error stays set, so a second piece would be recorded and fail too; the single entry in
    // `sent` shows that sending stopped after the first.
    unit.script->send_error = DeviceError::transport("gone");
    auto r = led_frame_send(unit.link, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DeviceErrorKind::Transport);
    EXPECT_TRUE(unit.link.lost);
    EXPECT_EQ(unit.script->sent.size(), 1u);
}

TEST(Leds, Brightness) {
    struct Case {
        std::optional<double> level;
        std::uint8_t sent;
    };
    // A level is clamped to 0..1 and sent as a rounded percentage: 0.125 is 12.5 % and goes out as
    // 13, 1.7 as 100, -0.2 as 0. No level at all is sent as 255, outside the percentage range. NaN
    // has its own case because comparisons with it are false, so a plain clamp can let it through.
    const Case cases[] = {
        {0.125, 13}, {1.7, 100}, {-0.2, 0}, {std::nullopt, 255}, {0.0, 0}, {1.0, 100},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 100},
    };
    for (const Case& c : cases) {
        ScriptedUnit unit;
        unit.script->on(cmd::LED_BRIGHTNESS, ok());
        ASSERT_TRUE(led_brightness_set(unit.link, c.level));
        // The -1 only labels the case without a level in the failure text.
        EXPECT_EQ(unit.script->sent[0].frame.payload, Bytes{c.sent}) << (c.level ? *c.level : -1.0);
    }
}

TEST(Oled, TextsAreCutToOneReport) {
    ScriptedUnit unit;
    unit.script->on(cmd::OLED_TEXT, ok()).on(cmd::OLED_SOFTKEY, ok()).on(cmd::OLED_TEXT, ok());
    // Seventy characters are too many for either write. The text write has three leading bytes and
    // keeps 57 characters, the softkey write has one and keeps 59, so both payloads end at 60
    // bytes.
    const std::string long_text(70, 'w');
    ASSERT_TRUE(oled_text_write(unit.link, 2, 1, 3, long_text));
    ASSERT_TRUE(oled_softkey_write(unit.link, 1, long_text));
    ASSERT_TRUE(oled_text_write(unit.link, 0, 0, 0, "Hi"));
    const auto& sent = unit.script->sent;
    EXPECT_EQ(sent[0].frame.payload.size(), 60u);
    EXPECT_EQ((Bytes{sent[0].frame.payload.begin(), sent[0].frame.payload.begin() + 4}), (Bytes{2, 1, 3, 'w'}));
    EXPECT_EQ(sent[1].frame.payload.size(), 60u);
    EXPECT_EQ(sent[1].frame.payload[0], 1);
    // A short text is sent as it is, without padding or a closing zero.
    EXPECT_EQ(sent[2].frame.payload, (Bytes{0, 0, 0, 'H', 'i'}));
}

// Pieces of 57 bytes split the 1024 into 17 full ones (969 bytes) and a last one of 55. Three
// bytes come before the data: one that is 1 on the last piece and 0 before it, then the offset as
// a little-endian 16-bit number.
TEST(Oled, BitmapGoesOutInEighteenPieces) {
    Bytes bitmap(kOledBitmapBytes);
    for (std::size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = std::uint8_t(i);
    ScriptedUnit unit;
    for (int i = 0; i < 18; ++i) unit.script->on(cmd::OLED_BITMAP, ok());
    ASSERT_TRUE(oled_bitmap_send(unit.link, bitmap));
    const auto& sent = unit.script->sent;
    ASSERT_EQ(sent.size(), 18u);
    for (std::size_t i = 0; i < 18; ++i) {
        const Bytes& p = sent[i].frame.payload;
        const std::size_t offset = i * 57;
        EXPECT_EQ(p[0], i == 17 ? 1 : 0);
        EXPECT_EQ(le_u16(p, 1), offset);
        EXPECT_EQ(p.size(), 3 + (i == 17 ? 55u : 57u));
        // The bitmap counts 0 to 255 over and over, so the first data byte equals the low byte of
        // the offset: piece 5 starts at 285 and must begin with 29.
        EXPECT_EQ(p[3], std::uint8_t(offset));
    }
}

TEST(Oled, BitmapOfAnotherSizeIsRefusedAndAFailedPieceStops) {
    ScriptedUnit unit;
    // The size is checked before anything is sent, so the script is untouched and the same unit
    // can serve the second half of the test.
    auto wrong = oled_bitmap_send(unit.link, Bytes(1000));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(device_error_text(wrong.error()), "an OLED bitmap is 1024 bytes, not 1000");
    EXPECT_TRUE(unit.script->sent.empty());

    // The third piece is refused; its status becomes the result and the other 15 pieces stay
    // unsent.
    unit.script->on(cmd::OLED_BITMAP, ok()).on(cmd::OLED_BITMAP, ok()).on(cmd::OLED_BITMAP, answer(9));
    auto failed = oled_bitmap_send(unit.link, Bytes(kOledBitmapBytes));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_status(9));
    EXPECT_EQ(unit.script->sent.size(), 3u);
}

// Only a full repeat of the request's payload gives `true`. A changed or missing last byte is a
// successful call with the value `false`, while a timeout is an error, so a caller can tell "not
// accepted" from "no answer".
TEST(Events, SubscriptionCountsOnlyAnExactEcho) {
    struct Case {
        Reply reply;
        std::optional<bool> accepted;  // none: an error
    };
    const Case cases[] = {
        {echo(), true},
        {ok({0x45, 0x56, 0}), false},
        {ok({0x45, 0x56}), false},
        {fail(DeviceError::timeout()), std::nullopt},
    };
    for (const Case& c : cases) {
        ScriptedUnit unit;
        unit.script->on(cmd::PING, c.reply);
        auto r = device_events_subscribe(unit.link, true);
        EXPECT_EQ(unit.script->sent[0].frame.payload, (Bytes{0x45, 0x56, 3}));
        // Asks whether a value is expected at all, not whether it is true; the `false` cases take
        // this branch too.
        if (c.accepted) {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, *c.accepted);
        } else {
            EXPECT_FALSE(r);
        }
    }
}

// Status 3 from CAL_START makes the call read the unit's state, end what is in the way and start
// once more. The state picks the step in between: 1 sends CONFIG_ABORT, 3 sends CAL_STOP, and 2
// sends nothing.
TEST(Calibration, StartRecoversOnceFromBadState) {
    struct Case {
        const char* name;
        std::uint8_t state;
        std::vector<std::uint8_t> commands;
    };
    const Case cases[] = {
        {"during a write: nothing to end", 2, {cmd::CAL_START, cmd::GET_STATUS, cmd::CAL_START}},
        {"during a read: abort it", 1, {cmd::CAL_START, cmd::GET_STATUS, cmd::CONFIG_ABORT, cmd::CAL_START}},
        {"during a capture: stop it", 3, {cmd::CAL_START, cmd::GET_STATUS, cmd::CAL_STOP, cmd::CAL_START}},
    };
    for (const Case& c : cases) {
        ScriptedUnit unit;
        unit.script->on(cmd::CAL_START, answer(3)).on(cmd::GET_STATUS, ok(status_answer(c.state)));
        // Both clean-up steps fail here, the abort with a refusal and the stop with a timeout, yet
        // the second start must still go out. They are queued between the status and that start
        // because answers are taken in order.
        if (c.state == 1) unit.script->on(cmd::CONFIG_ABORT, answer(3));
        if (c.state == 3) unit.script->on(cmd::CAL_STOP, fail(DeviceError::timeout()));
        // Status 5 differs from the first start's 3, so the result shows which start it came from.
        // A third start would find the queue empty and fail the test.
        unit.script->on(cmd::CAL_START, answer(5));
        auto r = calibration_capture_start(unit.link, 1, 0x0F);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().is_status(5)) << c.name;  // the second start's own result
        EXPECT_EQ(unit.script->commands(), c.commands) << c.name;
        // The second start repeats the arguments of the first.
        EXPECT_EQ(unit.script->sent.back().frame.payload, (Bytes{1, 0x0F})) << c.name;
        if (c.state == 1) {
            EXPECT_TRUE(unit.script->sent[2].frame.payload.empty());
        }
        if (c.state == 3) {
            EXPECT_EQ(unit.script->sent[2].frame.payload, Bytes{0});
        }
    }
    {
        ScriptedUnit unit;  // other refusals are not recovered
        unit.script->on(cmd::CAL_START, answer(9));
        EXPECT_TRUE(error_of(calibration_capture_start(unit.link, 0, 1)).is_status(9));
    }
    {
        ScriptedUnit unit;  // a failed status read ends the start
        // The error names GET_STATUS, not CAL_START: without a readable state the call gives up,
        // and no second start is queued.
        unit.script->on(cmd::CAL_START, answer(3)).on(cmd::GET_STATUS, ok(Bytes(3)));
        EXPECT_EQ(error_of(calibration_capture_start(unit.link, 0, 1)), DeviceError::too_short(cmd::GET_STATUS));
    }
}

// Four leading bytes are followed by three lists of equal length, one after the other. The length
// comes from the payload size: 12 bytes are six values, so two per list.
TEST(Calibration, PollReadsThreeListsOfN) {
    Bytes a{0, 0x03, 9, 0x5};
    for (std::uint16_t v : {100, 200, 10, 20, 900, 950}) put_u16(a, v);
    {
        ScriptedUnit unit;
        unit.script->on(cmd::CAL_POLL, ok(a));
        auto p = calibration_capture_poll(unit.link);
        ASSERT_TRUE(p);
        EXPECT_EQ(*p, (CalibrationPoll{0, 3, 9, 5, {100, 200}, {10, 20}, {900, 950}}));
    }
    {
        ScriptedUnit unit;
        // Eleven bytes follow the leading four, and one value per list takes six, so N is 11 / 6 =
        // 1. The lists are then 100, 200 and 10, because each begins right after the shortened one
        // before it.
        Bytes fifteen(a.begin(), a.begin() + 15);
        unit.script->on(cmd::CAL_POLL, ok(fifteen));
        auto p = calibration_capture_poll(unit.link);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->raw, (std::vector<std::uint16_t>{100}));
        EXPECT_EQ(p->observed_min, (std::vector<std::uint16_t>{200}));
        EXPECT_EQ(p->observed_max, (std::vector<std::uint16_t>{10}));
    }
    ScriptedUnit unit;
    // Five bytes after the leading four cannot fill one value per list; that is an error rather
    // than a poll with empty lists.
    unit.script->on(cmd::CAL_POLL, ok(Bytes(9)));
    EXPECT_EQ(error_of(calibration_capture_poll(unit.link)), DeviceError::too_short(cmd::CAL_POLL));
}

TEST(Calibration, StopAndMark) {
    ScriptedUnit unit;
    unit.script->on(cmd::CAL_STOP, ok({0x04})).on(cmd::CAL_STOP, ok());
    // The flag picks the path: `true` goes out as a long request, `false` as a short one. The
    // first byte of the answer is returned, and an empty answer counts as 0.
    EXPECT_EQ(calibration_capture_stop(unit.link, true), std::uint8_t{4});
    EXPECT_EQ(calibration_capture_stop(unit.link, false), std::uint8_t{0});
    EXPECT_EQ(unit.script->sent[0].via, Via::Long);
    EXPECT_EQ(unit.script->sent[0].frame.payload, Bytes{1});
    EXPECT_EQ(unit.script->sent[1].via, Via::Short);

    // A mark is one leading byte and then 16-bit values up to the end, with no count sent.
    Bytes mark{0x05};
    for (std::uint16_t v : {11, 22, 33}) put_u16(mark, v);
    mark.push_back(0xFF);  // an odd byte is not a value
    EXPECT_EQ(calibration_mark_parse(mark), (CalibrationMark{5, {11, 22, 33}}));
    // Unlike the answer to a stop, a mark cannot do without its first byte.
    EXPECT_EQ(error_of(calibration_mark_parse({})), DeviceError::too_short(cmd::CAL_MARK));
}

TEST(Calibration, MarkRequest) {
    ScriptedUnit unit;
    Bytes mark{0x01};
    put_u16(mark, 4000);
    unit.script->on(cmd::CAL_MARK, ok(mark)).on(cmd::CAL_MARK, ok()).on(cmd::CAL_MARK, answer(7));
    EXPECT_EQ(calibration_capture_mark(unit.link, 2), (CalibrationMark{1, {4000}}));
    EXPECT_EQ(unit.script->sent[0].frame.payload, Bytes{2});
    EXPECT_EQ(unit.script->sent[0].via, Via::Short);
    // Success with an empty payload still fails in parsing, whereas the refusal after it keeps its
    // own status 7.
    EXPECT_EQ(error_of(calibration_capture_mark(unit.link, 0)), DeviceError::too_short(cmd::CAL_MARK));
    EXPECT_TRUE(error_of(calibration_capture_mark(unit.link, 3)).is_status(7));
}

// The unit's side of a reboot question: REBOOT answered Pending, then the CONFIRM answers given.
struct RebootCase : ::testing::Test {
    ScriptedUnit unit;

    // Plays the caller's part: asks for the reboot and, if that is pending, steps the wait until
    // it gives an error or `true`. A step of `false` means the wait goes on. The step limit keeps
    // a wait that never ends from hanging the test, since no real time passes on the simulated
    // clock.
    std::expected<bool, DeviceError> run(int max_steps = 100000) {
        auto pending = device_reboot(unit.link, true);
        if (!pending) return std::unexpected(pending.error());
        // `false` means no question is open on the unit, so there is nothing to wait for and the
        // run counts as done.
        if (!*pending) return true;
        RebootWait wait = reboot_wait_begin(unit.clock);
        for (int i = 0; i < max_steps; ++i) {
            auto step = reboot_wait_step(unit.link, wait, unit.clock);
            if (!step || *step) return step;
        }
        ADD_FAILURE() << "reboot wait did not end";
        return false;
    }
};

TEST_F(RebootCase, OkRebootsAtOnce) {
    unit.script->on(cmd::REBOOT, ok());
    EXPECT_EQ(run(), true);
    EXPECT_EQ(unit.script->sent[0].frame.payload, Bytes{1});
}

// Status 10 opens the question, and the first byte of a CONFIRM answer tells how it stands: 1
// still open, 2 approved, 3 refused. The polls are 100 ms apart, so the approval is read at 200 ms
// of simulated time; the upper bound leaves room for the size of a step.
TEST_F(RebootCase, ApprovedOnTheUnit) {
    unit.script->on(cmd::REBOOT, answer(10))
        .on(cmd::CONFIRM, ok({1, 2, 0, 0, 0, 0}))
        .on(cmd::CONFIRM, ok({2, 2, 0, 0, 0, 0}));
    const auto start = unit.clock.now();
    EXPECT_EQ(run(), true);
    EXPECT_GE(unit.clock.now() - start, 200ms);
    EXPECT_LT(unit.clock.now() - start, 250ms);
}

TEST_F(RebootCase, RefusedOnTheUnit) {
    unit.script->on(cmd::REBOOT, answer(10)).on(cmd::CONFIRM, ok({3, 2, 0, 0, 0, 0}));
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(device_error_text(r.error()), "Cancelled on ORVANE");
}

TEST_F(RebootCase, NoAnswerWithinFortySecondsWithdrawsTheQuestion) {
    unit.script->on(cmd::REBOOT, answer(10));
    // At 100 ms a poll, 400 open answers fill the 40 s exactly; one poll more would take the
    // answer meant for the withdrawal.
    for (int i = 0; i < 400; ++i) unit.script->on(cmd::CONFIRM, ok({1, 2, 0, 0, 0, 0}));
    unit.script->on(cmd::CONFIRM, fail(DeviceError::timeout()));  // the withdrawal's result is ignored
    const auto start = unit.clock.now();
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError::confirm(4));
    EXPECT_EQ(device_error_text(r.error()), "No answer on ORVANE within 30 s");
    EXPECT_EQ(unit.clock.now() - start, 40s);
    // The withdrawal is a CONFIRM with payload 1; the polls before it carry 0.
    EXPECT_EQ(unit.script->sent.back().frame.payload, Bytes{1});
    EXPECT_EQ(unit.script->sent[unit.script->sent.size() - 2].frame.payload, Bytes{0});
}

// The first failed poll ends the wait with its own error, instead of being polled past until the
// time runs out.
TEST_F(RebootCase, RequestErrorEndsTheWait) {
    unit.script->on(cmd::REBOOT, answer(10)).on(cmd::CONFIRM, fail(DeviceError::transport("gone")));
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DeviceErrorKind::Transport);
    EXPECT_TRUE(unit.link.lost);
}

// Builds a block the way the parser expects it: 2 + 3 * 2 + 1 = 9 leading bytes, then two per
// sample. The count is a single byte, so a block can hold at most 255 samples.
Bytes adc_block(bool running, std::uint8_t id, std::uint16_t total, std::uint16_t done, std::uint16_t offset,
                std::vector<std::uint16_t> samples) {
    Bytes a{std::uint8_t(running ? 1 : 0), id};
    put_u16(a, total);
    put_u16(a, done);
    put_u16(a, offset);
    a.push_back(std::uint8_t(samples.size()));
    for (std::uint16_t s : samples) put_u16(a, s);
    return a;
}

TEST(AdcCapture, BlockParsing) {
    EXPECT_EQ(adc_block_parse(adc_block(true, 3, 100, 10, 4, {0x1ABC, 0x2001})),
              (AdcBlock{true, 3, 100, 10, 4, {0x1ABC, 0x2001}}));
    Bytes four = adc_block(true, 1, 8, 4, 0, {1, 2, 3, 4});
    // The count byte still says four, but 15 bytes hold the nine leading ones and only three
    // samples. The parser must refuse this rather than return the three.
    four.resize(15);
    EXPECT_EQ(error_of(adc_block_parse(four)), DeviceError::too_short(cmd::ADC_CAPTURE));
    // One byte short of the nine that come before the samples.
    EXPECT_EQ(error_of(adc_block_parse(Bytes(8))), DeviceError::too_short(cmd::ADC_CAPTURE));
}

// The capture run over these blocks is tested with the ADC area (tests/core/adc).

TEST(Firmware, AbortIsAnEmptyShortRequest) {
    ScriptedUnit unit;
    unit.script->on(cmd::FW_ABORT, ok());
    EXPECT_TRUE(firmware_transfer_abort(unit.link));
    EXPECT_TRUE(unit.script->sent[0].frame.payload.empty());
    EXPECT_EQ(unit.script->sent[0].via, Via::Short);
}

}  // namespace
}  // namespace orvane
