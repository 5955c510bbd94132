// The event pump on built-in simulators and real UDP sockets on 127.0.0.1: control movements out
// as OSC, connection notices, commands in, the log's lines, and the bounded work per cycle.
#include "pump/pump.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "app/dispatch/dispatch_fixture.hpp"
#include "app/state/state_fixture.hpp"
#include "commands/device_io.hpp"
#include "device/simulator/simulator.hpp"
#include "osc/codec/osc_codec.hpp"
#include "protocol/commands.hpp"
#include "protocol/status.hpp"
#include "state/mapping_store.hpp"
#include "state/osc_report.hpp"
#include "state/sessions.hpp"
#include "support/osc_peer.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

using testing::free_port;
using testing::kLoopback;

using Peer = testing::OscPeer;

bool has_address(const std::vector<OscMessage>& ms, const std::string& address) {
    return std::any_of(ms.begin(), ms.end(), [&](const OscMessage& m) { return m.address == address; });
}

// Returns the first match as a pointer into the caller's vector, or nullptr when there is none.
// The vector must outlive the pointer, so a temporary list of messages would leave it dangling.
const OscMessage* find(const std::vector<OscMessage>& ms, const std::string& address) {
    const auto it = std::find_if(ms.begin(), ms.end(), [&](const OscMessage& m) { return m.address == address; });
    return it == ms.end() ? nullptr : &*it;
}

// Forwards to a unit, notes every command byte, and answers chosen commands itself: with a
// time-out, or with a status of its choice.
class FussyUnit final : public DeviceTransport {
public:
    // Takes ownership of the wrapped transport. Whatever this class does not answer itself is
    // carried out by that unit.
    explicit FussyUnit(std::unique_ptr<DeviceTransport> inner) : inner_(std::move(inner)) {}
    std::expected<Frame, DeviceError> transport_request(const Frame& r) override { return handle(r); }
    std::expected<Frame, DeviceError> transport_request_long(const Frame& r) override { return handle(r); }
    // Events pass through untouched, so the chosen time-outs and answers affect commands only.
    std::optional<Frame> transport_next_event() override { return inner_->transport_next_event(); }
    std::expected<void, DeviceError> transport_send(const Frame& r) override {
        // Noted before the time-out check, so a command that fails still counts as an attempt. The
        // answers map is not consulted here, because a plain send returns no reply frame to carry
        // a status.
        sent.push_back(r.cmd);
        if (times_out.contains(r.cmd)) return std::unexpected(DeviceError::timeout());
        return inner_->transport_send(r);
    }
    ConnectionInfo transport_describe() override { return inner_->transport_describe(); }
    // The cast is to a reference, so it throws std::bad_cast if the wrapped transport is not a
    // Simulator.
    Simulator& sim() { return dynamic_cast<Simulator&>(*inner_); }
    // Counts attempts made through sends, requests and long requests alike, whether or not they
    // reached the wrapped unit.
    std::size_t count(std::uint8_t command) const { return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), command)); }

    // Checked before the answers map: a command listed in both times out.
    std::set<std::uint8_t> times_out;
    std::map<std::uint8_t, ReplyStatus> answers;
    std::vector<std::uint8_t> sent;

private:
    // Shared by both kinds of request, in a fixed order: note the command, then time out, then
    // give the chosen status, and only then ask the wrapped unit. In the first two outcomes the
    // simulator never sees the request, so its state does not change.
    std::expected<Frame, DeviceError> handle(const Frame& r) {
        sent.push_back(r.cmd);
        if (times_out.contains(r.cmd)) return std::unexpected(DeviceError::timeout());
        // The made-up reply repeats the request's command and sequence number, so that it reads as
        // the answer to this very request.
        if (auto a = answers.find(r.cmd); a != answers.end())
            return Frame{{}, r.cmd, r.seq, static_cast<std::uint8_t>(a->second)};
        return inner_->transport_request(r);
    }
    std::unique_ptr<DeviceTransport> inner_;
};

// Fixture with one simulator connected and one set of pump memory. The helpers lock the state
// themselves, so a test that needs the lock for its own changes holds it in an inner block and
// lets it go before calling a helper.
class Pump : public testing::StateTest {
protected:
    Pump() {
        auto s = state.lock();
        unit_id = connect_simulator(*s);
    }

    // Turns OSC on in the selected unit's working configuration and brings the bridge up.
    void osc_on(std::uint16_t send_port) {
        auto s = state.lock();
        // A failed ASSERT here leaves only this helper; the calling test carries on, without a
        // bridge.
        ASSERT_TRUE(s->working);
        s->working->osc.enabled = true;
        s->working->osc.host = "127.0.0.1";
        // The two ports are named from the program's side: it sends to send_port, where the test's
        // peer listens, and hears on recv_port, where receive() sends.
        s->working->osc.send_port = send_port;
        s->working->osc.recv_port = recv_port;
        osc_bridge_sync(*s);
        ASSERT_TRUE(s->osc_bridge);
    }

    Simulator& sim() {
        auto s = state.lock();
        // Works only while the selected unit's transport is the simulator itself. Once fussy() has
        // wrapped it the cast throws, and the test must go through FussyUnit::sim() instead.
        return dynamic_cast<Simulator&>(*s->link->transport);
    }

    // A few cycles, with a little real time for datagrams on the loopback between them.
    void cycles(int n = 3) {
        // The lock is taken afresh for each cycle and released before the sleep. The same memory
        // goes into every cycle, so what the pump remembers carries over from one call of this
        // helper to the next.
        for (int i = 0; i < n; ++i) {
            {
                auto s = state.lock();
                pump_cycle(*s, memory);
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    std::vector<std::string> log() {
        auto s = state.lock();
        // A copy, so the caller can search it after the lock is gone.
        return std::vector<std::string>(s->bridge_log.begin(), s->bridge_log.end());
    }
    bool logged(const std::string& line) {
        const auto l = log();
        // The whole line must match, including the padding after its kind: each kind fills ten
        // columns, as in "accepted" and two spaces or "sent" and six.
        return std::find(l.begin(), l.end(), line) != l.end();
    }

    // Puts a FussyUnit in the selected unit's path.
    FussyUnit& fussy() {
        auto s = state.lock();
        auto unit = std::make_unique<FussyUnit>(std::move(s->link->transport));
        // The reference is taken before the pointer is moved into the link. From then on the link
        // owns the unit, and the reference holds only as long as the link keeps this transport.
        FussyUnit& raw = *unit;
        s->link->transport = std::move(unit);
        return raw;
    }
    void receive(OscMessage m, Peer& peer) {
        peer.send(m, recv_port);
        // Real time for the datagram to reach the program's socket; without it the cycles could
        // run before there is anything to read.
        std::this_thread::sleep_for(50ms);
        cycles();
    }
    bool rejected(const std::string& line) { return logged("rejected  " + line); }

    std::string unit_id;
    std::uint16_t recv_port = free_port();
    // Kept in the fixture rather than made for each cycle, because the pump's behaviour over
    // several cycles is what many tests look at.
    PumpLoopMemory memory;
};

TEST_F(Pump, ThePreviewKeepAliveEndsThePreviewOnABusyAnswer) {
    // With no answers chosen yet, the wrapper only counts, and the first PING gets the simulator's
    // own reply.
    FussyUnit& unit = fussy();
    state.lock()->preview_live = true;
    cycles(1);
    EXPECT_EQ(unit.count(cmd::PING), 1u);
    EXPECT_TRUE(state.lock()->preview_live);
    clock.advance(500ms);
    cycles(1);
    EXPECT_EQ(unit.count(cmd::PING), 1u) << "one keep-alive a second";
    // 500 ms and 600 ms make 1100 ms since the first PING, just past the one-second interval, so
    // the next cycle sends the second one and meets the Busy answer.
    clock.advance(600ms);
    unit.answers[cmd::PING] = ReplyStatus::Busy;
    cycles(1);
    EXPECT_EQ(unit.count(cmd::PING), 2u);
    EXPECT_FALSE(state.lock()->preview_live);
    // Long enough for another PING to be due if the preview were still live, so an unchanged count
    // shows that it has stopped.
    clock.advance(2s);
    cycles(1);
    EXPECT_EQ(unit.count(cmd::PING), 2u) << "no keep-alive once the preview ended";
}

TEST_F(Pump, AUnitThatTimesOutIsLeftAloneForItsQuietTime) {
    Peer peer;
    osc_on(peer.port);
    FussyUnit& unit = fussy();
    // The wrapper goes in after the bridge is up, and only this one command fails.
    unit.times_out.insert(cmd::OLED_TEXT);
    receive(OscMessage{"/orvane/oled/line/1", {OscArg::string("one")}}, peer);
    EXPECT_EQ(unit.count(cmd::OLED_TEXT), 1u);
    // The test's clock has not been advanced since the time-out, so this command falls within the
    // quiet time. It is refused before the transport is reached, which is why the count stays at
    // 1.
    receive(OscMessage{"/orvane/oled/line/1", {OscArg::string("two")}}, peer);
    EXPECT_EQ(unit.count(cmd::OLED_TEXT), 1u) << "nothing is sent within the quiet time";
    EXPECT_TRUE(rejected("OLED line 1: two  " + std::string(kPumpQuietText)));
    unit.times_out.clear();
    clock.advance(kPumpQuietTime);
    receive(OscMessage{"/orvane/oled/line/1", {OscArg::string("three")}}, peer);
    // The two attempts are "one", which timed out, and "three". The refused "two" was dropped, not
    // kept and sent later.
    EXPECT_EQ(unit.count(cmd::OLED_TEXT), 2u);
    EXPECT_EQ(unit.sim().oled_lines[1], "three");
}

TEST_F(Pump, CommandsTheFirmwareCannotTakeAreRefusedWithoutARequest) {
    Peer peer;
    osc_on(peer.port);
    FussyUnit& unit = fussy();
    {
        auto s = state.lock();
        ASSERT_TRUE(s->caps);
        // Clears just these two bits and leaves the unit's other capabilities as they were, so the
        // refusals below come from the missing features. The zero counts then show that the unit
        // was not even asked.
        s->caps->flags &= ~(kCapPresetSelect | kCapLiveLedFrames);
    }
    receive(OscMessage{"/orvane/preset", {OscArg::int32(3)}}, peer);
    receive(OscMessage{"/orvane/brightness", {OscArg(0.5f)}}, peer);
    EXPECT_TRUE(rejected("/orvane/preset  " + std::string(kPumpNoFeatureText)));
    EXPECT_TRUE(rejected("/orvane/brightness  " + std::string(kPumpNoFeatureText)));
    EXPECT_EQ(unit.count(cmd::PRESET_SELECT), 0u);
    EXPECT_EQ(unit.count(cmd::LED_BRIGHTNESS), 0u);
}

// A preset number that is not a number is logged as that, not as a number that chooses no preset.
TEST_F(Pump, APresetThatIsNotANumberIsLoggedSo) {
    Peer peer;
    osc_on(peer.port);
    receive(OscMessage{"/orvane/preset", {OscArg(std::numeric_limits<float>::quiet_NaN())}}, peer);
    StateRegistry states{&state};
    // Read through the dispatcher, as a page reads it, so the test covers the text a user would
    // see.
    const Json log = testing::dispatch_call(states, "bridge_log").value;
    ASSERT_TRUE(log.is_array());
    std::vector<std::string> preset_lines;
    for (const auto& line : log)
        if (line.get<std::string>().find("/orvane/preset") != std::string::npos) preset_lines.push_back(line);
    // Exactly one line: the message must not be logged a second time as a preset command with some
    // converted number.
    ASSERT_EQ(preset_lines.size(), 1u) << log.dump();
    EXPECT_TRUE(preset_lines[0].starts_with("rejected  ")) << preset_lines[0];
    EXPECT_TRUE(preset_lines[0].ends_with("/orvane/preset argument 0 is float NaN, not a number")) << preset_lines[0];
}

TEST_F(Pump, ACommandForAParkedUnitIsCarriedOutOnIt) {
    Peer peer;
    osc_on(peer.port);
    std::string parked_serial;
    {
        auto s = state.lock();
        // Read before the second simulator is connected, since that one then takes the place of
        // the selected unit.
        parked_serial = s->serial.value_or("");
        connect_simulator(*s);  // the first unit is parked
        ASSERT_EQ(s->parked.size(), 1u);
        // The newly selected unit takes over the parked one's OSC settings, so the bridge keeps
        // the ports that the peer and receive() use.
        s->working->osc = s->parked[0].working.osc;
        osc_bridge_sync(*s);
    }
    receive(OscMessage{"/orvane/to/" + parked_serial + "/oled/line/2", {OscArg::string("parked")}}, peer);
    EXPECT_TRUE(logged("accepted  to " + parked_serial + ": OLED line 2: parked"));
    auto s = state.lock();
    EXPECT_EQ(dynamic_cast<Simulator&>(*s->parked[0].link.transport).oled_lines[2], "parked");
    // The selected unit's line stays empty: the serial in the address decides which unit acts, not
    // the selection.
    EXPECT_EQ(dynamic_cast<Simulator&>(*s->link->transport).oled_lines[2], "");
}

TEST_F(Pump, FeedbackRulesShowWhatOtherSoftwareSends) {
    Peer peer;
    osc_on(peer.port);
    {
        auto s = state.lock();
        MappingSet set = mapping_default();
        // The default rules go first, so that only the two made here can act on the incoming
        // messages.
        set.feedback.clear();
        Feedback line;
        line.address = "/track/name";
        line.action = FeedbackAction::oled_line;
        line.line = 4;
        Feedback key;
        key.address = "/track/solo";
        key.action = FeedbackAction::led;
        key.key = "pad:1:2";
        key.color = "#00FF00";
        set.feedback = {line, key};
        mapping_install_all(*s, std::move(set));
        ASSERT_TRUE(s->stored);
        s->stored->led.host_control = true;
    }
    receive(OscMessage{"/track/name", {OscArg::string("Drums")}}, peer);
    receive(OscMessage{"/track/solo", {OscArg::int32(1)}}, peer);
    EXPECT_EQ(sim().oled_lines[4], "Drums");
    EXPECT_TRUE(logged("feedback  OLED line 4: Drums"));
    EXPECT_TRUE(logged("feedback  pad:1:2 -> #00FF00"));
    // PanelKey{pad, 1, 2} is the same key that the rule names as "pad:1:2"; panel_key_index turns
    // it into its place in the simulator's colours.
    const Rgb lit = sim().led_colors[panel_key_index(PanelKey{PanelKeyKind::pad, 1, 2})];
    EXPECT_EQ(lit.g, 255);
    EXPECT_EQ(lit.r, 0);
}

TEST_F(Pump, AFaderMoveArrivesAsItsAddressAndTheUnitIsAnnounced) {
    Peer peer;
    osc_on(peer.port);
    cycles(1);
    // Kept in a named vector because find() returns a pointer into it.
    auto first = peer.messages();
    const OscMessage* connected = find(first, "/orvane/connected");
    ASSERT_NE(connected, nullptr);
    ASSERT_EQ(connected->args.size(), 1u);
    EXPECT_EQ(connected->args[0], OscArg(std::int32_t{1}));

    // Kind 0 with index 1 comes out as /orvane/fader/1, so the index is used in the address as it
    // is.
    ASSERT_TRUE(sim().transport_simulate_control(0, 1, 2048));
    cycles();
    EXPECT_TRUE(has_address(peer.messages(), "/orvane/fader/1"));
}

TEST_F(Pump, TurningOscOffSaysGoodbyeOnce) {
    Peer peer;
    osc_on(peer.port);
    cycles(1);
    (void)peer.messages();
    {
        auto s = state.lock();
        s->working->osc.enabled = false;
        osc_bridge_sync(*s);
    }
    cycles(1);
    const auto ms = peer.messages();
    // The announcement on connecting uses the same address with the argument 1. Matching the
    // argument 0 as well makes sure that only goodbyes are counted.
    const auto n = std::count_if(ms.begin(), ms.end(), [](const OscMessage& m) {
        return m.address == "/orvane/connected" && m.args.size() == 1 && m.args[0] == OscArg(std::int32_t{0});
    });
    EXPECT_EQ(n, 1);
}

TEST_F(Pump, AllLedsRedFromOscLightTheUnitAndAreLogged) {
    Peer peer;
    osc_on(peer.port);
    {
        auto s = state.lock();
        ASSERT_TRUE(s->stored);
        s->stored->led.host_control = true;
    }
    peer.send(OscMessage{"/orvane/led/all", {OscArg(std::int32_t{255}), OscArg(std::int32_t{0}), OscArg(std::int32_t{0})}},
              recv_port);
    std::this_thread::sleep_for(50ms);
    cycles();
    EXPECT_TRUE(logged("accepted  all LEDs -> #FF0000"));
    const auto& leds = sim().led_colors;
    EXPECT_TRUE(std::all_of(leds.begin(), leds.end(), [](const Rgb& c) { return c.r == 255 && c.g == 0 && c.b == 0; }));
}

TEST_F(Pump, ACommandForNoKnownUnitIsRejectedWithItsReason) {
    Peer peer;
    osc_on(peer.port);
    peer.send(OscMessage{"/orvane/to/nobody/ping", {}}, recv_port);
    std::this_thread::sleep_for(50ms);
    cycles();
    EXPECT_TRUE(logged("rejected  /orvane/to/nobody  no one connected unit has this name or serial"));
}

TEST_F(Pump, APingIsAnsweredWithPong) {
    Peer peer;
    osc_on(peer.port);
    peer.send(OscMessage{"/orvane/ping", {}}, recv_port);
    std::this_thread::sleep_for(50ms);
    cycles();
    EXPECT_TRUE(logged("accepted  ping"));
    EXPECT_TRUE(has_address(peer.messages(), "/orvane/pong"));
}

// Queues 40 events more than one drain reads, with values alternating between 0 and 1, so a single
// step must leave some behind.
TEST_F(Pump, AFloodOfEventsIsReadInBoundedSteps) {
    Peer peer;
    osc_on(peer.port);
    // A few more than one cycle reads (each simulated press costs the simulator a configuration read).
    for (std::size_t i = 0; i < kEventsPerDrain + 40; ++i) ASSERT_TRUE(sim().transport_simulate_control(2, 0, i % 2 ? 1 : 0));
    {
        auto s = state.lock();
        // Exactly one step, run under the test's own lock; cycles() would run several and could
        // empty the queue.
        pump_step(*s);
        EXPECT_LE(s->page_events.size(), kPageEventCapacity);
        // What was not read waits in the unit for the next cycle.
        EXPECT_TRUE(s->link->transport->transport_next_event().has_value());
    }
}

TEST(PumpLog, AnErrorThatPersistsIsWrittenOnceAndAgainAfterAPause) {
    ManualClock clock;
    testing::SimHidLibrary hid(clock);
    AppState state(clock, hid);
    auto s = state.lock();
    // Four writes give two log lines: the first is written, the second is suppressed as a repeat,
    // the empty set ends the run of errors, and the fourth is written again. The clock never
    // moves, so the pause is a write without the error, not a stretch of time.
    PumpLines failing;
    failing.errors = {"default /x  host not found"};
    pump_log_write(*s, failing);
    pump_log_write(*s, failing);
    pump_log_write(*s, PumpLines{});
    pump_log_write(*s, failing);
    const std::vector<std::string> lines(s->bridge_log.begin(), s->bridge_log.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "error     default /x  host not found"), 2);
}

TEST(PumpLog, AcceptedAndRejectedLinesAlsoGoToThePoll) {
    ManualClock clock;
    testing::SimHidLibrary hid(clock);
    AppState state(clock, hid);
    auto s = state.lock();
    PumpLines lines;
    // A sent line goes to the log only; the two lists read by the poll get one line each, from
    // accepted and rejected.
    lines.sent = {"default 127.0.0.1:9000 /orvane/fader/1  f 0.5"};
    lines.accepted = {"ping"};
    lines.rejected = {"/x  not for us"};
    pump_log_write(*s, lines);
    const std::vector<std::string> log(s->bridge_log.begin(), s->bridge_log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"sent      default 127.0.0.1:9000 /orvane/fader/1  f 0.5", "accepted  ping",
                                             "rejected  /x  not for us"}));
    EXPECT_EQ(s->osc_accepted.size(), 1u);
    EXPECT_EQ(s->osc_rejected.size(), 1u);
}

TEST(PumpDescribe, CommandsAreLoggedInTheirOwnWords) {
    struct Row {
        OscCommand command;
        std::string text;
    };
    // The values are chosen for their edges. Colour{255, 16, 1} needs a leading zero to read
    // #FF1001, 0.456 is 45.6% and must be rounded to 46 rather than cut to 45, and a frame is
    // described by its number of keys, not by its colours.
    const Row rows[] = {
        {osc_command::Led{PanelKey{PanelKeyKind::pad, 2, 3}, Colour{255, 16, 1}}, "pad:2:3 -> #FF1001"},
        {osc_command::LedAll{Colour{0, 0, 255}}, "all LEDs -> #0000FF"},
        {osc_command::LedFrame{std::vector<Colour>(5)}, "LED frame, 5 keys"},
        {osc_command::LedRelease{}, "LEDs released to device"},
        {osc_command::Brightness{0.456f}, "brightness 46%"},
        {osc_command::OledLine{3, "hello"}, "OLED line 3: hello"},
        {osc_command::OledSoftkey{2, "Go"}, "softkey 2: Go"},
        {osc_command::OledRelease{}, "OLED released to device"},
        {osc_command::Preset{4}, "preset 4"},
        {osc_command::Ping{}, "ping"},
    };
    for (const auto& r : rows) EXPECT_EQ(osc_command_describe(r.command), r.text);
}

TEST(PumpControlEvent, APresetChangeMovesTheWorkingCopyOnlyWhenItShowedTheSamePreset) {
    ManualClock clock;
    struct Row {
        std::uint8_t stored_before, working_before, event, stored_after, working_after;
    };
    // In the first row both copies show preset 1, so the event for 3 moves both. In the second the
    // working copy already shows 2, a choice of its own: the stored copy goes to 3 and the working
    // one stays at 2.
    const Row rows[] = {{1, 1, 3, 3, 3}, {1, 2, 3, 3, 2}};
    for (const auto& r : rows) {
        // A new engine and new configurations for each row, so nothing from the first event
        // affects the second.
        MappingEngine engine = mapping_engine_new(mapping_default());
        Config stored = config_default();
        Config working = config_default();
        stored.device.active_preset = r.stored_before;
        working.device.active_preset = r.working_before;
        (void)pump_control_event(engine, "S1", &stored, &working, DeviceEvent{events::PresetChanged{r.event}}, clock);
        EXPECT_EQ(stored.device.active_preset, r.stored_after);
        EXPECT_EQ(working.device.active_preset, r.working_after);
    }
}

}  // namespace
}  // namespace orvane
