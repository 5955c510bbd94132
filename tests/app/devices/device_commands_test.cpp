// Conversations with units through the dispatcher, on built-in simulators: connecting, writing
// with and without the user's confirmation on the unit, reading back, live preview, status,
// events, lights and display.
#include "commands/device_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/dispatch/dispatch_fixture.hpp"
#include "config/text/compact.hpp"
#include "device/simulator/simulator.hpp"
#include "protocol/commands.hpp"
#include "protocol/status.hpp"

namespace orvane {
namespace {

using testing::Reply;

// The unit's right button, as a user would press it: CONFIG_COMMIT answers Pending and is held
// until the question is answered; CONFIRM reports waiting for `polls_before_answer` polls, then
// `answer` (2 approved, 3 cancelled). Every command byte sent is noted; `on_request` may act on
// the state in the middle of a conversation (the caller's thread holds the state lock then).
class UnitWithButton final : public DeviceTransport {
public:
    UnitWithButton(std::unique_ptr<DeviceTransport> inner) : inner_(std::move(inner)) {}

    // Both kinds of request go through handle, so the button, the notes in sent and the callback
    // work the same for short and long waits.
    std::expected<Frame, DeviceError> transport_request(const Frame& r) override { return handle(r); }
    std::expected<Frame, DeviceError> transport_request_long(const Frame& r) override { return handle(r); }
    std::optional<Frame> transport_next_event() override { return inner_->transport_next_event(); }
    // One-way sends are noted too, but they pass by on_request and are never held for the button.
    std::expected<void, DeviceError> transport_send(const Frame& r) override {
        sent.push_back(r.cmd);
        return inner_->transport_send(r);
    }
    ConnectionInfo transport_describe() override { return inner_->transport_describe(); }
    std::optional<PanelView> transport_panel_view() override { return inner_->transport_panel_view(); }

    // While false, requests are noted and then go on to the wrapped unit, and no question is
    // asked.
    bool ask = false;
    std::uint8_t answer = kConfirmApproved;
    int polls_before_answer = 3;
    bool reenumerate = false;  // the approved write makes the unit leave the bus and come back
    std::vector<std::uint8_t> sent;
    int withdrawals = 0;  // CONFIRM with the cancel flag
    // Runs after the command byte is noted and before the request is handled, so the program sees
    // a change made here when the answer to that same request comes back.
    std::function<void(const Frame&)> on_request;

private:
    std::expected<Frame, DeviceError> handle(const Frame& r) {
        sent.push_back(r.cmd);
        if (on_request) on_request(r);
        // Counted whether or not a question is open. The frame is then treated like any other
        // CONFIRM, so a withdrawal also counts as a poll.
        if (r.cmd == cmd::CONFIRM && !r.payload.empty() && r.payload[0] == 1) ++withdrawals;
        // The wrapped unit has not seen the request at this point. It is kept whole, because
        // approval has to pass it on with its own sequence number and payload.
        if (ask && (r.cmd == cmd::CONFIG_COMMIT || r.cmd == cmd::REBOOT)) {
            held_ = r;
            return Frame{{}, r.cmd, r.seq, static_cast<std::uint8_t>(ReplyStatus::Pending)};
        }
        if (ask && r.cmd == cmd::CONFIRM && held_) {
            std::uint8_t state = kConfirmWaiting;
            std::uint8_t result = 0;
            // The old count is compared and then raised. With polls_before_answer at 3, the polls
            // that find 0, 1 and 2 report waiting and the fourth, finding 3, gets the answer.
            if (polls_++ >= polls_before_answer) {
                state = answer;
                if (answer == kConfirmApproved) {
                    // The held request reaches the wrapped unit only on approval, so nothing is
                    // stored or restarted before that. Its status travels back in the CONFIRM
                    // answer, with 1 in its place if the request itself failed.
                    auto committed = inner_->transport_request(*held_);
                    result = committed ? committed->status : 1;
                } else {
                    // Goes straight to the wrapped unit and so is not noted in sent. That lets the
                    // tests count the aborts the program itself sends.
                    inner_->transport_request(Frame{{}, cmd::CONFIG_ABORT, held_->seq, 0});
                }
                // The question is closed and the count starts again, so a second question on the
                // same unit waits its full number of polls. A CONFIRM that comes with nothing held
                // goes to the wrapped unit.
                held_.reset();
                polls_ = 0;
            }
            // Byte 0 is the state, byte 4 the result of the held request and byte 5 the flag that
            // the unit is about to leave the bus. The frame itself answers with status 0 even when
            // the user refused.
            return Frame{{state, 1, 0, 0, result, static_cast<std::uint8_t>(reenumerate ? 1 : 0)}, r.cmd, r.seq, 0};
        }
        return inner_->transport_request(r);
    }

    std::unique_ptr<DeviceTransport> inner_;
    // The request waiting for the button, empty while no question is open.
    std::optional<Frame> held_;
    int polls_ = 0;
};

// Commands run through the dispatcher as the page would send them. ok gives the answer of a
// command that must succeed, refusal the code of one that must fail, and refused its whole error
// record. Tests reach behind the dispatcher by taking the state lock, and must let go of it before
// the next command.
class DeviceCommands : public testing::DispatchTest {
protected:
    // Connects a built-in simulator through the dispatcher and puts the button in its path.
    UnitWithButton* connect_with_button() {
        const Json report = ok("connect", {{"target", "simulator"}});
        EXPECT_EQ(report["description"]["transport"], "simulator");
        auto s = state.lock();
        EXPECT_TRUE(s->link);
        auto unit = std::make_unique<UnitWithButton>(std::move(s->link->transport));
        // The link owns the unit from here on. The pointer is good while that session lives, and a
        // test whose command closes the session has to connect again before it uses one.
        UnitWithButton* raw = unit.get();
        s->link->transport = std::move(unit);
        return raw;
    }

    // Sets the working copy's device name through the page's own command.
    void edit_name(const std::string& name) {
        // Answers keep the order of their keys while arguments use the plain JSON type, so the
        // configuration is converted by way of its text.
        nlohmann::json config = nlohmann::json::parse(ok("config_get")["config"].dump());
        config["device"]["name"] = name;
        // The command takes a whole configuration, so the unchanged rest is sent back along with
        // the new name.
        ok("config_set", {{"config", config}});
    }
    // i counts from 0, while the slot and preview commands and the changed_presets list count from
    // 1.
    void edit_preset_name(std::size_t i, const std::string& name) {
        nlohmann::json config = nlohmann::json::parse(ok("config_get")["config"].dump());
        config["preset"][i]["name"] = name;
        ok("config_set", {{"config", config}});
    }

    static std::size_t count(const std::vector<std::uint8_t>& sent, std::uint8_t c) {
        return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), c));
    }
};

// --- writing and reading back ------------------------------------------------------------------

TEST_F(DeviceCommands, CommitWithTheUsersConfirmationThenReloadShowsTheEdit) {
    UnitWithButton* unit = connect_with_button();
    unit->ask = true;
    edit_name("Stage Left");
    EXPECT_EQ(ok("config_get")["dirty"], true);

    EXPECT_EQ(ok("config_commit").dump(), R"({"reenumerating":false})");
    EXPECT_EQ(count(unit->sent, cmd::CONFIRM), 4u);  // three "waiting", then "approved"
    EXPECT_EQ(count(unit->sent, cmd::CONFIG_ABORT), 0u);
    EXPECT_EQ(ok("config_get")["dirty"], false);

    // Reads the configuration back from the unit, so the name proves that the write arrived there
    // and did not just settle in the working copy.
    const Json reloaded = ok("config_reload");
    EXPECT_EQ(reloaded["dirty"], false);
    EXPECT_EQ(reloaded["config"]["device"]["name"], "Stage Left");
}

TEST_F(DeviceCommands, AUnitThatReenumeratesAfterAWriteIsClosedByCommitButNotByCommitAll) {
    UnitWithButton* unit = connect_with_button();
    unit->ask = true;
    unit->reenumerate = true;
    edit_name("Leaves The Bus");
    EXPECT_EQ(ok("config_commit").dump(), R"({"reenumerating":true})");
    EXPECT_EQ(ok("devices_list").size(), 0u);

    // The first commit closed its session and destroyed the unit with it, so the old pointer is
    // dead and a new simulator is connected.
    unit = connect_with_button();
    unit->ask = true;
    unit->reenumerate = true;
    edit_name("Stays Open");
    // The new simulator is sim:2 although sim:1 is gone: numbers of closed sessions are not used
    // again here.
    EXPECT_EQ(ok("commit_all").dump(), R"(["sim:2"])");
    ASSERT_EQ(ok("devices_list").size(), 1u);
    EXPECT_EQ(ok("config_get")["dirty"], false);
}

TEST_F(DeviceCommands, ARefusedConfirmationKeepsTheEdits) {
    struct Case {
        const char* name;
        std::uint8_t answer;
    };
    // Every round connects one more simulator, and the ones before it stay parked. The three
    // answers differ on the unit but come back to the page under the same code.
    for (const Case c : {Case{"cancelled", 3}, Case{"timed out", 4}, Case{"withdrawn", 5}}) {
        SCOPED_TRACE(c.name);
        UnitWithButton* unit = connect_with_button();
        unit->ask = true;
        unit->answer = c.answer;
        edit_name("Never Written");
        EXPECT_EQ(refusal("config_commit"), "device_not_confirmed");
        EXPECT_EQ(count(unit->sent, cmd::CONFIG_ABORT), 0u);  // a refused question needs no abort
        const Json view = ok("config_get");
        EXPECT_EQ(view["dirty"], true);
        EXPECT_EQ(view["config"]["device"]["name"], "Never Written");
        // The reload needs no confirmation. It drops the edits and shows what the unit holds, so
        // the name being gone means the refused write changed nothing there.
        unit->ask = false;
        EXPECT_NE(ok("config_reload")["config"]["device"]["name"], "Never Written");
    }
}

TEST_F(DeviceCommands, CommitRefusesWhatTheUnitCannotTakeAndSendsNothingAfterTheStatus) {
    struct Case {
        const char* name;
        std::function<void(AppStateInner&)> prepare;
        const char* code;
    };
    // The cases damage the state directly, each in one way, so that a single check can be
    // responsible for the refusal.
    const Case cases[] = {
        {"validation error", [](AppStateInner& s) { s.working->preset.resize(3); }, "invalid"},
        {"text larger than the unit keeps",
         [](AppStateInner& s) {
             s.caps->config_max_bytes = 1500;  // 476 bytes left for the text
         },
         "too_large"},
        {"edits of another unit", [](AppStateInner& s) { s.edit_owner_id = "sim:99"; }, "selection_moved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitWithButton* unit = connect_with_button();
        edit_name("Refused");
        {
            // The lock lives in its own block because config_commit below takes it again.
            auto s = state.lock();
            c.prepare(*s);
        }
        // Forgets the traffic so far, so that sent holds just what the refused commit caused.
        unit->sent.clear();
        EXPECT_EQ(refusal("config_commit"), c.code);
        const bool moved = std::string(c.code) == "selection_moved";
        // Whose edits they are is settled before the unit is spoken to, so that case sends nothing
        // at all. The other two ask for the status once and then stop, before any write has begun.
        EXPECT_EQ(unit->sent, moved ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{cmd::GET_STATUS});
        auto s = state.lock();
        ASSERT_TRUE(s->stored);
        // The stored copy stands for what the unit holds, so a refused write must leave it alone.
        EXPECT_NE(s->stored->device.name, "Refused");
    }
}

TEST_F(DeviceCommands, TheSizeLimitKeepsTheUnitsReserveFree) {
    connect_with_button();
    edit_name("Sized");
    // The size of the text a commit would write. If it were 2000 bytes, a capacity of 3023 would
    // leave 1023 free and be refused, while 3024 leaves exactly 1024 and is written.
    const std::size_t length = ok("config_get")["toml"].get<std::string>().size();
    struct Case {
        std::size_t capacity;
        bool written;
    };
    // The text must leave 1024 bytes free; 0 is a unit that never said.
    for (const Case c : {Case{length + 1023, false}, Case{length + 1024, true}, Case{0, true}}) {
        SCOPED_TRACE(c.capacity);
        {
            auto s = state.lock();
            s->caps->config_max_bytes = static_cast<std::uint32_t>(c.capacity);
        }
        const Reply r = call("config_commit");
        // The last round has no edits left, because the round before wrote them, and the commit
        // must still succeed.
        EXPECT_EQ(r.resolved, c.written) << r.value.dump();
        if (!c.written) {
            EXPECT_EQ(r.value["code"], "too_large");
            // The message has to name the real size of the text, not the limit.
            EXPECT_NE(r.value["message"].get<std::string>().find(std::to_string(length) + " bytes"), std::string::npos);
        }
    }
}

TEST_F(DeviceCommands, CommitWithoutAUnitIsNotConnected) {
    EXPECT_EQ(refusal("config_commit"), "not_connected");
    EXPECT_EQ(refusal("config_reload"), "not_connected");
    EXPECT_EQ(refusal("device_status"), "not_connected");
    EXPECT_EQ(refusal("device_display"), "not_connected");
    // Polling without a unit is no error and gives an empty list, unlike the other commands here.
    EXPECT_EQ(ok("poll_events").dump(), "[]");
}

TEST_F(DeviceCommands, ASelectionChangeBetweenChunksStopsTheWriteWithoutAnAbort) {
    UnitWithButton* unit = connect_with_button();
    edit_name("Half Written");
    AppStateInner* inner = nullptr;
    {
        auto s = state.lock();
        // The pointer outlives the lock on purpose. The callback below runs on the thread that
        // already holds the lock during the conversation, so it must write through this pointer
        // and not lock again.
        inner = &*s;
    }
    int chunks = 0;
    // The USB watch marks the unit gone while the write is between chunks.
    unit->on_request = [&](const Frame& r) {
        // The id changes while the second chunk is on its way, after the begin and one full chunk.
        // The count goes up for chunk frames alone, because the command is compared first.
        if (r.cmd == cmd::CONFIG_WRITE_CHUNK && ++chunks == 2) inner->selected_id = "stale:" + *inner->selected_id;
    };
    EXPECT_EQ(refusal("config_commit"), "not_connected");
    // The unit being written is no longer the selected one, so neither an abort nor a commit may
    // follow.
    EXPECT_EQ(count(unit->sent, cmd::CONFIG_ABORT), 0u);
    EXPECT_EQ(count(unit->sent, cmd::CONFIG_COMMIT), 0u);
    auto s = state.lock();
    ASSERT_TRUE(s->stored);
    EXPECT_NE(s->stored->device.name, "Half Written");
}

TEST_F(DeviceCommands, CommitOfOneSlotWritesThatPresetAndTheGlobalEdits) {
    connect_with_button();
    edit_preset_name(1, "Two Edited");
    edit_preset_name(2, "Three Edited");
    edit_name("Named");
    // Slot 3 is index 2. Its edit and the device name are written together, while the edit at
    // index 1 stays in the working copy and is listed below as preset 2.
    EXPECT_EQ(ok("config_commit_slot", {{"n", 3}}).dump(), R"({"reenumerating":false})");
    const Json view = ok("config_get");
    EXPECT_EQ(view["changed_presets"].dump(), "[2]");
    EXPECT_EQ(view["changed_global"], false);
    const Json reloaded = ok("config_reload");
    EXPECT_EQ(reloaded["config"]["preset"][2]["name"], "Three Edited");
    // The reload replaces the whole working copy, so the edit that was never written is lost here.
    EXPECT_NE(reloaded["config"]["preset"][1]["name"], "Two Edited");
    EXPECT_EQ(reloaded["config"]["device"]["name"], "Named");
}

TEST_F(DeviceCommands, SlotCommandsOnTooFewPresetsRefuseAndChangeNothing) {
    connect_with_button();
    {
        auto s = state.lock();
        s->working->preset.resize(2);
    }
    for (const char* name : {"config_commit_slot", "config_read_slot"}) {
        SCOPED_TRACE(name);
        // Slot 5 would be index 4 in a list of two. The number has to be checked against the list
        // before it is used, and the list must not be filled up to reach it.
        EXPECT_EQ(refusal(name, {{"n", 5}}), "invalid");
        auto s = state.lock();
        ASSERT_TRUE(s->working);
        EXPECT_EQ(s->working->preset.size(), 2u);
    }
}

TEST_F(DeviceCommands, ReadingOneSlotReplacesThatPresetAndKeepsTheOtherEdits) {
    connect_with_button();
    edit_preset_name(1, "Two Mine");
    edit_preset_name(4, "Five Mine");
    // Slot 2 is index 1, and its edit gives way to what the unit holds. Index 4 keeps its edit and
    // is therefore the one left in changed_presets, as 5.
    const Json view = ok("config_read_slot", {{"n", 2}});
    EXPECT_NE(view["config"]["preset"][1]["name"], "Two Mine");
    EXPECT_EQ(view["config"]["preset"][4]["name"], "Five Mine");
    EXPECT_EQ(view["changed_presets"].dump(), "[5]");
    {
        auto s = state.lock();
        // The working copy now claims to belong to another unit. Reading a slot of the selected
        // unit into it would mix the two, so it is refused and the edit stays.
        s->edit_owner_id = "sim:77";
    }
    EXPECT_EQ(refusal("config_read_slot", {{"n", 5}}), "selection_moved");
    EXPECT_EQ(ok("config_get")["config"]["preset"][4]["name"], "Five Mine");
}

TEST_F(DeviceCommands, CommitOfOneSlotKeepsOnlyTheOtherPresetsNotices) {
    connect_with_button();
    {
        auto s = state.lock();
        // One notice for the slot to be written, one for another preset and one for no preset at
        // all.
        s->notices = {{"W01", "preset[1].key[0].text", "two"},
                      {"W01", "preset[4].key[0].text", "five"},
                      {"H01", "device.name", "global"}};
    }
    // Slot 2 is index 1. The write also carries the global settings, so the notice on device.name
    // goes together with that of preset[1].
    ok("config_commit_slot", {{"n", 2}});
    auto s = state.lock();
    ASSERT_EQ(s->notices.size(), 1u);
    EXPECT_EQ(s->notices[0].path, "preset[4].key[0].text");
}

TEST_F(DeviceCommands, NamingAndReportingUnitsGone) {
    ok("connect", {{"target", "simulator"}});
    // The temporary lock lasts to the end of this statement, long enough to copy the serial out.
    const std::string serial = *state.lock()->serial;
    // Spaces around a name are cut off, so this becomes Desk. A name of nothing but spaces is not
    // shown as typed.
    ok("device_rename", {{"serial", serial}, {"name", "  Desk  "}});
    EXPECT_EQ(ok("devices_list")[0]["name"], "Desk");
    ok("device_rename", {{"serial", serial}, {"name", "   "}});
    EXPECT_NE(ok("devices_list")[0]["name"], "   ");
    EXPECT_EQ(ok("connection_get")["description"]["transport"], "simulator");

    edit_name("Unsaved");
    // The unit has unsaved edits, so its session is still listed, with stale: in front of its id.
    EXPECT_EQ(ok("device_unplugged", {{"id", "sim:1"}}), true);
    EXPECT_EQ(ok("devices_list")[0]["id"], "stale:sim:1");
    EXPECT_EQ(refusal("device_unplugged", {{"id", "sim:9"}}), "no_such_device");
}

TEST_F(DeviceCommands, FollowStoredKeepsEditsTheUnitDidNotTouch) {
    // Connected without the button in between, because the cast to Simulator further down throws
    // if the transport is a wrapper.
    ok("connect", {{"target", "simulator"}});
    const std::string factory_name = ok("config_get")["config"]["preset"][3]["name"].get<std::string>();
    edit_preset_name(0, "Mine");
    // Meanwhile the unit's own configuration changed elsewhere.
    {
        auto s = state.lock();
        ASSERT_TRUE(s->stored);
        // Starts from the stored copy and not from the working copy, so the other side's version
        // does not contain the edit to preset 0.
        Config theirs = *s->stored;
        theirs.preset.at(3).name = "Theirs";
        theirs.device.midi_channel = 9;
        auto text = config_to_compact_toml_text(theirs);
        ASSERT_TRUE(text);
        // Changes the unit behind the program's back. Until the next command the stored copy is
        // out of date, which is the situation under test.
        dynamic_cast<Simulator&>(*s->link->transport).config_text = *text;
    }
    // Three versions meet here: the old stored copy as the base, the unit's new text and the
    // working copy. What differs from the base on one side is taken from that side, so both
    // changes end up in the draft.
    const Json r = ok("config_follow_stored");
    const Json& draft = r["draft"]["config"];
    EXPECT_EQ(draft["preset"][0]["name"], "Mine");      // the edit stays
    EXPECT_EQ(draft["preset"][3]["name"], "Theirs");    // the unit's change comes in
    EXPECT_EQ(draft["device"]["midi_channel"], 9);
    EXPECT_EQ(r["draft"]["dirty"], true);
    // Preset 4 is not listed although it changed, because the draft now agrees with the new stored
    // copy there.
    EXPECT_EQ(r["draft"]["changed_presets"], Json::array({1}));
    // before and after are the stored copies around the update. They differ by the unit's changes
    // alone, and the edit appears in neither.
    EXPECT_EQ(r["before"]["preset"][3]["name"], factory_name);
    EXPECT_EQ(r["before"]["device"]["midi_channel"], 1);
    EXPECT_NE(r["before"]["preset"][0]["name"], "Mine");  // the stored copy never held the edit
    EXPECT_EQ(r["after"]["preset"][3]["name"], "Theirs");
    EXPECT_EQ(r["after"]["device"]["midi_channel"], 9);
    EXPECT_EQ(r["after"]["preset"][0]["name"], r["before"]["preset"][0]["name"]);
    // The stored copy is now the unit's.
    auto s = state.lock();
    ASSERT_TRUE(s->stored);
    EXPECT_EQ(s->stored->preset.at(3).name, "Theirs");
    EXPECT_EQ(s->stored->device.midi_channel, 9);
}

TEST_F(DeviceCommands, CommitAllWritesTheUnitsWithEditsInParkedOrder) {
    connect_with_button();
    edit_name("First");
    // Connecting another unit parks the first one together with its edits.
    ok("connect", {{"target", "simulator"}});
    edit_name("Second");
    ok("connect", {{"target", "simulator"}});  // selected, no edits
    const Json ids = ok("commit_all");
    // The selected unit, sim:3, has no edits and is left out. The others are written in the order
    // they were parked, and all three sessions stay open.
    EXPECT_EQ(ids.dump(), R"(["sim:1","sim:2"])");
    EXPECT_EQ(ok("devices_list").size(), 3u);
    for (const auto& row : ok("devices_list")) EXPECT_EQ(row["dirty"], false) << row.dump();
}

// --- connecting --------------------------------------------------------------------------------

TEST_F(DeviceCommands, ConnectingTwoSimulatorsParksTheFirstAndSelectingSwitchesBack) {
    const Json first = ok("connect", {{"target", "simulator"}});
    std::vector<std::string> keys;
    // The order of the keys is part of the check, so the report has to be built in this order.
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"description", "version", "capabilities", "status", "osc", "led_budget",
                                              "adopted_edits"}));
    EXPECT_EQ(first["description"].dump(),
              R"j({"transport":"simulator","product":"KZRW-0002 ORVANE (simulated)","path":"sim://orvane","simulated":true})j");
    // The simulated unit reports USB-C level 0: no supply figure, its own budget in effect.
    EXPECT_EQ(first["led_budget"].dump(), R"({"configured_ma":350,"usb_cc":0,"supply_ma":0,"effective_ma":300})");
    ok("connect", {{"target", "simulator"}});
    const Json list = ok("devices_list");
    ASSERT_EQ(list.size(), 2u);
    // The selected unit comes first in the list, then the parked ones.
    EXPECT_EQ(list[0]["id"], "sim:2");
    EXPECT_EQ(list[1]["id"], "sim:1");
    // A prefixed id belongs to a unit marked as gone. sim:1 is merely parked, so it is not found
    // under that name.
    EXPECT_EQ(refusal("device_select", {{"id", "stale:sim:1"}}), "no_such_device");
    ok("device_select", {{"id", "sim:1"}});
    EXPECT_EQ(ok("devices_list")[0]["id"], "sim:1");
    // Without an id the selected unit is closed, and the parked one moves up.
    ok("disconnect", nlohmann::json::object());
    EXPECT_EQ(ok("devices_list")[0]["id"], "sim:2");
}

TEST_F(DeviceCommands, AFailedConnectSelectsThePreviousUnitAgain) {
    ok("connect", {{"target", "simulator"}});
    EXPECT_EQ(refusal("connect", {{"target", "usb:/dev/hidraw-none"}}), "device_not_found");
    auto s = state.lock();
    // The id and the link both have to be back, since an id alone would leave a selected unit that
    // cannot be spoken to.
    EXPECT_EQ(s->selected_id, "sim:1");
    EXPECT_TRUE(s->link);
}

TEST_F(DeviceCommands, AMalformedSimulatorAddressIsABadAddress) {
    struct Case {
        const char* target;
        const char* message;
    };
    const Case cases[] = {
        {"socket:", "That is not a simulator address: simulator address is empty."},
        {"socket:127.0.0.1:99999", "That is not a simulator address: bad port: 99999."},
        {"socket::5000", "That is not a simulator address: bad address: :5000."},
    };
    ok("connect", {{"target", "simulator"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Json e = refused("connect", {{"target", c.target}});
        EXPECT_EQ(e["code"], "bad_address");
        EXPECT_EQ(e["message"], c.message);
        // The first 7 characters are the prefix socket:, so socket::5000 reports the address
        // :5000.
        EXPECT_EQ(e["params"]["address"], std::string(c.target).substr(7));
    }
    // None of the bad addresses may disturb the unit that was selected before.
    EXPECT_EQ(state.lock()->selected_id, "sim:1");
}

TEST_F(DeviceCommands, VirtualWithoutTheExternalProgramFallsBackToTheBuiltInSimulator) {
    ::setenv("ORVANE_SIM", "/nonexistent/orvane-sim", 1);
    const Json report = ok("connect", {{"target", "virtual"}});
    ::unsetenv("ORVANE_SIM");
    EXPECT_EQ(report["description"]["transport"], "simulator");
    EXPECT_EQ(report["description"]["simulated"], true);
    // The session is called virtual even though the built-in simulator answers, so the caller
    // finds it under the target it asked for.
    EXPECT_EQ(ok("devices_list")[0]["id"], "virtual");
    auto s = state.lock();
    // The fallback is not silent: it leaves exactly one line in the log.
    ASSERT_EQ(s->bridge_log.size(), 1u);
    EXPECT_TRUE(s->bridge_log.front().starts_with("virtual   ")) << s->bridge_log.front();
}

TEST_F(DeviceCommands, UsbTargetsConnectThroughTheHidSeam) {
    hid.plug("/dev/hidraw3", "USB0001");
    const Json report = ok("connect", {{"target", "usb:/dev/hidraw3"}});
    EXPECT_EQ(report["description"]["transport"], "raw hid");
    const Json rows = ok("hid_list");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["path"], "/dev/hidraw3");
    // Already known: selected again, never opened twice.
    ok("connect", {{"target", "usb:/dev/hidraw3"}});
    // The second connect to the same path must not add a session.
    EXPECT_EQ(ok("devices_list").size(), 1u);
    EXPECT_EQ(ok("device_display"), nullptr);  // a unit on raw HID shows nothing here
}

TEST_F(DeviceCommands, HidListShowsItsProductOrTheIdsInUpperCaseHex) {
    hid.plug("/dev/hidraw3", "USB0001");
    // A device without a product string is listed by its vendor and product ids, four hexadecimal
    // digits each.
    hid.plug("/dev/hidraw4", "USB0002")->product.reset();
    const Json rows = ok("hid_list");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["product"], "ORVANE Mk1");
    EXPECT_EQ(rows[1]["product"], "1209:5A01");
}

// --- preview -----------------------------------------------------------------------------------

TEST_F(DeviceCommands, PreviewSendsOnlyWhatChanged) {
    UnitWithButton* unit = connect_with_button();
    const Json first = ok("preview_push", {{"preset", 2}});
    EXPECT_EQ(first["status"], "live");
    // Nothing has been shown yet, so the first push has to carry the preset in full.
    EXPECT_EQ(first["sent"], first["size"]);

    // Index 1 is the preset that the push names as 2.
    edit_preset_name(1, "Pads X");
    const Json second = ok("preview_push", {{"preset", 2}});
    EXPECT_EQ(second["status"], "live");
    EXPECT_GT(second["sent"].get<int>(), 0);
    // The upper bound is there to catch a push that sends the whole preset again for a changed
    // name.
    EXPECT_LT(second["sent"].get<int>(), 55);

    unit->sent.clear();
    const Json third = ok("preview_push", {{"preset", 2}});
    EXPECT_EQ(third["sent"], 0);
    // With nothing changed, no frame goes out at all, not even an empty one.
    EXPECT_TRUE(unit->sent.empty());

    ok("preview_stop");
    EXPECT_EQ(count(unit->sent, cmd::PREVIEW_END), 1u);
    // The preview has already ended, so stopping again succeeds without a second PREVIEW_END.
    ok("preview_stop");
    EXPECT_EQ(count(unit->sent, cmd::PREVIEW_END), 1u);
}

TEST_F(DeviceCommands, PreviewAnswersItsStatusesWithoutSending) {
    UnitWithButton* unit = connect_with_button();
    {
        auto s = state.lock();
        s->working->preset[0].name = std::string(200, 'x');  // too long for a preset name
    }
    unit->sent.clear();
    EXPECT_EQ(ok("preview_push", {{"preset", 1}}).dump(), R"({"status":"invalid"})");
    {
        auto s = state.lock();
        // Clears one capability bit and leaves the others. The preset is still invalid, yet the
        // answer changes to unsupported, so the capability is looked at before the preset.
        s->caps->flags &= ~0x400u;
    }
    EXPECT_EQ(ok("preview_push", {{"preset", 1}}).dump(), R"({"status":"unsupported"})");
    EXPECT_TRUE(unit->sent.empty());
}

// --- status, events, lights, display ------------------------------------------------------------

TEST_F(DeviceCommands, StatusEventsAndDisplayOfTheSimulatedUnit) {
    ok("connect", {{"target", "simulator"}});
    const Json status = ok("device_status");
    EXPECT_EQ(status["state"], "Idle");
    EXPECT_EQ(status["lock_owner"], "None");
    const Json display = ok("device_display");
    // No bitmap has been sent to this unit, so there is no frame to show.
    EXPECT_EQ(display["oled_frame"], nullptr);
    EXPECT_EQ(display["leds"].size(), 24u);
    {
        auto s = state.lock();
        ASSERT_TRUE(s->link);
        // Moves a control on the simulator itself, which leaves one event waiting. The first poll
        // takes it away, and the second finds nothing.
        ASSERT_TRUE(s->link->transport->transport_simulate_control(0, 1, 500));
    }
    const Json events = ok("poll_events");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "control_moved");
    EXPECT_EQ(ok("poll_events").dump(), "[]");
}

TEST_F(DeviceCommands, LightsAndDisplayCommands) {
    UnitWithButton* unit = connect_with_button();
    nlohmann::json thirty = nlohmann::json::array();
    // The remainder keeps the index below 24, so the last six entries name lights 0 to 5 a second
    // time.
    for (int i = 0; i < 30; ++i) thirty.push_back({i % 24, 1, 2, 3});
    unit->sent.clear();
    ok("led_set", {{"leds", thirty}});
    // Thirty entries do not fit into one frame and are split over three. The empty list after them
    // succeeds and adds no frame.
    EXPECT_EQ(count(unit->sent, cmd::LED_SET), 3u);
    ok("led_set", {{"leds", nlohmann::json::array()}});
    EXPECT_EQ(count(unit->sent, cmd::LED_SET), 3u);

    // A light may be given as an object with names or as a row of four numbers. Both forms need
    // all three colours, so the two calls that leave out blue are refused.
    ok("led_set", {{"leds", {{{"index", 3}, {"r", 255}, {"g", 0}, {"b", 0}}}}});
    ok("led_set", {{"leds", {{3, 255, 0, 0}}}});
    EXPECT_FALSE(call("led_set", {{"leds", {{3, 255, 0}}}}).resolved);
    EXPECT_FALSE(call("led_set", {{"leds", {{{"index", 3}, {"r", 255}, {"g", 0}}}}}).resolved);

    // One byte short, to show that the length must match exactly.
    const Reply bitmap = call("oled_bitmap", {{"frame", std::vector<int>(1023, 0)}});
    EXPECT_FALSE(bitmap.resolved);
    EXPECT_EQ(bitmap.value["code"], "failed");
    EXPECT_EQ(bitmap.value["message"], "an OLED bitmap is 1024 bytes, not 1023");
    ok("oled_bitmap", {{"frame", std::vector<int>(1024, 0xFF)}});
    // The count runs from the start of the test, so 18 also shows that the refused bitmap sent
    // nothing. All of these frames belong to the 1024 bytes.
    EXPECT_EQ(count(unit->sent, cmd::OLED_BITMAP), 18u);
    // The frame was null on a unit that had been sent no bitmap, and now it can be read back.
    EXPECT_TRUE(ok("device_display")["oled_frame"].is_array());
    ok("oled_text", {{"line", 0}, {"col", 0}, {"flags", 0}, {"text", std::string(70, 'a')}});
    ok("oled_release");
    ok("led_release");
}

TEST_F(DeviceCommands, RebootWaitsForTheUserAndWithdrawsTheQuestionAfterFortySeconds) {
    UnitWithButton* unit = connect_with_button();
    unit->ask = true;
    unit->polls_before_answer = 1'000'000;  // nobody presses the button
    const TimePoint asked = clock.now();
    EXPECT_EQ(refusal("reboot", {{"bootsel", true}}), "device_not_confirmed");
    // The wait may not end early, and it may overrun the limit by less than a second.
    EXPECT_GE(clock.now() - asked, Duration(std::chrono::seconds(40)));
    EXPECT_LT(clock.now() - asked, Duration(std::chrono::seconds(41)));
    // The question is taken back once, so that a late press of the button cannot restart the unit.
    EXPECT_EQ(unit->withdrawals, 1);
    EXPECT_EQ(ok("devices_list").size(), 1u);  // nothing closed

    // Now the user approves, the held request goes through, and the session closes with the
    // restart.
    unit->polls_before_answer = 2;
    ok("reboot", {{"bootsel", false}});
    EXPECT_EQ(ok("devices_list").size(), 0u);
}

// The unit asked to reboot is no longer the selected one when the user answers (here the USB
// watch marked it gone meanwhile): the wait ends without closing anything, even though the old
// link would still have answered "approved".
TEST_F(DeviceCommands, ARebootWaitEndsWhenTheSelectionMovedAndClosesNothing) {
    UnitWithButton* unit = connect_with_button();
    edit_name("Kept Edit");
    unit->ask = true;
    unit->polls_before_answer = 2;
    AppStateInner* inner = nullptr;
    {
        auto s = state.lock();
        inner = &*s;
    }
    unit->on_request = [&](const Frame& r) {
        // The test for the prefix keeps a second CONFIRM from adding it twice.
        if (r.cmd == cmd::CONFIRM && inner->selected_id && !session_id_is_stale(*inner->selected_id))
            inner->selected_id = "stale:" + *inner->selected_id;
    };
    EXPECT_EQ(refusal("reboot", {{"bootsel", false}}), "not_connected");
    // The selection moves during the first poll, so the program has to notice it when that answer
    // arrives and may not ask again.
    EXPECT_EQ(count(unit->sent, cmd::CONFIRM), 1u);
    auto s = state.lock();
    // The link and the edits must both survive, because the unit that was asked is not the one the
    // program may now act on.
    EXPECT_TRUE(s->link);
    ASSERT_TRUE(s->working);
    EXPECT_EQ(s->working->device.name, "Kept Edit");
}

// A selection change that falls right after the begin of a transfer (the USB watch marking the
// unit gone) ends it: the write sends no chunk and answers no success, the read gives nothing.
TEST_F(DeviceCommands, ASelectionChangeRightAfterTheBeginEndsTheTransfer) {
    UnitWithButton* unit = connect_with_button();
    edit_name("Never Written");
    AppStateInner* inner = nullptr;
    {
        auto s = state.lock();
        inner = &*s;
    }
    // A copy of the id as it was before a callback changed it, used to set up each round.
    const std::string id = *inner->selected_id;
    struct Case {
        const char* command;
        std::uint8_t begin, chunk;
    };
    for (const Case c : {Case{"config_commit", cmd::CONFIG_WRITE_BEGIN, cmd::CONFIG_WRITE_CHUNK},
                         Case{"config_reload", cmd::CONFIG_READ_BEGIN, cmd::CONFIG_READ_CHUNK}}) {
        SCOPED_TRACE(c.command);
        {
            auto s = state.lock();
            // Undoes the change the round before made, so the second command starts with the unit
            // selected again.
            s->selected_id = id;
        }
        unit->sent.clear();
        unit->on_request = [&](const Frame& r) {
            // The begin itself is still answered as usual. The change shows afterwards, so the
            // selection has to be checked between the begin and the first chunk.
            if (r.cmd == c.begin) inner->selected_id = "stale:" + id;
        };
        EXPECT_EQ(refusal(c.command), "not_connected");
        EXPECT_EQ(count(unit->sent, c.begin), 1u);
        EXPECT_EQ(count(unit->sent, c.chunk), 0u);
        // The callback refers to c of this round, which is gone once the round ends, so it must
        // not stay installed.
        unit->on_request = nullptr;
    }
}

// A built-in simulated unit keeps what it stored across its own restart, as a unit keeps its flash:
// the unit that comes back under the same id shows what was written, with the same serial. One the
// user disconnects may start afresh.
TEST_F(DeviceCommands, ASimulatedUnitKeepsWhatItStoredAcrossItsRestart) {
    struct Case {
        const char* target;
        bool reboot;  // else a write that changes the unit's USB identity
    };
    const Case cases[] = {{"simulator", false}, {"simulator", true}, {"virtual", false}, {"virtual", true}};
    // Gives the row of the selected unit, or null when none is selected, as after a write or a
    // restart that closed the session.
    auto selected = [&] {
        for (const auto& row : ok("devices_list"))
            if (row["selected"] == true) return row;
        return Json(nullptr);
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.target) + (c.reboot ? " rebooted" : " re-enumerated");
        ok("connect", {{"target", c.target}});
        const Json unit = selected();
        ASSERT_TRUE(unit.is_object()) << label;
        auto config = nlohmann::json::parse(ok("config_get")["config"].dump());
        config["device"]["name"] = "Kept";
        // The USB name is part of what the unit shows on the bus, so writing it makes the unit
        // come back anew. The device name alone does not, which is why the restart rounds leave it
        // at that.
        if (!c.reboot) config["usb"]["name"] = "ORVANE Desk";
        // The configuration as the program answers it, so that it can be compared directly with
        // the one read back later.
        const Json written = ok("config_set", {{"config", config}})["config"];
        EXPECT_EQ(ok("config_commit")["reenumerating"], !c.reboot) << label;
        if (c.reboot) ok("reboot", {{"bootsel", false}});
        EXPECT_EQ(selected(), nullptr) << label;

        // The old id serves as the target, for sim: ids as well as for virtual.
        ok("connect", {{"target", unit["id"]}});
        const Json back = ok("config_get");
        EXPECT_EQ(back["config"], written) << label;
        EXPECT_EQ(back["dirty"], false) << label;
        EXPECT_EQ(selected()["serial"], unit["serial"]) << label;
        // Ends the round by a disconnect, so the next unit of the same kind does not have to carry
        // this one's name.
        ok("disconnect", {{"id", unit["id"]}});
    }
    ok("connect", {{"target", "virtual"}});
    // virtual was disconnected by the user at the end of the last round, so it starts without the
    // stored name.
    EXPECT_NE(ok("config_get")["config"]["device"]["name"], "Kept");
}

TEST_F(DeviceCommands, RebootClosesTheSession) {
    ok("connect", {{"target", "simulator"}});
    ok("reboot", {{"bootsel", false}});
    EXPECT_EQ(ok("devices_list").size(), 0u);
    EXPECT_EQ(refusal("reboot", {{"bootsel", false}}), "not_connected");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A thread that failed while it held the shared state leaves it poisoned: a command that finds it
// so answers its request with an error record, then the program stops.
void commit_on_broken_state() {
    ManualClock clock;
    testing::SimHidLibrary hid(clock);
    AppState state(clock, hid);
    try {
        // The lock is released while the exception is on its way out, and that is what marks the
        // state as poisoned. The exception is caught here, so the process lives on to dispatch the
        // command.
        auto s = state.lock();
        throw std::runtime_error("half-changed");
    } catch (const std::runtime_error&) {
    }
    StateRegistry states{&state};
    CommandRequest req{"config_commit", nlohmann::json::object(), &states, nullptr,
                       CommandResponder([](bool ok, std::string text) {
                           // A death test compares what the dying process wrote to stderr, so the
                           // answer has to be printed there.
                           std::fprintf(stderr, "answered %d %s\n", ok ? 1 : 0, text.c_str());
                           std::fflush(stderr);
                       })};
    // The process is expected to end in this call, after the responder has run.
    command_dispatch(std::move(req), command_table());
}

TEST(DeviceCommandsDeathTest, ABrokenStateStillAnswersTheRequestBeforeStopping) {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // Two things must hold: the process dies, and it has printed a refusal, shown as 0, with the
    // code failed. Dying without an answer would not match.
    EXPECT_DEATH(commit_on_broken_state(), "answered 0 .*\"code\":\"failed\"");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// "virtual" with the external program started: here a stand-in that accepts connections and never
// answers, so the connect fails after the session "virtual" existed, and the program is stopped.
TEST(VirtualConnect, AStartedProgramThatNeverAnswersIsStoppedWithTheFailedConnect) {
    // The process id keeps test runs at the same time from sharing a report file.
    const std::string report = "/tmp/orvane-devconv-stub-" + std::to_string(::getpid());
    ::setenv("ORVANE_SIM", ORVANE_SIM_STUB, 1);
    ::setenv("ORVANE_SIM_STUB_MODE", "listen:0", 1);
    ::setenv("ORVANE_SIM_STUB_REPORT", report.c_str(), 1);
    AppState state = app_state_new();
    {
        auto s = state.lock();
        // The answer never comes, so the limits are short and there is a single try. Longer ones
        // would just make the test wait.
        s->socket_timings.try_timeout = std::chrono::milliseconds(50);
        s->socket_timings.tries = 1;
        s->socket_timings.long_timeout = std::chrono::milliseconds(50);
    }
    StateRegistry states{&state};
    const Reply r = testing::dispatch_call(states, "connect", {{"target", "virtual"}});
    ::unsetenv("ORVANE_SIM");
    ::unsetenv("ORVANE_SIM_STUB_MODE");
    ::unsetenv("ORVANE_SIM_STUB_REPORT");
    // Tidied up before the checks, because a failed ASSERT leaves the test at once.
    std::remove(report.c_str());
    EXPECT_FALSE(r.resolved);
    // The default makes a record without a code fail the comparison instead of throwing.
    EXPECT_EQ(r.value.value("code", std::string()), "device_timeout") << r.value.dump();
    auto s = state.lock();
    // Neither the program nor the session may be left over from the failed connect.
    EXPECT_FALSE(s->sim_process);
    EXPECT_FALSE(s->selected_id);
    ASSERT_EQ(s->bridge_log.size(), 1u);
    EXPECT_TRUE(s->bridge_log.front().starts_with("virtual   ")) << s->bridge_log.front();
    // The address shows that the external program was in use and that the connect did not fall
    // back to the built-in simulator.
    EXPECT_NE(s->bridge_log.front().find(" on 127.0.0.1:"), std::string::npos) << s->bridge_log.front();
}

// While the external program starts and is probed, the rest of the program goes on: another
// command is answered while the connect is still waiting for the program to listen.
TEST(VirtualConnect, OtherCommandsAreAnsweredWhileTheProgramStarts) {
    const std::string report = "/tmp/orvane-devconv-late-" + std::to_string(::getpid());
    const std::string go = report + ".listen";
    // A file left by an earlier run would let the program listen at once, and there would be no
    // waiting to test.
    std::remove(go.c_str());
    ::setenv("ORVANE_SIM", ORVANE_SIM_STUB, 1);
    ::setenv("ORVANE_SIM_STUB_MODE", ("listen-when:" + go).c_str(), 1);
    ::setenv("ORVANE_SIM_STUB_REPORT", report.c_str(), 1);
    AppState state = app_state_new();
    {
        auto s = state.lock();
        s->socket_timings.try_timeout = std::chrono::milliseconds(50);
        s->socket_timings.tries = 1;
        s->socket_timings.long_timeout = std::chrono::milliseconds(50);
    }
    StateRegistry states{&state};
    // Written by one thread and read by the other, so it has to be atomic.
    std::atomic<bool> connect_done{false};
    std::thread connecting([&] {
        (void)testing::dispatch_call(states, "connect", {{"target", "virtual"}});
        // Set after the call has returned, so false means that the connect may still be waiting.
        connect_done = true;
    });
    // The program has started (it wrote its report) and does not listen yet.
    while (!std::filesystem::exists(report) && !connect_done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Sent from this thread while the other is inside connect. If connect kept the state locked
    // while it waits, this call would not return until the connect was over.
    const Reply listed = testing::dispatch_call(states, "devices_list");
    // Read before the file is created. Afterwards the connect is free to end, and the value would
    // prove nothing.
    const bool pending_when_answered = !connect_done;
    // The temporary stream is closed at the end of the statement, so the file exists in full from
    // then on.
    std::ofstream(go).put('\n');  // now the program listens, and the connect ends
    // Joined before the environment is cleared and before any check can leave the test, since
    // destroying a thread that is still joinable ends the program.
    connecting.join();
    ::unsetenv("ORVANE_SIM");
    ::unsetenv("ORVANE_SIM_STUB_MODE");
    ::unsetenv("ORVANE_SIM_STUB_REPORT");
    std::remove(report.c_str());
    std::remove(go.c_str());
    EXPECT_TRUE(listed.resolved);
    EXPECT_TRUE(pending_when_answered);
    EXPECT_EQ(listed.value, Json::array()) << "answered only after the connect gave up on the program";
    auto s = state.lock();
    ASSERT_EQ(s->bridge_log.size(), 1u);
    // The program was really started and given an address, so the wait seen above was a wait for
    // it.
    EXPECT_NE(s->bridge_log.front().find(" on 127.0.0.1:"), std::string::npos) << s->bridge_log.front();
}

}  // namespace
}  // namespace orvane
