// The firmware commands through the dispatcher: the status record, the refusals of the start, and
// whole updates of the built-in simulator on the real update thread, followed by polling.
#include <gtest/gtest.h>

#include <thread>

#include "app/firmware/firmware_fixture.hpp"
#include "context/asset_table.hpp"
#include "core/protocol/uf2_image_builder.hpp"
#include "app/dispatch/dispatch_fixture.hpp"
#include "firmware/firmware_texts.hpp"

namespace orvane {
namespace {

namespace t = firmware_texts;

using testing::Reply;

// Drives the firmware commands by name through the dispatcher and judges the JSON replies against
// the AppState that the fixture holds. A test that updates first connects the simulator, then
// starts the update and polls firmware_status while it runs on a thread of its own. Polling only
// samples the phases, so the tests of the two methods also compare the complete phase list kept in
// the state's record. Tests of refused input compare that record with a fresh or an earlier one,
// which shows that nothing was started or changed.
Json bytes_json(const Bytes& bytes) {
    Json list = Json::array();
    for (auto b : bytes) list.push_back(b);
    return list;
}

class FirmwareCommands : public testing::FirmwareTest {
protected:
    Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        return testing::dispatch_call(states, name, std::move(args));
    }
    // The error record's message, or the rejection text.
    std::string refusal(const std::string& name, nlohmann::json args) {
        Reply r = call(name, std::move(args));
        // The expectation is not fatal: a command that resolves by mistake is reported here with
        // its value, and the text is still extracted from whatever came back.
        EXPECT_FALSE(r.resolved) << name << ": " << r.value.dump();
        // Errors of the command body arrive as an object with a message, rejected arguments as a
        // bare string, so both forms have to be told apart before reading.
        return r.value.is_object() ? r.value.value("message", std::string("(no message)")) : r.value.get<std::string>();
    }

    // Polls the status until the update ended; answers every phase seen, in order, without repeats.
    std::vector<std::string> poll_until_done(Json& last) {
        std::vector<std::string> seen;
        // A bound on the real time spent, only so that a broken update cannot hang the test.
        for (int i = 0; i < 200000; ++i) {
            Reply r = call("firmware_status");
            last = r.value;
            const std::string phase = last["phase"].get<std::string>();
            // Only neighbouring repeats are dropped. A phase shorter than the gap between two
            // polls may be missed altogether, so the result can have holes and is compared with
            // in_order rather than for equality.
            if (seen.empty() || seen.back() != phase) seen.push_back(phase);
            // This test comes after the phase is noted, so the final phase is part of the result
            // and `last` holds the ended record.
            if (!last["running"].get<bool>()) return seen;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ADD_FAILURE() << "the update did not end";
        return seen;
    }

    void connect_simulator() {
        Reply r = call("connect", {{"target", "simulator"}});
        ASSERT_TRUE(r.resolved) << r.value.dump();
    }

    // The registry points at the fixture's own state, so a test can arrange or inspect through
    // `state` and `status()` exactly what the dispatched commands work on.
    StateRegistry states{&state};
};

// Whether `seen` follows the order of `full` (each seen phase later than the one before).
bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& full) {
    auto at = full.begin();
    for (const auto& phase : seen) {
        // The search resumes at the last match, so phases may be skipped but not go backwards:
        // reading, done passes against the full list, while done, reading runs to the end and
        // fails. An empty `seen` passes.
        at = std::find(at, full.end(), phase);
        if (at == full.end()) return false;
    }
    return true;
}

// The program carries one firmware image for the page; without a real one named when it was
// built, it is the stand-in: 908 blocks writing 232,448 bytes from the start of the flash, with the
// version text and the model code, accepted by the image check.
TEST(CarriedImage, IsAWholeImageForTheUnit) {
    auto image = asset_lookup("/firmware/ORVANE-firmware-1.4.1.uf2");
    ASSERT_TRUE(image);
    // The check answers an error or nothing, so a false result means the image was accepted.
    EXPECT_FALSE(uf2_image_check(*image));
    if (!uf2_is_standin(*image)) GTEST_SKIP() << "this build carries a real image";
    EXPECT_EQ(*image, uf2_standin_build("1.4.1"));
    // This must be fatal, because the loop takes 512-byte views up to block 907 and would read
    // past the end of a shorter image.
    ASSERT_EQ(image->size(), 908u * 512u);
    for (std::uint32_t n = 0; n < 908; ++n) {
        const ByteView block = ByteView(*image).subspan(n * 512, 512);
        EXPECT_EQ(le_u32(block, 8), kUf2FlagFamilyPresent);
        // Each block of 512 file bytes carries 256 bytes of flash, so addresses advance by 256
        // while file offsets advance by 512. The last block, 907, writes at 0x10038B00 and ends
        // 232,448 bytes after the start.
        EXPECT_EQ(le_u32(block, 12), 0x10000000u + 256 * n);
        EXPECT_EQ(le_u32(block, 16), 256u);
        EXPECT_EQ(le_u32(block, 20), n);
        EXPECT_EQ(le_u32(block, 24), 908u);
        EXPECT_EQ(le_u32(block, 28), kUf2FamilyRp2040);
    }
    const std::string bytes(image->begin(), image->end());
    // The terminating zero belongs to the search text: without it, a longer version such as 1.4.10
    // would match as well.
    EXPECT_NE(bytes.find(std::string("1.4.1") + '\0'), std::string::npos);
}

TEST_F(FirmwareCommands, StatusBeforeAnyUpdate) {
    Reply r = call("firmware_status");
    ASSERT_TRUE(r.resolved);
    // The whole text is compared, so the order of the keys counts as well as which fields are null
    // and which are an empty string or zero.
    EXPECT_EQ(r.value.dump(),
              R"({"running":false,"done":false,"ok":false,"method":null,"phase":"","waited_s":0,"failed_in":null,)"
              R"("sent":0,"total":0,"message":null,"version_before":null,"version_after":null})");
}

TEST_F(FirmwareCommands, TheBuiltInStandInImageUpdatesTheBuiltInSimulatorOverRawHid) {
    connect_simulator();
    auto image = asset_lookup("/firmware/ORVANE-firmware-1.4.1.uf2");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), 464896u);

    Reply started = call("firmware_start_image",
                         {{"name", "firmware/ORVANE-firmware-1.4.1.uf2"}, {"image", bytes_json(*image)}, {"method", "hid"}});
    ASSERT_TRUE(started.resolved) << started.value.dump();
    // The start answers null and carries no result of the update; that has to be polled from the
    // status.
    EXPECT_TRUE(started.value.is_null());

    Json last;
    const std::vector<std::string> seen = poll_until_done(last);
    // There is no waiting_device here, unlike a unit on USB that restarts: the simulator goes from
    // rebooting straight to verifying.
    const std::vector<std::string> hid_phases = {"reading", "transferring", "committing", "rebooting", "verifying", "done"};
    EXPECT_TRUE(in_order(seen, hid_phases)) << last.dump();
    // The record lists each phase entered, including those too short for a poll to catch, so here
    // equality can be demanded.
    EXPECT_EQ(status().phases, hid_phases);
    EXPECT_TRUE(last["done"].get<bool>());
    EXPECT_TRUE(last["ok"].get<bool>()) << last.dump();
    EXPECT_EQ(last["method"], "hid");
    EXPECT_EQ(last["phase"], "done");
    // Progress counts bytes of the UF2 file, 908 x 512 = 464,896, not the 232,448 bytes that reach
    // the flash.
    EXPECT_EQ(last["sent"], 464896u);
    EXPECT_EQ(last["total"], 464896u);
    EXPECT_EQ(last["version_before"], "0.11.4");
    // The version is the one the simulator reports after the install. It differs from the 1.4.1 in
    // the image, so it cannot have been copied from the file.
    EXPECT_EQ(last["version_after"], "0.11.5");
    EXPECT_TRUE(last["failed_in"].is_null());
    EXPECT_TRUE(last["message"].is_null());

    // The unit's own re-enumeration is not news for the page.
    Reply events = call("poll_events");
    ASSERT_TRUE(events.resolved);
    EXPECT_EQ(events.value.dump().find("reenumerating"), std::string::npos) << events.value.dump();
}

TEST_F(FirmwareCommands, AFileUpdatesTheBuiltInSimulatorThroughItsBootselPath) {
    connect_simulator();
    testing::TempFolder folder;
    const auto path = folder.path() / "my build.uf2";
    testing::write_bytes(path, testing::uf2_firmware_image(4096));

    Reply started = call("firmware_start", {{"path", path.string()}, {"method", "bootsel"}});
    ASSERT_TRUE(started.resolved) << started.value.dump();
    Json last;
    const std::vector<std::string> seen = poll_until_done(last);
    // On this path the reboot comes before the copying, because the boot loader is what takes the
    // file; over raw HID it follows the commit.
    const std::vector<std::string> phases = {"reading", "rebooting", "copying", "verifying", "done"};
    EXPECT_TRUE(in_order(seen, phases)) << last.dump();
    EXPECT_EQ(status().phases, phases);
    EXPECT_TRUE(last["ok"].get<bool>()) << last.dump();
    EXPECT_EQ(last["method"], "bootsel");
    // 4096 bytes of flash fill 16 blocks of 256, and 16 x 512 gives the 8192 bytes of the file.
    EXPECT_EQ(last["sent"], 8192u);
    EXPECT_EQ(last["version_after"], "0.11.5");
}

TEST_F(FirmwareCommands, ArgumentsAreCheckedBeforeTheBody) {
    connect_simulator();
    const Bytes image = testing::uf2_firmware_image(512);
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string text;
    };
    // The path does not exist and the image bytes are no UF2, yet the replies speak of the
    // arguments alone: decoding fails before the file or the image is looked at. The value 256 is
    // the first that no longer fits a byte.
    const std::vector<Case> cases = {
        {"firmware_start", {{"path", "/x.uf2"}, {"method", "usb"}},
         "invalid args `method` for command `firmware_start`: unknown variant `usb`, expected `hid` or `bootsel`"},
        {"firmware_start", {{"path", "/x.uf2"}}, "invalid args `method` for command `firmware_start`: command firmware_start missing required key method"},
        {"firmware_start_image", {{"name", "a.uf2"}, {"image", bytes_json(image)}, {"method", 1}},
         "invalid args `method` for command `firmware_start_image`: invalid type: integer `1`, expected enum Method"},
        {"firmware_start_image", {{"name", "a.uf2"}, {"image", {1, 256}}, {"method", "hid"}},
         "invalid args `image` for command `firmware_start_image`: invalid value: integer `256`, expected u8"},
    };
    for (const auto& c : cases) {
        Reply r = call(c.command, c.args);
        EXPECT_FALSE(r.resolved) << c.text;
        EXPECT_EQ(r.value, Json(c.text));
    }
    // A rejected argument must leave the record as if no update had ever been asked for.
    EXPECT_EQ(status(), FirmwareStatus{});
}

TEST_F(FirmwareCommands, AnImageFileIsCheckedBeforeItIsReadWhole) {
    connect_simulator();
    testing::TempFolder folder;
    const auto dir = folder.path() / "images.uf2";
    // A folder with the right extension: the name alone must not get it past the check for a
    // regular file.
    std::filesystem::create_directories(dir);
    const auto text = folder.path() / "notes.txt";
    testing::write_file(text, "shopping list");
    const auto big = folder.path() / "big.uf2";
    testing::write_file(big, "");
    // The file has to exist before it can be resized, hence the empty write above. It ends up one
    // byte over 32 MiB (33,554,433 bytes) and is refused for its size, not for its content, which
    // is no UF2 either.
    std::filesystem::resize_file(big, (32u << 20) + 1);
    const auto junk = folder.path() / "junk.UF2";
    testing::write_file(junk, "not an image at all");
    const auto missing = folder.path() / "gone.uf2";

    struct Case {
        std::filesystem::path path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {missing, "Cannot read " + missing.string() + ": No such file or directory (os error 2)"},
        {dir, "Cannot read " + dir.string() + ": " + std::string(t::kNotRegularFile)},
        {text, "notes.txt is not a UF2 image"},
        {big, "Cannot read " + big.string() + ": " + std::string(t::kFileTooLarge)},
        {junk, "junk.UF2 is not a UF2 image"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal("firmware_start", {{"path", c.path.string()}, {"method", "hid"}}), c.message);
        // The check before an update refuses the same file with the same words, and starts nothing.
        EXPECT_EQ(refusal("firmware_check", {{"path", c.path.string()}}), c.message);
    }
    EXPECT_EQ(status(), FirmwareStatus{});
}

// The checks answer what a start would answer about the image, from a file or from bytes, and
// start nothing.
TEST_F(FirmwareCommands, TheCheckBeforeAnUpdateJudgesTheImageAsTheStartDoes) {
    connect_simulator();
    testing::TempFolder folder;
    const auto good = folder.path() / "firmware-1.4.2.bin";
    testing::write_bytes(good, testing::uf2_firmware_image(512));
    EXPECT_TRUE(call("firmware_check", {{"path", good.string()}}).resolved);
    EXPECT_TRUE(call("firmware_check_image", {{"name", "dir/ok.uf2"}, {"image", bytes_json(testing::uf2_firmware_image(512))}}).resolved);
    const Bytes junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    const std::string refused = refusal("firmware_check_image", {{"name", "some/dir/junk.uf2"}, {"image", bytes_json(junk)}});
    // The message keeps just the last part of the name, so folders sent along with it do not show
    // up.
    EXPECT_EQ(refused, "junk.uf2 is not a UF2 image");
    EXPECT_EQ(refusal("firmware_start_image", {{"name", "some/dir/junk.uf2"}, {"image", bytes_json(junk)}, {"method", "hid"}}), refused);
    EXPECT_EQ(status(), FirmwareStatus{});
}

TEST_F(FirmwareCommands, AValidImageIsTakenWhateverItsFileIsCalled) {
    connect_simulator();
    testing::TempFolder folder;
    const auto path = folder.path() / "firmware-1.4.2.bin";
    testing::write_bytes(path, testing::uf2_firmware_image(512));
    Reply started = call("firmware_start", {{"path", path.string()}, {"method", "hid"}});
    ASSERT_TRUE(started.resolved) << started.value.dump();
    Json last;
    poll_until_done(last);
    EXPECT_TRUE(last["ok"].get<bool>()) << last.dump();
}

TEST_F(FirmwareCommands, ASecondStartWhileOneRunsIsRefusedAndLeavesItsStatus) {
    connect_simulator();
    {
        auto s = state.lock();
        s->firmware.running = true;
        s->firmware.phase = "transferring";
        s->firmware.sent = 110;
    }
    const FirmwareStatus before = status();
    const Json args = {{"name", "x.uf2"}, {"image", bytes_json(testing::uf2_firmware_image(512))}, {"method", "hid"}};
    EXPECT_EQ(refusal("firmware_start_image", args), t::kAlreadyRunning);
    // A bad image is reported as such even then.
    const Json bad = {{"name", "dir/x.uf2"}, {"image", {1, 2, 3}}, {"method", "hid"}};
    // The image is judged before the guard against a second update, so the caller learns about a
    // bad file first.
    EXPECT_EQ(refusal("firmware_start_image", bad), "x.uf2 is not a UF2 image");
    const Json unnamed = {{"name", ""}, {"image", {1, 2, 3}}, {"method", "bootsel"}};
    // An empty name falls back to firmware.uf2, which keeps the sentence readable.
    EXPECT_EQ(refusal("firmware_start_image", unnamed), "firmware.uf2 is not a UF2 image");
    EXPECT_EQ(status(), before);
}

}  // namespace
}  // namespace orvane
