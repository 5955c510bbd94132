// The simulated unit behind a DeviceLink, driven by the host's own operations: configuration
// write and read back, refusals with their rule and line, live previews, calibration saved into
// the configuration, control events that follow the configuration, and a firmware update.
#include <gtest/gtest.h>

#include "config/factory/factory.hpp"
#include "config/records/config.hpp"
#include "config/rules/validate.hpp"
#include "config/text/compact.hpp"
#include "config/text/text.hpp"
#include "core/device/simulator_fixture.hpp"
#include "core/protocol/uf2_image_builder.hpp"
#include "device/events.hpp"
#include "device/info.hpp"
#include "device/panel.hpp"
#include "device/simulator/config_access.hpp"
#include "device/transfer.hpp"
#include "protocol/commands.hpp"
#include "protocol/crc.hpp"
#include "support/checked.hpp"

namespace orvane::testing {
namespace {

using S = ReplyStatus;

// The configuration the unit starts with.
Config factory() {
    auto config = config_from_toml_text_quiet(sim_factory_config_text());
    EXPECT_TRUE(config.has_value());
    // Helpers that return a value cannot use ASSERT, so a failure is recorded and an empty
    // configuration lets the test run on.
    return config ? *config : Config{};
}

// The preset `number` of the configuration, added (with those before it) when missing.
Preset& preset_at(Config& config, std::size_t number) {
    // Presets are numbered from 1, so number must not be 0. Growing the list can move it in
    // memory, which makes references from earlier calls invalid.
    if (config.preset.size() < number) config.preset.resize(number);
    return config.preset[number - 1];
}

std::string compact(const Config& config) {
    auto text = config_to_compact_toml_text(config);
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string{};
}

Config read(std::string_view text) {
    auto config = config_from_toml_text_quiet(text);
    EXPECT_TRUE(config.has_value()) << text;
    return config ? *config : Config{};
}

class SimulatorLink : public SimulatorTest {
protected:
    // The whole write as the host makes it: begin, chunks, commit (and confirmation if asked).
    std::expected<bool, DeviceError> write(std::string_view text) {
        auto transfer = config_write_begin(link, text);
        if (!transfer) return std::unexpected(transfer.error());
        // The bound turns a transfer that makes no progress into a test failure instead of a hang.
        for (int step = 0; step < 10000; ++step) {
            auto done = config_write_step(link, *transfer, clock);
            if (!done) return std::unexpected(done.error());
            // The step result is an optional inside an expected: empty while there is more to
            // send, and holding the re-enumeration answer once the commit is through.
            if (*done) return **done;
        }
        ADD_FAILURE() << "the write never ended";
        return false;
    }

    std::string read_back() {
        auto transfer = config_read_begin(link);
        EXPECT_TRUE(transfer.has_value());
        if (!transfer) return {};
        // Each call fetches one chunk and reports whether the end was reached. An error has to
        // leave the loop too, or it would repeat forever.
        for (;;) {
            auto done = config_read_chunk(link, *transfer);
            EXPECT_TRUE(done.has_value());
            if (!done || *done) break;
        }
        auto text = config_read_finish(std::move(*transfer));
        EXPECT_TRUE(text.has_value());
        return text ? *text : std::string{};
    }

    // Gives true when fewer bytes were sent than the text is long, which means that parts of the
    // previous preview were reused. Without a previous text the whole text is sent.
    std::expected<bool, DeviceError> preview(std::string_view text, std::optional<std::string_view> previous,
                                             std::optional<std::uint8_t> preset = std::nullopt) {
        // The preset goes in as a flag and a number. The 0 is only a filler for when the flag is
        // false.
        PreviewUpload upload = preview_diff_build(text, previous, preset.has_value(), preset.value_or(0));
        for (int step = 0; step < 10000; ++step) {
            auto done = preview_upload_step(link, upload);
            if (!done) return std::unexpected(done.error());
            if (*done) return preview_upload_sent_bytes(upload) < text.size();
        }
        ADD_FAILURE() << "the preview never ended";
        return false;
    }

    // Empties the queue, so that the next check sees only what happened after this call.
    std::vector<Bytes> drain_events() {
        std::vector<Bytes> out;
        while (auto e = link.transport->transport_next_event()) out.push_back(e->payload);
        return out;
    }
};

TEST_F(SimulatorLink, StartsWithTheCompactFactoryText) {
    // Several tests below compare the stored text with compact(...) byte for byte, which works
    // only because the unit starts with the compact form and not with a commented or spaced one.
    EXPECT_EQ(unit->config_text, compact(config_factory_default_build()));
    EXPECT_EQ(factory(), config_factory_default_build());
    EXPECT_EQ(factory().preset.size(), 8u);
}

TEST_F(SimulatorLink, WriteThenReadBackEqual) {
    Config config = factory();
    config.device.midi_channel = 5;
    config.led.current_budget_ma = 200;
    preset_at(config, 2).name = "Second";
    const std::string text = compact(config);
    // If the changes made no difference to the text, the rest would pass without a write having
    // had any effect.
    ASSERT_NE(text, unit->config_text);

    const auto reenumerating = write(text);
    ASSERT_TRUE(reenumerating.has_value()) << device_error_text(reenumerating.error());
    // Channel, LED budget and preset name do not touch the USB identity, so the unit stays on the
    // bus.
    EXPECT_FALSE(*reenumerating);
    EXPECT_EQ(unit->config_text, text);
    EXPECT_EQ(unit->lock_owner, LockOwner::None);
    EXPECT_EQ(read_back(), text);
    EXPECT_EQ(read(read_back()), config);
    const auto status = device_status_read(link);
    ASSERT_TRUE(status);
    // The status describes the stored text, so its checksum and length must match what was just
    // written.
    EXPECT_EQ(status->config_crc32, protocol_crc32(text));
    EXPECT_EQ(status->config_len, text.size());
    EXPECT_EQ(status->led_budget_ma, 200);
    EXPECT_TRUE(drain_events().empty());
}

TEST_F(SimulatorLink, ChangingTheUsbIdentityReenumerates) {
    Config config = factory();
    // The same text again: nothing to do on USB.
    EXPECT_EQ(write(unit->config_text), false);

    config.usb.name = "ORVANE Stage";
    EXPECT_EQ(write(compact(config)), true);
    // Event 5 announces the re-enumeration and consists of its type byte alone.
    EXPECT_EQ(drain_events(), std::vector<Bytes>{Bytes{5}});

    config.usb.keyboard_enabled = !config.usb.keyboard_enabled;
    EXPECT_EQ(write(compact(config)), true);
    // Bit 0x2 of the capability flags follows the keyboard setting of the stored configuration, so
    // it changes with the commit.
    EXPECT_EQ(value_of(device_capabilities_read(link)).flags & 0x2, config.usb.keyboard_enabled ? 0x2u : 0u);

    preset_at(config, 1).name = "Solo";
    // The changed name and keyboard setting are already stored by now, so only the preset differs
    // and the unit need not re-enumerate.
    EXPECT_EQ(write(compact(config)), false);
}

struct RefusalCase {
    const char* name;
    std::string text;
    std::uint16_t line;
    std::string rule;
};

TEST_F(SimulatorLink, RefusedConfigurationsCarryRuleAndLine) {
    const std::string base = compact(factory());
    Config bad_preset = factory();
    bad_preset.device.active_preset = 9;
    // The expected rule is taken from the host's own validator, so the unit and the host are held
    // to naming the same rule first. Preset 9 does not exist among the factory's eight.
    const auto report = config_validate(bad_preset, ValidationLimits{4095, 4, 4, 8});
    ASSERT_FALSE(report.errors.empty());

    const std::vector<RefusalCase> cases = {
        {"schema 2", "schema_version = 2\n", 0, "E01"},
        {"no version", "[device]\nmidi_channel = 2\n", 0, "E01"},
        {"unknown field", "schema_version = 1\n\n[device]\nbogus = 1\n", 4, "E03"},
        {"dotted key", "schema_version = 1\n\n[device]\nmidi_channel = 2\nled.brightness = 40\n", 5, "E03"},
        {"unknown variant",
         "schema_version = 1\n\n[[preset]]\n\n[[preset.fader]]\nindex = 1\nresolution = \"9bit\"\n", 7, "E04"},
        {"not toml", "schema_version = 1\n[device\n", 2, "E02"},
        {"reads but breaks a rule", compact(bad_preset), 0, report.errors.front().rule},
    };
    for (const auto& c : cases) {
        const auto written = write(c.text);
        ASSERT_FALSE(written.has_value()) << c.name;
        EXPECT_TRUE(written.error().is_status(status_code(S::Validation))) << c.name;
        // Compares the whole message shown to the user, which proves that line and rule survive
        // the way from the unit's reply through the host's decoding.
        EXPECT_EQ(device_error_text(written.error()),
                  "the device answered command 0x14 with Validation: the configuration failed validation on the "
                  "device (line " + std::to_string(c.line) + ", rule " + c.rule + ")")
            << c.name;
        // A refused commit leaves the old configuration in place and ends the transfer, so the
        // next case starts from the same state.
        EXPECT_EQ(unit->config_text, base) << c.name;
        EXPECT_EQ(unit->transfer_state, DeviceState::Idle) << c.name;
    }
}

TEST_F(SimulatorLink, PreviewBeginApplyEnd) {
    Config shown = factory();
    shown.device.midi_channel = 9;
    const std::string first = compact(shown);
    ASSERT_TRUE(preview(first, std::nullopt).has_value());
    EXPECT_EQ(unit->preview_text, first);
    // With no preset chosen in the upload, the shown configuration's own active preset applies.
    EXPECT_EQ(value_of(device_status_read(link)).active_preset, shown.device.active_preset);

    // The next upload sends only what changed, and may choose the preset shown.
    preset_at(shown, 3).name = "Third";
    const std::string second = compact(shown);
    const auto reused = preview(second, first, 3);
    ASSERT_TRUE(reused.has_value());
    // Only the name of preset 3 differs, so the text before and after it is kept from the first
    // preview.
    EXPECT_TRUE(*reused);
    EXPECT_EQ(unit->preview_text, second);
    // The preset chosen with the upload overrides the one in the text, and only while the preview
    // is shown.
    EXPECT_EQ(value_of(device_status_read(link)).active_preset, 3);
    EXPECT_TRUE(drain_events().empty());

    EXPECT_EQ(ask_status(cmd::PREVIEW_END), S::Ok);
    EXPECT_FALSE(unit->preview_text.has_value());
    EXPECT_EQ(drain_events(), std::vector<Bytes>{(Bytes{6, 0})});
    // Ending the preview brings back the stored configuration together with its own active preset.
    EXPECT_EQ(value_of(device_status_read(link)).active_preset, factory().device.active_preset);
}

// The refusal comes at the apply, after the whole text has arrived with a matching checksum. The
// unit then holds exactly what the host sent, so the next upload can build on it and send only the
// correction.
TEST_F(SimulatorLink, PreviewOfAnInvalidTextIsRefusedAndStaysTheBase) {
    const std::string text = "schema_version = 1\n\n[device]\nbogus = 1\n";
    const auto refused = preview(text, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is_status(status_code(S::Validation)));
    EXPECT_FALSE(unit->preview_text.has_value());
    ASSERT_TRUE(unit->last_preview.has_value());
    EXPECT_EQ(std::string(unit->last_preview->begin(), unit->last_preview->end()), text);
}

TEST_F(SimulatorLink, ACommitReplacesAShownPreview) {
    const std::string text = compact(factory());
    ASSERT_TRUE(preview(text, std::nullopt).has_value());
    ASSERT_TRUE(write(text).has_value());
    EXPECT_FALSE(unit->preview_text.has_value());
    // The host learns that its preview is gone without having sent PREVIEW_END; the 3 tells this
    // case from the 0 of an ordinary end.
    EXPECT_EQ(drain_events(), std::vector<Bytes>{(Bytes{6, 3})});
}

TEST_F(SimulatorLink, CalibrationRunIsSavedIntoTheConfiguration) {
    // Faders 1 and 2 swept, fader 3 kept still: it fails and gets no entry.
    ASSERT_TRUE(link.transport->transport_place_control(0, 3, 1000));
    // Bit 0 of the mask is control 1, so 0b0111 captures faders 1 to 3. The failures come back in
    // the same form: 0b0100 is fader 3.
    ASSERT_TRUE(calibration_capture_start(link, 0, 0b0111).has_value());
    // Forty polls are enough for the simulated sweep to reach both its ends, which are saved as 20
    // and 4075.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(calibration_capture_poll(link).has_value());
    const auto failed = calibration_capture_stop(link, true);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, 0b0100);

    const Config saved = read(unit->config_text);
    ASSERT_EQ(saved.calibration.fader.size(), 2u);
    EXPECT_EQ(saved.calibration.fader[0], (FaderCalibration{1, 20, 4075, 6}));
    EXPECT_EQ(saved.calibration.fader[1], (FaderCalibration{2, 20, 4075, 6}));
    // Saving writes the whole configuration out again in compact form, not just the calibration
    // part.
    EXPECT_EQ(unit->config_text, compact(saved));
    EXPECT_EQ(read_back(), unit->config_text);
    EXPECT_TRUE(drain_events().empty());
}

TEST_F(SimulatorLink, PotCalibrationKeepsDetentAndTakesTheMarkedCentre) {
    Config config = factory();
    // Pot 2 stands ahead of pot 1, and its detent of 40 differs from the 24 a new entry gets, so
    // both the sorting and the keeping of the detent can be seen in the result.
    config.calibration.pot = {PotCalibration{2, 0, 4095, std::nullopt, 40}, PotCalibration{1, 5, 3000, 7, 24}};
    unit->config_text = compact(config);

    // Pot 2: minimum, centre and maximum marked at placed positions.
    ASSERT_TRUE(calibration_capture_start(link, 1, 0b0010).has_value());
    // A mark records where the control stands at that moment, so each placement has to come before
    // its mark. No polls are needed, since the marks alone give minimum, centre and maximum.
    ASSERT_TRUE(link.transport->transport_place_control(1, 2, 100));
    ASSERT_EQ(ask_status(cmd::CAL_MARK, {0}), S::Ok);
    ASSERT_TRUE(link.transport->transport_place_control(1, 2, 2000));
    ASSERT_EQ(ask_status(cmd::CAL_MARK, {1}), S::Ok);
    ASSERT_TRUE(link.transport->transport_place_control(1, 2, 3900));
    ASSERT_EQ(ask_status(cmd::CAL_MARK, {2}), S::Ok);
    ASSERT_EQ(calibration_capture_stop(link, true), 0);

    // The entry of pot 2 is updated in place, keeping its detent; the lists come out by index.
    const Config saved = read(unit->config_text);
    ASSERT_EQ(saved.calibration.pot.size(), 2u);
    // Pot 1 was not captured and comes through unchanged, merely moved to the front.
    EXPECT_EQ(saved.calibration.pot[0], (PotCalibration{1, 5, 3000, 7, 24}));
    EXPECT_EQ(saved.calibration.pot[1], (PotCalibration{2, 100, 3900, 2000, 40}));
}

TEST_F(SimulatorLink, PotWithoutAMarkedCentreGetsTheMiddle) {
    ASSERT_TRUE(calibration_capture_start(link, 1, 0b1000).has_value());
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(calibration_capture_poll(link).has_value());
    ASSERT_EQ(calibration_capture_stop(link, true), 0);
    const Config saved = read(unit->config_text);
    ASSERT_EQ(saved.calibration.pot.size(), 1u);
    // (20 + 4075) / 2 is 2047 in whole numbers. Pot 4 had no entry before, so it gets a new one
    // with the detent 24.
    EXPECT_EQ(saved.calibration.pot[0], (PotCalibration{4, 20, 4075, (20 + 4075) / 2, 24}));
}

TEST_F(SimulatorLink, CalibrationSaveIntoAStoredTextThatDoesNotReadIsRefused) {
    unit->config_text = "not [toml";
    ASSERT_TRUE(calibration_capture_start(link, 0, 1).has_value());
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(calibration_capture_poll(link).has_value());
    const Frame answer = ask(cmd::CAL_STOP, {1});
    EXPECT_EQ(answer.status, status_code(S::Validation));
    EXPECT_EQ(answer.payload, (Bytes{0, 0, 'E', '0', '2', 0}));
    EXPECT_EQ(unit->config_text, "not [toml");
    EXPECT_FALSE(unit->calibration_capture.has_value());
}

TEST_F(SimulatorLink, ControlEventsFollowTheConfiguration) {
    Config config = factory();
    config.device.active_preset = 2;
    config.device.midi_channel = 4;
    Preset& preset = preset_at(config, 2);
    FaderMap fader;
    fader.index = 3;
    fader.resolution = Resolution::bit14;
    fader.channel = 7;
    PotMap pot;
    pot.index = 1;
    pot.channel = 0;
    KeyMap pad;
    pad.id = "pad:2:3";
    pad.channel = 11;
    KeyMap fn;
    fn.id = "fn:2";
    fn.channel = 0;
    preset.fader = {fader};
    preset.pot = {pot};
    preset.key = {pad, fn};
    // Put in place directly, without a commit, so no transfer or event gets in the way of the
    // control events.
    unit->config_text = compact(config);
    const std::uint8_t index = 3;

    // A raw position of 0 to 4095 is scaled to the control's full range and rounded down: 2048 *
    // 16383 / 4095 is 8193.5 and gives 8193. A raw value above 4095, such as 5000, counts as 4095.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> moves = {{4095, 16383}, {2048, 8193}, {5000, 16383}};
    for (const auto& [raw, value] : moves) {
        ASSERT_TRUE(link.transport->transport_simulate_control(0, index, raw));
        const auto drained = drain_events();
        ASSERT_FALSE(drained.empty());
        const auto event = device_event_decode(drained.front());
        // std::get throws if the event decodes to another type, which fails the test.
        const auto& moved = std::get<events::ControlMoved>(event);
        EXPECT_EQ(moved.value, value);
        EXPECT_EQ(moved.full_scale, 16383);
        EXPECT_EQ(moved.channel, 7);
    }
    // 7-bit controls, and controls on channel 0 or with no entry, take the unit's MIDI channel.
    ASSERT_TRUE(link.transport->transport_simulate_control(1, 1, 2048));
    // The bytes are the event type, control kind, index, value and full scale with the low byte
    // first, and the channel. 2048 * 127 / 4095 is 63.5, rounded down to 63.
    EXPECT_EQ(drain_events().front(), (Bytes{3, 1, 1, 63, 0, 127, 0, 4}));
    ASSERT_TRUE(link.transport->transport_simulate_control(0, 1, 4095));
    EXPECT_EQ(drain_events().front(), (Bytes{3, 0, 1, 127, 0, 127, 0, 4}));
    // Keys keep their value and take their own channel, else the unit's.
    ASSERT_TRUE(link.transport->transport_simulate_control(2, 6, 300));
    // 300 is 0x012C, sent low byte first. It goes out unscaled although it exceeds the full scale
    // of 127. Index 6 is the key pad:2:3, hence channel 11.
    EXPECT_EQ(drain_events().front(), (Bytes{3, 2, 6, 0x2C, 0x01, 127, 0, 11}));
    ASSERT_TRUE(link.transport->transport_simulate_control(2, 17, 1));
    EXPECT_EQ(drain_events().front(), (Bytes{3, 2, 17, 1, 0, 127, 0, 4}));
    ASSERT_TRUE(link.transport->transport_simulate_control(2, 0, 1));
    EXPECT_EQ(drain_events().front(), (Bytes{3, 2, 0, 1, 0, 127, 0, 4}));
    // A missing active preset: the unit's channel for every control.
    config.device.active_preset = 9;
    unit->config_text = compact(config);
    ASSERT_TRUE(link.transport->transport_simulate_control(0, 3, 4095));
    // Fader 3 also loses its 14-bit resolution, which belonged to preset 2, and is back to a full
    // scale of 127.
    EXPECT_EQ(drain_events().front(), (Bytes{3, 0, 3, 127, 0, 127, 0, 4}));
    // A softkey has no channel.
    ASSERT_TRUE(link.transport->transport_simulate_control(3, 1, 1));
    // A softkey is moved as kind 3 but reported among the keys, as kind 2: softkey 1 appears as
    // key 25. Its channel byte is 0 and not the unit's channel 4.
    EXPECT_EQ(drain_events().front(), (Bytes{3, 2, 25, 1, 0, 127, 0, 0}));
}

TEST_F(SimulatorLink, FirmwareTransferBumpsTheVersion) {
    const Bytes image = uf2_firmware_image();
    ASSERT_EQ(value_of(device_identity_read(link)).firmware, "0.11.4");
    const auto begin = device_request(link, cmd::FW_BEGIN, u32_pair(static_cast<std::uint32_t>(image.size()),
                                                                       protocol_crc32(ByteView(image))));
    ASSERT_TRUE(begin.has_value());
    // The chunk size comes from the unit's answer, not from a constant here. With an empty answer,
    // at(0) throws instead of reading past the end.
    const std::size_t step = begin->payload.at(0);
    for (std::size_t at = 0; at < image.size(); at += step) {
        const auto piece = ByteView(image).subspan(at, std::min(step, image.size() - at));
        ASSERT_TRUE(device_request(link, cmd::FW_CHUNK, chunk(static_cast<std::uint32_t>(at), piece)).has_value());
    }
    const auto commit = device_request(link, cmd::FW_COMMIT, {});
    ASSERT_TRUE(commit.has_value());
    EXPECT_EQ(commit->payload, Bytes{1});
    // A successful commit restarts the unit: its uptime begins at 0 again, and event 5 is sent as
    // for a re-enumeration.
    EXPECT_EQ(unit->uptime_ms, 0u);
    EXPECT_EQ(drain_events(), std::vector<Bytes>{Bytes{5}});
    // The new version does not come from the image: the unit raises its patch number by one, from
    // 4 to 5.
    EXPECT_EQ(value_of(device_identity_read(link)).firmware, "0.11.5");
    // The configuration stays.
    EXPECT_EQ(unit->config_text, sim_factory_config_text());
}

}  // namespace
}  // namespace orvane::testing
