/*
 * Runs channel_exchange and channel_next_event against a scripted channel and a manual clock, so
 * time-outs and resends are checked to the millisecond without real waiting. The fixture's
 * exchange() writes the request, and the channel then hands out the scripted reads and moves the
 * clock for the time each would take. Events that arrive during an exchange land in the fixture's
 * queue, where channel_next_event finds them later. The tests then look at what was written, the
 * time-out asked of each read and the time that passed.
 */
#include "device/exchange.hpp"

#include "device/transport.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A channel whose reads come from a list. "Nothing" waits out the whole time-out, as a real
// read would.
struct Silence {};
using ReadResult = std::variant<Frame, Silence, DeviceError>;

// A frame costs 1 ms, silence costs the whole time-out, and an error costs no time. Reads are used
// up in order.
class ListChannel final : public ReportChannel {
public:
    explicit ListChannel(ManualClock& clock) : clock_(clock) {}

    std::deque<ReadResult> reads;
    std::vector<Frame> written;
    std::vector<Duration> read_timeouts;
    // While set, every write fails with this error and nothing is added to written.
    std::optional<DeviceError> write_error;

    std::expected<void, DeviceError> channel_write(const Frame& request) override {
        if (write_error) return std::unexpected(*write_error);
        written.push_back(request);
        return {};
    }
    std::expected<std::optional<Frame>, DeviceError> channel_read(Duration timeout) override {
        read_timeouts.push_back(timeout);
        // An exhausted list acts like endless Silence, so a test that scripts no reads runs into
        // the time-out on each try.
        if (reads.empty()) {
            clock_.advance(timeout);
            return std::nullopt;
        }
        ReadResult r = std::move(reads.front());
        reads.pop_front();
        if (auto* f = std::get_if<Frame>(&r)) {
            clock_.advance(1ms);
            return std::optional<Frame>(*f);
        }
        if (auto* e = std::get_if<DeviceError>(&r)) return std::unexpected(*e);
        clock_.advance(timeout);
        return std::nullopt;
    }

private:
    ManualClock& clock_;
};

struct ExchangeTest : ::testing::Test {
    ManualClock clock;
    ListChannel channel{clock};
    std::deque<Frame> events;
    // The fields are payload, command, sequence number and status. Answers in these tests must
    // carry sequence 9 to match.
    Frame request{{1, 2}, 0x03, 9, 0};

    std::expected<Frame, DeviceError> exchange(unsigned tries = 3) {
        return channel_exchange(channel, clock, events, request, 200ms, tries);
    }
};

TEST_F(ExchangeTest, KeepsEventsWhileWaitingAndReturnsTheAnswer) {
    const Frame event{{3, 0, 1}, 0x60, kEventSeq, 0};
    const Frame answer{{5}, 0x03, 9, 0};
    channel.reads = {event, answer};
    auto r = exchange();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, answer);
    EXPECT_EQ(channel.written.size(), 1u);
    // The kept event comes first; after it the channel itself is read.
    EXPECT_EQ(channel_next_event(channel, events, 0ms), event);
    channel.reads = {Frame{{1}, 0x60, kEventSeq, 0}};
    EXPECT_EQ(channel_next_event(channel, events, 0ms), (Frame{{1}, 0x60, kEventSeq, 0}));
    EXPECT_EQ(channel_next_event(channel, events, 0ms), std::nullopt);
}

TEST_F(ExchangeTest, DropsLateAnswersWithinTheSameTry) {
    // The first frame has sequence 8 and is skipped. The second has sequence 9 and ends the
    // exchange although its command differs from the request's 0x03.
    channel.reads = {Frame{{}, 0x03, 8, 0}, Frame{{}, 0x02, 9, 0}};
    auto r = exchange();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd, 0x02);  // the command byte is the request layer's to check
    EXPECT_EQ(channel.written.size(), 1u);
}

TEST_F(ExchangeTest, ResendsTheSameFrameOnASilentTryThenTimesOut) {
    const auto start = clock.now();
    auto r = exchange();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError::timeout());
    ASSERT_EQ(channel.written.size(), 3u);
    for (const Frame& f : channel.written) EXPECT_EQ(f, request);
    // Three silent tries of 200 ms each make 600 ms, with no pause between them.
    EXPECT_EQ(clock.now() - start, 600ms);
}

TEST_F(ExchangeTest, LongFormIsOneTryOfFiveSeconds) {
    const auto start = clock.now();
    auto r = channel_exchange(channel, clock, events, request, kLongRequestTimeout, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError::timeout());
    EXPECT_EQ(channel.written.size(), 1u);
    EXPECT_EQ(clock.now() - start, 5s);
}

TEST_F(ExchangeTest, ReadsWaitOnlyForWhatIsLeftOfTheTry) {
    // The event takes 1 ms of the 200 ms, so the next read may wait 199 ms. Silence uses those up,
    // which forces a second write and a fresh 200 ms.
    channel.reads = {Frame{{}, 0x60, kEventSeq, 0}, Silence{}, Frame{{}, 0x03, 9, 0}};
    ASSERT_TRUE(exchange());
    ASSERT_EQ(channel.read_timeouts.size(), 3u);
    EXPECT_EQ(channel.read_timeouts[0], 200ms);
    EXPECT_EQ(channel.read_timeouts[1], 199ms);
    EXPECT_EQ(channel.read_timeouts[2], 200ms);  // a new try after the silent read
    EXPECT_EQ(channel.written.size(), 2u);
}

TEST_F(ExchangeTest, FailuresEndTheExchangeAtOnce) {
    channel.reads = {DeviceError::malformed({FrameErrorKind::BadReportLength, 63})};
    auto malformed = exchange();
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error(), DeviceError::malformed({FrameErrorKind::BadReportLength, 63}));
    // A malformed report is not treated like silence: two tries were left, yet nothing was sent
    // again.
    EXPECT_EQ(channel.written.size(), 1u);

    channel.write_error = DeviceError::transport("hidapi error: gone");
    auto write = exchange();
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind, DeviceErrorKind::Transport);
}

TEST_F(ExchangeTest, OversizedRequestIsRefusedBeforeWriting) {
    // At most 60 payload bytes fit, so 61 is the smallest size that must be refused.
    request.payload.assign(61, 0);
    auto r = exchange();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError::malformed({FrameErrorKind::PayloadTooLong, 61}));
    EXPECT_TRUE(channel.written.empty());
}

TEST_F(ExchangeTest, EventPollDropsWhatIsNotAnEvent) {
    // Sequence 4 is not kEventSeq, so this is a stray answer; the poll discards it instead of
    // returning it.
    channel.reads = {Frame{{}, 0x03, 4, 0}};
    EXPECT_EQ(channel_next_event(channel, events, 0ms), std::nullopt);
    // A poll has no way to report an error: a failed read looks the same as no event.
    channel.reads = {DeviceError::transport("gone")};
    EXPECT_EQ(channel_next_event(channel, events, 0ms), std::nullopt);
    EXPECT_TRUE(channel.reads.empty());
}

}  // namespace
}  // namespace orvane
