// The OSC bridge in the shared state and the OSC and mapping commands, through the dispatcher, on
// built-in simulators and real UDP sockets on 127.0.0.1.
#include "commands/osc_commands.hpp"

#include <gtest/gtest.h>

#include "app/shell/temp_folder.hpp"
#include "app/app_setup.hpp"
#include "app/dispatch/dispatch_fixture.hpp"
#include "osc/codec/osc_codec.hpp"
#include "pump/pump.hpp"
#include "state/mapping_store.hpp"
#include "state/osc_report.hpp"
#include "state/osc_storage.hpp"
#include "support/files.hpp"
#include "support/osc_peer.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::free_port;
using testing::kLoopback;
using testing::read_file;
using testing::Reply;
using testing::write_file;
using Peer = testing::OscPeer;

// The starting point of the NUL test: a valid mapping with one target, whose host that test then
// replaces.
constexpr const char* kNulFreeMapping =
    "schema_version = 1\n[[target]]\nname = \"a\"\nhost = \"127.0.0.1\"\nport = 9000\n";

// Each test starts with one simulator connected and selected. Changes go mostly through dispatched
// commands, while the state is locked directly to set up or inspect what no command shows.
class OscCommands : public testing::DispatchTest {
protected:
    OscCommands() {
        auto s = state.lock();
        unit_id = connect_simulator(*s);
        selection_mark(*s);
    }

    // Sets the selected unit's OSC section through config_set; answers the view's bridge report.
    Json set_osc(bool enabled, std::uint16_t recv_port, std::uint16_t send_port = 9000, std::string prefix = "/orvane") {
        // Dumping and parsing turns the answer into a plain `nlohmann::json` copy that can be
        // edited; sending the whole config back leaves the settings outside the OSC section as
        // they were.
        auto config = nlohmann::json::parse(ok("config_get")["config"].dump());
        config["osc"]["enabled"] = enabled;
        config["osc"]["host"] = "127.0.0.1";
        config["osc"]["recv_port"] = recv_port;
        config["osc"]["send_port"] = send_port;
        config["osc"]["prefix"] = prefix;
        return ok("config_set", {{"config", config}})["osc"];
    }
    // Only builds the edited mapping; nothing changes until the caller passes it to `mapping_set`.
    nlohmann::json mapping_with_listen(const std::string& listen) {
        auto mapping = nlohmann::json::parse(ok("mapping_get")["mapping"].dump());
        mapping["receive"]["listen"] = listen;
        return mapping;
    }
    std::string unit_id;
};

TEST_F(OscCommands, EnablingOscStartsTheBridgeOnTheUnitsPort) {
    const Json off = ok("osc_state");
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(off.dump(), R"({"running":false,"port":null,"error":null,"mismatched":[],"receive_blocked":null,)"
                          R"("receive_error":null,"targets":[]})");
    const auto port = free_port();
    const Json on = set_osc(true, port);
    EXPECT_EQ(on["running"], true);
    EXPECT_EQ(on["port"], port);
    EXPECT_EQ(on["error"], nullptr);
    EXPECT_EQ(ok("osc_state")["port"], port);
    EXPECT_EQ(ok("config_get")["osc"]["port"], port);

    // Only the destination changes: the same bridge serves on.
    auto before = state.lock()->osc_bridge;
    set_osc(true, port, 9100);
    auto s = state.lock();
    EXPECT_EQ(s->osc_bridge, before);
    // `port` is where the bridge sends; the port it receives on is in `listen_address`. It moves
    // from 9000 to 9100 without the socket being bound again, which is why the rebind count stays
    // at zero.
    EXPECT_EQ(s->osc_bridge->port, 9100);
    EXPECT_EQ(s->osc_traffic.rebinds, 0u);
}

TEST_F(OscCommands, AnEditOutsideTheOscSectionLeavesTheBridgeAsItStands) {
    const auto port = free_port();
    set_osc(true, port);
    // A prefix the bridge no longer shares with the unit's settings stands for any state that only
    // a change of the OSC section brings back in line.
    state.lock()->osc_bridge->prefix = "/elsewhere";
    auto config = nlohmann::json::parse(ok("config_get")["config"].dump());
    // A change to the device section, so config_set has no reason to sync the bridge.
    config["device"]["midi_channel"] = 9;
    const Json edited = ok("config_set", {{"config", config}});
    // The unit still has /orvane while the bridge has /elsewhere: the difference is reported but
    // not repaired.
    EXPECT_EQ(edited["osc"]["mismatched"].size(), 1u) << edited["osc"].dump();
    EXPECT_EQ(state.lock()->osc_bridge->prefix, "/elsewhere");

    // Moving the send port from 9000 to 9100 is a change of the OSC section, so this call syncs
    // the bridge and the prefix comes back with it.
    const Json synced = set_osc(true, port, 9100);
    EXPECT_EQ(synced["mismatched"], Json::array()) << synced.dump();
    EXPECT_EQ(state.lock()->osc_bridge->prefix, "/orvane");
}

TEST_F(OscCommands, ChangingListenRebindsOnceOnTheSamePort) {
    const auto port = free_port();
    set_osc(true, port);
    // The new address uses the same port, so a socket still held on the old address could block
    // the bind; `receive_blocked` being null shows that it did not.
    const Json v = ok("mapping_set", {{"mapping", mapping_with_listen("localhost")}});
    EXPECT_EQ(v["osc"]["running"], true);
    EXPECT_EQ(v["osc"]["port"], port) << v["osc"].dump();
    EXPECT_EQ(v["osc"]["receive_blocked"], nullptr);
    // One edit must count as one rebind, both in the command's statistics and in the state behind
    // them.
    EXPECT_EQ(ok("osc_stats")["rebinds"], 1);
    auto s = state.lock();
    EXPECT_EQ(s->osc_traffic.rebinds, 1u);
    EXPECT_EQ(s->osc_bridge->listen_address, (SocketAddressV4{kLoopback, port}));
}

TEST_F(OscCommands, AnUnreadableListenBindsTheLoopbackOnly) {
    const auto port = free_port();
    ok("mapping_set", {{"mapping", mapping_with_listen("every interface")}});
    set_osc(true, port);
    auto s = state.lock();
    ASSERT_TRUE(s->osc_bridge);
    EXPECT_EQ(s->osc_bridge->listen_address, (SocketAddressV4{kLoopback, port}));
}

TEST_F(OscCommands, DisablingSaysGoodbyeToAnnouncedUnitsBeforeTheDrop) {
    Peer peer;
    set_osc(true, free_port(), peer.port);
    // Entered by hand because no pump cycle runs in this test; the goodbye needs a record of the
    // host, port and prefix the unit was announced with.
    state.lock()->osc_announced[unit_id] = OscAnnounced{"127.0.0.1", peer.port, "/orvane"};
    const Json off = set_osc(false, 9001, peer.port);
    EXPECT_EQ(off["running"], false);
    // Exactly one message, with the value 0, sent while the bridge still existed; the checks below
    // then find both the bridge and the record gone.
    EXPECT_EQ(peer.messages(), (std::vector<OscMessage>{{"/orvane/connected", {std::int32_t{0}}}}));
    auto s = state.lock();
    EXPECT_FALSE(s->osc_bridge);
    EXPECT_TRUE(s->osc_announced.empty());
}

TEST_F(OscCommands, ABlockedReceivePortIsReportedAndRetriedEveryThreeSeconds) {
    // Port 0 lets the system pick a free port, and holding it on all interfaces keeps the bridge
    // from binding it.
    auto holder = UdpSocket::bind({{0, 0, 0, 0}, 0});
    ASSERT_TRUE(holder);
    const auto port = holder->local_address()->port;
    const Json deaf = set_osc(true, port);
    // The bridge runs without its receive socket. A taken port is told by `port` being null and
    // `receive_blocked` naming the number, while `receive_error` stays null.
    EXPECT_EQ(deaf["running"], true);
    EXPECT_EQ(deaf["port"], nullptr);
    EXPECT_EQ(deaf["receive_blocked"], port);
    EXPECT_EQ(deaf["receive_error"], nullptr);

    // Assigning an empty socket drops the held one and frees the port, so from here on only the
    // retry time keeps the bridge from receiving.
    holder = UdpSocket();
    auto s = state.lock();
    // The test clock moves without waiting. Two seconds are short of the three, so even a direct
    // sync must leave the socket alone; one more second reaches the limit.
    clock.advance(2s);
    EXPECT_FALSE(osc_bridge_retry_due(*s));
    osc_bridge_sync(*s);
    EXPECT_FALSE(s->osc_bridge->receive_socket) << "not before its retry time";
    clock.advance(1s);
    EXPECT_TRUE(osc_bridge_retry_due(*s));
    const auto report = osc_bridge_sync(*s);
    EXPECT_EQ(report.port, port);
    EXPECT_FALSE(report.receive_blocked);
    // Success clears the retry time, so no further retry falls due.
    EXPECT_FALSE(s->osc_retry_at);
    EXPECT_FALSE(osc_bridge_retry_due(*s));
    // Released first so that the dispatched command can lock the state itself.
    s.unlock();
    // The success is the only line: neither the blocked start nor the early sync wrote one.
    EXPECT_EQ(ok("bridge_log"), Json::array({"feedback  receiving on port " + std::to_string(port)}));
}

TEST_F(OscCommands, TheSelectedUnitLeadsAndParkedUnitsFollowInOrder) {
    const auto first = free_port();
    {
        auto s = state.lock();
        s->working->osc.enabled = true;
        s->working->osc.recv_port = first;
        // Set on the stored settings, this is the name that the report gives for the unit further
        // down.
        s->stored->device.name = "First";
        connect_simulator(*s);  // parks the first unit
        // `working` now belongs to the second simulator. Connecting the third parks it at index 1,
        // behind the first unit at index 0.
        s->working->osc.enabled = false;
        connect_simulator(*s);
        s->working->osc.enabled = false;
        // The second unit gets OSC again with a port of its own, so two parked units compete while
        // the selected one has OSC off; the one parked first decides.
        s->parked[1].working.osc.enabled = true;
        s->parked[1].working.osc.recv_port = free_port();
        selection_mark(*s);
        osc_bridge_sync(*s);
        ASSERT_TRUE(s->osc_bridge);
        EXPECT_EQ(s->osc_bridge->listen_address.port, first) << "the first parked unit's settings";
    }
    // The selected unit turns OSC on with another port while a parked unit still uses the bridge's.
    const Json report = set_osc(true, free_port(), 9000, "/studio");
    // The port stays with the first unit as long as that unit uses it, although the selected unit
    // asks for another. The prefix does follow the selected unit, as the last check shows.
    EXPECT_EQ(report["port"], first);
    // The selected unit (its port), the first parked (its prefix), the second parked (its port).
    ASSERT_EQ(report["mismatched"].size(), 3u) << report.dump();
    EXPECT_EQ(report["mismatched"][0]["prefix"], "/studio");
    EXPECT_EQ(report["mismatched"][1]["unit"], "First");
    EXPECT_EQ(state.lock()->osc_bridge->prefix, "/studio");
}

TEST_F(OscCommands, TestSendsGoToTheUnitOrANamedTarget) {
    // Off: the name is checked first, then the bridge.
    EXPECT_EQ(refused("osc_test_target", {{"name", nullptr}})["message"], "OSC is off.");
    EXPECT_EQ(refused("osc_test_target", {{"name", "Nope"}})["message"], "no destination named `Nope`");

    Peer unit_peer;
    Peer show;
    set_osc(true, free_port(), unit_peer.port);
    EXPECT_EQ(ok("osc_test_target", {{"name", nullptr}}), nullptr);
    // Without a name the test goes to the selected unit's own destination, as a ping without
    // arguments under the unit's prefix.
    EXPECT_EQ(unit_peer.messages(), (std::vector<OscMessage>{{"/orvane/ping", {}}}));

    auto mapping = nlohmann::json::parse(ok("mapping_get")["mapping"].dump());
    // The passcode makes a difference to what is sent: this target must get a `/connect` carrying
    // it before the test message itself.
    mapping["target"] = nlohmann::json::array({{{"name", "Show"}, {"host", "127.0.0.1"}, {"port", show.port}, {"passcode", "pw"}}});
    ok("mapping_set", {{"mapping", mapping}});
    EXPECT_EQ(ok("osc_test_target", {{"name", "Show"}}), nullptr);
    const auto got = show.messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].address, "/udpReplyPort");
    EXPECT_EQ(got[1], (OscMessage{"/connect", {std::string("pw")}}));
    EXPECT_EQ(got[2].address, "/thump");

    const Json log = ok("bridge_log");
    // Four messages went out but only the two tests are logged, so neither the reply port nor the
    // passcode message leaves a line.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "sent      default 127.0.0.1:" + std::to_string(unit_peer.port) + " /orvane/ping");
    EXPECT_EQ(log[1], "sent      Show 127.0.0.1:" + std::to_string(show.port) + " /thump");
    // The passcode shows nowhere the page can read.
    const std::string report = ok("osc_state").dump() + ok("mapping_get")["osc"].dump() + log.dump();
    // The closing quote ties the search to a JSON string that ends in the passcode. Of the
    // mapping_get answer only the `osc` part is searched.
    EXPECT_EQ(report.find("pw\""), std::string::npos) << report;
    const Json targets = ok("osc_state")["targets"];
    ASSERT_EQ(targets.size(), 2u);
    // The unit's own destination comes first, under an empty name; the mapping's targets follow.
    EXPECT_EQ(targets[0]["name"], "");
    EXPECT_EQ(targets[1]["name"], "Show");
    EXPECT_EQ(targets[1]["connect"], nullptr);
}

TEST_F(OscCommands, LogsAndIncomingLinesAreHandedOutOnce) {
    {
        auto s = state.lock();
        for (int i = 0; i < 350; ++i) bridge_log_push(*s, "sent      line " + std::to_string(i));
        osc_poll_lines_append(*s, {"accepted  a"}, {"rejected  r"});
    }
    const Json log = ok("bridge_log");
    ASSERT_EQ(log.size(), 300u);
    EXPECT_EQ(log[0], "sent      line 50");
    EXPECT_EQ(ok("bridge_log"), Json::array());
    EXPECT_EQ(ok("osc_poll").dump(), R"({"accepted":["accepted  a"],"rejected":["rejected  r"]})");
    EXPECT_EQ(ok("osc_poll").dump(), R"({"accepted":[],"rejected":[]})");
    EXPECT_EQ(ok("osc_listen_addresses", {{"any", 1}}), nullptr);
}

TEST_F(OscCommands, PeerTextThatIsNotUtf8ReachesTheLogsAsReplacementCharacters) {
    Peer peer;
    const auto port = free_port();
    set_osc(true, port, peer.port);
    // Raw datagrams with Latin-1 and stray bytes, as a careless peer sends them.
    const auto send = [&](OscMessage m) {
        auto bytes = osc_encode_message(m);
        // An ASSERT inside a lambda leaves only the lambda, so a failed encoding skips that one
        // datagram and the test runs on, marked as failed.
        ASSERT_TRUE(bytes);
        peer.send_raw(*bytes, {kLoopback, port});
    };
    // 0xE9 is an accented e in Latin-1 but an unfinished sequence in UTF-8; each log must show it
    // as U+FFFD, the bytes EF BF BD.
    send(OscMessage{"/orvane/oled/line/1", {OscArg::string("caf\xE9")}});
    send(OscMessage{"/orvane/ping", {}});
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the c and
    // d would become part of the escape.
    send(OscMessage{"/orvane/to/ab\xFF" "cd/ping", {}});
    send(OscMessage{"/orvane/led/all", {OscArg(OscChar{static_cast<char>(0xE9)}), OscArg::int32(0), OscArg::int32(0)}});
    const std::uint8_t broken[] = {'/', 'x', 0xC3, 0, ',', 's', 0, 0, 'a', 'b'};  // cut off inside a string
    peer.send_raw(broken, {kLoopback, port});
    // Gives the datagrams time to arrive, as the pump can only take what the socket already holds.
    std::this_thread::sleep_for(50ms);
    PumpLoopMemory memory;
    // Several cycles leave room for the batch to be handled in more than one pass; the lock is
    // released between them.
    for (int i = 0; i < 3; ++i) {
        {
            auto s = state.lock();
            pump_cycle(*s, memory);
        }
        std::this_thread::sleep_for(5ms);
    }

    // The poll empties both lists, so they are read from this one answer; a second call would find
    // nothing.
    const Json lines = ok("osc_poll");
    const std::string accepted = lines["accepted"].dump();
    EXPECT_NE(accepted.find("caf\xEF\xBF\xBD"), std::string::npos) << accepted;
    EXPECT_NE(accepted.find("ping"), std::string::npos) << accepted;  // the good line of the same batch
    const std::string rejected = lines["rejected"].dump();
    EXPECT_NE(rejected.find("/orvane/to/ab\xEF\xBF\xBD" "cd"), std::string::npos) << rejected;
    // A character argument is shown as an escape instead of a replacement character. The text
    // holds one backslash, the JSON dump doubles it, and the C++ literal doubles both again.
    EXPECT_NE(rejected.find("char '\\\\xe9'"), std::string::npos) << rejected;
    const Json log = ok("bridge_log");
    EXPECT_NE(log.dump().find("caf\xEF\xBF\xBD"), std::string::npos) << log.dump();
    EXPECT_NE(log.dump().find("undecodable packet"), std::string::npos) << log.dump();
    // The selector is counted under its readable key, on every call.
    EXPECT_NE(ok("osc_stats").dump().find("ab\xEF\xBF\xBD" "cd"), std::string::npos);
    EXPECT_EQ(ok("osc_poll").dump(), R"({"accepted":[],"rejected":[]})");
}

TEST_F(OscCommands, LogLinesAreAlwaysText) {
    {
        auto s = state.lock();
        bridge_log_push(*s, "virtual   /opt/sim\xFF/orvane-sim on 127.0.0.1:1");
        // 0xC3 opens a two-byte sequence that never ends, so it turns into a single replacement
        // character. The rejected line is plain text and must come through unchanged.
        osc_poll_lines_append(*s, {"accepted  \xC3"}, {"rejected  ok"});
    }
    EXPECT_EQ(ok("bridge_log"), Json::array({"virtual   /opt/sim\xEF\xBF\xBD/orvane-sim on 127.0.0.1:1"}));
    EXPECT_EQ(ok("osc_poll").dump(), "{\"accepted\":[\"accepted  \xEF\xBF\xBD\"],\"rejected\":[\"rejected  ok\"]}");
}

TEST_F(OscCommands, TheMappingInForceIsAlwaysStoredInTheDataFolder) {
    TempFolder dir("orvane-osc-");
    const fs::path home = dir.path / "osc-mapping.toml";
    // Gives this test a mapping file of its own; every path reported below must stay this one,
    // whatever is loaded or saved.
    state.lock()->mapping_path = home;

    Json v = ok("mapping_get");
    EXPECT_EQ(v["path"], home.string());
    EXPECT_EQ(v["notice"], nullptr);
    EXPECT_EQ(v["report"].dump(), R"({"errors":[],"warnings":[]})");
    ok("mapping_set_toml", {{"toml", "schema_version = 1\n[output]\nrate_hz = 11\n"}});
    EXPECT_NE(read_file(home).find("rate_hz = 11"), std::string::npos);

    // A file never chosen in the open dialog is refused; a chosen one with a TOML error too.
    const fs::path mine = dir.path / "mine.toml";
    const std::string mine_text = "schema_version = 1\n[output]\nrate_hz = 22\n";
    write_file(mine, mine_text);
    // The file exists and is valid, so the refusal can only come from its path not having been
    // chosen.
    EXPECT_EQ(refused("mapping_load_file", {{"path", mine.string()}})["code"], "file_not_chosen");
    // Choosing concerns the path, not the content: here the file is written after it was chosen.
    const fs::path broken = choose(dir.path / "broken.toml", FileAccess::Open);
    write_file(broken, "schema_version = = 1\n");
    EXPECT_TRUE(refused("mapping_load_file", {{"path", broken.string()}})["code"].get<std::string>().starts_with("toml_"));
    // Neither refusal may touch the mapping in force, so the rate is still 11.
    EXPECT_EQ(ok("mapping_get")["mapping"]["output"]["rate_hz"], 11);

    // Loading makes the file's content the mapping in force, stored in the data folder; the file
    // itself is only read, and later edits never reach it.
    choose(mine, FileAccess::Open);
    v = ok("mapping_load_file", {{"path", mine.string()}});
    EXPECT_EQ(v["path"], home.string());
    EXPECT_EQ(v["mapping"]["output"]["rate_hz"], 22);
    EXPECT_NE(read_file(home).find("rate_hz = 22"), std::string::npos);
    ok("mapping_set_toml", {{"toml", "schema_version = 1\n[output]\nrate_hz = 33\n"}});
    EXPECT_EQ(read_file(mine), mine_text);
    EXPECT_NE(read_file(home).find("rate_hz = 33"), std::string::npos);

    // Saving to a file writes it once; it does not become the store either.
    const fs::path saved = choose(dir.path / "saved.json", FileAccess::Save);
    // Having chosen saved.json allows that path alone, not another one in the same folder.
    EXPECT_EQ(refused("mapping_save_file", {{"path", (dir.path / "other.toml").string()}})["code"], "file_not_chosen");
    v = ok("mapping_save_file", {{"path", saved.string()}});
    EXPECT_EQ(v["path"], home.string());
    const std::string exported = read_file(saved);
    // The file gets the same TOML text that the view shows, even though its name ends in .json.
    EXPECT_EQ(exported, v["toml"].get<std::string>());
    ok("mapping_set_toml", {{"toml", "schema_version = 1\n[output]\nrate_hz = 44\n"}});
    EXPECT_EQ(read_file(saved), exported);

    // What the next start reads is the last mapping in force.
    AppState next(clock, hid);
    {
        auto s = next.lock();
        s->mapping_path = home;
        mapping_load_at_start(*s);
        EXPECT_EQ(session_engine_ensure(*s).set.output.rate_hz, 44u);
    }
}

// A store unreadable at start is kept aside; a mapping loaded from a file is stored as usual.
TEST_F(OscCommands, AStoreUnreadableAtStartIsKeptAsideAndALoadedMappingStored) {
    TempFolder dir("orvane-osc-");
    const fs::path home = dir.path / "osc-mapping.toml";
    // The array is never closed, so this is not valid TOML and the load at start has to fail.
    write_file(home, "schema_version = [\n");
    {
        auto s = state.lock();
        s->data_dir = dir.path;
        s->mapping_path = home;
        mapping_load_at_start(*s);
    }
    const fs::path other = choose(dir.path / "other.toml", FileAccess::Open);
    write_file(other, "schema_version = 1\n[output]\nrate_hz = 22\n");
    Json v = ok("mapping_load_file", {{"path", other.string()}});
    EXPECT_EQ(v["mapping"]["output"]["rate_hz"], 22);
    EXPECT_EQ(v["path"], home.string());
    EXPECT_NE(read_file(home).find("rate_hz = 22"), std::string::npos);
    // Checked after the new mapping was stored, so it also shows that writing the store leaves the
    // copy with the old text alone.
    EXPECT_EQ(read_file(dir.path / "osc-mapping.toml.broken"), "schema_version = [\n");
}

TEST_F(OscCommands, AMappingWithFindingsIsStillInstalledAndSaved) {
    TempFolder dir("orvane-osc-");
    const fs::path home = dir.path / "osc-mapping.toml";
    state.lock()->mapping_path = home;
    auto mapping = nlohmann::json::parse(ok("mapping_get")["mapping"].dump());
    // The test edits the first binding, so the mapping it starts from must have one.
    ASSERT_FALSE(mapping["binding"].empty());
    // No target has this name. The finding is reported under rule M05, but the command succeeds
    // and the edited mapping is both in force and on disk.
    mapping["binding"][0]["target"] = "Nowhere";
    const Json v = ok("mapping_set", {{"mapping", mapping}});
    ASSERT_FALSE(v["report"]["errors"].empty());
    EXPECT_EQ(v["report"]["errors"][0]["rule"], "M05");
    EXPECT_NE(read_file(home).find("Nowhere"), std::string::npos);
    EXPECT_EQ(v["mapping"]["binding"][0]["target"], "Nowhere");
}

TEST_F(OscCommands, AnUnreadableMappingAtStartIsShownOnceAndKeptAside) {
    TempFolder dir("orvane-osc-");
    const fs::path home = dir.path / "osc-mapping.toml";
    write_file(home, "schema_version = [\n");
    {
        auto s = state.lock();
        s->mapping_path = home;
        mapping_load_at_start(*s);
    }
    Json v = ok("mapping_get");
    ASSERT_TRUE(v["notice"].is_string());
    // Compares only the beginning, which leaves the rest of the notice open to further detail.
    EXPECT_TRUE(v["notice"].get<std::string>().starts_with("Could not read " + home.string() +
                                                           "; it was kept as osc-mapping.toml.broken"));
    EXPECT_EQ(v["path"], home.string());
    // Reading the view used the notice up, so the second answer has none.
    EXPECT_EQ(ok("mapping_get")["notice"], nullptr);
    // Setting the same mapping again writes the store anew; the broken copy must survive that, and
    // the store must then hold the text that the view shows.
    ok("mapping_set", {{"mapping", v["mapping"]}});
    EXPECT_EQ(read_file(dir.path / "osc-mapping.toml.broken"), "schema_version = [\n");
    EXPECT_EQ(read_file(home), ok("mapping_get")["toml"].get<std::string>());
}

// A target host holding a NUL would be cut short where it is resolved: refused on both routes, as
// every text holding a NUL is, and nothing changes.
TEST_F(OscCommands, ATargetHostHoldingANulIsRefused) {
    TempFolder dir("orvane-osc-");
    const fs::path home = dir.path / "osc-mapping.toml";
    state.lock()->mapping_path = home;
    ok("mapping_set_toml", {{"toml", kNulFreeMapping}});
    // The file and the mapping are noted before the two refusals, so that the end of the test can
    // compare both.
    const std::string stored = read_file(home);
    const Json before = ok("mapping_get")["mapping"];
    nlohmann::json edited = nlohmann::json::parse(before.dump());
    // The length is given because a string built from the literal alone would stop at the NUL: 9
    // characters of address, the NUL and 8 more make 18.
    edited["target"][0]["host"] = std::string("127.0.0.1\0evil.com", 18);

    // The doubled backslash puts the TOML escape into the text, not a raw NUL, so the NUL appears
    // only once the text is parsed.
    Json r = refused("mapping_set_toml",
                     {{"toml", "schema_version = 1\n[[target]]\nname = \"a\"\nhost = \"127.0.0.1\\u0000evil.com\"\nport = 9000\n"}});
    // Placed at the host, as every mistake of a mapping text is.
    EXPECT_EQ(r["code"], "toml_syntax") << r.dump();
    EXPECT_NE(r["detail"].get<std::string>().find("a string holds a NUL (\\u0000)"), std::string::npos) << r.dump();
    EXPECT_NE(r["detail"].get<std::string>().find("in `target.host`"), std::string::npos) << r.dump();
    // The same host through the JSON route, where it arrives as an already decoded string and not
    // as TOML.
    const Json j = refused("mapping_set", {{"mapping", edited}});
    EXPECT_NE(j.dump().find("a string holds a NUL"), std::string::npos) << j.dump();

    EXPECT_EQ(ok("mapping_get")["mapping"], before);
    EXPECT_EQ(read_file(home), stored);
}

TEST_F(OscCommands, AMappingReadAtStartIsInstalled) {
    TempFolder dir("orvane-osc-");
    const fs::path home = dir.path / "osc-mapping.toml";
    write_file(home, "schema_version = 1\n[receive]\nfixed_map = false\n");
    {
        auto s = state.lock();
        s->mapping_path = home;
        mapping_load_at_start(*s);
        EXPECT_EQ(s->mapping_path, home);
    }
    EXPECT_EQ(ok("mapping_get")["mapping"]["receive"]["fixed_map"], false);
}

TEST_F(OscCommands, IncomingSelectorsFindTheirUnit) {
    auto s = state.lock();
    // Read before the next connect, after which `serial` belongs to the second unit.
    const std::string first_serial = *s->serial;
    s->stored->device.name = "Desk Left";
    connect_simulator(*s);
    s->stored->device.name = "Desk Left";
    const std::string second_serial = *s->serial;
    // The second unit now has two names: this one, kept under its serial, and the one in its own
    // settings.
    s->device_names[second_serial] = "Studio_A";

    // The flag tells whether the unit is the selected one; when it is false, the number is the
    // place among the parked units. The first unit was parked by the second connect, hence place
    // 0.
    EXPECT_EQ(osc_device_resolve(*s, first_serial), (OscUnitRef{false, 0}));
    // Finds Studio_A, so neither case nor an underscore in place of a space matters.
    EXPECT_EQ(osc_device_resolve(*s, "studio a"), (OscUnitRef{true, 0}));
    // Both units are still called Desk Left in their settings, and a name that fits two units
    // resolves to neither.
    EXPECT_FALSE(osc_device_resolve(*s, "desk-left")) << "two units of that name";
    EXPECT_FALSE(osc_device_resolve(*s, "nobody"));
    EXPECT_EQ(selected_device_tag(*s), "2");
}

}  // namespace
}  // namespace orvane
