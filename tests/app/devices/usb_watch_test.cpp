// The USB watch on a simulated bus: units backed by simulators that are plugged in and out, and a
// manual clock for the retry delays.
#include "usb_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/state/state_fixture.hpp"
#include "commands/command_groups.hpp"
#include "config/factory/factory.hpp"
#include "config/text/compact.hpp"
#include "dispatch/dispatcher.hpp"
#include "state/sessions.hpp"

namespace orvane {
namespace {

// A controller that is listed but answers nothing: every take-up fails.
class DeadDevice final : public HidDevice {
public:
    // Opening and switching to non-blocking both succeed here, so the unit looks usable until
    // something is written or read; only then does -1, the error result of the HID calls, come
    // back.
    bool set_nonblocking() override { return true; }
    int write(ByteView) override { return -1; }
    int read_timeout(std::span<std::uint8_t>, int) override { return -1; }
    std::optional<std::string> last_error() override { return std::string("Broken pipe"); }
};

// Lists one unit while `present` is true and hands out a fresh DeadDevice for whatever path is
// opened. Clearing `present` empties the next listing, which is how the retry test pulls the plug.
class DeadBus final : public HidLibrary {
public:
    bool init() override { return true; }
    std::vector<HidDeviceInfo> enumerate() override {
        if (!present) return {};
        return {{"/dev/hidraw9", 0x1209, 0x5A01, kHidUsagePage, kHidUsage, L"brisel-ware", L"ORVANE Mk1", L"DEAD"}};
    }
    std::unique_ptr<HidDevice> open_path(const std::string&) override { return std::make_unique<DeadDevice>(); }
    std::optional<std::string> last_error() override { return std::nullopt; }
    bool present = true;
};

// The tests let go of a state lock before they call a helper or usb_watch_scan, since ids() and
// edit_selected() take the lock themselves. New tests should keep to that by putting the lock in a
// block of its own.
class UsbWatch : public testing::StateTest {
protected:
    // Asking also empties the list of notices, so a test that checks several fields has to keep
    // the answer in a variable. The responder writes into the local `out` by reference, which
    // works because the answer arrives before the dispatcher returns.
    Json watch() {
        Json out;
        CommandRequest req{"device_watch", nlohmann::json::object(), &states, nullptr,
                           CommandResponder([&out](bool, std::string text) { out = Json::parse(text); })};
        EXPECT_TRUE(command_dispatch(std::move(req), command_table()));
        return out;
    }
    // The code of a command's error record, or "" when it succeeded.
    std::string code_of(const std::string& name) {
        std::string code;
        CommandRequest req{name, nlohmann::json::object(), &states, nullptr,
                           CommandResponder([&code](bool ok, std::string text) {
                               // The "?" stands for a failure whose record has no code, so that it
                               // can't be mistaken for the "" of a success.
                               if (!ok) code = Json::parse(text).value("code", std::string("?"));
                           })};
        EXPECT_TRUE(command_dispatch(std::move(req), command_table()));
        return code;
    }
    // The order counts in the comparisons: the selected unit comes first, so with hidraw2 selected
    // it stands before hidraw1.
    std::vector<std::string> ids() {
        auto s = state.lock();
        std::vector<std::string> out;
        for (const auto& e : devices_list_build(*s)) out.push_back(e.id);
        return out;
    }
    // Changes the working copy alone and leaves `stored` as it was; that difference is what makes
    // the session one with edits. The ASSERT leaves only this helper when it fails, not the test
    // that called it.
    void edit_selected(const std::string& name) {
        auto s = state.lock();
        ASSERT_TRUE(s->working);
        s->working->device.name = name;
    }

    StateRegistry states{&state};
};

TEST_F(UsbWatch, AUnitWithEditsIsKeptWhenUnpluggedAndGetsThemBackWhenReplugged) {
    auto unit = hid.plug("/dev/hidraw1", "SER0001");
    usb_watch_scan(state);
    EXPECT_EQ(ids(), (std::vector<std::string>{"usb:/dev/hidraw1"}));
    edit_selected("Kept Edits");

    // The edit made above decides what happens now: the session stays under a "stale:" id with a
    // "kept" notice, where a unit without edits is dropped with a "gone" notice.
    unit->present = false;
    usb_watch_scan(state);
    EXPECT_EQ(ids(), (std::vector<std::string>{"stale:usb:/dev/hidraw1"}));
    Json status = watch();
    ASSERT_EQ(status["notices"].size(), 1u);
    EXPECT_EQ(status["notices"][0]["kind"], "kept");
    // The kept session is never written or read while its unit is away.
    EXPECT_EQ(code_of("config_commit"), "not_connected");
    EXPECT_EQ(code_of("config_reload"), "not_connected");

    // Meanwhile the unit's own configuration changed elsewhere: the edits are rebased on it.
    {
        auto s = state.lock();
        ASSERT_TRUE(s->stored);
        // Starting from `stored` rather than `working` makes the two sides differ from their
        // common base in separate places: the device name here, the name of preset 3 there. Both
        // changes can then survive the rebase.
        Config theirs = *s->stored;
        ASSERT_GE(theirs.preset.size(), 4u);
        theirs.preset[3].name = "Theirs";
        auto text = config_to_compact_toml_text(theirs);
        ASSERT_TRUE(text);
        unit->sim->config_text = *text;
    }
    unit->present = true;
    usb_watch_scan(state);
    auto s = state.lock();
    EXPECT_EQ(s->selected_id, "usb:/dev/hidraw1");
    ASSERT_TRUE(s->working);
    EXPECT_EQ(s->working->device.name, "Kept Edits");
    EXPECT_EQ(s->working->preset[3].name, "Theirs");
    // The kept session has to turn back into the live one; a stale entry left in `parked` would
    // show the same unit twice.
    for (const auto& p : s->parked) EXPECT_FALSE(session_id_is_stale(p.id)) << p.id;
}

TEST_F(UsbWatch, ACleanUnitIsGoneWhenUnpluggedAndSelectedAgainWhenItReturns) {
    auto first = hid.plug("/dev/hidraw1", "SER0001");
    hid.plug("/dev/hidraw2", "SER0002");
    usb_watch_scan(state);
    EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw1");

    // No edits were made on this unit, so no stale session stays behind and the selection moves to
    // hidraw2. That move brings no notice of its own: the single one is "gone".
    first->present = false;
    usb_watch_scan(state);
    EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw2");
    Json status = watch();
    ASSERT_EQ(status["notices"].size(), 1u);
    EXPECT_EQ(status["notices"][0]["kind"], "gone");

    first->present = true;
    usb_watch_scan(state);
    EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw1");
    EXPECT_EQ(watch()["notices"].size(), 0u);
}

TEST_F(UsbWatch, AUnitArrivingWhileASimulatorHoldsEditsIsSelectedWithANotice) {
    {
        auto s = state.lock();
        // Connecting the simulator fills `working` and `serial`, which the next two lines
        // dereference, so it has to come first.
        connect_simulator(*s);
        s->working->device.name = "Sim Edits";
        s->device_names[*s->serial] = "Bench Sim";
    }
    hid.plug("/dev/hidraw1", "SER0001");
    usb_watch_scan(state);
    EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw1");
    const Json notices = watch()["notices"];
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["kind"], "switched");
    // The previous name is the one filed in `device_names` under the serial, not the edited device
    // name "Sim Edits".
    EXPECT_EQ(notices[0]["previous"], "Bench Sim");
    EXPECT_EQ(notices[0]["name"], "ORVANE");  // the unit's configured name
}

TEST_F(UsbWatch, AUnitArrivingOverAConfigurationMadeWithoutAUnitWaitsToBePicked) {
    {
        auto s = state.lock();
        s->working = config_factory_default_build();
        s->working->device.name = "Made Offline";
        // The remembered serial is that of the very unit about to arrive. Even this match must not
        // replace a configuration that belongs to no unit.
        s->last_selected_serial = "SER0001";
    }
    hid.plug("/dev/hidraw1", "SER0001");
    usb_watch_scan(state);
    {
        auto s = state.lock();
        EXPECT_FALSE(s->selected_id);
        ASSERT_TRUE(s->working);
        EXPECT_EQ(s->working->device.name, "Made Offline");
    }
    EXPECT_EQ(ids(), (std::vector<std::string>{"usb:/dev/hidraw1"}));
    // With nothing made offline the same unit is taken up at once.
    state.lock()->working.reset();
    // A second unit is plugged in here, and this new arrival is the one selected; hidraw1 was
    // already listed by the scan before.
    hid.plug("/dev/hidraw2", "SER0002");
    usb_watch_scan(state);
    EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw2");
}

TEST_F(UsbWatch, TheUnitUsedLastTimeIsSelectedWhenItArrives) {
    // Without a remembered serial the first test with two units ends up on hidraw1. Here SER0002
    // wins although it was plugged in second.
    state.lock()->last_selected_serial = "SER0002";
    hid.plug("/dev/hidraw1", "SER0001");
    hid.plug("/dev/hidraw2", "SER0002");
    usb_watch_scan(state);
    EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw2");
    EXPECT_EQ(ids(), (std::vector<std::string>{"usb:/dev/hidraw2", "usb:/dev/hidraw1"}));
}

TEST_F(UsbWatch, AParkedStaleSessionHandsItsEditsToItsUnitWhenItReturns) {
    auto first = hid.plug("/dev/hidraw1", "SER0001");
    hid.plug("/dev/hidraw2", "SER0002");
    usb_watch_scan(state);
    edit_selected("Parked Edits");
    {
        auto s = state.lock();
        // Selecting hidraw2 parks the edited session of hidraw1. The remembered serial is set to
        // match, so hidraw1 does not come back as the unit used last time.
        ASSERT_TRUE(session_select(*s, "usb:/dev/hidraw2"));
        s->last_selected_serial = "SER0002";
    }
    first->present = false;
    usb_watch_scan(state);
    EXPECT_EQ(ids(), (std::vector<std::string>{"usb:/dev/hidraw2", "stale:usb:/dev/hidraw1"}));
    first->present = true;
    usb_watch_scan(state);
    auto s = state.lock();
    EXPECT_EQ(s->selected_id, "usb:/dev/hidraw2") << "a unit with no edits of its own stays selected";
    // Exactly one entry means that the stale session was replaced by the live one, not joined by
    // it.
    ASSERT_EQ(s->parked.size(), 1u);
    EXPECT_EQ(s->parked[0].id, "usb:/dev/hidraw1");
    EXPECT_EQ(s->parked[0].working.device.name, "Parked Edits");
    // The edits sit in `working` only. Had they reached `stored` as well, the session would no
    // longer differ from its base and would count as unedited.
    EXPECT_NE(s->parked[0].stored.device.name, "Parked Edits");
}

TEST_F(UsbWatch, ALostLinkCountsAsGoneAndTheUnitIsTakenUpAfresh) {
    hid.plug("/dev/hidraw1", "SER0001");
    usb_watch_scan(state);
    // The unit stays on the bus and only its link is marked lost. One scan then does both halves:
    // it drops the old session with a notice and opens the unit again with a new link.
    state.lock()->link->lost = true;
    usb_watch_scan(state);
    const Json notices = watch()["notices"];
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["kind"], "gone");
    auto s = state.lock();
    EXPECT_EQ(s->selected_id, "usb:/dev/hidraw1");
    ASSERT_TRUE(s->link);
    EXPECT_FALSE(s->link->lost);
}

TEST_F(UsbWatch, NothingIsTakenUpOrDroppedDuringAFirmwareUpdate) {
    auto unit = hid.plug("/dev/hidraw1", "SER0001");
    usb_watch_scan(state);
    // One unit leaves and another arrives while the flag is set, so a single scan shows that
    // neither change is acted on. The first scan after the flag is cleared catches up with both.
    state.lock()->firmware.running = true;
    unit->present = false;
    hid.plug("/dev/hidraw2", "SER0002");
    usb_watch_scan(state);
    EXPECT_EQ(ids(), (std::vector<std::string>{"usb:/dev/hidraw1"}));
    EXPECT_EQ(watch()["notices"].size(), 0u);
    state.lock()->firmware.running = false;
    usb_watch_scan(state);
    EXPECT_EQ(ids(), (std::vector<std::string>{"usb:/dev/hidraw2"}));
}

TEST_F(UsbWatch, SeventeenNoticesKeepTheNewestSixteen) {
    {
        auto s = state.lock();
        // Seventeen notices go into a list that holds sixteen, so "unit 1" falls out and "unit 2"
        // to "unit 17" remain in order.
        for (int i = 1; i <= 17; ++i) watch_notice_push(*s, "gone", "unit " + std::to_string(i), "");
    }
    const Json notices = watch()["notices"];
    ASSERT_EQ(notices.size(), 16u);
    EXPECT_EQ(notices.front()["name"], "unit 2");
    EXPECT_EQ(notices.back()["name"], "unit 17");
    EXPECT_EQ(watch()["notices"].size(), 0u);
}

TEST(UsbWatchRetry, AFailingUnitIsRetriedAfterGrowingDelays) {
    // The clock and the bus are declared before the state that works on them, so they are
    // destroyed after it.
    ManualClock clock;
    DeadBus bus;
    AppState state(clock, bus);
    // Attempts made so far and the wait that follows: 1, 2 and 4 seconds double, then the wait
    // stops at 5 instead of going on to 8.
    const std::pair<std::uint32_t, int> expected[] = {{1, 1}, {2, 2}, {3, 4}, {4, 5}, {5, 5}};
    for (const auto& [attempts, seconds] : expected) {
        usb_watch_scan(state);
        auto s = state.lock();
        ASSERT_EQ(s->watch_failures.size(), 1u);
        const auto& entry = s->watch_failures.begin()->second;
        EXPECT_EQ(entry.attempts, attempts);
        EXPECT_EQ(entry.retry_at - clock.now(), Duration(std::chrono::seconds(seconds)));
        EXPECT_FALSE(device_watch_status(*s, "")["pending"].get<bool>());
        // Half-way nothing is tried; once the time has come the unit is pending again.
        s.unlock();
        // The division is in whole seconds: a wait of 1 advances by 0, 2 by 1, and 4 and 5 by 2.
        // Each of these is still short of the retry time, so the attempt count must not move.
        clock.advance(std::chrono::seconds(seconds) / 2);
        usb_watch_scan(state);
        EXPECT_EQ(state.lock()->watch_failures.begin()->second.attempts, attempts);
        // Adding the full wait on top brings the clock to the retry time or past it, for example 2
        // + 5 = 7 for a wait of 5. The attempt itself is made by the scan that opens the next
        // round.
        clock.advance(std::chrono::seconds(seconds));
        EXPECT_TRUE(device_watch_status(*state.lock(), "")["pending"].get<bool>());
    }
    // A rescan makes the next scan try at once; unplugging removes the failure.
    {
        // An hour's wait rules out that the time simply ran out: the step from 5 attempts to 6 can
        // only come from the rescan command.
        auto s = state.lock();
        s->watch_failures.begin()->second.retry_at = clock.now() + std::chrono::hours(1);
    }
    CommandRequest req{"device_rescan", nlohmann::json::object(), nullptr, nullptr, CommandResponder()};
    StateRegistry states{&state};
    req.states = &states;
    EXPECT_TRUE(command_dispatch(std::move(req), command_table()));
    usb_watch_scan(state);
    EXPECT_EQ(state.lock()->watch_failures.begin()->second.attempts, 6u);
    bus.present = false;
    usb_watch_scan(state);
    EXPECT_TRUE(state.lock()->watch_failures.empty());
}

// The real HID library, as the program runs: the watch scans on its own thread while the page's
// poll asks for the list through the dispatcher. The library's shared error text once made this
// free the same memory twice and end the program.
TEST(UsbWatchBeside, TheWatchAndThePagesListRunTogetherOnTheSystemLibrary) {
    AppState state(SystemClock::instance(), hid_system_library());
    StateRegistry states{&state};
    std::atomic<bool> stop = false;
    std::thread watch([&] {
        while (!stop) usb_watch_scan(state);
    });
    std::vector<std::thread> pollers;
    std::atomic<int> answered = 0;
    for (int t = 0; t < 3; ++t) {
        pollers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                CommandRequest req{"hid_list", nlohmann::json::object(), &states, nullptr,
                                   CommandResponder([&answered](bool ok, std::string text) {
                                       // An empty list is an array too, so the count does not
                                       // depend on which units are attached to the machine.
                                       if (ok && Json::parse(text).is_array()) ++answered;
                                   })};
                EXPECT_TRUE(command_dispatch(std::move(req), command_table()));
            }
        });
    }
    // The pollers are joined before `stop` is set, so the watch keeps scanning for as long as they
    // ask. Both joins must come before the locals the threads use go away.
    for (auto& p : pollers) p.join();
    stop = true;
    watch.join();
    EXPECT_EQ(answered, 900);
}

}  // namespace
}  // namespace orvane
