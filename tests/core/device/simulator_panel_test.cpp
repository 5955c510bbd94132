// The simulated unit's queries, LEDs, OLED, reboot, preset selection and calibration capture.
#include <gtest/gtest.h>

#include "core/device/simulator_fixture.hpp"
#include "device/info.hpp"
#include "device/panel.hpp"
#include "protocol/commands.hpp"
#include "protocol/crc.hpp"
#include "support/checked.hpp"

namespace orvane::testing {
namespace {

using S = ReplyStatus;

// Adds a shorthand for the panel as a host would draw it. The view is returned by value, so a test
// that sends further commands has to call view() again to see their effect. The optional is
// dereferenced without a check, which relies on the simulated unit having a view before any panel
// command is sent.
class SimulatorPanel : public SimulatorTest {
protected:
    PanelView view() { return *link.transport->transport_panel_view(); }
};

TEST_F(SimulatorPanel, IdentityAnswer) {
    const Frame answer = ask(cmd::GET_IDENTITY);
    // The firmware version sits in bytes 1 to 3, so 0, 11, 4 reads back as "0.11.4" below. The
    // serial starts at byte 6, the model text follows it with no gap, and zeros fill the answer up
    // to 38 bytes.
    Bytes expected{2, 0, 11, 4, 0, 0};
    const std::string_view serial = kSimFirstSerial;
    expected.insert(expected.end(), serial.begin(), serial.end());
    for (const char c : std::string_view("KZRW-0002")) expected.push_back(static_cast<std::uint8_t>(c));
    expected.resize(38, 0);
    EXPECT_EQ(answer.payload, expected);

    // The same answer goes through the parser here: the model must come back as nine characters,
    // without the zeros that pad it on the wire.
    const auto identity = device_identity_read(link);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->firmware, "0.11.4");
    EXPECT_EQ(identity->serial, kSimFirstSerial);
    EXPECT_EQ(identity->model, "KZRW-0002");
}

TEST_F(SimulatorPanel, CapabilitiesAnswer) {
    const auto caps = device_capabilities_read(link);
    ASSERT_TRUE(caps.has_value());
    EXPECT_EQ(caps->faders, 4);
    EXPECT_EQ(caps->pots, 4);
    EXPECT_EQ(caps->keys, 24);
    EXPECT_EQ(caps->leds, 24);
    EXPECT_EQ(caps->presets, 8);
    EXPECT_EQ(caps->oled_width, 128);
    EXPECT_EQ(caps->oled_height, 64);
    EXPECT_EQ(caps->oled_softkeys, 2);
    EXPECT_EQ(caps->adc_max, 4095);
    // Both size limits need more than 16 bits: 0x1FF00 is 130816 bytes and 0x200000 is 2097152.
    EXPECT_EQ(caps->config_max_bytes, 0x1FF00u);
    EXPECT_EQ(caps->fw_max_bytes, 0x200000u);
    // The decoded fields say nothing about the length on the wire, so the raw answer is asked for
    // as well.
    EXPECT_EQ(ask(cmd::GET_CAPABILITIES).payload.size(), 24u);
}

TEST_F(SimulatorPanel, CapabilitiesAndStatusWithAStoredTextThatDoesNotRead) {
    // Writing straight to the unit skips the upload commands, which is how a text that is not TOML
    // gets stored here.
    unit->config_text = "this is [not toml";
    EXPECT_EQ(value_of(device_capabilities_read(link)).flags, 0x67FCu);
    const auto status = device_status_read(link);
    ASSERT_TRUE(status.has_value());
    // With no readable configuration the status falls back to preset 1 and 300 mA. The length and
    // the CRC still describe the stored bytes as they are, 17 of them, whether or not they parse.
    EXPECT_EQ(status->active_preset, 1);
    EXPECT_EQ(status->led_budget_ma, 300);
    EXPECT_EQ(status->config_len, unit->config_text.size());
    EXPECT_EQ(status->config_crc32, protocol_crc32(unit->config_text));
}

TEST_F(SimulatorPanel, StatusStatesAndUptime) {
    auto status = device_status_read(link);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->state, DeviceState::Idle);
    EXPECT_EQ(status->lock_owner, LockOwner::None);
    // A request moves the unit's uptime on by 5 ms before it is answered, so the first status
    // already counts itself.
    EXPECT_EQ(status->uptime_ms, 5u);
    EXPECT_EQ(status->usb_cc, 0);
    EXPECT_EQ(status->led_budget_ma, 300);
    EXPECT_EQ(ask(cmd::GET_STATUS).payload.size(), 19u);

    // Opening a write is enough to change the state and take the lock; none of the 10 announced
    // bytes has to arrive.
    ASSERT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(10, 0)), S::Ok);
    status = device_status_read(link);
    EXPECT_EQ(status->state, DeviceState::ConfigWrite);
    EXPECT_EQ(status->lock_owner, LockOwner::Hid);
    // The write is closed before the capture starts, so the Calibrating state below is reported
    // with no transfer open.
    ASSERT_EQ(ask_status(cmd::CONFIG_ABORT), S::Ok);

    ASSERT_EQ(ask_status(cmd::CAL_START, {1, 3}), S::Ok);
    EXPECT_EQ(value_of(device_status_read(link)).state, DeviceState::Calibrating);
}

TEST_F(SimulatorPanel, RebootOnlyRestartsTheUptime) {
    // These requests bring the uptime to 15 ms and give the host the LEDs, so there is something
    // that a reboot could reset.
    ask(cmd::PING);
    ask(cmd::PING);
    ASSERT_EQ(ask_status(cmd::LED_SET, {1, 3, 9, 9, 9}), S::Ok);
    const auto rebooted = device_reboot(link, false);
    ASSERT_TRUE(rebooted.has_value());
    EXPECT_FALSE(*rebooted);
    // The uptime is 0 right after the call: the reboot request does not leave its own 5 ms behind.
    // LED control survives and no event is queued, unlike an image install, which does queue one.
    EXPECT_EQ(unit->uptime_ms, 0u);
    EXPECT_TRUE(unit->led_host_control);
    EXPECT_FALSE(link.transport->transport_next_event().has_value());
    EXPECT_EQ(value_of(device_status_read(link)).uptime_ms, 5u);
}

TEST_F(SimulatorPanel, PresetSelectQueuesAnEventAndKeepsTheStoredPreset) {
    // The stored preset is read first and compared afterwards, so the test does not depend on
    // which preset the default configuration names.
    const std::uint8_t stored = value_of(device_status_read(link)).active_preset;
    EXPECT_EQ(ask_status(cmd::PRESET_SELECT, {3}), S::Ok);
    const auto event = link.transport->transport_next_event();
    ASSERT_TRUE(event.has_value());
    // The event's second byte is the preset asked for. The selection reaches the host as this
    // event, while the status keeps naming the stored preset.
    EXPECT_EQ(event->payload, (Bytes{2, 3}));
    EXPECT_EQ(value_of(device_status_read(link)).active_preset, stored);
    // Presets count from 1 to the 8 that the capabilities report, so 0 and 9 are the nearest
    // values outside.
    EXPECT_EQ(ask_status(cmd::PRESET_SELECT, {0}), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::PRESET_SELECT, {9}), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::PRESET_SELECT), S::BadLength);
}

// One LED request with the status it must get. host_control is the flag expected afterwards, given
// that the LEDs were released just before.
struct LedCase {
    const char* name;
    std::uint8_t cmd;
    Bytes payload;
    S status;
    bool host_control;
};

TEST_F(SimulatorPanel, LedRequestChecks) {
    // LED_SET is a count and then four bytes an entry, so 2 entries need 1 + 2 * 4 = 9 bytes and 8
    // are refused. LED_FRAME is two leading bytes and then whole triples; 22 + 3 = 25 passes the
    // 24 LEDs, and a first LED of 24 is refused even with no triples. Brightness takes 0 to 100,
    // with 255 handing it back to the unit. Control is taken by an accepted LED_SET, even one
    // without entries, and by a brightness of 100, but not by a frame that only stages.
    const std::vector<LedCase> cases = {
        {"set: 2 entries need 9 bytes", cmd::LED_SET, {2, 5, 1, 1, 1, 6, 1, 1}, S::BadLength, false},
        {"set: empty", cmd::LED_SET, {}, S::BadLength, false},
        {"set: no entry takes the LEDs", cmd::LED_SET, {0}, S::Ok, true},
        {"page: empty", cmd::LED_PAGE, {}, S::BadLength, false},
        {"page: 2", cmd::LED_PAGE, {2, 0}, S::OutOfRange, false},
        {"frame: 1 byte", cmd::LED_FRAME, {1}, S::BadLength, false},
        {"frame: part of a triple", cmd::LED_FRAME, {1, 0, 1, 2}, S::BadLength, false},
        {"frame: first 24", cmd::LED_FRAME, {1, 24}, S::OutOfRange, false},
        {"frame: 22 + 3 triples", cmd::LED_FRAME, {1, 22, 1, 1, 1, 2, 2, 2, 3, 3, 3}, S::OutOfRange, false},
        {"frame: staging only", cmd::LED_FRAME, {0, 0, 1, 1, 1}, S::Ok, false},
        {"brightness: empty", cmd::LED_BRIGHTNESS, {}, S::BadLength, false},
        {"brightness: 101", cmd::LED_BRIGHTNESS, {101}, S::OutOfRange, false},
        {"brightness: 254", cmd::LED_BRIGHTNESS, {254}, S::OutOfRange, false},
        {"brightness: back to the unit", cmd::LED_BRIGHTNESS, {255}, S::Ok, false},
        {"brightness: 100", cmd::LED_BRIGHTNESS, {100}, S::Ok, true},
    };
    for (const auto& c : cases) {
        // Control carries over from one request to the next, so it is released before each case;
        // otherwise a case that takes the LEDs would make the next one start with the flag set.
        // Releasing LEDs that are not held is also answered Ok.
        ASSERT_EQ(ask_status(cmd::LED_RELEASE), S::Ok);
        EXPECT_EQ(ask_status(c.cmd, c.payload), c.status) << c.name;
        EXPECT_EQ(unit->led_host_control, c.host_control) << c.name;
    }
}

TEST_F(SimulatorPanel, LedSetStopsAtTheFirstBadIndex) {
    // The entries are applied in order and not undone: LED 5 is written before index 30 is found
    // to be past 23. Control is taken only once the whole request has passed, so the flag stays
    // false.
    EXPECT_EQ(ask_status(cmd::LED_SET, {2, 5, 10, 20, 30, 30, 1, 1, 1}), S::OutOfRange);
    EXPECT_EQ(unit->led_colors[5], (Rgb{10, 20, 30}));
    EXPECT_FALSE(unit->led_host_control);
}

TEST_F(SimulatorPanel, LedPageOneFillsFrom14AndStopsAt23) {
    Bytes p{1, 0};
    // 2 + 19 * 3 = 59 bytes is as many whole triples as a 60-byte payload can hold.
    for (std::uint8_t i = 0; i < 19; ++i) p.insert(p.end(), {i, i, i});
    ASSERT_EQ(ask_status(cmd::LED_PAGE, p), S::Ok);
    EXPECT_EQ(unit->led_colors[13], Rgb{});
    EXPECT_EQ(unit->led_colors[14], (Rgb{0, 0, 0}));
    // Triple i lands on LED 14 + i, so LED 23 gets triple 9. Triples 10 to 18 have no LED left and
    // are dropped, yet the answer is still Ok.
    EXPECT_EQ(unit->led_colors[23], (Rgb{9, 9, 9}));
}

TEST_F(SimulatorPanel, LedFrameOfAllTwentyFourIsRefusedBeforeTheHandler) {
    Bytes p{0, 0};
    // The payload is 2 + 72 = 74 bytes and a report carries at most 60, so a full set of colours
    // has to be split over several frames.
    p.resize(2 + 3 * 24, 7);
    const auto answer = device_request_raw(link, cmd::LED_FRAME, p);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, DeviceErrorKind::Malformed);
    // An uptime of 0 shows that the request was turned down before it reached the unit, which
    // would have added 5 ms.
    EXPECT_EQ(unit->uptime_ms, 0u);
}

TEST_F(SimulatorPanel, LedFramesStageThenShow) {
    std::array<Rgb, kLedCount> colours{};
    // The red value is the LED's own index, so colours that land on the wrong LED after the split
    // make the comparison fail.
    for (std::size_t i = 0; i < kLedCount; ++i) colours[i] = {static_cast<std::uint8_t>(i), 1, 2};
    ASSERT_TRUE(led_frame_send(link, colours).has_value());
    EXPECT_EQ(view().leds, std::vector<Rgb>(colours.begin(), colours.end()));
    EXPECT_TRUE(view().leds_shown);
    // An empty showing frame copies the staging colours again.
    ASSERT_EQ(ask_status(cmd::LED_RELEASE), S::Ok);
    ASSERT_EQ(ask_status(cmd::LED_FRAME, {1, 0}), S::Ok);
    // A release blanks the shown colours but not the staged ones; a frame without triples can
    // therefore bring the whole picture back.
    EXPECT_EQ(view().leds, std::vector<Rgb>(colours.begin(), colours.end()));
}

TEST_F(SimulatorPanel, LedAndOledCommandsShowInThePanelView) {
    PanelView v = view();
    EXPECT_EQ(v.leds, std::vector<Rgb>(24));
    EXPECT_FALSE(v.leds_shown);
    // The softkeys have texts of their own before the host writes any.
    EXPECT_EQ(v.oled_softkeys, (std::vector<std::string>{"MENU", "PRESET"}));
    EXPECT_FALSE(v.oled_frame.has_value());

    // The first and the last LED are set, to cover both ends of the index range.
    const std::vector<LedEntry> entries = {{0, 255, 0, 0}, {23, 0, 0, 255}};
    ASSERT_TRUE(led_colors_set(link, entries).has_value());
    ASSERT_TRUE(oled_text_write(link, 2, 3, 3, "Hi").has_value());
    ASSERT_TRUE(oled_softkey_write(link, 1, "NEXT").has_value());
    v = view();
    EXPECT_EQ(v.leds[0], (Rgb{255, 0, 0}));
    EXPECT_EQ(v.leds[23], (Rgb{0, 0, 255}));
    EXPECT_TRUE(v.leds_shown);
    EXPECT_TRUE(v.led_host_control);
    // The column of 3 turns into three leading spaces in the line's text.
    EXPECT_EQ(v.oled_lines[2], "   Hi");
    EXPECT_TRUE(v.oled_inverted[2]);
    EXPECT_TRUE(v.oled_shown);
    EXPECT_EQ(v.oled_softkeys[1], "NEXT");
    // Text alone does not produce a frame; the view has pixels only once a bitmap has been shown.
    EXPECT_FALSE(v.oled_frame.has_value());

    Bytes bitmap(kOledBitmapBytes);
    // The values wrap at 256, so a piece of the bitmap put at a wrong offset shows up unless it is
    // off by a multiple of 256.
    for (std::size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(oled_bitmap_send(link, bitmap).has_value());
    v = view();
    ASSERT_TRUE(v.oled_frame.has_value());
    EXPECT_TRUE(std::equal(v.oled_frame->begin(), v.oled_frame->end(), bitmap.begin()));

    // LEDs and OLED are released separately, and each release clears just its own half of the
    // view.
    ASSERT_EQ(ask_status(cmd::LED_RELEASE), S::Ok);
    ASSERT_EQ(ask_status(cmd::OLED_RELEASE), S::Ok);
    v = view();
    EXPECT_EQ(v.leds, std::vector<Rgb>(24));
    EXPECT_FALSE(v.leds_shown);
    EXPECT_FALSE(v.led_host_control);
    EXPECT_FALSE(v.oled_shown);
    EXPECT_FALSE(v.oled_frame.has_value());
    EXPECT_EQ(v.oled_lines, std::vector<std::string>(8));
    // The softkey text outlives the release, unlike the text lines.
    EXPECT_EQ(v.oled_softkeys[1], "NEXT");
}

TEST_F(SimulatorPanel, OledTextLines) {
    // Each line gets a mark first, so that the clearing done by the next request can be seen.
    for (std::uint8_t line = 0; line < 8; ++line) ASSERT_EQ(ask_status(cmd::OLED_TEXT, {line, 0, 1, 'x'}), S::Ok);
    ASSERT_EQ(ask_status(cmd::OLED_TEXT, {2, 3, 3, 'o', 'k'}), S::Ok);
    EXPECT_EQ(unit->oled_lines[1], "x");
    EXPECT_EQ(unit->oled_lines[2], "   ok");
    EXPECT_EQ(unit->oled_inverted[2], 1);
    for (std::size_t below = 3; below < 8; ++below) {
        EXPECT_EQ(unit->oled_lines[below], "");
        EXPECT_EQ(unit->oled_inverted[below], 0);
    }
    // Lines run from 0 to 7, and the three leading bytes are required even when there is no text.
    EXPECT_EQ(ask_status(cmd::OLED_TEXT, {8, 0, 0}), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::OLED_TEXT, {0, 0}), S::BadLength);
    ASSERT_EQ(ask_status(cmd::OLED_TEXT, {0, 0, 0, 'a', 0xFF}), S::Ok);
    // 0xFF cannot occur in UTF-8, so it is stored as the replacement character U+FFFD, whose
    // encoding is EF BF BD. One bad byte becomes three and the request still succeeds.
    EXPECT_EQ(unit->oled_lines[0], "a\xEF\xBF\xBD");
    EXPECT_EQ(ask_status(cmd::OLED_SOFTKEY, {2, 'x'}), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::OLED_SOFTKEY), S::BadLength);
}

TEST_F(SimulatorPanel, OledBitmapBounds) {
    Bytes p{0};
    // The offset follows the first byte, low byte first. 1000 + 24 ends exactly at 1024, the size
    // of the bitmap, and one more byte runs over.
    put_u16(p, 1000);
    p.resize(3 + 24, 0xAA);
    EXPECT_EQ(ask_status(cmd::OLED_BITMAP, p), S::Ok);
    p.push_back(0xAA);
    EXPECT_EQ(ask_status(cmd::OLED_BITMAP, p), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::OLED_BITMAP, {0, 0x00, 0x04}), S::Ok);  // offset 1024, no data
    // An offset equal to the size is accepted with no data, but 0x0401 = 1025 is refused even
    // though nothing would be written.
    EXPECT_EQ(ask_status(cmd::OLED_BITMAP, {0, 0x01, 0x04}), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::OLED_BITMAP, {0, 0}), S::BadLength);
    EXPECT_EQ(unit->bitmap_back[1023], 0xAA);
    // Clearing first, then showing.
    ASSERT_EQ(ask_status(cmd::OLED_BITMAP, {3, 0, 0, 1}), S::Ok);
    // The back buffer still held 0xAA at its end, so the 0 at 1023 proves the clear, and the 1 at
    // offset 0 proves that the clear came before the data was copied in.
    EXPECT_EQ(unit->bitmap_front[0], 1);
    EXPECT_EQ(unit->bitmap_front[1023], 0);
    EXPECT_TRUE(unit->bitmap_shown);
}

TEST_F(SimulatorPanel, CalibrationStartChecks) {
    // The mask has one bit for each of four controls, so 1 to 15 are valid and 0 selects nothing.
    // The target is 0 or 1.
    EXPECT_EQ(ask_status(cmd::CAL_START, {0, 0}), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::CAL_START, {0, 16}), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::CAL_START, {2, 1}), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::CAL_START, {0}), S::BadLength);
    EXPECT_EQ(ask_status(cmd::CAL_START, {0, 1}), S::Ok);
    // A running capture blocks another start. The refused starts above opened none, or the valid
    // one would have met BadState too.
    EXPECT_EQ(ask_status(cmd::CAL_START, {0, 1}), S::BadState);
}

TEST_F(SimulatorPanel, CalibrationSweepAndPlacedControls) {
    ASSERT_TRUE(calibration_capture_start(link, 0, 0x0F).has_value());
    auto poll = calibration_capture_poll(link);
    ASSERT_TRUE(poll.has_value());
    EXPECT_EQ(poll->raw, (std::vector<std::uint16_t>{224, 839, 1453, 2067}));
    // After a single poll the lowest value seen is the current one. The span is therefore zero and
    // no control counts as sampled well enough.
    EXPECT_EQ(poll->observed_min, poll->raw);
    EXPECT_EQ(poll->samples_ok, 0);
    EXPECT_EQ(poll->target, 0);
    EXPECT_EQ(poll->mask, 0x0F);

    ASSERT_TRUE(link.transport->transport_place_control(0, 1, 3000));
    // A placed control stops sweeping and holds its value. Controls are numbered from 1 and the
    // lists from 0, so fader 1 is raw[0].
    for (int i = 0; i < 3; ++i) EXPECT_EQ(value_of(calibration_capture_poll(link)).raw[0], 3000);
    // Fader 1 spans 224..3000 already; the swept ones do within half a period.
    EXPECT_EQ(value_of(calibration_capture_poll(link)).samples_ok, 0x01);
    for (int i = 0; i < 20; ++i) poll = calibration_capture_poll(link);
    EXPECT_EQ(poll->samples_ok, 0x0F);
}

// Controls outside the mask are never sampled: their slots answer 0, not the "no sample yet"
// marker the unit keeps for them.
TEST_F(SimulatorPanel, CalibrationPollAnswersZeroForSlotsNotSampled) {
    // Pots 1 and 3 are the ones that mask bits 0 and 2 select, so the swept values play no part
    // and the answer can be compared byte for byte.
    ASSERT_TRUE(link.transport->transport_place_control(1, 1, 1000));
    ASSERT_TRUE(link.transport->transport_place_control(1, 3, 3000));
    ASSERT_EQ(ask_status(cmd::CAL_START, {1, 0b0101}), S::Ok);
    const Frame poll = ask(cmd::CAL_POLL);
    ASSERT_EQ(poll.status, 0);
    Bytes expected{1, 0b0101, 0, 0};
    // One poll has been made, so the minimum and the maximum equal the raw value and the three
    // lists are the same.
    for (int list = 0; list < 3; ++list) {  // raw, observed minimum, observed maximum
        for (const std::uint16_t v : {1000, 0, 3000, 0}) put_u16(expected, v);
    }
    EXPECT_EQ(poll.payload, expected);
}

TEST_F(SimulatorPanel, CalibrationMarkAndStopWithoutSave) {
    // The argument is checked before the state: with no capture running, a missing or too large
    // value still gets its own error, and only a valid one reaches BadState.
    EXPECT_EQ(ask_status(cmd::CAL_MARK), S::BadLength);
    EXPECT_EQ(ask_status(cmd::CAL_MARK, {3}), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::CAL_MARK, {0}), S::BadState);
    ASSERT_EQ(ask_status(cmd::CAL_START, {1, 0b0101}), S::Ok);
    ASSERT_TRUE(link.transport->transport_place_control(1, 3, 777));
    const Frame mark = ask(cmd::CAL_MARK, {1});
    ASSERT_EQ(mark.status, 0);
    const auto marked = calibration_mark_parse(mark.payload);
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(marked->marked, 2);
    // Pot 1 is at the start of its sweep and pot 3 where it was placed after the start. The two
    // pots outside the mask answer 0.
    EXPECT_EQ(marked->values, (std::vector<std::uint16_t>{224, 0, 777, 0}));
    ASSERT_TRUE(unit->calibration_capture);
    // No CAL_POLL was sent, so the mark took this sample itself.
    EXPECT_EQ(unit->calibration_capture->polls, 1u);

    const Frame stop = ask(cmd::CAL_STOP);
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.payload, Bytes{0});
    EXPECT_EQ(ask_status(cmd::CAL_POLL), S::BadState);
}

TEST_F(SimulatorPanel, CalibrationSaveWithTooSmallASpanLeavesTheConfiguration) {
    const std::string before = unit->config_text;
    ASSERT_TRUE(calibration_capture_start(link, 0, 0b0011).has_value());
    // One sample gives each fader a minimum equal to its maximum, so the span to save is 0.
    ASSERT_TRUE(calibration_capture_poll(link).has_value());
    const auto failed = calibration_capture_stop(link, true);
    ASSERT_TRUE(failed.has_value());
    // The call itself succeeds and returns the mask of controls that could not be saved, here
    // both. The capture is closed all the same, so another try needs a new start.
    EXPECT_EQ(*failed, 0b0011);
    EXPECT_EQ(unit->config_text, before);
    EXPECT_FALSE(unit->calibration_capture.has_value());
}

}  // namespace
}  // namespace orvane::testing
