// The unit's calibration capture, the raw ADC capture and the OSC traffic statistics through the
// dispatcher: on the built-in simulator, and on a scripted unit for the capture's restarts, refused
// reads, early stops and its 5 s limit (on the state's manual clock).
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "app/bench/bench_fixture.hpp"
#include "commands/bench_commands.hpp"
#include "osc/stats/traffic_stats.hpp"
#include "protocol/bytes.hpp"
#include "protocol/commands.hpp"
#include "protocol/status.hpp"

namespace orvane::testing {
namespace {

// A unit that only knows ADC_CAPTURE: it answers the start with its total, conversion time and
// input count, each read with the next scripted answer (an empty running block once the script is
// used up), and notes every request's payload.
class ScriptedAdcUnit final : public DeviceTransport {
public:
    // One scripted reply to a read. A status other than 0 goes out as the frame's status next to
    // the payload, so a script can refuse a read as well as answer it.
    struct Answer {
        std::uint8_t status = 0;
        Bytes payload;
    };

    // The first payload byte picks the operation: 0 starts a capture, 1 reads a block, and 2 or
    // anything else gets an empty success. Other commands and empty payloads are refused with
    // UnknownCmd before they are recorded, so `requests` holds ADC_CAPTURE payloads alone.
    std::expected<Frame, DeviceError> transport_request(const Frame& r) override {
        if (r.cmd != cmd::ADC_CAPTURE || r.payload.empty())
            return Frame{{}, r.cmd, r.seq, static_cast<std::uint8_t>(ReplyStatus::UnknownCmd)};
        // Recorded before the switch, so requests that end in a short or refused answer are noted
        // too.
        requests.push_back(r.payload);
        switch (r.payload[0]) {
            case 0: {
                // Three bytes where the full start answer below has eight: u16 total, u32
                // conversion time, input count and a zero byte.
                if (short_start) return Frame{{1, 2, 3}, r.cmd, r.seq, 0};
                Bytes a;
                put_u16(a, total);
                put_u32(a, conv_ns);
                a.push_back(inputs);
                a.push_back(0);
                return Frame{a, r.cmd, r.seq, 0};
            }
            case 1: {
                ++reads;
                // The hook runs after the count and before the answer is chosen, so it sees
                // `reads` with the current read included and can change the state while the
                // capture waits for its reply.
                if (on_read) on_read();
                if (script.empty()) return Frame{block(true, 0, total, 0, 0, {}), r.cmd, r.seq, 0};
                Answer next = std::move(script.front());
                script.pop_front();
                return Frame{std::move(next.payload), r.cmd, r.seq, next.status};
            }
            default: return Frame{{}, r.cmd, r.seq, 0};
        }
    }
    // Long requests take the same path, so the script and the notes don't depend on which form the
    // caller uses.
    std::expected<Frame, DeviceError> transport_request_long(const Frame& r) override { return transport_request(r); }
    std::optional<Frame> transport_next_event() override { return std::nullopt; }
    std::expected<void, DeviceError> transport_send(const Frame&) override { return {}; }
    ConnectionInfo transport_describe() override { return {"raw hid", "ORVANE", "/dev/hidraw9", false}; }

    // Builds a read answer: running flag, capture id, then total, conversions done and offset as
    // u16, a word count and the words. The count is a single byte, so a block can carry at most
    // 255 words. Nothing checks that the numbers agree, which lets a script describe a stopped or
    // restarted capture.
    static Bytes block(bool running, std::uint8_t id, std::uint16_t total, std::uint16_t done, std::uint16_t offset,
                       const std::vector<std::uint16_t>& words) {
        Bytes b{static_cast<std::uint8_t>(running ? 1 : 0), id};
        put_u16(b, total);
        put_u16(b, done);
        put_u16(b, offset);
        b.push_back(static_cast<std::uint8_t>(words.size()));
        for (std::uint16_t w : words) put_u16(b, w);
        return b;
    }

    // The scripted blocks below spell out a total of 8 themselves, so a change here must be made
    // there as well.
    std::uint16_t total = 8;
    std::uint32_t conv_ns = 10'000;
    std::uint8_t inputs = 1;
    bool short_start = false;
    std::deque<Answer> script;
    std::vector<Bytes> requests;
    int reads = 0;
    std::function<void()> on_read;
};

class MeasureCommands : public BenchTest {
protected:
    // Makes the scripted unit the selected, connected one. The link owns it; the returned pointer
    // is for scripting and inspection and is valid only while that link keeps the transport.
    ScriptedAdcUnit* attach_adc_unit() {
        auto unit = std::make_unique<ScriptedAdcUnit>();
        ScriptedAdcUnit* raw = unit.get();
        auto s = state.lock();
        s->link.emplace(std::move(unit));
        s->selected_id = "usb:/dev/hidraw9";
        return raw;
    }

    // The read offsets the capture asked for, in order.
    static std::vector<int> read_offsets(const ScriptedAdcUnit& unit) {
        std::vector<int> out;
        // A read request is three bytes: operation 1 and the offset, low byte first. The size and
        // operation tests leave out the start request, which is also three bytes long, and the
        // one-byte stop.
        for (const Bytes& p : unit.requests)
            if (p.size() == 3 && p[0] == 1) out.push_back(p[1] | (p[2] << 8));
        return out;
    }

    // Polls the simulator's capture until every captured control has seen its whole travel.
    void poll_a_sweep() {
        for (int i = 0; i < 25; ++i) ok("calibration_poll");
    }
};

// ---- calibration ---------------------------------------------------------------------------------

TEST_F(MeasureCommands, CalibrationPollAnswersTheUnitsSnapshot) {
    connect_sim();
    EXPECT_TRUE(ok("calibration_start", {{"target", 1}, {"mask", 0b0110}}).is_null());
    const Json poll = ok("calibration_poll");
    std::vector<std::string> members;
    // The order is checked along with the names. The expected list is not alphabetical, so it
    // holds only while Json keeps members in insertion order.
    for (const auto& [k, v] : poll.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"target", "mask", "samples_ok", "marked", "raw", "observed_min",
                                                 "observed_max"}));
    EXPECT_EQ(poll["target"], 1);
    EXPECT_EQ(poll["mask"], 0b0110);
    // The mask selects two controls, yet the snapshot still carries four raw values.
    EXPECT_EQ(poll["raw"].size(), 4u);
}

TEST_F(MeasureCommands, StopWithoutSaveChangesNothingInTheState) {
    connect_sim();
    ok("calibration_start", {{"target", 0}, {"mask", 1}});
    poll_a_sweep();
    // A copy of the stored configuration, since the guard is gone at the end of this statement and
    // the stop runs afterwards.
    const auto before = state.lock()->stored;
    EXPECT_EQ(ok("calibration_stop", {{"save", false}}), 0);
    EXPECT_EQ(state.lock()->stored, before);
    // The capture has ended on the unit.
    EXPECT_EQ(refusal("calibration_poll"), "device_unexpected");
}

TEST_F(MeasureCommands, StopWithSaveReadsBackAndKeepsUnwrittenEdits) {
    NotingTransport* unit = connect_sim();
    {
        // The inner scope drops the guard before the commands below run.
        auto s = state.lock();
        ASSERT_TRUE(s->working);
        s->working->device.name = "not yet written";
    }
    ok("calibration_start", {{"target", 0}, {"mask", 0b0011}});
    poll_a_sweep();
    // Forgets the traffic of connecting and polling, so index 0 is the first frame of the stop
    // itself and the count of read-backs covers the stop alone.
    unit->sent.clear();
    unit->long_form.clear();
    EXPECT_EQ(ok("calibration_stop", {{"save", true}}), 0);
    ASSERT_FALSE(unit->sent.empty());
    EXPECT_EQ(unit->sent[0], cmd::CAL_STOP);
    EXPECT_TRUE(unit->long_form[0]);  // a saving stop waits as long as the unit's flash needs
    EXPECT_EQ(count(unit->sent, cmd::CONFIG_READ_BEGIN), 1u);

    auto s = state.lock();
    ASSERT_TRUE(s->working);
    ASSERT_TRUE(s->stored);
    // The read-back replaces just the calibration in the working copy: the edited name survives
    // there, while the stored copy has the unit's own name. Mask 0b0011 has two bits set, hence
    // two fader entries.
    EXPECT_EQ(s->working->device.name, "not yet written");
    ASSERT_EQ(s->stored->calibration.fader.size(), 2u);
    EXPECT_EQ(s->working->calibration, s->stored->calibration);
    EXPECT_NE(s->stored->device.name, "not yet written");
}

TEST_F(MeasureCommands, StopWithSaveWithoutAWorkingCopyTakesTheWholeReading) {
    connect_sim();
    // With no working copy there are no edits to protect, so the save has to fill both copies from
    // the same reading.
    state.lock()->working.reset();
    ok("calibration_start", {{"target", 1}, {"mask", 1}});
    poll_a_sweep();
    ok("calibration_stop", {{"save", true}});
    auto s = state.lock();
    ASSERT_TRUE(s->working);
    ASSERT_TRUE(s->stored);
    EXPECT_EQ(*s->working, *s->stored);
    EXPECT_EQ(s->stored->calibration.pot.size(), 1u);
}

TEST_F(MeasureCommands, StopWithSaveAppliesTheReadBackToTheUnitItWasSentTo) {
    connect_sim();
    // Taken by value, because connecting the second simulator moves the selection on.
    const std::string first = *state.lock()->selected_id;
    connect_sim();
    const std::string second = *state.lock()->selected_id;
    ok("device_select", {{"id", first}});
    ok("calibration_start", {{"target", 0}, {"mask", 1}});
    poll_a_sweep();

    // The moment the last chunk of the read-back is in, the user selects the other unit.
    NotingTransport* unit = nullptr;
    {
        auto s = state.lock();
        // Wraps the first unit's existing transport, so its traffic still reaches the simulator
        // while the hook below watches each answer.
        auto noting = std::make_unique<NotingTransport>(std::move(s->link->transport));
        unit = noting.get();
        s->link->transport = std::move(noting);
    }
    // The hook runs in the middle of calibration_stop and reaches the state through this pointer,
    // taking no guard of its own.
    AppStateInner* s = inner();
    std::uint32_t length = 0;
    std::uint32_t received = 0;
    unit->after = [&](const Frame& request, const std::expected<Frame, DeviceError>& answer) {
        // A failed exchange has no frame to read, so it must be left before `answer` is
        // dereferenced.
        if (!answer) return;
        if (request.cmd == cmd::CONFIG_READ_BEGIN) length = le_u32(answer->payload, 0);
        if (request.cmd == cmd::CONFIG_READ_CHUNK) {
            // Byte 4 of a chunk answer is the number of data bytes it brought. Their sum is held
            // against the length announced by CONFIG_READ_BEGIN: for a length of 100, chunks of
            // 48, 48 and 4 would trigger the switch on the third.
            received += answer->payload[4];
            if (received >= length) {
                // ASSERT_TRUE returns without a value on failure, so the lambda has to keep
                // returning void.
                ASSERT_TRUE(session_select(*s, second));
            }
        }
    };
    ok("calibration_stop", {{"save", true}});

    auto guard = state.lock();
    EXPECT_EQ(guard->selected_id, second);
    ASSERT_TRUE(guard->stored);
    EXPECT_TRUE(guard->stored->calibration.fader.empty());  // the newly selected unit got nothing
    // The first unit is no longer selected, so its result has to be looked up in its parked
    // session.
    auto parked = session_find(*guard, first);
    ASSERT_TRUE(parked);
    ASSERT_TRUE(parked->stored);
    ASSERT_EQ(parked->stored->calibration.fader.size(), 1u);
    EXPECT_EQ(parked->working->calibration, parked->stored->calibration);
}

TEST_F(MeasureCommands, CalibrationCommandsNeedAUnit) {
    EXPECT_EQ(refusal("calibration_start", {{"target", 0}, {"mask", 1}}), "not_connected");
    EXPECT_EQ(refusal("calibration_poll"), "not_connected");
    EXPECT_EQ(refusal("calibration_stop", {{"save", true}}), "not_connected");
    EXPECT_EQ(refusal("adc_capture", {{"count", 0}}), "not_connected");
    // No unit is connected here either, yet the answer is about the argument: 256 doesn't fit a
    // u8, and arguments are checked before the connection.
    EXPECT_EQ(refused("calibration_start", {{"target", 0}, {"mask", 256}}),
              "invalid args `mask` for command `calibration_start`: invalid value: integer `256`, expected u8");
}

// ---- ADC capture ---------------------------------------------------------------------------------

TEST_F(MeasureCommands, TheBuiltInSimulatorDoesNotCapture) {
    connect_sim();
    const Json e = refused("adc_capture", {{"count", 0}});
    EXPECT_EQ(e["code"], "device_unexpected");
    EXPECT_NE(e["detail"].get<std::string>().find("UnknownCmd"), std::string::npos) << e.dump();
}

TEST_F(MeasureCommands, CaptureFollowsRestartsAndRefusedReadsToItsReport) {
    ScriptedAdcUnit* unit = attach_adc_unit();
    using U = ScriptedAdcUnit;
    const std::vector<std::uint16_t> first{0, 1000, 0};
    const std::vector<std::uint16_t> head{0, 1000, 0, 1000, 0};
    const std::vector<std::uint16_t> tail{1000, 0, 1000};
    // The reads follow this script: offset 0 brings three words, offset 3 is refused, so reading
    // goes back to 0. The block with id 1 starts at 4 instead of 0 and is dropped, so 0 is asked
    // again and brings five words. Offset 5 is then asked twice, as the first answer is empty, and
    // the last three words complete the eight.
    unit->script = {
        {0, U::block(true, 0, 8, 3, 0, first)},
        {static_cast<std::uint8_t>(ReplyStatus::OutOfRange), {}},  // the unit lost our place
        {0, U::block(true, 1, 8, 4, 4, {0x0222})},                 // restarted, not from the start
        {0, U::block(true, 1, 8, 5, 0, head)},
        {0, U::block(true, 1, 8, 5, 5, {})},                       // nothing new yet
        {0, U::block(false, 1, 8, 8, 5, tail)},
    };
    const auto started = clock.now();
    const Json report = ok("adc_capture", {{"count", 8}});
    EXPECT_EQ(read_offsets(*unit), (std::vector<int>{0, 3, 0, 0, 5, 5}));
    EXPECT_EQ(unit->requests[0], (Bytes{0, 8, 0}));
    // Five of the six reads are followed by another. Four waits are 100 µs and one is 5 ms, which
    // fits the single block that brought nothing new.
    EXPECT_EQ(clock.now() - started, std::chrono::microseconds(4 * 100 + 5000));

    std::vector<std::string> members;
    for (const auto& [k, v] : report.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"conv_ns", "sample_hz", "bin_hz", "duration_ms", "restarts", "inputs"}));
    EXPECT_EQ(report["conv_ns"], 10'000);
    EXPECT_EQ(report["restarts"], 1);
    // A conversion time of 10,000 ns with one input gives 100,000 samples a second, and eight
    // conversions take 80 µs, or 0.08 ms.
    EXPECT_DOUBLE_EQ(report["sample_hz"].get<double>(), 100'000.0);
    EXPECT_DOUBLE_EQ(report["duration_ms"].get<double>(), 0.08);
    ASSERT_EQ(report["inputs"].size(), 1u);
    const Json& in = report["inputs"][0];
    // Only words of the restarted capture are in the result; the three read before the restart are
    // gone.
    EXPECT_EQ(in["samples"], Json::array({0, 1000, 0, 1000, 0, 1000, 0, 1000}));
    EXPECT_DOUBLE_EQ(in["mean"].get<double>(), 500.0);
    // Each sample lies exactly 500 from the mean. Dividing by the eight samples gives 500, where
    // dividing by seven would give about 534.5.
    EXPECT_DOUBLE_EQ(in["std"].get<double>(), 500.0);
    // Eight samples give bins 0 to 4. The signal alternates on each sample, so its swing of 500
    // around the mean falls entirely into the last bin, at half the sample rate.
    ASSERT_EQ(in["spectrum"].size(), 5u);
    EXPECT_NEAR(in["spectrum"][4].get<double>(), 500.0, 1e-9);
}

TEST_F(MeasureCommands, AnEarlyStopOfTheUnitFailsWithWhatArrived) {
    ScriptedAdcUnit* unit = attach_adc_unit();
    // The unit reports it is no longer running with 3 of 8 conversions done, and all three are
    // delivered, so there is nothing left to wait for.
    unit->script = {{0, ScriptedAdcUnit::block(false, 0, 8, 3, 0, {1, 2, 3})}};
    const Json e = refused("adc_capture", {{"count", 8}});
    EXPECT_EQ(e["code"], "failed");
    EXPECT_EQ(e["message"], "the capture stopped at 3 of 8 conversions");
}

TEST_F(MeasureCommands, AUnitThatNeverFinishesIsStoppedAfterFiveSeconds) {
    // The script stays empty, so each read answers "running" with no words. The waits move the
    // manual clock, so the test doesn't take five real seconds.
    ScriptedAdcUnit* unit = attach_adc_unit();
    const auto started = clock.now();
    EXPECT_EQ(refusal("adc_capture", {{"count", 0}}), "device_timeout");
    EXPECT_GE(clock.now() - started, std::chrono::seconds(5));
    // Allows 10 ms for the limit being noticed only between two reads.
    EXPECT_LT(clock.now() - started, std::chrono::milliseconds(5010));
    ASSERT_FALSE(unit->requests.empty());
    EXPECT_EQ(unit->requests.back(), (Bytes{2}));  // the stop went out before the failure
}

TEST_F(MeasureCommands, SelectingAnotherUnitEndsTheCaptureAtItsNextTurn) {
    ScriptedAdcUnit* unit = attach_adc_unit();
    AppStateInner* s = inner();
    unit->on_read = [&] {
        // Changes the selection during the second read and leaves the link alone, so `unit` stays
        // valid for the check below. The capture must notice before it sends a third read.
        if (unit->reads == 2) s->selected_id = "sim:2";
    };
    EXPECT_EQ(refusal("adc_capture", {{"count", 8}}), "not_connected");
    EXPECT_EQ(unit->reads, 2);
}

TEST_F(MeasureCommands, AShortStartAnswerIsAnUnexpectedAnswer) {
    ScriptedAdcUnit* unit = attach_adc_unit();
    unit->short_start = true;
    EXPECT_EQ(refusal("adc_capture", {{"count", 8}}), "device_unexpected");
    // The start answer is rejected before a single block is asked for.
    EXPECT_EQ(unit->reads, 0);
}

// ---- OSC traffic statistics ----------------------------------------------------------------------

TEST_F(MeasureCommands, StatsStartEmpty) {
    const Json stats = ok("osc_stats");
    EXPECT_EQ(stats["units"], Json::array());
    EXPECT_EQ(stats["rebinds"], 0);
    EXPECT_EQ(stats["seconds"].get<double>(), 0.0);
}

TEST_F(MeasureCommands, TheRateCoversTheLastSecondAndTheCountsStay) {
    {
        auto s = state.lock();
        for (int i = 0; i < 25; ++i) osc_stats_count_command(s->osc_traffic, "SIM0000000000001", "Bench unit", clock.now());
        // The key already has a row from the loop above, so this returns its counters, and the
        // empty label doesn't replace "Bench unit".
        OscTrafficCounters& c = first_seen_map_insert(s->osc_traffic, "SIM0000000000001", "", clock.now());
        // Five frames with one outcome: one counts as shown and the other four as coalesced.
        osc_stats_count_frames(c, 5, OscFrameOutcome::Shown);
        osc_stats_count_unknown(s->osc_traffic, "stage left", true, clock.now());
        osc_stats_count_rebind(s->osc_traffic);
    }
    // At 950 ms the burst is still inside the last second, so all 25 messages count towards the
    // rate. `seconds` runs from the first counted event, hence 0.95.
    clock.advance(std::chrono::milliseconds(950));
    Json stats = ok("osc_stats");
    ASSERT_EQ(stats["units"].size(), 2u);
    EXPECT_EQ(stats["units"][0]["key"], "?");  // rows by key bytes
    EXPECT_EQ(stats["units"][0]["label"], "stage left");
    EXPECT_EQ(stats["units"][0]["discarded"], 1);
    const Json& unit = stats["units"][1];
    // Comparing the dumped text fixes the names, order and number form of the whole row at once.
    EXPECT_EQ(unit.dump(),
              R"({"key":"SIM0000000000001","label":"Bench unit","per_second":25,"messages":25,"frames":5,)"
              R"("shown":1,"coalesced":4,"failed":0,"discarded":0,"timeouts":0})");
    EXPECT_EQ(stats["rebinds"], 1);
    EXPECT_DOUBLE_EQ(stats["seconds"].get<double>(), 0.95);

    clock.advance(std::chrono::milliseconds(50));  // ten ticks after the burst
    stats = ok("osc_stats");
    EXPECT_EQ(stats["units"][1]["per_second"], 0);
    EXPECT_EQ(stats["units"][1]["messages"], 25);
}

TEST_F(MeasureCommands, ResetClearsTheCountsAndNothingElse) {
    {
        auto s = state.lock();
        osc_stats_count_command(s->osc_traffic, "selected", "", clock.now());
        osc_stats_count_rebind(s->osc_traffic);
        // The bind error and the log line sit next to the statistics in the state and must outlive
        // the reset.
        s->osc_bridge_error = "could not bind the OSC receive address 0.0.0.0:9001: in use";
        s->bridge_log.push("sent      /orvane/fader/1 0.5");
    }
    EXPECT_TRUE(ok("osc_stats_reset").is_null());
    const Json stats = ok("osc_stats");
    EXPECT_EQ(stats["units"], Json::array());
    EXPECT_EQ(stats["rebinds"], 0);
    EXPECT_EQ(stats["seconds"].get<double>(), 0.0);
    auto s = state.lock();
    EXPECT_TRUE(s->osc_bridge_error);
    EXPECT_EQ(s->bridge_log.size(), 1u);
    // The clock hasn't moved since the counting, so `seconds` would be 0 in any case; the missing
    // start time is what shows that the reset cleared it.
    EXPECT_FALSE(s->osc_traffic.first_seen);
}

}  // namespace
}  // namespace orvane::testing
