/*
 * Exercises the session state of a host that has one selected unit in the slots of AppStateInner
 * and any further units as records in `parked`. Most tests lock a state on a manual clock and a
 * simulated HID bus, connect units through the fixture, and then park, select, mark stale, unplug
 * or adopt them. Attaching fills the selected slots, so the current session has to be parked or
 * closed first, and the serial, limits and configuration arrive with a separate read. A session
 * whose unit left with unwritten edits stays known under "stale:" plus its old id until a unit
 * with the same serial takes those edits over.
 */
#include "state/sessions.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/text/compact.hpp"
#include "config/text/compare.hpp"
#include "config/factory/factory.hpp"
#include "device/sim_launch.hpp"
#include "protocol/commands.hpp"
#include "state_fixture.hpp"

namespace orvane {
namespace {

using testing::read_unit;
using testing::RecordingTransport;
using testing::StateTest;

using Sessions = StateTest;

// --- ids and serials ---------------------------------------------------------------------------

TEST(SimulatorSerial, ZeroFilledToThirteenDigits) {
    // The largest 32-bit number has ten digits, so 4294967295 still gets three leading zeros and
    // the serial keeps its length of sixteen characters.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {1, "SIM0000000000001"}, {2, "SIM0000000000002"}, {12, "SIM0000000000012"}, {4294967295u, "SIM0004294967295"}};
    for (const auto& [n, serial] : cases) EXPECT_EQ(simulator_serial(n), serial) << n;
}

// The number in a new id comes from the running sim_count and not from how many sessions exist. A
// reused number would let an old id or serial point at a different unit.
TEST_F(Sessions, BuiltInSimulatorsCountUpAndNeverReuseANumber) {
    auto s = state.lock();
    const std::pair<const char*, const char*> expected[] = {
        {"sim:1", "SIM0000000000001"}, {"sim:2", "SIM0000000000002"}, {"sim:3", "SIM0000000000003"}};
    for (const auto& [id, serial] : expected) {
        EXPECT_EQ(connect_simulator(*s), id);
        EXPECT_EQ(s->selected_id, id);
        EXPECT_EQ(s->serial, serial);  // what the unit itself reports
    }
    // At this point sim:2 is parked and sim:3 is selected, so one session of each kind is removed
    // before the next number is drawn.
    session_disconnect(*s, "sim:2");
    session_disconnect(*s, "sim:3");
    EXPECT_EQ(connect_simulator(*s), "sim:4");
    EXPECT_EQ(s->sim_count, 4u);
}

// The id comes from the path as soon as the unit is attached, while the serial is known after
// read_unit. The simulated bus lists units in the order they were plugged in, which makes hidraw7
// the first.
TEST_F(Sessions, HidAttachNamesTheUnitByItsPath) {
    hid.plug("/dev/hidraw7", "E661385283610001");
    hid.plug("/dev/hidraw9", "E661385283610002");
    auto s = state.lock();
    ASSERT_TRUE(transport_hid_attach_first(*s));
    EXPECT_EQ(s->selected_id, "usb:/dev/hidraw7");
    ASSERT_TRUE(read_unit(*s));
    EXPECT_EQ(s->serial, "E661385283610001");

    // Parking empties the selected slots for the next attach. The second unit is then asked for by
    // path, since "first" would find hidraw7 again.
    session_park(*s);
    ASSERT_TRUE(transport_hid_attach_path(*s, "/dev/hidraw9"));
    EXPECT_EQ(s->selected_id, "usb:/dev/hidraw9");
    ASSERT_TRUE(read_unit(*s));
    EXPECT_EQ(s->serial, "E661385283610002");
}

// Each failing attach starts with empty selected slots and one parked unit. A half-finished attach
// would show up as a leftover id or link, and a damaged record as a different device list at the
// end.
TEST_F(Sessions, FailedAttachChangesNothing) {
    auto s = state.lock();
    connect_simulator(*s);
    // Taken while sim:1 is selected, so the comparison at the end holds once sim:1 has been
    // selected again.
    const auto before = devices_list_build(*s);
    session_park(*s);

    struct Case {
        const char* name;
        std::function<std::expected<void, AppError>(AppStateInner&)> attach;
        const char* code;
    };
    // Nothing is plugged into the simulated bus, so both HID cases find no unit. The address of
    // two spaces is empty after trimming, and 99999 is above the highest port, 65535.
    const Case cases[] = {
        {"no unit on USB", [](AppStateInner& x) { return transport_hid_attach_first(x); }, "device_not_found"},
        {"no unit at that path", [](AppStateInner& x) { return transport_hid_attach_path(x, "/dev/hidraw0"); },
         "device_not_found"},
        {"empty address", [](AppStateInner& x) { return transport_socket_attach(x, "  "); }, "bad_address"},
        {"bad port", [](AppStateInner& x) { return transport_socket_attach(x, "127.0.0.1:99999"); }, "bad_address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.attach(*s);
        ASSERT_FALSE(r);
        EXPECT_EQ(app_error_to_payload(r.error()).code, c.code);
        EXPECT_FALSE(s->selected_id);
        EXPECT_FALSE(s->link);
        ASSERT_EQ(s->parked.size(), 1u);
    }
    ASSERT_TRUE(session_select(*s, "sim:1"));
    EXPECT_EQ(devices_list_build(*s), before);
}

TEST_F(Sessions, SocketAttachNamesTheUnitByItsAddress) {
    // A listening socket is enough: the connection is made before anybody accepts it.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // Zero initialisation leaves the port at 0, which asks the kernel for a free one. This way the
    // test can't collide with a port already in use.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // getsockname reads this length as the size of the buffer and then fills in the address with
    // the port the kernel chose.
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));

    auto s = state.lock();
    // Nobody reads from or answers on the listener, so the timings are kept short: apart from the
    // two seconds at the front, every duration is 60 ms or less.
    s->socket_timings = SocketTimings{std::chrono::seconds(2), std::chrono::milliseconds(30), 1,
                                      std::chrono::milliseconds(60), std::chrono::milliseconds(30),
                                      std::chrono::milliseconds(1), std::chrono::milliseconds(30)};
    // The spaces around the address are dropped before it becomes part of the id; otherwise the
    // same unit could appear under several ids.
    ASSERT_TRUE(transport_socket_attach(*s, "  127.0.0.1:" + port + " "));
    EXPECT_EQ(s->selected_id, "socket:127.0.0.1:" + port);
    EXPECT_EQ(devices_list_build(*s).at(0).transport, "socket");
    // Closing the device empties the selected slots before the listener goes away, so the last
    // check below sees what the refused attach left behind and nothing older.
    device_close(*s);
    ::close(listener);

    // The address is well formed but nobody listens there now, so the failure is a lost device and
    // not a bad address.
    const auto refused = transport_socket_attach(*s, "127.0.0.1:" + port);
    ASSERT_FALSE(refused);
    EXPECT_EQ(app_error_to_payload(refused.error()).code, "device_lost");
    EXPECT_FALSE(s->selected_id || s->link);
}

// --- parking and selecting ---------------------------------------------------------------------

// A simulator whose requests are noted, attached as the selected unit.
std::shared_ptr<std::vector<std::uint8_t>> attach_recorded(AppStateInner& s, std::string id) {
    // The test and the transport share this list. It stays readable after parking has moved the
    // link into a record.
    auto sent = std::make_shared<std::vector<std::uint8_t>>();
    // The link is set directly and the unit is not read, so the list starts empty and holds just
    // what the tested call sends.
    s.link.emplace(std::make_unique<RecordingTransport>(simulator_new("SIM9", *s.clock), sent));
    s.selected_id = std::move(id);
    return sent;
}

// Parking decides who owns the unit's lights while another unit is selected. Held colours stay on
// the unit and in the record; host colours that aren't held are released on the unit and dropped
// from the record.
TEST_F(Sessions, ParkingHandsBackOrKeepsTheHostsLights) {
    struct Case {
        const char* name;
        bool held;
        bool host_colour;
        bool preview;
        std::vector<std::uint8_t> sent;
        bool parked_keeps_colours;
    };
    // In the last case both conditions apply, and the order counts: the preview ends before the
    // lights are released. In the first case a colour is staged as well, but being held it causes
    // no command.
    const Case cases[] = {
        {"held colours stay on the unit", true, true, false, {}, true},
        {"host colours not held are released", false, true, false, {cmd::LED_RELEASE}, false},
        {"no host colours, nothing sent", false, false, false, {}, false},
        {"a live preview is ended first", false, true, true, {cmd::PREVIEW_END, cmd::LED_RELEASE}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case keeps the parked list at one record, so parked[0] is this
        // case's session.
        AppState fresh(clock, hid);
        auto s = fresh.lock();
        auto sent = attach_recorded(*s, "sim:1");
        // One staged slot is enough for led_output_any_set to report host colours.
        if (c.host_colour) led_slot_stage(s->output, 4, 255, 0, 0);
        s->leds_held = c.held;
        s->preview_live = c.preview;
        s->preview_text = "schema_version = 1\n";
        s->preview_preset = 2;
        // The manual clock stands still here, so the deadline in the parked record can be compared
        // with the clock exactly.
        s->output_deadline = clock.now();

        EXPECT_EQ(session_park(*s), "sim:1");
        EXPECT_EQ(*sent, c.sent);
        ASSERT_EQ(s->parked.size(), 1u);
        EXPECT_EQ(led_output_any_set(s->parked[0].output), c.parked_keeps_colours);
        EXPECT_EQ(s->parked[0].output_deadline, clock.now());
        EXPECT_FALSE(led_output_any_set(s->output));
        // These fields describe the unit that was just parked. Any value left here would be taken
        // over by the next unit attached to the selected slots.
        EXPECT_FALSE(s->leds_held || s->preview_live || s->preview_text || s->preview_preset || s->output_deadline);

        // Coming back: the LEDs count as held exactly when the record still holds host colours.
        ASSERT_TRUE(session_select(*s, "sim:1"));
        EXPECT_EQ(s->leds_held, c.parked_keeps_colours);
    }
}

TEST_F(Sessions, ParkingWithoutUnitDataFillsTheGaps) {
    auto s = state.lock();
    // Parking with nothing selected is harmless and returns no id, which lets the fixture's
    // connect_simulator park without checking first.
    EXPECT_EQ(session_park(*s), std::nullopt);  // nothing selected

    s->selected_id = "sim:7";  // an id without a link is dropped
    EXPECT_EQ(session_park(*s), std::nullopt);
    EXPECT_FALSE(s->selected_id);
    EXPECT_TRUE(s->parked.empty());

    transport_simulator_attach(*s);  // never read: no serial, limits or configuration
    bool inspection_dropped = false;
    // A shared_ptr made from a null pointer with a deleter still counts its owners and runs the
    // deleter when the last one lets go. That shows the moment the inspection is dropped without
    // building a real one.
    s->inspection = std::shared_ptr<InspectionRun>(nullptr, [&](InspectionRun*) { inspection_dropped = true; });
    EXPECT_EQ(session_park(*s), "sim:1");
    EXPECT_TRUE(inspection_dropped);
    ASSERT_EQ(s->parked.size(), 1u);
    const ParkedSession& p = s->parked[0];
    EXPECT_EQ(p.serial, "");
    // Both copies get the same factory configuration, so a unit that was never read doesn't look
    // edited.
    EXPECT_TRUE(config_eq(p.working, config_factory_default_build()));
    EXPECT_TRUE(config_eq(p.stored, config_factory_default_build()));
    EXPECT_EQ(p.capabilities.config_max_bytes, 130816u);
    EXPECT_EQ(p.capabilities, device_capabilities_fallback());

    // Selecting moves the record back into the slots, so the fallback limits now stand in `caps`
    // although the unit was never asked for them.
    ASSERT_TRUE(session_select(*s, "sim:1"));
    ASSERT_TRUE(s->caps);
    EXPECT_EQ(s->caps->config_max_bytes, 130816u);  // a write then refuses text over 129792 bytes
}

TEST_F(Sessions, ParkingKeepsLimitsTheUnitReported) {
    auto s = state.lock();
    connect_simulator(*s);
    ASSERT_TRUE(s->caps);
    // Copied by value, because the next connect replaces the contents of `caps` with the second
    // unit's limits.
    const DeviceCapabilities reported = *s->caps;
    connect_simulator(*s);
    ASSERT_TRUE(session_select(*s, "sim:1"));
    EXPECT_EQ(s->caps, reported);
}

TEST_F(Sessions, SelectRules) {
    auto s = state.lock();
    connect_simulator(*s);
    connect_simulator(*s);
    // From here on the first unit is known as stale:sim:1, and its plain id no longer names a
    // session.
    ASSERT_TRUE(session_mark_stale(*s, "sim:1"));
    const auto before = devices_list_build(*s);

    struct Case {
        const char* id;
        bool ok;
    };
    // Selecting the current unit succeeds and changes nothing. A stale session is refused even
    // under its exact id, and the plain id it had before is unknown, just like a path that was
    // never attached.
    const Case cases[] = {{"sim:2", true}, {"stale:sim:1", false}, {"sim:1", false}, {"usb:/dev/hidraw0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = session_select(*s, c.id);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r) {
            // The error carries the id exactly as it was requested.
            EXPECT_EQ(r.error(), AppError(app_error::NoSuchDevice{c.id}));
        }
        EXPECT_EQ(devices_list_build(*s), before);  // nothing moved
    }
}

TEST_F(Sessions, SelectingKeepsTheParkedOrder) {
    auto s = state.lock();
    for (int i = 0; i < 4; ++i) connect_simulator(*s);  // sim:4 selected; sim:1..3 parked
    // The record of sim:2 leaves the list and sim:4 is parked at the end, so sim:1, sim:2, sim:3
    // becomes sim:1, sim:3, sim:4.
    ASSERT_TRUE(session_select(*s, "sim:2"));
    std::vector<std::string> order;
    for (const auto& p : s->parked) order.push_back(p.id);
    EXPECT_EQ(order, (std::vector<std::string>{"sim:1", "sim:3", "sim:4"}));
}

// --- closing, disconnecting, unplugging --------------------------------------------------------

TEST_F(Sessions, CloseForgetsTheUnitButNotTheEditOwner) {
    auto s = state.lock();
    connect_simulator(*s);
    // Records sim:1 as the owner of the page's edits. This has to happen while the unit is still
    // selected, as the mark is taken from selected_id.
    selection_mark(*s);
    s->notices.push_back({"H01", "preset[0].key[0]", "moved"});
    s->engine = session_engine_new_default();
    s->events.push(events::Panic{});
    led_slot_stage(s->output, 0, 1, 2, 3);
    s->leds_held = true;
    device_close(*s);
    // Everything that describes the closed unit has to go, or the next attached unit would start
    // with a foreign serial, limits or configuration.
    EXPECT_FALSE(s->selected_id || s->link || s->caps || s->serial || s->working || s->stored);
    EXPECT_TRUE(s->events.empty());
    EXPECT_FALSE(led_output_any_set(s->output) || s->leds_held);
    EXPECT_EQ(s->notices.size(), 1u);
    EXPECT_TRUE(s->engine);
    // The owner outlives the unit on purpose of the selection check: with an owner set and nothing
    // selected, selection_check refuses instead of letting the edits reach another unit.
    EXPECT_EQ(s->edit_owner_id, "sim:1");
}

TEST_F(Sessions, DisconnectingTheVirtualUnitStopsItsProgram) {
    auto s = state.lock();
    // A real child process stands in for the simulator program: the record ends and reaps it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child sleeps until a signal ends it. It leaves through _exit so that it doesn't run the
    // exit handlers and buffers copied from the test process.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    s->sim_process = std::make_shared<ExternalSimulator>(child, "orvane-sim", 1);
    connect_simulator(*s);
    // The session is a built-in simulator renamed by hand; the id "virtual" is what ties the
    // disconnect to sim_process.
    s->selected_id = "virtual";
    session_disconnect(*s, "virtual");
    EXPECT_FALSE(s->sim_process);
    // Signal 0 delivers nothing and just checks that the process exists. A child that had ended
    // without being waited for would still be found, so ESRCH proves the reaping too.
    EXPECT_EQ(::kill(child, 0), -1);  // gone and reaped: no such process any more
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(s->selected_id);
}

// An unplugged session is kept, under its stale id, if its working copy differs from the stored
// one or if it is selected while the page has unsent edits. Otherwise it is dropped, and if it was
// the selected one, the first parked session that isn't stale takes its place.
TEST_F(Sessions, UnplugKeepsOnlySessionsWithUnwrittenEdits) {
    struct Case {
        const char* name;
        const char* unplugged;
        bool edit;            // the unplugged unit's working copy differs from its stored one
        bool pending;         // the page reports edits it has not sent yet
        std::vector<const char*> stale_before;  // sessions already stale
        bool kept;
        std::optional<std::string> selected_after;
    };
    // Three units are connected per case, so sim:3 is selected and sim:1 and sim:2 are parked. The
    // fifth case shows that pending page edits belong to the selected unit: they don't save the
    // clean parked sim:2.
    const Case cases[] = {
        {"clean selected unit closes, the next unit is selected", "sim:3", false, false, {}, false, "sim:1"},
        {"every other session stale: nothing selected", "sim:3", false, false, {"sim:1", "sim:2"}, false, std::nullopt},
        {"pending page edits keep the selected unit", "sim:3", false, true, {}, true, "stale:sim:3"},
        {"edited selected unit is kept", "sim:3", true, false, {}, true, "stale:sim:3"},
        {"clean parked unit is dropped", "sim:2", false, true, {}, false, "sim:3"},
        {"edited parked unit is kept", "sim:2", true, false, {}, true, "sim:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState fresh(clock, hid);
        auto s = fresh.lock();
        for (int i = 0; i < 3; ++i) connect_simulator(*s);
        for (const char* id : c.stale_before) ASSERT_TRUE(session_mark_stale(*s, id));
        if (c.edit) {
            // session_find reaches the working copy through the id, whether the unit is selected
            // or parked. Changing that copy alone makes it differ from the stored one.
            auto slots = session_find(*s, c.unplugged);
            ASSERT_TRUE(slots);
            ASSERT_TRUE(slots->working);
            slots->working->preset.at(1).name = "Edited";
        }
        s->edits_pending = c.pending;

        auto r = session_unplug(*s, c.unplugged);
        ASSERT_TRUE(r);
        // The result separates three outcomes: an error for an unknown id, true for a session kept
        // as stale, and false for one that was dropped.
        EXPECT_EQ(*r, c.kept);
        EXPECT_EQ(s->selected_id, c.selected_after);
        const std::string stale = "stale:" + std::string(c.unplugged);
        EXPECT_EQ(session_id_known(*s, stale), c.kept);
        // The plain id disappears whether the session was kept or not, which leaves it free for
        // the unit when it is plugged in again.
        EXPECT_FALSE(session_id_known(*s, c.unplugged));
    }
}

// Unplugging or marking an unknown id reports an error, while disconnecting one does nothing. In
// each case the selected unit stays as it was.
TEST_F(Sessions, UnplugOrMarkAnUnknownUnit) {
    auto s = state.lock();
    connect_simulator(*s);
    const auto unplugged = session_unplug(*s, "usb:/dev/hidraw4");
    ASSERT_FALSE(unplugged);
    EXPECT_EQ(unplugged.error(), AppError(app_error::NoSuchDevice{"usb:/dev/hidraw4"}));
    const auto marked = session_mark_stale(*s, "sim:9");
    ASSERT_FALSE(marked);
    EXPECT_EQ(app_error_to_payload(marked.error()).code, "no_such_device");
    session_disconnect(*s, "sim:9");  // ignored
    EXPECT_EQ(s->selected_id, "sim:1");
}

TEST_F(Sessions, MarkingStaleClearsRuntimeStateButKeepsTheLink) {
    auto s = state.lock();
    connect_simulator(*s);
    connect_simulator(*s);
    s->parked[0].events.push(events::Panic{});
    s->events.push(events::Panic{});
    // A parked record holds an engine of its own, but the selected slots may have none. Marking
    // the selected session below has to cope with that.
    ASSERT_FALSE(s->engine);
    // A key held down and a toggle switched on in the parked unit's engine.
    const BindingSource pad = BindingSource::key(PanelKey{PanelKeyKind::pad, 2, 1});
    // The 5 is the active preset in the engine's device context. It is set so that the checks
    // after marking can tell a cleared engine from a replaced one.
    mapping_engine_set_device(s->parked[0].engine, MappingDeviceContext{"", "", {}, 5});
    (void)mapping_engine_on_input(s->parked[0].engine, MappingInput{1.0f, 1, pad}, TimePoint{});
    // Both must be filled beforehand, or the checks for empty containers after marking would prove
    // nothing.
    ASSERT_FALSE(s->parked[0].engine.held.empty());
    ASSERT_FALSE(s->parked[0].engine.binding_states.empty());
    const MappingSet mapping = s->parked[0].engine.set;

    ASSERT_TRUE(session_mark_stale(*s, "sim:1"));
    EXPECT_EQ(s->parked[0].id, "stale:sim:1");
    EXPECT_TRUE(s->parked[0].events.empty());
    EXPECT_TRUE(s->parked[0].engine.held.empty());
    EXPECT_TRUE(s->parked[0].engine.binding_states.empty());
    // Held keys and toggle states belong to the lost connection and are cleared; the mapping and
    // the active preset are settings and stay.
    EXPECT_EQ(s->parked[0].engine.set, mapping);
    EXPECT_EQ(s->parked[0].engine.active_preset, 5);
    ASSERT_TRUE(s->parked[0].link.transport);

    ASSERT_TRUE(session_mark_stale(*s, "sim:2"));
    EXPECT_EQ(s->selected_id, "stale:sim:2");
    ASSERT_TRUE(s->engine);  // created for the occasion, on the other unit's mapping
    EXPECT_EQ(s->engine->set, mapping);
    EXPECT_TRUE(s->engine->binding_states.empty());
    EXPECT_TRUE(s->events.empty());
    EXPECT_TRUE(s->link);
}

// --- the selection check -----------------------------------------------------------------------

TEST(SelectionCheck, StaleFormCountsAsTheSameUnit) {
    // Both ids are set by hand, since the check compares text and needs no attached unit.
    struct Case {
        std::optional<std::string> owner;
        std::optional<std::string> selected;
        bool ok;
    };
    // One "stale:" prefix is ignored on either side, and the rest must match in full. So
    // "stale:stale:usb:P" is reduced to "stale:usb:P" and differs from "usb:P", and sim:1 doesn't
    // match sim:10. Without an owner any selection passes.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {std::nullopt, "usb:P", true},
        {"usb:P", std::nullopt, false},
        {"usb:P", "usb:P", true},
        {"usb:P", "stale:usb:P", true},
        {"stale:usb:P", "usb:P", true},
        {"stale:usb:P", "stale:usb:P", true},
        {"usb:P", "usb:Q", false},
        {"usb:P", "stale:usb:Q", false},
        {"usb:P", "stale:stale:usb:P", false},
        {"sim:1", "sim:10", false},
    };
    ManualClock clock;
    AppState state(clock, hid_system_library());
    auto s = state.lock();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner.value_or("-") + " / " + c.selected.value_or("-"));
        s->edit_owner_id = c.owner;
        s->selected_id = c.selected;
        const auto r = selection_check(*s);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r) {
            EXPECT_EQ(app_error_to_payload(r.error()).code, "selection_moved");
        }
    }
    s->selected_id = "sim:3";
    selection_mark(*s);
    EXPECT_EQ(s->edit_owner_id, "sim:3");
}

// --- names and the device list -----------------------------------------------------------------

TEST(DeviceNames, UserNameThenFallbackThenSerial) {
    struct Case {
        std::optional<std::string> user_name;
        const char* fallback;
        const char* shown;
    };
    // A name counts as missing when it is empty or consists of white space, including Unicode
    // spaces. The spaces decide which name is used but aren't trimmed from the result, so "  Rig "
    // is shown unchanged.
    const Case cases[] = {
        {"Desk", "Studio", "Desk"},
        {" Left deck ", "Studio", " Left deck "},  // returned as stored
        {"   ", "Studio", "Studio"},
        {"\xC2\xA0\xE3\x80\x80", "Studio", "Studio"},  // no-break and ideographic spaces only
        {std::nullopt, "  Rig ", "  Rig "},
        {std::nullopt, "\t", "E6613852"},
        {"", "", "E6613852"},
    };
    ManualClock clock;
    AppState state(clock, hid_system_library());
    auto s = state.lock();
    for (const auto& c : cases) {
        // Without this the name of an earlier case would still be found in the cases that have no
        // user name.
        s->device_names.clear();
        if (c.user_name) s->device_names["E6613852"] = *c.user_name;
        EXPECT_EQ(device_name_lookup(*s, "E6613852", c.fallback), c.shown) << c.fallback;
    }
}

TEST_F(Sessions, TagsNumberTheSortedSerials) {
    struct Case {
        std::vector<std::string> serials;  // selected first, then parked
        std::vector<std::string> tags;
    };
    // A tag is the position of the serial among the distinct serials in order. For B, A, B and an
    // empty serial the order is empty, A, B, so the tags are 3, 2, 3, 1: equal serials share a tag
    // and the empty one counts too.
    const Case cases[] = {
        {{"B", "A"}, {"2", "1"}},
        {{"X", "X"}, {"1", "1"}},
        {{"B", "A", "B", ""}, {"3", "2", "3", "1"}},
        {{"b", "B", "a"}, {"3", "1", "2"}},  // byte order: capitals first
    };
    for (const auto& c : cases) {
        AppState fresh(clock, hid);
        auto s = fresh.lock();
        for (std::size_t i = 0; i < c.serials.size(); ++i) connect_simulator(*s);
        s->serial = c.serials.back();  // the selected session is the last one connected
        for (std::size_t i = 0; i + 1 < c.serials.size(); ++i) s->parked[i].serial = c.serials[i];
        std::vector<std::string> tags;
        std::vector<std::string> ids;
        for (const auto& row : devices_list_build(*s)) {
            tags.push_back(row.tag);
            ids.push_back(row.id);
        }
        // Rows start with the selected session, which has the last serial, so the tags 3, 1, 2 are
        // expected as 2, 3, 1.
        std::vector<std::string> expected{c.tags.back()};
        expected.insert(expected.end(), c.tags.begin(), c.tags.end() - 1);
        EXPECT_EQ(tags, expected);
        // The pump's cheap form gives the same tags to the same sessions, the selected one marked.
        std::vector<std::string> quick_tags;
        std::vector<std::string> quick_ids;
        for (const DeviceTag& t : device_tags(*s)) {
            quick_tags.push_back(t.tag);
            quick_ids.push_back(t.id);
            EXPECT_EQ(t.selected, t.id == *s->selected_id);
        }
        EXPECT_EQ(quick_tags, expected);
        EXPECT_EQ(quick_ids, ids);
    }
}

TEST_F(Sessions, DeviceListRows) {
    auto s = state.lock();
    connect_simulator(*s);
    // Index 2 is the preset numbered 3 in the list, as changed_presets counts from 1.
    s->working->preset.at(2).name = "Edited";
    s->working->device.active_preset = 4;
    connect_simulator(*s);
    // Names are stored by serial and not by session id, so they fit the unit whichever way it is
    // attached.
    s->device_names["SIM0000000000001"] = "Bench";

    const auto rows = devices_list_build(*s);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(device_list_entry_to_json(rows[0]).dump(),
              R"({"id":"sim:2","serial":"SIM0000000000002","name":"","transport":"simulator","simulated":true,)"
              R"("active_preset":1,"dirty":false,"changed_presets":[],"selected":true,"tag":"2"})");
    EXPECT_EQ(device_list_entry_to_json(rows[1]).dump(),
              R"({"id":"sim:1","serial":"SIM0000000000001","name":"Bench","transport":"simulator","simulated":true,)"
              R"("active_preset":4,"dirty":true,"changed_presets":[3],"selected":false,"tag":"1"})");

    // The selected unit before its configuration was read, and with a working copy only.
    s->working.reset();
    s->stored.reset();
    auto row = devices_list_build(*s)[0];
    EXPECT_EQ(row.active_preset, 1);
    EXPECT_FALSE(row.dirty);
    EXPECT_TRUE(row.changed_presets.empty());
    // With no stored configuration there is nothing to compare with, so the working copy counts as
    // changed in all eight presets.
    s->working = config_factory_default_build();
    row = devices_list_build(*s)[0];
    EXPECT_TRUE(row.dirty);
    EXPECT_EQ(row.changed_presets, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // No link: no row for the selected slots.
    s->link.reset();
    EXPECT_EQ(devices_list_build(*s).size(), 1u);
}

// --- scenarios ---------------------------------------------------------------------------------

TEST_F(Sessions, EditsSurviveSwitchingBetweenTwoSimulatedUnits) {
    auto s = state.lock();
    connect_simulator(*s);
    selection_mark(*s);
    s->working->preset.at(1).name = "Lead";
    s->working->device.active_preset = 2;
    // A copy taken before parking, to compare with what comes back after the session has been
    // moved out and in again.
    const Config edited = *s->working;

    connect_simulator(*s);  // the first unit is parked
    EXPECT_EQ(s->selected_id, "sim:2");
    EXPECT_FALSE(selection_check(*s));  // the page's edits belong to sim:1
    EXPECT_TRUE(config_eq(*s->working, *s->stored));

    ASSERT_TRUE(session_select(*s, "sim:1"));
    ASSERT_TRUE(s->working);
    EXPECT_TRUE(config_eq(*s->working, edited));
    EXPECT_TRUE(selection_check(*s));
    const auto rows = devices_list_build(*s);
    EXPECT_TRUE(rows[0].dirty);
    // Index 1 is preset 2. The changed active_preset adds no number of its own to the list.
    EXPECT_EQ(rows[0].changed_presets, (std::vector<std::uint8_t>{2}));
    EXPECT_FALSE(rows[1].dirty);
}

TEST_F(Sessions, UnpluggedEditsComeBackWithTheUnit) {
    // The test shares this unit with the simulated bus, so it can unplug it and change its
    // contents while the session is open.
    auto unit = hid.plug("/dev/hidraw3", "E661385283610003");
    hid.plug("/dev/hidraw5", "E661385283610005");
    auto s = state.lock();
    ASSERT_TRUE(transport_hid_attach_path(*s, "/dev/hidraw5"));
    ASSERT_TRUE(read_unit(*s));
    session_park(*s);
    ASSERT_TRUE(transport_hid_attach_path(*s, "/dev/hidraw3"));
    ASSERT_TRUE(read_unit(*s));
    selection_mark(*s);
    s->working->preset.at(0).name = "Mine";

    // The unit leaves; on its own, meanwhile, preset 5 changes on it.
    unit->present = false;
    auto kept = session_unplug(*s, "usb:/dev/hidraw3");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(*kept);
    EXPECT_EQ(s->selected_id, "stale:usb:/dev/hidraw3");
    EXPECT_TRUE(selection_check(*s));  // the page's edits still belong here
    {
        // Rewrites the configuration text inside the simulator directly, past the session, so the
        // stored copy in the session no longer matches the unit.
        auto theirs = config_from_toml_text(unit->sim->config_text);
        ASSERT_TRUE(theirs);
        theirs->config.preset.at(4).name = "Theirs";
        auto text = config_to_compact_toml_text(theirs->config);
        ASSERT_TRUE(text);
        unit->sim->config_text = *text;
    }

    // It comes back: a new session is attached and read, and takes the stale session's edits.
    unit->present = true;
    // Moves the stale session into the parked list so that the returning unit can use the selected
    // slots.
    session_park(*s);
    ASSERT_TRUE(transport_hid_attach_path(*s, "/dev/hidraw3"));
    ASSERT_TRUE(read_unit(*s));
    // The stale session is found by its serial. Its changed preset 1 is laid over the newly read
    // configuration, so preset 5 keeps what the unit changed by itself.
    EXPECT_TRUE(session_adopt_stale(*s));
    ASSERT_TRUE(s->working && s->stored);
    EXPECT_EQ(s->working->preset.at(0).name, "Mine");
    EXPECT_EQ(s->working->preset.at(4).name, "Theirs");
    // The stored copy stays as read from the unit, so preset 1 still has its factory name there
    // and the adopted edit remains unwritten.
    EXPECT_EQ(s->stored->preset.at(0).name, factory_preset_look(1).name);
    EXPECT_FALSE(session_id_known(*s, "stale:usb:/dev/hidraw3"));
    EXPECT_EQ(s->parked.size(), 1u);
    EXPECT_FALSE(session_adopt_stale(*s));  // nothing left to adopt
}

TEST_F(Sessions, AdoptingWithoutAStoredConfigurationTakesTheEditsAsTheyAre) {
    auto s = state.lock();
    connect_simulator(*s);
    s->working->preset.at(0).name = "Mine";
    s->notices.push_back({"H01", "preset[0].key[1]", "migrated"});
    const Config mine = *s->working;
    ASSERT_TRUE(session_mark_stale(*s, "sim:1"));
    session_park(*s);

    transport_simulator_attach(*s);
    // The new simulator reports a different serial, so the first one's is set by hand to make the
    // stale session match.
    s->serial = "SIM0000000000001";  // the same unit, before its configuration is read
    EXPECT_TRUE(session_adopt_stale(*s));
    ASSERT_TRUE(s->working);
    // No configuration was read for the new session, so there is nothing to merge with and the
    // edits are taken whole, together with their notices.
    EXPECT_TRUE(config_eq(*s->working, mine));
    ASSERT_EQ(s->notices.size(), 1u);
    EXPECT_EQ(s->notices[0].rule, "H01");

    // The stale record was used up by the first call and the serial is now empty, so there is
    // nothing to match and nothing to adopt.
    s->serial = "";
    EXPECT_FALSE(session_adopt_stale(*s));
}

}  // namespace
}  // namespace orvane
