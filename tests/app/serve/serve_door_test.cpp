#include "shell/serve/serve_door.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

#include "context/asset_table.hpp"
#include "state/app_state.hpp"

namespace orvane {
namespace {

// Members are built from top to bottom and destroyed in reverse, so the door goes before the
// bridge, and the bridge before the runtime, registry and state it was built from. Keep this order
// when adding members.
class ServeDoorTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so door.port() is read only after this. A failed
    // start skips the test body.
    void SetUp() override { ASSERT_TRUE(door.start(0)); }

    // The command is put into the path as given, so a caller must write a '|' as %7C. An empty
    // token sends no Authorization header at all. The result is false when no HTTP answer came,
    // hence the ASSERT_TRUE before each use.
    httplib::Result post(const std::string& command, const std::string& body, const std::string& token,
                         httplib::Headers extra = {}) {
        httplib::Client client("127.0.0.1", door.port());
        httplib::Headers headers = extra;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return client.Post(("/ipc/" + command).c_str(), headers, body, "application/json");
    }

    AppContext ctx = app_context_build();
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime{2};
    ShellBridge bridge{ctx, states, runtime};
    ServeDoor door{bridge, AssetTable::embedded()};
};

TEST_F(ServeDoorTest, PrintsALoopbackAddressWithItsToken) {
    EXPECT_EQ(door.address(), "http://127.0.0.1:" + std::to_string(door.port()) + "/?token=" + door.token());
    EXPECT_EQ(door.token().size(), 64u);
    EXPECT_NE(door.token(), random_token());
}

TEST_F(ServeDoorTest, CommandsNeedTheToken) {
    // No token, a wrong one, and the right one with an extra character, which a comparison of
    // prefixes alone would let through.
    for (const std::string& token : {std::string(), std::string("wrong"), door.token() + "0"}) {
        auto r = post("preset_library_list", "{}", token);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << token;
        EXPECT_TRUE(r->get_header_value("Access-Control-Allow-Origin").empty());
    }
    auto ok = post("preset_library_list", "{}", door.token());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(nlohmann::json::parse(ok->body).size(), 5u);
}

TEST_F(ServeDoorTest, ForeignHostOrOriginIsRefused) {
    auto wrong_origin = post("preset_library_list", "{}", door.token(), {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(wrong_origin);
    EXPECT_EQ(wrong_origin->status, 403);
    auto own_origin = post("preset_library_list", "{}", door.token(),
                           {{"Origin", "http://127.0.0.1:" + std::to_string(door.port())}});
    ASSERT_TRUE(own_origin);
    EXPECT_EQ(own_origin->status, 200);

    httplib::Client client("127.0.0.1", door.port());
    auto page = client.Get("/", {{"Host", "attacker.example:80"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
}

TEST_F(ServeDoorTest, RejectionsCarryTheirText) {
    auto unknown = post("no_such_command", "{}", door.token());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    EXPECT_EQ(nlohmann::json::parse(unknown->body), "Command no_such_command not found");

    auto refused = post("plugin:dialog%7Cmessage", "{}", door.token());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_TRUE(nlohmann::json::parse(refused->body).get<std::string>().starts_with("plugin:dialog|message not allowed"));

    auto not_json = post("preset_library_list", "{", door.token());
    ASSERT_TRUE(not_json);
    EXPECT_EQ(not_json->status, 400);
}

TEST_F(ServeDoorTest, PageIsServedWithItsPolicy) {
    httplib::Client client("127.0.0.1", door.port());
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // Matched only up to "sha256-", so the test holds when the inline script and its hash change.
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self' 'sha256-"), std::string::npos);
    EXPECT_NE(page->body.find("// orvane-shell-bridge: http"), std::string::npos);
    EXPECT_EQ(page->body.find("// orvane-shell-bridge: gtk"), std::string::npos);
    auto missing = client.Get("/nothing-here.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(ServeDoorTest, EventsReachTheirListenerThroughTheLongPoll) {
    auto listened = post("plugin:event%7Clisten", R"({"event":"quit-requested","target":{"kind":"Any"},"handler":7})",
                         door.token());
    ASSERT_TRUE(listened);
    ASSERT_EQ(listened->status, 200);
    const auto event_id = nlohmann::json::parse(listened->body).get<std::uint64_t>();

    // Nothing orders this request against the emits below, so the event must arrive whether it was
    // emitted before or after the poll reached the door.
    auto poll = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", door.port());
        return client.Get("/ipc-events", {{"Authorization", "Bearer " + door.token()}});
    });
    bridge.emit("quit-requested", nullptr);
    bridge.emit("something-else", 1);
    auto r = poll.get();
    ASSERT_TRUE(r);
    auto list = nlohmann::json::parse(r->body);
    ASSERT_EQ(list.size(), 1u);
    // The outer id is the handler given to listen; the id inside the payload is the one listen
    // returned, which unlisten takes back.
    EXPECT_EQ(list[0]["id"], 7);
    EXPECT_EQ(list[0]["payload"]["event"], "quit-requested");
    EXPECT_EQ(list[0]["payload"]["id"], event_id);

    auto unlistened = post("plugin:event%7Cunlisten", R"({"event":"quit-requested","eventId":)" +
                                                          std::to_string(event_id) + "}",
                           door.token());
    ASSERT_TRUE(unlistened);
    EXPECT_EQ(unlistened->status, 200);
}

TEST_F(ServeDoorTest, ProgressChannelMessagesArriveInOrderWithTheirEnd) {
    ASSERT_EQ(ProgressChannel::parse("__CHANNEL__:42"), 42u);
    // No digits, a trailing letter, a wrong prefix, a sign, and a number above the 64-bit maximum
    // of 18446744073709551615.
    for (const char* bad : {"__CHANNEL__:", "__CHANNEL__:4x", "CHANNEL:4", "__CHANNEL__:-1", "__CHANNEL__:99999999999999999999"})
        EXPECT_FALSE(ProgressChannel::parse(bad)) << bad;

    ProgressChannel channel(bridge, 42);
    channel.send(Json::object({{"event", "Started"}}));
    channel.send(Json::object({{"event", "Progress"}}));
    channel.end();
    httplib::Client client("127.0.0.1", door.port());
    auto r = client.Get("/ipc-events", {{"Authorization", "Bearer " + door.token()}});
    ASSERT_TRUE(r);
    auto list = nlohmann::json::parse(r->body);
    ASSERT_EQ(list.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]["id"], 42);
        // The end message takes an index too: two sends get 0 and 1, the end gets 2.
        EXPECT_EQ(list[i]["payload"]["index"], i);
    }
    EXPECT_EQ(list[1]["payload"]["message"]["event"], "Progress");
    EXPECT_EQ(list[2]["payload"]["end"], true);
}

}  // namespace
}  // namespace orvane
