// Gathering a capture: the accumulator's handling of blocks and restarts, and the capture run over
// a scripted unit (restart, OutOfRange, early stop, the 5 s deadline, a unit that goes away) and
// over the built-in simulator.
#include <gtest/gtest.h>

#include "adc/capture.hpp"
#include "core/device/scripted_transport.hpp"
#include "device/simulator/simulator.hpp"
#include "protocol/commands.hpp"
#include "protocol/status.hpp"

namespace orvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Kind = AdcProgress::Kind;

// Builds the 8 bytes that answer a start request: accepted count, conversion time, number of
// inputs and one trailing byte. DeviceFailuresEndTheCapture relies on this length, since 7 bytes
// must fail as too short.
Bytes adc_start_answer(std::uint16_t accepted, std::uint8_t inputs, std::uint32_t conv_ns = 2500) {
    Bytes a;
    put_u16(a, accepted);
    put_u32(a, conv_ns);
    a.push_back(inputs);
    a.push_back(0xAA);
    return a;
}

// Builds a block answer with a 9-byte header (running, id, three 16-bit numbers, sample count) and
// the samples after it. The sample count is one byte, so a list longer than 255 would wrap and
// disagree with the words that follow.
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

// The already decoded form of a block, for feeding the accumulator without a link. Here done comes
// before total and both come last, unlike adc_block, so that cases where these counts do not
// matter can leave them at 0.
AdcBlock block(bool running, std::uint8_t id, std::uint16_t offset, std::vector<std::uint16_t> words,
               std::uint16_t done = 0, std::uint16_t total = 0) {
    return AdcBlock{running, id, total, done, offset, std::move(words)};
}

// Each case puts an accumulator into a known state, adds one block and compares the outcome, the
// words and the id. A block is appended when its offset equals the number of words held: with {1,
// 2} held, offset 2 fits, while offset 5 would leave a gap and offset 0 would repeat words.
TEST(AdcAccumulator, Blocks) {
    struct Case {
        std::string_view name;
        std::uint16_t requested;
        std::vector<std::uint16_t> held;  // gathered before, under capture id 1
        AdcBlock block;
        // The number is the count of words held after the block, not the words it brought; a
        // failure is compared by its whole text.
        std::expected<AdcProgress, std::string> outcome;
        // Checked after a failure too: a capture that stops early keeps the words of its last
        // block.
        std::vector<std::uint16_t> after;
        std::uint8_t id_after;
    };
    const Case cases[] = {
        {"words where the capture ends", 10, {1, 2}, block(true, 1, 2, {3, 4}), AdcProgress{Kind::Progress, 4},
         {1, 2, 3, 4}, 1},
        {"same id at another offset: ignored", 10, {1, 2}, block(true, 1, 5, {3, 4}), AdcProgress{Kind::Progress, 2},
         {1, 2}, 1},
        {"a repeated block: ignored", 10, {1, 2}, block(true, 1, 0, {1, 2}), AdcProgress{Kind::Progress, 2}, {1, 2}, 1},
        {"new id at 0 replaces everything", 10, {1, 2}, block(true, 2, 0, {9}), AdcProgress{Kind::Progress, 1}, {9}, 2},
        {"new id at 12 holds nothing", 10, {1, 2}, block(true, 2, 12, {9}), AdcProgress{Kind::Progress, 0}, {}, 2},
        {"new id at 12 while stopped: read again from 0", 10, {1, 2}, block(false, 2, 12, {9}),
         AdcProgress{Kind::Progress, 0}, {}, 2},
        {"empty block while running", 10, {1, 2}, block(true, 1, 2, {}), AdcProgress{Kind::Empty, 2}, {1, 2}, 1},
        {"more words than asked are cut", 3, {1, 2}, block(false, 1, 2, {3, 4, 5}), AdcProgress{Kind::Complete, 3},
         {1, 2, 3}, 1},
        {"stopped before the count", 10, {1, 2}, block(false, 1, 2, {3}, 3, 10),
         std::unexpected(std::string("the capture stopped at 3 of 10 conversions")), {1, 2, 3}, 1},
        {"nothing asked completes at once", 0, {}, block(true, 1, 0, {}), AdcProgress{Kind::Complete, 0}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdcCapture capture = adc_capture_new(c.requested);
        capture.capture_id = 1;
        capture.words = c.held;
        // Taken after the held words are assigned, so that the later comparison covers just the
        // adding of the block.
        const auto before = capture.words.data();
        EXPECT_EQ(adc_capture_add_block(capture, c.block), c.outcome);
        EXPECT_EQ(capture.words, c.after);
        EXPECT_EQ(capture.capture_id, c.id_after);
        // Skipped when either side is empty, as there is then no stored word whose place could be
        // compared. The case asking for 3 words is the tight one: 2 held plus 3 new would outgrow
        // the reserved room unless the block is cut before it is appended.
        if (!c.held.empty() && !capture.words.empty()) {
            EXPECT_EQ(capture.words.data(), before);  // never re-allocated
        }
    }
}

TEST(AdcAccumulator, FirstBlockOfAFreshCapture) {
    // A fresh accumulator holds id 0: a first block under another id is a restart from nothing.
    AdcCapture capture = adc_capture_new(4);
    // The room for the whole capture is reserved up front, which is what lets later blocks be
    // appended in place.
    EXPECT_EQ(capture.words.capacity(), 4u);
    EXPECT_EQ(adc_capture_add_block(capture, block(true, 5, 0, {1, 2})), (AdcProgress{Kind::Progress, 2}));
    EXPECT_EQ(capture.capture_id, 5);
    // Reaching the requested count completes the capture even though the block still says the unit
    // is running.
    EXPECT_EQ(adc_capture_add_block(capture, block(true, 5, 2, {3, 4})), (AdcProgress{Kind::Complete, 4}));
}

// The caller's lock around one request, over a scripted or simulated link; `gone_at` makes the
// unit disappear at that call (0 the start).
struct TestAccess : AdcUnitAccess {
    // Keeps a reference, so the link must outlive this object.
    explicit TestAccess(DeviceLink& l) : link(l) {}
    bool with_link(const std::function<void(DeviceLink&)>& use) override {
        // The count rises on refused calls as well, and the comparison uses the value before the
        // increment. With gone_at = 2, calls 0 and 1 reach the link and the third is refused
        // without running `use`.
        if (calls++ == gone_at) return false;
        use(link);
        return true;
    }
    DeviceLink& link;
    int calls = 0;
    // Call numbers start at 0, so -1 matches none of them and the unit stays reachable.
    int gone_at = -1;
};

// The unit must be declared before the access, because members are initialised in that order and
// the access binds to the unit's link.
struct AdcRun : ::testing::Test {
    ScriptedUnit unit;
    TestAccess access{unit.link};

    // Runs the whole capture on the unit's own clock, so pauses and the deadline can be checked as
    // exact simulated times.
    std::expected<AdcReport, AdcCaptureFailure> run(std::uint16_t count) {
        return adc_capture_collect(access, unit.clock, count);
    }
    // The payloads of all requests in sending order. The first byte tells them apart: 0 starts
    // with a count, 1 reads from an offset, 2 stops; the 16-bit number follows with its low byte
    // first, so {1, 3, 0} reads from word 3.
    std::vector<Bytes> payloads() const {
        std::vector<Bytes> out;
        for (const Sent& s : unit.script->sent) out.push_back(s.frame.payload);
        return out;
    }
};

TEST_F(AdcRun, CollectsBlocksInOrder) {
    // Every request uses the same command, so the order of these answers alone decides which one
    // belongs to the start and which to each read.
    unit.script->on(cmd::ADC_CAPTURE, ok(adc_start_answer(5, 0)))
        .on(cmd::ADC_CAPTURE, ok(adc_block(true, 7, 5, 0, 0, {})))
        .on(cmd::ADC_CAPTURE, ok(adc_block(true, 7, 5, 3, 0, {10, 11, 12})))
        .on(cmd::ADC_CAPTURE, ok(adc_block(true, 7, 5, 5, 1, {11, 12})))  // not where we are: ignored
        .on(cmd::ADC_CAPTURE, ok(adc_block(false, 7, 5, 5, 3, {13, 14})));
    auto report = run(5);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->inputs.size(), 1u);  // 0 inputs reads as 1
    EXPECT_EQ(report->inputs[0].samples, (std::vector<std::uint16_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(report->conv_ns, 2500u);
    // The report's restarts is the id carried by the blocks, here 7, although nothing restarted
    // during this run.
    EXPECT_EQ(report->restarts, 7);
    // Each read asks for the offset equal to the words held so far: 0 again after the empty block,
    // 3 after the first three words, and 3 again because the ignored block added nothing.
    EXPECT_EQ(payloads(), (std::vector<Bytes>{{0, 5, 0}, {1, 0, 0}, {1, 0, 0}, {1, 3, 0}, {1, 3, 0}}));
    EXPECT_EQ(unit.clock.elapsed(), 5ms + 100us + 100us);  // after the empty block, then after words
}

// Calls the start and the single turns directly instead of the collecting loop, so the pause each
// turn hands back can be seen by itself.
TEST_F(AdcRun, PausesAfterEmptyBlocksAndWords) {
    unit.script->on(cmd::ADC_CAPTURE, ok(adc_start_answer(4, 2)))
        .on(cmd::ADC_CAPTURE, ok(adc_block(true, 0, 4, 0, 0, {})))
        .on(cmd::ADC_CAPTURE, ok(adc_block(true, 0, 4, 1, 0, {5})))
        .on(cmd::ADC_CAPTURE, answer(status_code(ReplyStatus::OutOfRange)));
    auto start = adc_capture_start(unit.link, 4);
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, (AdcCaptureStart{4, 2500, 2}));
    AdcCaptureJob job = adc_capture_job_new(*start, unit.clock);
    EXPECT_EQ(adc_capture_turn(unit.link, job, unit.clock), (AdcTurn{false, 5ms}));
    EXPECT_EQ(adc_capture_turn(unit.link, job, unit.clock), (AdcTurn{false, 100us}));
    EXPECT_EQ(job.capture.words.size(), 1u);
    // OutOfRange is not a failure here: the turn drops the word already held and asks for another
    // turn after the short pause.
    EXPECT_EQ(adc_capture_turn(unit.link, job, unit.clock), (AdcTurn{false, 100us}));  // OutOfRange
    EXPECT_TRUE(job.capture.words.empty());
}

TEST_F(AdcRun, RestartAndOutOfRangeStartTheGatheringAgain) {
    unit.script->on(cmd::ADC_CAPTURE, ok(adc_start_answer(3, 1)))
        .on(cmd::ADC_CAPTURE, ok(adc_block(true, 1, 3, 2, 0, {1, 2})))
        .on(cmd::ADC_CAPTURE, ok(adc_block(true, 2, 3, 3, 2, {9})))  // new capture, not at 0: from 0 again
        .on(cmd::ADC_CAPTURE, ok(adc_block(true, 2, 3, 1, 0, {7})))
        .on(cmd::ADC_CAPTURE, answer(status_code(ReplyStatus::OutOfRange)))  // place lost: from 0 again
        .on(cmd::ADC_CAPTURE, ok(adc_block(true, 2, 3, 3, 0, {7, 8, 9})));
    auto report = run(3);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->inputs.size(), 1u);
    EXPECT_EQ(report->inputs[0].samples, (std::vector<std::uint16_t>{7, 8, 9}));
    EXPECT_EQ(report->restarts, 2);
    // The offsets show both restarts: 2 falls back to 0 when id 2 appears at offset 2, and 1 falls
    // back to 0 after OutOfRange.
    EXPECT_EQ(payloads(), (std::vector<Bytes>{{0, 3, 0}, {1, 0, 0}, {1, 2, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}}));
}

TEST_F(AdcRun, EarlyStopFailsWithTheCounts) {
    unit.script->on(cmd::ADC_CAPTURE, ok(adc_start_answer(10, 1)))
        .on(cmd::ADC_CAPTURE, ok(adc_block(false, 1, 10, 4, 0, {1, 2, 3, 4})));
    auto report = run(10);
    ASSERT_FALSE(report);
    EXPECT_FALSE(report.error().not_connected);
    // The unit answered properly, so this is neither a status nor a timeout; the text takes its
    // numbers, 4 and 10, from the done and total of the block.
    EXPECT_EQ(report.error().device.kind, DeviceErrorKind::Other);
    EXPECT_EQ(device_error_text(report.error().device), "the capture stopped at 4 of 10 conversions");
}

TEST_F(AdcRun, DeadlineStopsTheCaptureAndKeepsTheUnitTold) {
    unit.script->on(cmd::ADC_CAPTURE, ok(adc_start_answer(10, 1)));
    // An empty block every 5 ms: requests at 0, 5, ..., 5000 ms are within the 5 s.
    for (int i = 0; i <= 1000; ++i) unit.script->on(cmd::ADC_CAPTURE, ok(adc_block(true, 0, 10, 0, 0, {})));
    unit.script->on(cmd::ADC_CAPTURE, answer(status_code(ReplyStatus::BadState)));  // the stop's answer is ignored
    auto report = run(10);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().device, DeviceError::timeout());
    // 1001 empty blocks with a pause of 5 ms each. The last read goes out at 5000 ms, and the turn
    // at 5005 ms finds the deadline passed and sends the stop.
    EXPECT_EQ(unit.clock.elapsed(), 5005ms);
    EXPECT_EQ(unit.script->sent.back().frame.payload, Bytes{2});
}

TEST_F(AdcRun, DeadlineWithWordsArrivingSlowly) {
    // Words keep arriving but the capture never completes: what arrived is kept until the deadline,
    // and the deadline still ends it.
    unit.script->on(cmd::ADC_CAPTURE, ok(adc_start_answer(60000, 1)));
    // Asks for 0, but the job is built from the start's answer, so it gathers towards the accepted
    // 60000.
    auto start = adc_capture_start(unit.link, 0);
    ASSERT_TRUE(start);
    AdcCaptureJob job = adc_capture_job_new(*start, unit.clock);
    std::uint16_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        // The answer must be scripted before the turn that consumes it. The cast on the second
        // word is needed because offset + 1 is an int, which braces do not narrow.
        unit.script->on(cmd::ADC_CAPTURE, ok(adc_block(true, 0, 60000, offset + 2, offset, {offset, std::uint16_t(offset + 1)})));
        auto turn = adc_capture_turn(unit.link, job, unit.clock);
        ASSERT_TRUE(turn);
        offset += 2;
        // Puts the turns at 0, 2 and 4 s, within the deadline, and the late one at 6 s, beyond it.
        unit.clock.advance(2s);
    }
    EXPECT_EQ(job.capture.words, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5}));
    // Answers the stop. An empty payload would be too short for a block, so the timeout below also
    // shows that the late turn did not read another one.
    unit.script->on(cmd::ADC_CAPTURE, ok());
    auto late = adc_capture_turn(unit.link, job, unit.clock);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), DeviceError::timeout());
    EXPECT_EQ(job.capture.words.size(), 6u);
}

TEST_F(AdcRun, DeviceFailuresEndTheCapture) {
    unit.script->on(cmd::ADC_CAPTURE, ok(adc_start_answer(10, 1))).on(cmd::ADC_CAPTURE, answer(9));
    auto status = run(10);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().device.is_status(9));

    ScriptedUnit short_start;
    // One byte less than a start answer needs.
    short_start.script->on(cmd::ADC_CAPTURE, ok(Bytes(7)));
    EXPECT_EQ(adc_capture_start(short_start.link, 1).error(), DeviceError::too_short(cmd::ADC_CAPTURE));

    ScriptedUnit short_block;
    TestAccess access_short(short_block.link);
    // The start succeeds, then the block is one byte short of its 9-byte header, so the failure
    // comes from reading the block.
    short_block.script->on(cmd::ADC_CAPTURE, ok(adc_start_answer(10, 1))).on(cmd::ADC_CAPTURE, ok(Bytes(8)));
    auto too_short = adc_capture_collect(access_short, short_block.clock, 10);
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().device, DeviceError::too_short(cmd::ADC_CAPTURE));
}

TEST_F(AdcRun, AUnitThatGoesAwayEndsItAsNotConnected) {
    access.gone_at = 0;  // no unit at the start: nothing is sent
    auto none = run(5);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().not_connected);
    EXPECT_TRUE(unit.script->sent.empty());

    // The first run already used one call. Without this reset the unit would vanish one request
    // earlier and only the start would be sent.
    access.calls = 0;
    access.gone_at = 2;  // another unit selected before the second block
    unit.script->on(cmd::ADC_CAPTURE, ok(adc_start_answer(5, 1)))
        .on(cmd::ADC_CAPTURE, ok(adc_block(true, 0, 5, 1, 0, {1})));
    auto moved = run(5);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().not_connected);
    EXPECT_EQ(unit.script->sent.size(), 2u);
}

// The simulator is reachable but answers the start with UnknownCmd, so the failure carries a
// device status and not_connected stays false.
TEST(AdcSimulator, TheBuiltInSimulatorDoesNotCapture) {
    ManualClock clock;
    DeviceLink link(simulator_new(std::string(kSimFirstSerial), clock));
    TestAccess access(link);
    auto report = adc_capture_collect(access, clock, 0);
    ASSERT_FALSE(report);
    EXPECT_FALSE(report.error().not_connected);
    EXPECT_TRUE(report.error().device.is_status(status_code(ReplyStatus::UnknownCmd)));
    EXPECT_EQ(access.calls, 1);  // failed at the start
}

}  // namespace
}  // namespace orvane
