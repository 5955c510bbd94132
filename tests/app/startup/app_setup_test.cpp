// The setup step's paths and files, the close guard, and the release of the units' lights at exit,
// on built-in simulators.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_setup.hpp"
#include "app/shell/temp_folder.hpp"
#include "app/state/state_fixture.hpp"
#include "config/factory/factory.hpp"
#include "protocol/commands.hpp"
#include "support/files.hpp"
#include "support/special_files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using testing::RecordingTransport;
using testing::StateTest;

// Adds a folder on disk to the state, clock and simulated HID units that StateTest provides.
class Setup : public StateTest {
protected:
    TempFolder temp{"orvane-setup-"};
};

TEST_F(Setup, PathsAndFilesOfTheDataFolder) {
    const fs::path data = temp.path / "com.example.app";
    write_file(data / "devices.toml", "E66138528361A232 = \"Desk unit\"\n");
    write_file(data / "yarro-session.toml", "last_selected_serial = \"E66138528361A232\"\n");

    // Setup runs before the test takes the lock, and the results are then read under one lock.
    app_setup_paths(state, data);

    auto s = state.lock();
    EXPECT_EQ(s->data_dir, data);
    EXPECT_EQ(s->mapping_path, data / "osc-mapping.toml");
    EXPECT_EQ(s->devices_path, data / "devices.toml");
    EXPECT_EQ(s->session_path, data / "yarro-session.toml");
    EXPECT_EQ(s->inspections_dir, data / "inspections");
    EXPECT_EQ(s->last_selected_serial, "E66138528361A232");
    EXPECT_EQ(s->device_names, (std::map<std::string, std::string>{{"E66138528361A232", "Desk unit"}}));
    // Setup only reads: nothing new appears in the data folder.
    EXPECT_FALSE(fs::exists(data / "osc-mapping.toml"));
    EXPECT_FALSE(fs::exists(data / "inspections"));
}

TEST_F(Setup, WithoutADataFolderEveryPathStaysUnsetAndSetupStillSucceeds) {
    // The lock handle is a temporary that ends with this statement, so the test does not hold the
    // lock while setup runs. The old value shows that setup clears a path and does not merely
    // leave it unset.
    state.lock()->data_dir = temp.path;  // whatever was there before
    app_setup_paths(state, std::nullopt);
    auto s = state.lock();
    EXPECT_FALSE(s->data_dir);
    EXPECT_FALSE(s->mapping_path);
    EXPECT_FALSE(s->devices_path);
    EXPECT_FALSE(s->session_path);
    EXPECT_FALSE(s->inspections_dir);
    EXPECT_FALSE(s->last_selected_serial);
    EXPECT_TRUE(s->device_names.empty());
}

TEST_F(Setup, MissingOrBrokenFilesCountAsEmpty) {
    const fs::path data = temp.path / "com.example.app";
    write_file(data / "devices.toml", "this is = = not toml");
    // Valid TOML, but a number where text is expected: a value of the wrong type counts as absent,
    // just as the unparsable names file does. The path is still set, so the session can be saved
    // later.
    write_file(data / "yarro-session.toml", "last_selected_serial = 5\n");
    app_setup_paths(state, data);
    auto s = state.lock();
    EXPECT_TRUE(s->device_names.empty());
    EXPECT_FALSE(s->last_selected_serial);
    EXPECT_EQ(s->session_path, data / "yarro-session.toml");
}

// A FIFO or a link to /dev/zero in place of the files kept in the data folder: setup ends, the
// names and the session count as empty, and the names and the mapping go aside (the mapping
// reported with its reason) so that nothing is written through them.
TEST_F(Setup, SpecialFilesInTheDataFolderAreUnreadableFiles) {
    for (const auto kind : {testing::SpecialFile::Fifo, testing::SpecialFile::ZeroLink}) {
        SCOPED_TRACE(testing::special_file_name(kind));
        // Each kind gets its own folder, so the files moved aside in the first round cannot
        // satisfy the checks of the second.
        const fs::path data = temp.path / (kind == testing::SpecialFile::Fifo ? "fifos" : "zeros");
        std::vector<fs::path> files = {data / "devices.toml", data / "yarro-session.toml", data / "osc-mapping.toml"};
        for (const auto& f : files) ASSERT_TRUE(testing::special_file_make(f, kind));
        testing::FifoUnblocker unblocker(files);
        // A new state per round, as the notice and paths from the round before would otherwise
        // still be there.
        AppState fresh(clock, hid);
        app_setup_paths(fresh, data);
        auto s = fresh.lock();
        EXPECT_TRUE(s->device_names.empty());
        EXPECT_FALSE(s->last_selected_serial);
        EXPECT_EQ(s->mapping_path, data / "osc-mapping.toml");
        ASSERT_TRUE(s->mapping_notice);
        EXPECT_NE(s->mapping_notice->find("not a regular file"), std::string::npos) << *s->mapping_notice;
        // symlink_status looks at the entry itself and does not follow the link to the device.
        for (const char* kept : {"osc-mapping.toml.broken", "devices.toml.broken"})
            EXPECT_TRUE(fs::exists(fs::symlink_status(data / kept))) << kept;
    }
}

// Builds a state for each row and asks quit_guard_pending whether a close must be refused. One
// unwritten change is enough, wherever it sits: reported by the page, in the selected session, in
// a parked one or in a stale one. A confirmed quit overrides them all, as the row with everything
// set shows.
TEST_F(Setup, CloseGuard) {
    struct Case {
        const char* name;
        bool edits_pending;
        bool selected_dirty;
        bool parked_dirty;
        bool stale_dirty;
        bool quit_allowed;
        bool refused;
        int unitless = 0;  // 1: every unit closed, none left; 2: then a configuration made without one
    };
    const Case cases[] = {
        {"nothing unwritten", false, false, false, false, false, false},
        {"page reports edits", true, false, false, false, false, true},
        {"selected session differs", false, true, false, false, false, true},
        {"parked session differs", false, false, true, false, false, true},
        {"stale session differs", false, false, false, true, false, true},
        {"quit confirmed over edits", true, true, true, true, true, false},
        {"no unit and nothing made", false, false, false, false, false, false, 1},
        {"configuration made with no unit", false, false, false, false, false, true, 2},
        {"quit confirmed over it", false, false, false, false, true, false, 2},
    };
    for (const auto& c : cases) {
        AppState st(clock, hid);
        // A new state to which nothing is connected has no unit. With 2 it also gets a working
        // configuration, which exists nowhere else and so counts as unwritten.
        if (c.unitless) {
            auto s = st.lock();
            if (c.unitless == 2) s->working = config_factory_default_build();
            s->quit_allowed = c.quit_allowed;
        }
        if (c.unitless) {
            // Asked after the block above has ended and released its lock; the sessions below need
            // a unit, so the row stops here.
            EXPECT_EQ(quit_guard_pending(st), c.refused) << c.name;
            continue;
        }
        {
            auto s = st.lock();
            // Connecting a further unit parks the session selected before it. The order of the
            // edits and connects below therefore decides which session is changed.
            connect_simulator(*s);
            // Edited while still selected; the next connect parks this session with its change.
            if (c.parked_dirty) s->working->preset.at(1).name = "Edited";
            connect_simulator(*s);
            // Parks the second session as well, so parked[0] is the first unit's and parked[1] the
            // second's. The latter is given a stale id and an edit, and a third unit is connected
            // so that there is a selected session again.
            if (c.stale_dirty) {
                session_park(*s);
                ASSERT_EQ(s->parked.size(), 2u);
                s->parked[1].id = "stale:" + s->parked[1].id;
                s->parked[1].working.preset.at(2).name = "Edited";
                connect_simulator(*s);
            }
            if (c.selected_dirty) s->working->preset.at(3).name = "Edited";
            s->edits_pending = c.edits_pending;
            s->quit_allowed = c.quit_allowed;
        }
        EXPECT_EQ(quit_guard_pending(st), c.refused) << c.name;
    }
}

// Three units stand for the three cases at exit. The selected one gets its lights and its display
// released, a parked one with lights set by the host gets its lights released, and a parked one
// showing its own lights gets nothing.
TEST_F(Setup, ExitReleasesTheSelectedUnitAndParkedUnitsWithHeldLights) {
    auto sent_selected = std::make_shared<std::vector<std::uint8_t>>();
    auto sent_held = std::make_shared<std::vector<std::uint8_t>>();
    auto sent_idle = std::make_shared<std::vector<std::uint8_t>>();
    {
        auto s = state.lock();
        connect_simulator(*s);  // parked with host-set LEDs
        // The recorder takes over the unit's real transport and notes what is sent in a vector
        // shared with the test. It must be put in before the next connect, while s->link still
        // belongs to this unit.
        s->link->transport = std::make_unique<RecordingTransport>(std::move(s->link->transport), sent_held);
        connect_simulator(*s);  // parked, the unit's own lights
        s->link->transport = std::make_unique<RecordingTransport>(std::move(s->link->transport), sent_idle);
        connect_simulator(*s);  // selected
        s->link->transport = std::make_unique<RecordingTransport>(std::move(s->link->transport), sent_selected);
        ASSERT_EQ(s->parked.size(), 2u);
        // One slot marked as set is enough for the unit to count as holding host lights. parked[0]
        // is the first unit connected, the one recorded in sent_held.
        s->parked[0].output.slots[5].set = true;
    }
    std::atomic<bool> released{false};

    // Called after the lock is given up. The flag is set by this call and makes the second call
    // below do nothing, so the sizes stay at 2 and 1.
    units_release_at_exit(state, released);

    EXPECT_EQ(*sent_selected, (std::vector<std::uint8_t>{cmd::LED_RELEASE, cmd::OLED_RELEASE}));
    EXPECT_EQ(*sent_held, (std::vector<std::uint8_t>{cmd::LED_RELEASE}));
    EXPECT_TRUE(sent_idle->empty());
    EXPECT_TRUE(released.load());

    // The exit event after the exit request sends nothing more.
    units_release_at_exit(state, released);
    EXPECT_EQ(sent_selected->size(), 2u);
    EXPECT_EQ(sent_held->size(), 1u);
}

TEST_F(Setup, ExitWithNoUnitsSendsNothingAndAFailingUnitDoesNotStopTheRelease) {
    std::atomic<bool> released{false};
    units_release_at_exit(state, released);  // no unit: nothing to send, nothing fails
    EXPECT_TRUE(released.load());

    auto sent = std::make_shared<std::vector<std::uint8_t>>();
    // A state of its own, because the first part of the test has already run the release on the
    // fixture's state.
    AppState st(clock, hid);
    {
        auto s = st.lock();
        auto unit = hid.plug("/dev/hidraw7", "E66138528361A232");
        ASSERT_TRUE(transport_hid_attach_path(*s, "/dev/hidraw7"));
        s->link->transport = std::make_unique<RecordingTransport>(std::move(s->link->transport), sent);
        // Comes after the attach, which needs the unit present. From here on the unit is gone, yet
        // the session still counts as selected.
        unit->present = false;  // unplugged just before the exit
    }
    // A new flag, since the first is already true and would make the call skip the release.
    std::atomic<bool> again{false};
    units_release_at_exit(st, again);
    // Both commands were tried: the failure of the first does not keep the second from being sent.
    EXPECT_EQ(*sent, (std::vector<std::uint8_t>{cmd::LED_RELEASE, cmd::OLED_RELEASE}));
}

}  // namespace
}  // namespace orvane
