/*
 * Runs the MIDI commands against an in-memory backend instead of the system's ports and checks
 * their results, error codes and log lines. The fixture puts that backend in force before it
 * builds the shared state, so input opening, polling and output choice meet the same known ports.
 * The pump test goes one layer lower: links that yield fixed bytes feed one pump step, and the
 * backend records what comes out. The last test needs no fixture, as it only looks the commands up
 * in the command table.
 */
#include "commands/midi_commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/command_groups.hpp"
#include "dispatch/command_table.hpp"
#include "midi/memory_access.hpp"
#include "pump/midi_out_step.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A unit's link that yields the MIDI it is given, once.
class MidiYieldingTransport final : public DeviceTransport {
public:
    explicit MidiYieldingTransport(Bytes midi) : midi_(std::move(midi)) {}
    std::expected<Frame, DeviceError> transport_request(const Frame&) override {
        return std::unexpected(DeviceError::timeout());
    }
    std::expected<Frame, DeviceError> transport_request_long(const Frame&) override {
        return std::unexpected(DeviceError::timeout());
    }
    std::optional<Frame> transport_next_event() override { return std::nullopt; }
    std::expected<void, DeviceError> transport_send(const Frame&) override { return {}; }
    ConnectionInfo transport_describe() override { return {"socket", "firmware simulator", "test", false}; }
    // The exchange leaves an empty buffer behind, so a second take yields nothing; the repeated
    // pump step below depends on that.
    Bytes transport_take_midi() override { return std::exchange(midi_, {}); }

private:
    Bytes midi_;
};

struct MidiCommandsTest : ::testing::Test {
    MidiCommandsTest() {
        // The order counts: `backend.play` names an input by its index here, so 0 is Launch and 1
        // is Keys.
        backend.set_port_names(MidiDirection::Input, {"Launch", "Keys", "Pads"});
        backend.set_port_names(MidiDirection::Output, {"Synth", "Loop"});
    }

    static std::string code_of(const AppError& e) { return app_error_to_payload(e).code; }
    // Copies the lines while the lock is held, so a test can compare them after it is released.
    Strings bridge_log() {
        auto s = state.lock();
        return Strings(s->bridge_log.begin(), s->bridge_log.end());
    }

    // Declared first because the override is built from it. Members are destroyed in reverse, so
    // the state, with ports a test left open, goes before the backend.
    MemoryMidiBackend backend;
    MidiBackendOverride use{backend};
    AppState state;
};

TEST_F(MidiCommandsTest, PortListsComeFromTheAccess) {
    EXPECT_EQ(midi_ports(), (Strings{"Launch", "Keys", "Pads"}));
    EXPECT_EQ(midi_out_ports(), (Strings{"Synth", "Loop"}));
    // The list command has no way to report an error, so an unavailable backend shows as an empty
    // list.
    backend.set_unavailable("no sequencer");
    EXPECT_TRUE(midi_ports().empty());
}

TEST_F(MidiCommandsTest, OpeningTwiceKeepsOneInput) {
    ASSERT_TRUE(midi_open(state, "Keys"));
    ASSERT_TRUE(midi_open(state, "Keys"));
    EXPECT_EQ(midi_opened(state), Strings{"Keys"});
    // Asks the backend too: a second handle hidden behind a single listed name would show here.
    EXPECT_EQ(backend.open_inputs(), 1u);
}

TEST_F(MidiCommandsTest, OpeningFailuresCarryTheirCodes) {
    const auto missing = midi_open(state, "Drums");
    ASSERT_FALSE(missing);
    EXPECT_EQ(code_of(missing.error()), "midi_input_missing");
    EXPECT_EQ(app_error_fmt(missing.error()), "no MIDI input port named `Drums`");

    backend.set_open_refusal(MidiDirection::Input, "in use");
    const auto busy = midi_open(state, "Keys");
    ASSERT_FALSE(busy);
    EXPECT_EQ(code_of(busy.error()), "midi_busy");

    backend.set_unavailable("no sequencer");
    // Keys is a name the backend was given, so this failure comes from the missing sequencer, not
    // from the lookup.
    const auto none = midi_open(state, "Keys");
    ASSERT_FALSE(none);
    EXPECT_EQ(code_of(none.error()), "midi_unavailable");
    EXPECT_TRUE(midi_opened(state).empty());
}

TEST_F(MidiCommandsTest, ClosingByNameOrAll) {
    for (const char* port : {"Launch", "Keys", "Pads"}) ASSERT_TRUE(midi_open(state, port));
    midi_close(state, "Keys");
    EXPECT_EQ(midi_opened(state), (Strings{"Launch", "Pads"}));
    midi_close(state, "Drums");  // not open: nothing happens
    EXPECT_EQ(midi_opened(state), (Strings{"Launch", "Pads"}));
    // No name means every open input; the backend's count then confirms that the handles are gone,
    // not just the listing.
    midi_close(state, std::nullopt);
    EXPECT_TRUE(midi_opened(state).empty());
    EXPECT_EQ(backend.open_inputs(), 0u);
}

TEST_F(MidiCommandsTest, PollMergesThePortsByTime) {
    ASSERT_TRUE(midi_open(state, "Launch"));
    ASSERT_TRUE(midi_open(state, "Keys"));
    // Launch was opened first but Keys plays first, so a merge in order of opening would put the
    // rows the wrong way round.
    backend.play(1, Bytes{0x90, 0x3C, 0x64});  // Keys first
    std::this_thread::sleep_for(5ms);          // a later millisecond
    backend.play(0, Bytes{0xB0, 0x07, 0x10});
    backend.play(0, Bytes{0xF8});

    const Json rows = midi_poll(state);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["port"], "Keys");
    // 0x3C is 60 and 0x64 is 100; note 60 is written as C3, the convention in which middle C has
    // octave 3.
    EXPECT_EQ(rows[0]["summary"], "Note On C3 (60) vel 100");
    EXPECT_EQ(rows[1]["summary"], "CC 7 = 16");
    EXPECT_EQ(rows[2]["kind"], "clock");
    EXPECT_LE(rows[0]["timestamp_ms"].get<std::uint64_t>(), rows[1]["timestamp_ms"].get<std::uint64_t>());
    // The first poll drained the queue, so each event is handed out once.
    EXPECT_EQ(midi_poll(state), Json::array());
}

TEST_F(MidiCommandsTest, SendChecksOpensSendsAndCloses) {
    struct Case {
        std::string port;
        Bytes bytes;
        std::string code;  // empty: sent
        std::string text;
    };
    // The refused messages fail in different ways: two bytes where a note needs three, a status
    // that is not sent, and 200 as a data byte, which has room for 0 to 127 only.
    const Case cases[] = {
        {"Loop", {0x90, 60, 100}, "", ""},
        {"Loop", {0x90, 60}, "midi_message", "not a MIDI message the monitor sends: 2 bytes where 3 are needed"},
        {"Loop", {0xF8}, "midi_message", "not a MIDI message the monitor sends: status 0xF8"},
        {"Loop", {0x90, 60, 200}, "midi_message", "not a MIDI message the monitor sends: a data byte above 127"},
        {"Drums", {0x90, 60, 100}, "midi_output_missing", "no MIDI output port named `Drums`"},
    };
    for (const Case& c : cases) {
        const auto sent = midi_send(c.port, c.bytes);
        if (c.code.empty()) {
            EXPECT_TRUE(sent) << c.port;
        } else {
            ASSERT_FALSE(sent) << c.text;
            EXPECT_EQ(code_of(sent.error()), c.code);
            EXPECT_EQ(app_error_fmt(sent.error()), c.text);
        }
    }
    // Of the five cases only the first may reach the backend; a message sent in part or before its
    // check would add an entry.
    EXPECT_EQ(backend.sent(), (std::vector<MemoryMidiBackend::Sent>{{"Loop", "ORVANE Host", {0x90, 60, 100}}}));
    EXPECT_EQ(backend.open_outputs(), 0u);
}

TEST_F(MidiCommandsTest, OutputChoiceAndItsState) {
    // An empty choice asks for a virtual port, which this backend cannot make. The choice is still
    // kept, while the failure goes to the bridge log and `open` stays null.
    EXPECT_EQ(midi_out_select(state, ""), "");
    EXPECT_EQ(bridge_log(), Strings{"error     MIDI out: could not open MIDI: virtual MIDI ports cannot be made here; "
                                    "pick an existing ALSA or JACK port"});
    Json st = midi_out_state(state);
    EXPECT_EQ(st["choice"], "");
    EXPECT_TRUE(st["open"].is_null());
    EXPECT_EQ(st["virtual_supported"], false);
    EXPECT_TRUE(st["plays_midi"].is_boolean());

    EXPECT_EQ(midi_out_select(state, "Synth"), "Synth");
    st = midi_out_state(state);
    EXPECT_EQ(st["choice"], "Synth");
    EXPECT_EQ(st["open"], "Synth");
    // Still the one line from the failed virtual port: opening Synth adds none.
    EXPECT_EQ(bridge_log().size(), 1u);
    EXPECT_EQ(backend.open_outputs(), 1u);
}

TEST_F(MidiCommandsTest, PumpPassesTheUnitsMidiToTheChosenOutput) {
    ASSERT_EQ(midi_out_select(state, "Loop"), "Loop");
    {
        auto s = state.lock();
        // USB-MIDI packets take four bytes: a header, then up to three bytes of message. Header
        // 0x09 carries a note on, so the output should get 90 3C 64 without it.
        s->link.emplace(std::make_unique<MidiYieldingTransport>(Bytes{0x09, 0x90, 0x3C, 0x64}));
        s->parked.push_back(ParkedSession{
            .id = "stale:socket:127.0.0.1:1",
            .serial = "",
            .working = {},
            .stored = {},
            .notices = {},
            .events = EventQueue(kSessionEventCapacity),
            .engine = {},
            .link = DeviceLink(std::make_unique<MidiYieldingTransport>(Bytes{0x08, 0x80, 0x3C, 0x00, 0x0F, 0xF8, 0, 0})),
            .output = {},
            .output_deadline = {},
            .capabilities = {},
        });
        // One step empties both links: one packet from the selected unit and two from the parked
        // one give the count of 3.
        const auto passed = pump_midi_out_step(*s);
        ASSERT_TRUE(passed);
        EXPECT_EQ(*passed, std::optional<std::string>("midi Loop 3 packets"));
        const auto again = pump_midi_out_step(*s);  // the links have nothing more
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);
    }
    const auto sent = backend.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].message, (Bytes{0x90, 0x3C, 0x64}));  // the selected unit first, then the parked ones
    EXPECT_EQ(sent[1].message, (Bytes{0x80, 0x3C, 0x00}));
    // Header 0x0F marks a single-byte message, so the two padding zeros must not be sent along.
    EXPECT_EQ(sent[2].message, (Bytes{0xF8}));

    backend.set_send_refusal("gone");
    auto s = state.lock();
    s->link.emplace(std::make_unique<MidiYieldingTransport>(Bytes{0x09, 0x90, 0x3C, 0x64}));
    const auto failed = pump_midi_out_step(*s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(app_error_fmt(failed.error()), "could not connect to the MIDI port: gone");
}

TEST(MidiCommandTable, EveryMidiCommandIsThereWithItsForm) {
    const std::pair<const char*, RunMode> commands[] = {
        {"midi_ports", RunMode::Task},    {"midi_out_ports", RunMode::Task}, {"midi_open", RunMode::Task},
        {"midi_close", RunMode::Now},     {"midi_opened", RunMode::Now},     {"midi_poll", RunMode::Now},
        {"midi_send", RunMode::Task},     {"midi_out_select", RunMode::Now}, {"midi_out_state", RunMode::Now},
    };
    for (const auto& [name, mode] : commands) {
        const CommandEntry* entry = command_table().find(name);
        // Stops the test at a missing name, since the next line reads through the pointer.
        ASSERT_TRUE(entry) << name;
        EXPECT_EQ(entry->mode, mode) << name;
    }
}

}  // namespace
}  // namespace orvane
