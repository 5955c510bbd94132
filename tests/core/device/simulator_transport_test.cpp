// The simulated unit as a transport: its clock and time-outs, events, control movements, placed
// controls and installed images.
#include <gtest/gtest.h>

#include "core/device/simulator_fixture.hpp"
#include "core/protocol/uf2_image_builder.hpp"
#include "device/events.hpp"
#include "device/kept_events.hpp"
#include "protocol/commands.hpp"

namespace orvane::testing {
namespace {

using S = ReplyStatus;

class SimulatorTransport : public SimulatorTest {
protected:
    DeviceTransport& t() { return *link.transport; }
};

TEST_F(SimulatorTransport, Describe) {
    // The last field is true here and false for a transport that talks to a simulator over a
    // socket.
    EXPECT_EQ(t().transport_describe(),
              (ConnectionInfo{"simulator", "KZRW-0002 ORVANE (simulated)", "sim://orvane", true}));
}

TEST_F(SimulatorTransport, PayloadOverSixtyBytesIsRefusedOnEveryRoad) {
    const Frame big{Bytes(61, 0), cmd::PING, 1, 0};
    // 61 is the smallest payload that does not fit, and the error carries that length so that the
    // text can name it.
    const auto expected = DeviceError::malformed(FrameError{FrameErrorKind::PayloadTooLong, 61});
    EXPECT_EQ(t().transport_request(big), std::unexpected(expected));
    EXPECT_EQ(t().transport_request_long(big), std::unexpected(expected));
    EXPECT_EQ(t().transport_send(big), std::unexpected(expected));
    EXPECT_EQ(device_error_text(expected), "malformed report: payload is 61 bytes; at most 60 fit in a report");
    // The refusals cost no uptime, so none of the three calls got as far as the unit.
    EXPECT_EQ(unit->uptime_ms, 0u);
    const Frame fits{Bytes(60, 1), cmd::PING, 1, 0};
    EXPECT_EQ(t().transport_request(fits)->payload, fits.payload);
    EXPECT_TRUE(t().transport_send(fits).has_value());
    // Two accepted frames at 5 ms each: a send without an answer moves the clock just as a request
    // does.
    EXPECT_EQ(unit->uptime_ms, 10u);
}

TEST_F(SimulatorTransport, TheWriteLockTimesOutAfterFiveSecondsWithoutAWriteStep) {
    ASSERT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(100, 0)), S::Ok);
    advance_ms(4000);
    // A chunk starts the five seconds again. Without that the write would already be over at 4000
    // + 4999 = 8999 ms.
    ASSERT_EQ(ask_status(cmd::CONFIG_WRITE_CHUNK, chunk(0, Bytes(10, 'a'))), S::Ok);
    // Other requests do not keep a write alive.
    advance_ms(4999);
    EXPECT_EQ(ask_status(cmd::PING), S::Ok);
    EXPECT_EQ(unit->lock_owner, LockOwner::Hid);
    // This makes it exactly 5000 ms since the chunk, so the limit itself already counts as too
    // late.
    advance_ms(1);
    // The time-out is applied when the unit is next addressed, before the request is handled. The
    // late chunk therefore finds no write open, and the 10 bytes already received are gone.
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_CHUNK, chunk(10, Bytes(10, 'a'))), S::BadState);
    EXPECT_EQ(unit->lock_owner, LockOwner::None);
    EXPECT_EQ(unit->transfer_state, DeviceState::Idle);
    EXPECT_TRUE(unit->write_buffer.empty());
}

TEST_F(SimulatorTransport, TheWriteLockAlsoEndsOnAnEventPoll) {
    ASSERT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(100, 0)), S::Ok);
    advance_ms(5000);
    // The poll releases the lock without queuing an event, so a host that polls for events and
    // sends nothing else does not keep a dead write open.
    EXPECT_FALSE(t().transport_next_event().has_value());
    EXPECT_EQ(unit->lock_owner, LockOwner::None);
}

TEST_F(SimulatorTransport, AReadEndsAfterFiveSecondsWithoutRequests) {
    ASSERT_EQ(ask_status(cmd::CONFIG_READ_BEGIN), S::Ok);
    advance_ms(4999);
    // Unlike a write, a read is kept alive by an unrelated request. The two waits add up to 9998
    // ms and the read is still open, because the PING between them restarted the count.
    ask(cmd::PING);
    EXPECT_EQ(unit->transfer_state, DeviceState::ConfigRead);
    advance_ms(4999);
    ask(cmd::PING);
    EXPECT_EQ(unit->transfer_state, DeviceState::ConfigRead);
    advance_ms(5000);
    ask(cmd::PING);
    EXPECT_EQ(unit->transfer_state, DeviceState::Idle);
}

TEST_F(SimulatorTransport, APreviewEndsAfterThreeSecondsWithoutRequests) {
    // The preview is put straight into the unit, and the PING then gives the time-out a known
    // request to count from.
    unit->preview_text = "schema_version = 1\n";
    ask(cmd::PING);
    advance_ms(2999);
    EXPECT_FALSE(t().transport_next_event().has_value());
    ask(cmd::PING);  // keeps it alive
    advance_ms(3000);
    const auto event = t().transport_next_event();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(device_event_decode(event->payload), DeviceEvent(events::PreviewEnded{1}));
    EXPECT_FALSE(unit->preview_text.has_value());
    // The end of a preview is reported once.
    EXPECT_FALSE(t().transport_next_event().has_value());
}

TEST_F(SimulatorTransport, ALateRequestSeesTheTimeOutFirst) {
    unit->preview_text = "x";
    ask(cmd::PING);
    advance_ms(3000);
    // PREVIEW_END answers Ok even when there is no preview left to end.
    ASSERT_EQ(ask_status(cmd::PREVIEW_END), S::Ok);
    // Ended by the time-out, so PREVIEW_END found nothing shown.
    const auto event = t().transport_next_event();
    ASSERT_TRUE(event.has_value());
    // A single event comes out, the one for the time-out; a second would mean that PREVIEW_END had
    // ended the preview again.
    EXPECT_EQ(event->payload, (Bytes{6, 1}));
    EXPECT_FALSE(t().transport_next_event().has_value());
}

struct MoveCase {
    const char* name;
    std::uint8_t kind;
    std::uint8_t index;
    std::uint16_t value;
    bool accepted;
    Bytes payload;  // the event, when accepted
};

// With a stored configuration that does not read: full scale 127, channel 0.
TEST_F(SimulatorTransport, ControlMovementsWithAConfigurationThatDoesNotRead) {
    unit->config_text = "not = [toml";
    // The event is 3, the kind, the index, the value and the full scale with their low bytes
    // first, then the channel. Faders and pots are clamped to 4095 and scaled down: 2048 * 127 /
    // 4095 = 63.5 gives 63. A key passes its value through, 300 being 0x2C, 0x01. Softkeys 0 and 1
    // are reported as keys 24 and 25, so softkey 1 arrives with kind 2.
    const std::vector<MoveCase> cases = {
        {"fader 0", 0, 0, 100, false, {}},
        {"fader 5", 0, 5, 100, false, {}},
        {"fader 1 full", 0, 1, 4095, true, {3, 0, 1, 127, 0, 127, 0, 0}},
        {"pot 4 clamped", 1, 4, 5000, true, {3, 1, 4, 127, 0, 127, 0, 0}},
        {"pot 2 half", 1, 2, 2048, true, {3, 1, 2, 63, 0, 127, 0, 0}},
        {"key keeps its value", 2, 7, 300, true, {3, 2, 7, 0x2C, 0x01, 127, 0, 0}},
        {"softkey 1", 3, 1, 1, true, {3, 2, 25, 1, 0, 127, 0, 0}},
        {"softkey 2", 3, 2, 1, false, {}},
        {"key 25 is the right softkey", 2, 25, 1, true, {3, 2, 25, 1, 0, 127, 0, 0}},
        // Controls the panel does not have: refused, and no event for them.
        {"key 26", 2, 26, 1, false, {}},
        {"key 200", 2, 200, 1, false, {}},
        {"kind 4", 4, 9, 9, false, {}},
        {"kind 7", 7, 1, 1, false, {}},
        {"kind 255", 255, 0, 0, false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t().transport_simulate_control(c.kind, c.index, c.value), c.accepted) << c.name;
        // The queue is polled after refused movements too, so a stray event fails the case that
        // caused it and not a later one.
        const auto event = t().transport_next_event();
        ASSERT_EQ(event.has_value(), c.accepted) << c.name;
        if (event) {
            EXPECT_EQ(event->payload, c.payload) << c.name;
        }
    }
    // None of these movements produced MIDI, since no mapping could be read from the stored text.
    EXPECT_TRUE(t().transport_take_midi().empty());
}

TEST_F(SimulatorTransport, PlacedControls) {
    EXPECT_TRUE(t().transport_place_control(0, 2, 5000));
    // Positions are clamped to the 12-bit maximum, and control 2 is stored at index 1.
    EXPECT_EQ(unit->fader_positions[1], 4095);
    EXPECT_TRUE(t().transport_place_control(1, 4, 12));
    EXPECT_EQ(unit->pot_positions[3], 12);
    // Only faders and pots hold a position, so a key cannot be placed, and numbering starts at 1,
    // which rules out 0.
    EXPECT_FALSE(t().transport_place_control(2, 1, 5));
    EXPECT_FALSE(t().transport_place_control(0, 0, 5));
    EXPECT_FALSE(t().transport_place_control(1, 5, 5));
}

TEST_F(SimulatorTransport, InstallImage) {
    // A UF2 block is 512 bytes and starts with a magic number. The bad images are one byte short
    // of a block, empty, or of the right length with one magic bit flipped.
    Bytes bad_magic = uf2_firmware_image(256);
    bad_magic[0] ^= 1;
    for (const Bytes& bad : {Bytes(511, 0), Bytes{}, bad_magic}) {
        EXPECT_FALSE(t().transport_install_image(bad));
    }
    EXPECT_EQ(unit->firmware_version.patch, 4);
    EXPECT_FALSE(t().transport_next_event().has_value());

    // The PING moves the uptime off 0, so the 0 after the install shows a restart.
    ask(cmd::PING);
    EXPECT_TRUE(t().transport_install_image(uf2_firmware_image()));
    EXPECT_EQ(unit->firmware_version.patch, 5);
    EXPECT_EQ(unit->uptime_ms, 0u);
    const auto event = t().transport_next_event();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->payload, Bytes{5});
}

TEST_F(SimulatorTransport, TheEventQueueIsBounded) {
    // A PRESET_SELECT queues one event and nothing here takes them out, so three more than the
    // limit must show up as three dropped.
    for (std::size_t i = 0; i < kMaxKeptEvents + 3; ++i) ASSERT_EQ(ask_status(cmd::PRESET_SELECT, {1}), S::Ok);
    EXPECT_EQ(unit->events.queue.size(), kMaxKeptEvents);
    EXPECT_EQ(unit->events.dropped, 3u);
}

}  // namespace
}  // namespace orvane::testing
