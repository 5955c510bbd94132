// The update over raw HID and what every update shares: the guards of the start, the chunking,
// the abort after a failed step, the wait for the unit that comes back, and the end of the record.
// The thread body runs on the test's thread; waits run on the manual clock.
#include <gtest/gtest.h>

#include "app/firmware/firmware_fixture.hpp"
#include "core/protocol/uf2_image_builder.hpp"
#include "firmware/firmware_status.hpp"
#include "firmware/firmware_texts.hpp"
#include "protocol/crc.hpp"
#include "protocol/status.hpp"
#include "state/sessions.hpp"
#include "usb_watch.hpp"

namespace orvane {
namespace {

namespace t = firmware_texts;
using testing::ScriptedUnit;
using testing::answer_of;

// Calls the update directly on the state, with keep_body() as the way to start its thread, so
// nothing runs until the test calls run_update(). A ScriptedUnit around the selected transport
// records the requests and can answer a chosen one, which is how a single step is made to fail or
// to announce a restart. The order is to select a unit, script it, start, run, and then read the
// record. Waits advance the manual clock, so the 30 s limit is measured without real delay. Some
// tests skip the start and call the wait for the returning unit by itself.
class FirmwareHid : public testing::FirmwareTest {
protected:
    std::string start_error(Bytes image, FirmwareMethod method, std::string name = "fw.uf2") {
        auto r = firmware_update_start(state, std::move(image), std::move(name), method, keep_body());
        EXPECT_FALSE(r);
        return r ? std::string() : app_error_fmt(r.error());
    }
};

TEST_F(FirmwareHid, AnImageOf1024BytesGoesAs19Chunks) {
    ScriptedUnit* unit = select_simulator();
    // The argument counts flash bytes: 512 make two blocks of 256, each stored in 512 bytes of
    // file, so 1024 bytes are sent.
    const Bytes image = testing::uf2_firmware_image(512);
    ASSERT_EQ(image.size(), 1024u);
    ASSERT_TRUE(firmware_update_start(state, image, "fw.uf2", FirmwareMethod::Hid, keep_body()));
    run_update();

    std::vector<std::pair<std::uint32_t, std::size_t>> chunks;
    Bytes joined;
    for (const auto& r : unit->seen) {
        if (r.cmd != cmd::FW_CHUNK) continue;
        // A chunk is a little-endian offset of four bytes, one length byte and the data. The check
        // is fatal because the next line reads the length at index 4.
        ASSERT_GE(r.payload.size(), 5u);
        const std::size_t n = r.payload[4];
        EXPECT_EQ(r.payload.size(), 5 + n);
        chunks.emplace_back(le_u32(r.payload, 0), n);
        joined.insert(joined.end(), r.payload.begin() + 5, r.payload.end());
    }
    ASSERT_EQ(chunks.size(), 19u);
    // Full chunks carry 55 bytes at offsets 0, 55, 110 and so on. Eighteen of them cover 990
    // bytes, which leaves 1024 - 990 = 34 for the last.
    for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(chunks[i], std::make_pair(static_cast<std::uint32_t>(55 * i), std::size_t{55}));
    EXPECT_EQ(chunks[18], std::make_pair(std::uint32_t{990}, std::size_t{34}));
    // Offsets and lengths could be right with wrong data in between, so the joined chunks are
    // compared with the file itself.
    EXPECT_EQ(joined, image);

    // The begin announces the length and the CRC-32 of the whole image.
    ASSERT_FALSE(unit->seen.empty());
    const auto begin = std::find_if(unit->seen.begin(), unit->seen.end(), [](const auto& r) { return r.cmd == cmd::FW_BEGIN; });
    ASSERT_NE(begin, unit->seen.end());
    ASSERT_EQ(begin->payload.size(), 8u);
    EXPECT_EQ(le_u32(begin->payload, 0), 1024u);
    // The checksum covers the UF2 file as sent, block headers included, and not just the flash
    // contents inside it.
    EXPECT_EQ(le_u32(begin->payload, 4), protocol_crc32(ByteView(image)));

    const FirmwareStatus f = status();
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.sent, 1024u);
    EXPECT_EQ(f.total, 1024u);
    EXPECT_EQ(unit->count(cmd::FW_ABORT), 0u);
}

// Which step fails decides the phase it fails in and whether an abort follows.
TEST_F(FirmwareHid, AFailedStepEndsTheUpdateAndOnlyAFailedChunkOrCommitIsAborted) {
    struct Case {
        std::string name;
        std::uint8_t fails;          // the command refused
        std::uint8_t status;         // its status
        std::string failed_in;
        std::size_t aborts;
        std::uint64_t sent;
    };
    // A refused begin leaves nothing to abort and still counts as reading. The first chunk is
    // refused before any byte is counted, so sent stays 0; by the commit all 1024 bytes have gone
    // out.
    const std::vector<Case> cases = {
        {"begin", cmd::FW_BEGIN, static_cast<std::uint8_t>(ReplyStatus::NotSupported), "reading", 0, 0},
        {"chunk", cmd::FW_CHUNK, static_cast<std::uint8_t>(ReplyStatus::OutOfRange), "transferring", 1, 0},
        {"commit", cmd::FW_COMMIT, static_cast<std::uint8_t>(ReplyStatus::CrcMismatch), "committing", 1, 1024},
    };
    for (const auto& c : cases) {
        // Each case attaches a new simulator, so the request counts start from zero and the script
        // of the case before is not in the way.
        ScriptedUnit* unit = select_simulator();
        unit->answer = [&](const Frame& r) -> ScriptedUnit::Answer {
            if (r.cmd == c.fails) return answer_of(r, {}, c.status);
            return std::nullopt;
        };
        ASSERT_TRUE(firmware_update_start(state, testing::uf2_firmware_image(512), "fw.uf2", FirmwareMethod::Hid, keep_body()));
        run_update();
        const FirmwareStatus f = status();
        EXPECT_FALSE(f.running) << c.name;
        EXPECT_TRUE(f.done) << c.name;
        EXPECT_FALSE(f.ok) << c.name;
        EXPECT_EQ(f.failed_in, c.failed_in) << c.name;
        // A failed update keeps the phase it failed in; the done flag is set, but the phase does
        // not move on to done.
        EXPECT_EQ(f.phase, c.failed_in) << c.name;
        EXPECT_EQ(f.sent, c.sent) << c.name;
        EXPECT_EQ(unit->count(cmd::FW_ABORT), c.aborts) << c.name;
        EXPECT_EQ(f.message, device_error_text(device_status_error(c.status, c.fails, {}))) << c.name;
        if (c.fails == cmd::FW_CHUNK) {
            // A refused chunk is not sent again, and none of the chunks after it follow.
            EXPECT_EQ(unit->count(cmd::FW_CHUNK), 1u) << c.name;
        }
    }
}

TEST_F(FirmwareHid, ACommitThatKeepsTheLinkVerifiesAtOnceAndNotesAnUnchangedVersion) {
    // An empty answer and a single 0 both mean that the unit stays on the link; a 1 announces a
    // restart.
    for (const Bytes& answer : {Bytes{}, Bytes{0}}) {
        ScriptedUnit* unit = select_simulator();
        unit->answer = [&](const Frame& r) -> ScriptedUnit::Answer {
            // The script answers the commit itself, so the simulator behind it installs nothing
            // and goes on reporting its old version.
            if (r.cmd == cmd::FW_COMMIT) return answer_of(r, answer);
            return std::nullopt;
        };
        ASSERT_TRUE(firmware_update_start(state, testing::uf2_firmware_image(512), "fw.uf2", FirmwareMethod::Hid, keep_body()));
        run_update();
        const FirmwareStatus f = status();
        EXPECT_TRUE(f.ok);
        EXPECT_EQ(f.phases, (std::vector<std::string>{"reading", "transferring", "committing", "verifying", "done"}));
        EXPECT_EQ(f.version_before, "0.11.4");
        EXPECT_EQ(f.version_after, "0.11.4");
        // An unchanged version does not fail the update: ok stays true and the message carries the
        // remark.
        EXPECT_EQ(f.message, t::kVersionUnchanged);
    }
}

TEST_F(FirmwareHid, TheStartRefusesInItsOrder) {
    const Bytes image = testing::uf2_firmware_image(512);
    // No unit at all.
    EXPECT_EQ(start_error(image, FirmwareMethod::Hid), "Not connected to a device");

    select_simulator();
    struct Case {
        std::string name;
        std::function<void(AppStateInner&)> arrange;
        FirmwareMethod method;
        std::string text;
    };
    // Most cases break a later guard as well, and the expected text shows which one is asked
    // first. Running wins over missing capabilities, missing capabilities over the virtual device,
    // and a missing method bit over the virtual device.
    const std::vector<Case> cases = {
        {"running", [](AppStateInner& s) { s.firmware.running = true; s.caps.reset(); }, FirmwareMethod::Hid,
         std::string(t::kAlreadyRunning)},
        {"no capabilities", [](AppStateInner& s) { s.caps.reset(); s.selected_id = "virtual"; }, FirmwareMethod::Hid,
         "Not connected to a device"},
        {"no raw hid", [](AppStateInner& s) { s.caps->flags = kCapBootsel; s.selected_id = "virtual"; },
         FirmwareMethod::Hid, std::string(t::kNoRawHid)},
        {"no bootsel", [](AppStateInner& s) { s.caps->flags = kCapFirmwareHid; s.selected_id = "virtual"; },
         FirmwareMethod::Bootsel, std::string(t::kNoBootsel)},
        {"virtual", [](AppStateInner& s) { s.selected_id = "virtual"; }, FirmwareMethod::Bootsel,
         std::string(t::kVirtualDevice)},
        {"no link", [](AppStateInner& s) { s.link.reset(); }, FirmwareMethod::Hid, "Not connected to a device"},
    };
    for (const auto& c : cases) {
        // A state of its own for each case keeps one arrangement from reaching the next. The unit
        // is read before arranging, because some cases change the capabilities that this fills in.
        AppState fresh(clock, bus);
        {
            auto s = fresh.lock();
            transport_simulator_attach(*s);
            testing::read_unit(*s);
            c.arrange(*s);
        }
        const FirmwareStatus before = fresh.lock()->firmware;
        auto r = firmware_update_start(fresh, image, "fw.uf2", c.method, keep_body());
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(app_error_fmt(r.error()), c.text) << c.name;
        EXPECT_EQ(fresh.lock()->firmware, before) << c.name;
        // An empty `kept` shows that the refusal came before the thread body was handed over.
        EXPECT_FALSE(kept) << c.name;
    }
    // With only one of the two bits, the unit takes that method and refuses the other.
    {
        auto s = state.lock();
        s->caps->flags = kCapFirmwareHid;
    }
    EXPECT_TRUE(firmware_update_start(state, image, "fw.uf2", FirmwareMethod::Hid, keep_body()));
}

TEST_F(FirmwareHid, AnIdentityThatCannotBeReadRefusesTheStartWithTheDeviceError) {
    ScriptedUnit* unit = select_simulator();
    // Scripted after the simulator was selected, since selecting it reads the unit too. From here
    // on, each identity request fails at once with a timeout.
    unit->answer = [](const Frame& r) -> ScriptedUnit::Answer {
        if (r.cmd == cmd::GET_IDENTITY) return std::unexpected(DeviceError::timeout());
        return std::nullopt;
    };
    auto r = firmware_update_start(state, testing::uf2_firmware_image(512), "fw.uf2", FirmwareMethod::Hid, keep_body());
    ASSERT_FALSE(r);
    EXPECT_EQ(app_error_to_payload(r.error()).code, "device_timeout");
    // The record is still untouched, so the identity is read before the record of the new update
    // begins.
    EXPECT_EQ(status(), FirmwareStatus{});
    EXPECT_FALSE(kept);
}

TEST_F(FirmwareHid, TheImageCheckRefusesBeforeAnyRequestIsSent) {
    ScriptedUnit* unit = select_simulator();
    testing::Uf2Block other_family = testing::uf2_block(0x10000000, Bytes(256, 1));
    other_family.family = 0x12345678;
    // The model code makes the image for the outside case recognisable as ORVANE firmware, so that
    // its address is the one thing wrong with it.
    const Bytes model(kUnitModelCode.begin(), kUnitModelCode.end());
    struct Case {
        std::string name;
        Bytes image;
        std::string text;
    };
    // Each image gets one step further than the one before: no UF2 at all, then a foreign family,
    // then an address at 0x20000000 instead of in the flash, then well-placed blocks with another
    // model code.
    const std::vector<Case> cases = {
        {"not uf2", Bytes(1000, 0), "d.uf2 is not a UF2 image"},
        {"family", testing::uf2_blocks({other_family}), "d.uf2 is not an image for the RP2040"},
        {"outside", testing::uf2_blocks({testing::uf2_block(0x20000000, model)}), "d.uf2 is writes outside the firmware's part of the flash"},
        {"not orvane", testing::uf2_firmware_image(512, "OTHER-0001"), "d.uf2 is not ORVANE firmware"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so a request found afterwards belongs to this start and not to an
        // earlier one.
        unit->seen.clear();
        auto r = firmware_update_start(state, c.image, "some/dir/d.uf2", FirmwareMethod::Hid, keep_body());
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(app_error_fmt(r.error()), c.text) << c.name;
        EXPECT_TRUE(unit->seen.empty()) << c.name;
    }
    EXPECT_EQ(status(), FirmwareStatus{});
}

TEST_F(FirmwareHid, AThreadThatCannotStartLeavesTheRecordEndedSoTheNextUpdateMayStart) {
    select_simulator();
    const Bytes image = testing::uf2_firmware_image(512);
    // Stands for a system that refuses a new thread: the body is dropped unused and the reason
    // becomes part of the error text.
    auto refused = [](std::function<void()>) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
    };
    auto r = firmware_update_start(state, image, "fw.uf2", FirmwareMethod::Hid, refused);
    ASSERT_FALSE(r);
    const std::string text = "Cannot start the update thread: Resource temporarily unavailable";
    EXPECT_EQ(app_error_to_payload(r.error()), (ErrorPayload{"failed", text, {}, std::nullopt}));
    // Here the record had already begun, unlike in the other refusals, so it has to be ended as
    // failed instead of staying empty.
    const FirmwareStatus f = status();
    EXPECT_FALSE(f.running);
    EXPECT_TRUE(f.done);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.failed_in, "reading");
    EXPECT_EQ(f.message, text);

    // Had the record been left running, this start would be refused as a second update.
    ASSERT_TRUE(firmware_update_start(state, image, "fw.uf2", FirmwareMethod::Hid, keep_body()));
    run_update();
    EXPECT_TRUE(status().ok);
}

TEST_F(FirmwareHid, TheStandInImageIsRefusedForAUnitOnUsbAndTakenBySimulators) {
    const Bytes standin = uf2_standin_build("1.4.1");
    EXPECT_FALSE(uf2_image_check(standin));
    EXPECT_TRUE(uf2_is_standin(standin));
    EXPECT_FALSE(uf2_is_standin(testing::uf2_firmware_image(512)));

    bus.plug("/dev/hidraw1", "SER0001");
    select_usb("/dev/hidraw1");
    auto r = firmware_update_start(state, standin, "ORVANE-firmware-1.4.1.uf2", FirmwareMethod::Hid, keep_body());
    ASSERT_FALSE(r);
    EXPECT_EQ(app_error_fmt(r.error()), t::kStandinRefused);
    // The refusal comes before the record begins, so the unit's status shows no failed update.
    EXPECT_EQ(status(), FirmwareStatus{});

    // The same image in the same state is now accepted: what decides is the kind of unit selected,
    // not the image alone.
    select_simulator();
    ASSERT_TRUE(firmware_update_start(state, standin, "ORVANE-firmware-1.4.1.uf2", FirmwareMethod::Hid, keep_body()));
    run_update();
    EXPECT_TRUE(status().ok);
}

// A unit on USB that restarts after the commit: the link is closed, the unit with the serial read
// at the start is taken up again and verified.
TEST_F(FirmwareHid, AUnitThatReenumeratesIsWaitedForAndTakenUpAgain) {
    auto sim = bus.plug("/dev/hidraw1", "SER0001");
    select_usb("/dev/hidraw1");
    ASSERT_TRUE(firmware_update_start(state, testing::uf2_firmware_image(2048), "fw.uf2", FirmwareMethod::Hid, keep_body()));
    run_update();
    const FirmwareStatus f = status();
    EXPECT_TRUE(f.ok) << f.message.value_or("");
    // The extra waiting_device phase sets a unit on USB apart from the built-in simulator, which
    // is verified straight after rebooting.
    EXPECT_EQ(f.phases,
              (std::vector<std::string>{"reading", "transferring", "committing", "rebooting", "waiting_device", "verifying", "done"}));
    EXPECT_EQ(f.version_after, "0.11.5");
    auto s = state.lock();
    EXPECT_EQ(s->selected_id, "usb:/dev/hidraw1");
    EXPECT_EQ(s->serial, "SER0001");
    EXPECT_TRUE(s->working);
    // Beyond the link, the session is filled again after the restart: both the working copy and
    // the capabilities must be present.
    EXPECT_TRUE(s->caps);
}

TEST_F(FirmwareHid, TheWaitTakesTheParkedUnitWithTheSameSerialAndNeverAnother) {
    auto updated = bus.plug("/dev/hidraw1", "SER0001");
    bus.plug("/dev/hidraw2", "SER0002");
    select_usb("/dev/hidraw2");
    // The order matters: selecting the second path parks the first unit, and selecting the first
    // again leaves SER0002 parked during the update.
    select_usb("/dev/hidraw1");  // the other unit is parked
    // The updated unit restarts and does not come back: the other one, parked and on USB, must not
    // stand in for it.
    ScriptedUnit* unit = script_selected();
    unit->answer = [&](const Frame& r) -> ScriptedUnit::Answer {
        if (r.cmd != cmd::FW_COMMIT) return std::nullopt;
        // The unit leaves the bus and then answers 1, the announcement of a restart. Nothing sets
        // it present again, so the wait has to run out.
        updated->present = false;
        return answer_of(r, {1});
    };
    ASSERT_TRUE(firmware_update_start(state, testing::uf2_firmware_image(512), "fw.uf2", FirmwareMethod::Hid, keep_body()));
    // Nor a unit that turns up on USB meanwhile with a serial of its own.
    bus.plug("/dev/hidraw3", "SER0003");
    const auto started = clock.now();
    run_update();
    const FirmwareStatus f = status();
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.failed_in, "waiting_device");
    EXPECT_EQ(f.message, "The device did not come back within 30 s: no ORVANE found on USB");
    EXPECT_GE(clock.now() - started, std::chrono::seconds(30));
    // The upper bound keeps the wait from overshooting: after 30 s on the manual clock it has less
    // than one more second to give up.
    EXPECT_LT(clock.now() - started, std::chrono::seconds(31));
    auto s = state.lock();
    // The failed wait ends with no unit selected, rather than falling back to the parked one or to
    // the one plugged in meanwhile.
    EXPECT_FALSE(s->selected_id);
    EXPECT_FALSE(s->link);
    ASSERT_EQ(s->parked.size(), 1u);
    EXPECT_EQ(s->parked[0].id, "usb:/dev/hidraw2");
}

TEST_F(FirmwareHid, TheWaitSelectsTheUpdatedUnitAtOnceWhenItIsAlreadyParked) {
    bus.plug("/dev/hidraw1", "SER0001");
    bus.plug("/dev/hidraw2", "SER0002");
    select_usb("/dev/hidraw1");
    select_usb("/dev/hidraw2");
    {
        auto s = state.lock();
        // The wait is called without a start, so the record it writes its phase to has to be begun
        // here.
        firmware_status_begin(*s, FirmwareMethod::Hid, "0.11.4", 0);
    }
    const int listings = bus.listings;
    ASSERT_TRUE(firmware_unit_return_wait(state, "SER0001"));
    // No new listing was made, so the unit was taken from the parked sessions without looking at
    // the bus.
    EXPECT_EQ(bus.listings, listings);
    EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw1");
    EXPECT_EQ(status().phase, "waiting_device");
}

// While an update runs the USB watch leaves the bus alone, so the unit that comes back is taken up
// by the update itself and verified.
TEST_F(FirmwareHid, TheUsbWatchLeavesTheReturningUnitToTheUpdate) {
    {
        auto s = state.lock();
        // An update that has begun is what makes the watch hold back, so this must come before the
        // scan.
        firmware_status_begin(*s, FirmwareMethod::Bootsel, "0.11.4", 0);
    }
    bus.plug("/dev/hidraw1", "SER0001");
    usb_watch_scan(state);
    {
        auto s = state.lock();
        EXPECT_FALSE(s->selected_id);
        // The unit is on the bus by now, so an empty selection and an empty parked list mean that
        // the scan left it alone.
        EXPECT_TRUE(s->parked.empty());
    }
    // Nothing is parked under this serial, so this time the unit has to be found by listing the
    // bus. The block above has released the lock that the wait needs.
    ASSERT_TRUE(firmware_unit_return_wait(state, "SER0001"));
    auto s = state.lock();
    EXPECT_EQ(s->selected_id, "usb:/dev/hidraw1");
    EXPECT_EQ(s->serial, "SER0001");
    EXPECT_TRUE(s->link);
    // The unit was taken up with its data, not just opened: the stored copy is there next to the
    // link.
    EXPECT_TRUE(s->stored);
}

}  // namespace
}  // namespace orvane
