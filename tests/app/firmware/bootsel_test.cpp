// The update through the boot loader's drive: finding the drive, naming the file written onto it,
// the user's confirmation on the unit, and whole updates of units on the simulated bus whose drive
// is a temporary folder. The thread body runs on the test's thread; waits run on the manual clock.
#include <gtest/gtest.h>

#include "app/firmware/firmware_fixture.hpp"
#include "core/protocol/uf2_image_builder.hpp"
#include "device/transfer.hpp"
#include "firmware/bootsel_drive.hpp"
#include "firmware/firmware_texts.hpp"
#include "protocol/status.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
namespace t = firmware_texts;
using testing::ScriptedUnit;
using testing::answer_of;

// The Board-ID line lets a drive be recognised when neither its folder nor its label carries the
// name.
constexpr std::string_view kInfo = "UF2 Bootloader v3.0\nModel: Raspberry Pi RP2\nBoard-ID: RPI-RP2\n";

TEST(BootselNames, TheFileOnTheDriveIsTheLastComponentMadeSafe) {
    struct Case {
        std::string name;
        std::string file;
    };
    // Both kinds of slash separate components, whatever the platform. The last component is taken
    // as it stands: "a/.." ends in "..", which is no usable name, so the default applies. Each
    // forbidden character turns into one hyphen without merging, so the four characters after "c"
    // in the long example give four hyphens.
    const std::vector<Case> cases = {
        {"ORVANE-firmware-1.4.1.uf2", "ORVANE-firmware-1.4.1.uf2"},
        {"downloads/ORVANE-firmware-1.4.1.uf2", "ORVANE-firmware-1.4.1.uf2"},
        {"C:\\Users\\me\\fw.uf2", "fw.uf2"},
        {"/home/me/builds/", "builds"},
        {"../../../etc/passwd", "passwd"},
        {"..\\..\\evil.uf2", "evil.uf2"},
        {"", "firmware.uf2"},
        {"/", "firmware.uf2"},
        {".", "firmware.uf2"},
        {"..", "firmware.uf2"},
        {"a/..", "firmware.uf2"},
        {"a:b?<c>|\"*.uf2", "a-b--c----.uf2"},
        {"line\nbreak.uf2", "line-break.uf2"},
    };
    for (const auto& c : cases) EXPECT_EQ(drive_file_name(c.name), c.file) << c.name;
}

TEST(BootselDrive, FoundAmongTheFoldersAndTheMountedFatFileSystems) {
    testing::TempFolder tmp;
    const fs::path root = tmp.path();
    // Makes a folder that looks like a mounted drive. An empty `info` leaves out INFO_UF2.TXT,
    // without which a folder does not count, whatever its name.
    auto drive = [&](const fs::path& folder, std::string_view info) {
        fs::create_directories(folder);
        if (!info.empty()) testing::write_file(folder / "INFO_UF2.TXT", info);
        return folder;
    };
    const fs::path empty_label = drive(root / "RPI-RP2", "");                 // no marker file
    const fs::path fixed = drive(root / "media" / "me" / "RPI-RP2", kInfo);
    // There is no Board-ID here, so the folder name alone has to identify the drive, and in lower
    // case.
    const fs::path lower = drive(root / "mnt" / "rpi-rp2", "UF2 Bootloader\n");
    const fs::path named = drive(root / "mnt" / "with space", kInfo);
    // A genuine boot loader drive, but neither its name nor its Board-ID fits. The marker file
    // alone is not enough.
    const fs::path other = drive(root / "mnt" / "stick", "UF2 Bootloader\nBoard-ID: OTHER\n");
    // The content would qualify; only the file system type in the mount table rules it out.
    const fs::path ext4 = drive(root / "mnt" / "RPI-RP2-copy", kInfo);
    // Neither the folder name nor the marker text names the board, so this one can be found only
    // through the link in by-label.
    const fs::path by_link = drive(root / "mnt" / "sdb1", "UF2 Bootloader\n");
    fs::create_directories(root / "by-label");
    testing::write_file(root / "dev-sdb1", "");
    // The link leads from the label to the device, and the mount table leads from the device to
    // the folder. An ordinary empty file can play the device because only its path matters here.
    fs::create_symlink(root / "dev-sdb1", root / "by-label" / "RPI-RP2");

    auto escaped = [](const fs::path& p) {
        std::string out;
        // The mount table separates its columns with spaces and writes a space inside a path as
        // \040. The search has to undo this, or the folder it returns would not exist.
        for (char c : p.string()) out += c == ' ' ? std::string("\\040") : std::string(1, c);
        return out;
    };

    struct Case {
        std::string name;
        std::vector<fs::path> folders;
        std::vector<std::string> mounts;  // lines of the mount table
        std::optional<fs::path> found;
    };
    const std::vector<Case> cases = {
        {"fixed folder without the marker is passed over", {empty_label, fixed}, {}, fixed},
        {"nothing", {empty_label}, {}, std::nullopt},
        {"label in any case", {}, {"/dev/sdc1 " + lower.string() + " vfat rw 0 0"}, lower},
        {"board named inside", {}, {"/dev/sdd1 " + escaped(named) + " vfat rw 0 0"}, named},
        {"another board", {}, {"/dev/sde1 " + other.string() + " vfat rw 0 0"}, std::nullopt},
        {"not a FAT file system", {}, {"/dev/sdf1 " + ext4.string() + " ext4 rw 0 0"}, std::nullopt},
        {"label from the by-label link", {}, {(root / "dev-sdb1").string() + " " + by_link.string() + " vfat rw 0 0"}, by_link},
        {"first that counts", {}, {"/dev/sde1 " + other.string() + " vfat rw 0 0", "/dev/sdc1 " + lower.string() + " msdos rw 0 0"}, lower},
    };
    for (const auto& c : cases) {
        std::string table;
        for (const auto& line : c.mounts) table += line + "\n";
        testing::write_file(root / "mounts", table);
        // The search gets its places as arguments, so the test never depends on drives mounted on
        // the machine it runs on.
        EXPECT_EQ(bootsel_drive_find(DriveSearchRoots{c.folders, root / "mounts", root / "by-label"}), c.found) << c.name;
    }
}

class Bootsel : public testing::FirmwareTest {
protected:
    Bootsel() {
        // The only folder searched is the one where the simulated unit puts its drive. Mount table
        // and label folder are left empty, which keeps real drives out of the test.
        state.lock()->drive_roots = DriveSearchRoots{{drive}, {}, {}};
        bus.plug("/dev/hidraw1", "SER0001");
        bus.unit(0).drive = drive;
    }

    // Starting and running are separate steps: keep_body() holds the update's body until
    // run_update(). What a test changes in between is in place before the first step runs.
    void start(std::string name = "downloads/ORVANE-firmware-1.4.1.uf2") {
        ASSERT_TRUE(firmware_update_start(state, image, std::move(name), FirmwareMethod::Bootsel, keep_body()));
    }

    testing::TempFolder tmp;
    // Has to stay below `tmp`, since members are initialised in the order of their declaration and
    // this one uses its path.
    fs::path drive = tmp.path() / "RPI-RP2";
    Bytes image = testing::uf2_firmware_image(4096);
};

TEST_F(Bootsel, TheImageIsCopiedOntoTheDriveAndTheUnitComesBackUpdated) {
    select_usb("/dev/hidraw1");
    start();
    // The boot loader flashes what it finds, so look at the drive while the file is there.
    fs::path written;
    std::string on_drive;
    // The file stays on the drive and the unit does not come back. That makes the copy visible and
    // also ends this run in waiting_device.
    bus.unit(0).flashes = false;
    run_update();
    ASSERT_TRUE(fs::exists(drive / "ORVANE-firmware-1.4.1.uf2"));
    on_drive = testing::read_text(drive / "ORVANE-firmware-1.4.1.uf2");
    EXPECT_EQ(on_drive, std::string(image.begin(), image.end()));
    // The two entries are the marker file and the image, so no temporary file remains beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(drive), fs::directory_iterator()), 2);
    EXPECT_EQ(status().failed_in, "waiting_device");

    // Now with a boot loader that flashes.
    fs::remove_all(drive);
    bus.unit(0).flashes = true;
    // The first run left the unit in its boot loader and off the bus. It has to be present again
    // before it can be selected.
    bus.unit(0).sim->present = true;
    select_usb("/dev/hidraw1");
    start();
    run_update();
    const FirmwareStatus f = status();
    EXPECT_TRUE(f.ok) << f.message.value_or("");
    EXPECT_EQ(f.phases, (std::vector<std::string>{"reading", "rebooting", "waiting_volume", "copying", "waiting_device",
                                                  "verifying", "done"}));
    EXPECT_EQ(f.sent, image.size());
    EXPECT_EQ(f.version_after, "0.11.5");
    // The drive was there at the first look, so no waiting was counted.
    EXPECT_EQ(f.waited_s, 0u);
    EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw1");
}

TEST_F(Bootsel, AFileStartedByPathKeepsItsNameOnTheDrive) {
    select_usb("/dev/hidraw1");
    // Without flashing the image stays on the drive, where its name can be checked.
    bus.unit(0).flashes = false;
    const fs::path file = tmp.path() / "my-build 2.uf2";
    testing::write_bytes(file, image);
    ASSERT_TRUE(firmware_start_file(state, file.string(), FirmwareMethod::Bootsel, keep_body()));
    run_update();
    EXPECT_TRUE(fs::is_regular_file(drive / "my-build 2.uf2"));
}

TEST_F(Bootsel, ADriveThatNeverAppearsFailsAfter120Seconds) {
    // The unit still reboots but offers no drive, so the search goes on until the time is up.
    bus.unit(0).drive.reset();
    select_usb("/dev/hidraw1");
    start();
    const auto started = clock.now();
    run_update();
    const FirmwareStatus f = status();
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.failed_in, "waiting_volume");
    EXPECT_EQ(f.message, "The RPI-RP2 drive did not appear within 120 s");
    EXPECT_EQ(f.waited_s, 120u);
    // The manual clock makes the two minutes pass at once. The window of one second leaves room
    // for the poll that crosses the limit.
    EXPECT_GT(clock.now() - started, std::chrono::seconds(120));
    EXPECT_LT(clock.now() - started, std::chrono::seconds(121));
    // The next update counts its wait from 0 again.
    bus.unit(0).sim->present = true;
    select_usb("/dev/hidraw1");
    start();
    // The count is reset by the start itself; the update has not run yet.
    EXPECT_EQ(status().waited_s, 0u);
}

TEST_F(Bootsel, AWriteOntoTheDriveThatFailsEndsTheUpdateInCopying) {
    select_usb("/dev/hidraw1");
    fs::create_directories(drive / "fw.uf2");  // a folder where the file should go
    // Without the marker file the folder would not count as the drive, and the update would stop
    // in waiting_volume instead.
    testing::write_file(drive / "INFO_UF2.TXT", kInfo);
    start("fw.uf2");
    run_update();
    const FirmwareStatus f = status();
    EXPECT_FALSE(f.ok);
    EXPECT_FALSE(f.running);
    // `done` says that the update is over, not that it worked. After a failure `phase` stays at
    // the step that failed and does not move on to "done".
    EXPECT_TRUE(f.done);
    EXPECT_EQ(f.phase, "copying");
    EXPECT_EQ(f.failed_in, "copying");
    EXPECT_EQ(f.message, "Cannot copy to " + (drive / "fw.uf2").string() + ": Is a directory (os error 21)");
}

// A unit that asks its user first: CONFIRM reports waiting for some polls, then the answer.
TEST_F(Bootsel, TheUsersAnswerOnTheUnitDecides) {
    struct Case {
        std::string name;
        int waiting_polls;
        std::uint8_t answer;
        bool ok;
        std::string failed_in;
        std::string message;
        // How many times the host itself takes the question back, which it does only when it gives
        // up waiting.
        std::size_t withdrawals;
    };
    const std::vector<Case> cases = {
        {"approved", 3, kConfirmApproved, true, "", "", 0},
        {"cancelled", 2, 3, false, "confirm", "Cancelled on ORVANE", 0},
        {"withdrawn", 0, 5, false, "confirm", "The question on ORVANE was withdrawn", 0},
        {"never answered", 1000000, 0, false, "confirm", "No answer on ORVANE within 30 s", 1},
    };
    for (const auto& c : cases) {
        ScriptedUnit* unit = select_simulator();
        int polls = 0;
        unit->answer = [&](const Frame& r) -> ScriptedUnit::Answer {
            // A pending reply to the reboot request is what makes the host ask for the user's
            // answer with CONFIRM.
            if (r.cmd == cmd::REBOOT) return answer_of(r, {}, static_cast<std::uint8_t>(ReplyStatus::Pending));
            if (r.cmd != cmd::CONFIRM) return std::nullopt;
            // A CONFIRM whose first byte is 1 takes the question back. It is answered at once and
            // does not count as a poll.
            if (!r.payload.empty() && r.payload[0] == 1) return answer_of(r, {5, 0, 0, 0, 0, 0});
            // With 3 waiting polls, the polls numbered 0, 1 and 2 report waiting and the fourth
            // gives the answer. With 0 the first poll already gives it, and a million outlasts the
            // host's patience.
            const std::uint8_t now = polls++ < c.waiting_polls ? kConfirmWaiting : c.answer;
            return answer_of(r, {now, 0, 0, 0, 0, 0});
        };
        const auto started = clock.now();
        ASSERT_TRUE(firmware_update_start(state, image, "fw.uf2", FirmwareMethod::Bootsel, keep_body()));
        run_update();
        const FirmwareStatus f = status();
        EXPECT_EQ(f.ok, c.ok) << c.name << ": " << f.message.value_or("");
        EXPECT_EQ(f.failed_in.value_or(""), c.failed_in) << c.name;
        if (!c.ok) {
            EXPECT_EQ(f.message, c.message) << c.name;
        }
        std::size_t withdrawals = 0;
        for (const auto& r : unit->seen)
            if (r.cmd == cmd::CONFIRM && !r.payload.empty() && r.payload[0] == 1) ++withdrawals;
        EXPECT_EQ(withdrawals, c.withdrawals) << c.name;
        if (c.ok) {
            // "rebooting" appears twice because the question interrupts it. The simulator takes
            // the image directly, so there is no waiting for a drive or for a returning unit.
            EXPECT_EQ(f.phases, (std::vector<std::string>{"reading", "rebooting", "confirm", "rebooting", "copying",
                                                          "verifying", "done"}));
        }
        if (c.name == "never answered") {  // the question is withdrawn after 35 s
            EXPECT_GE(clock.now() - started, std::chrono::seconds(35));
            // The upper bound shows that withdrawing the question adds no further wait. The
            // message speaks of 30 s, so the text and the measured time are separate values.
            EXPECT_LT(clock.now() - started, std::chrono::seconds(36));
        }
    }
}

TEST_F(Bootsel, ASimulatorThatRefusesTheImageFailsInCopying) {
    ScriptedUnit* unit = select_simulator();
    // The simulator receives the image but declines to install it, so the failure belongs to
    // copying and not to an earlier step.
    unit->installs = [](ByteView) { return false; };
    ASSERT_TRUE(firmware_update_start(state, image, "fw.uf2", FirmwareMethod::Bootsel, keep_body()));
    run_update();
    const FirmwareStatus f = status();
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.failed_in, "copying");
    EXPECT_EQ(f.message, t::kSimulatorRejected);
    // A refused image counts as nothing sent, not as the size that was offered.
    EXPECT_EQ(f.sent, 0u);
}

}  // namespace
}  // namespace orvane
