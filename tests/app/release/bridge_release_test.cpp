// The plugin as the page reaches it: through the shell bridge, with its permission check, argument
// decoding, the progress channel and restart.
#include <gtest/gtest.h>

#include <future>

#include "release/linux_updater.hpp"
#include "release/release_plugin.hpp"
#include "release_fixture.hpp"
#include "shell/bridge.hpp"
#include "shell/page_call.hpp"
#include "shell/release_door.hpp"
#include "state/app_state.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Keeps the callback id and payload of each delivery in arrival order and drops the window label.
// The lock covers a delivery made on another thread while the test reads the list.
class Deliveries final : public PageSink {
public:
    void deliver(std::string_view, std::uint64_t callback_id, const Json& payload) override {
        std::lock_guard lock(mutex_);
        list_.emplace_back(callback_id, payload);
    }
    // Answers a copy, so a test can walk it without the lock and compare it with a later, longer
    // one.
    std::vector<std::pair<std::uint64_t, Json>> list() {
        std::lock_guard lock(mutex_);
        return list_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, Json>> list_;
};

// A whole bridge for each test, called as the page would call it: a command name and JSON
// arguments go in, one resolved or refused text comes out.
class BridgeReleaseTest : public ::testing::Test {
protected:
    struct Answer {
        bool resolved;
        std::string text;
    };
    // Turns the bridge's callback into a plain return value. The failures made here, "unreadable
    // call" and "no answer", also have resolved set to false, so a test that expects a refusal
    // must check the text too, or a lost call would pass for one.
    Answer call(const std::string& name, nlohmann::json args, InvokeOrigin origin = {}) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        auto read = page_call_from_body(name, args.dump(), false, std::size_t{1} << 20);
        if (!read) return {false, "unreadable call"};
        // The callback holds its own share of the promise, so an answer that comes after the wait
        // below has given up still finds it alive. It may run only once: a second set_value would
        // throw.
        bridge.invoke(origin, std::move(*read),
                      [promise](bool resolved, std::string text) { promise->set_value({resolved, std::move(text)}); });
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
        return answer.get();
    }

    AppContext ctx = app_context_build();
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime{2};
    // Built from the members above it, so it must stay declared after them. Members are destroyed
    // in reverse order, so the bridge also goes first.
    ShellBridge bridge{ctx, states, runtime};
};

// The texts are JSON, which is why the refusal of update_install carries its own quotes. A missing
// key does not make firmware_trusted fail: it resolves to false, with a signature or without one.
TEST_F(BridgeReleaseTest, BuiltWithoutAKeyNothingIsTrustedOrInstalled) {
    ASSERT_FALSE(release::release_key_present(ctx.updater.pubkey)) << "test builds carry no release key";
    struct Case {
        const char* command;
        nlohmann::json args;
        Answer expected;
    } cases[] = {
        {"state", nlohmann::json::object(), {true, R"({"updatesItself":false})"}},
        {"firmware_trusted",
         {{"version", "1.4.0"}, {"file", "f.uf2"}, {"sha256", "00"}, {"signature", "untrusted comment: x"}},
         {true, "false"}},
        {"firmware_trusted", {{"version", "1.4.0"}, {"file", "f.uf2"}, {"sha256", "00"}}, {true, "false"}},
        {"update_install", {{"version", "1.2.4"}, {"onProgress", "__CHANNEL__:3"}},
         {false, R"("This Yarro cannot update itself.")"}},
    };
    for (const auto& c : cases) {
        auto a = call(std::string("plugin:orvane-release|") + c.command, c.args);
        EXPECT_EQ(a.resolved, c.expected.resolved) << c.command;
        EXPECT_EQ(a.text, c.expected.text) << c.command;
    }
}

TEST(ReleaseKey, BlankOrWhiteSpaceMeansNoUpdater) {
    // The key counts as present when it holds something other than white space. "RWQf" is far too
    // short for a real key and still enables the updater, so neither answer depends on the key
    // being well formed.
    for (const auto& [key, enabled] : {std::pair{"", false}, std::pair{" \t\r\n", false}, std::pair{"RWQf", true}}) {
        AppContext ctx = app_context_build();
        ctx.updater.pubkey = key;
        EXPECT_EQ(ctx.updater_enabled(), enabled) << '"' << key << '"';
        EXPECT_EQ(release_plugin_build(ctx)->state()["updatesItself"], enabled) << '"' << key << '"';
    }
}

// Each case has one thing wrong. No key is built in, so an update_install that really ran would
// answer "This Yarro cannot update itself."; getting the argument error instead shows that
// decoding comes first. The signature may be left out, but when given it must be a string.
// "uninstall" stops earlier still, at the permission check.
TEST_F(BridgeReleaseTest, WrongArgumentsAreRefusedBeforeTheCommandRuns) {
    struct Case {
        const char* command;
        nlohmann::json args;
        std::string text;
    } cases[] = {
        {"firmware_trusted", {{"version", 5}, {"file", "f"}, {"sha256", "s"}},
         "invalid args `version` for command `firmware_trusted`: invalid type: integer `5`, expected a string"},
        {"firmware_trusted", {{"version", "1"}, {"sha256", "s"}},
         "invalid args `file` for command `firmware_trusted`: command firmware_trusted missing required key file"},
        {"firmware_trusted", {{"version", "1"}, {"file", "f"}, {"sha256", "s"}, {"signature", true}},
         "invalid args `signature` for command `firmware_trusted`: invalid type: boolean `true`, expected a string"},
        {"update_install", {{"onProgress", "__CHANNEL__:3"}},
         "invalid args `version` for command `update_install`: command update_install missing required key version"},
        {"update_install", {{"version", "1.2.4"}, {"onProgress", "progress"}},
         "invalid args `onProgress` for command `update_install`: expected a progress channel"},
        {"uninstall", nlohmann::json::object(), "plugin:orvane-release|uninstall not allowed. Permissions associated with this command: none"},
    };
    for (const auto& c : cases) {
        auto a = call(std::string("plugin:orvane-release|") + c.command, c.args);
        EXPECT_FALSE(a.resolved) << c.command;
        // The table holds plain text; dumping it as a JSON string adds the quotes and escapes that
        // the bridge's answer has.
        EXPECT_EQ(a.text, Json(c.text).dump()) << c.command;
    }
}

// "state" needs no arguments and resolves for the default origin in the other tests, so here only
// the origin can be the reason for the refusal: first the window label, then the flag beside it.
TEST_F(BridgeReleaseTest, OnlyTheMainWindowWithItsOwnPageMayCall) {
    for (const InvokeOrigin& origin : {InvokeOrigin{"other", true, ""}, InvokeOrigin{"main", false, ""}}) {
        auto a = call("plugin:orvane-release|state", nlohmann::json::object(), origin);
        EXPECT_FALSE(a.resolved) << origin.window_label;
        EXPECT_NE(a.text.find("not allowed"), std::string::npos) << a.text;
    }
}

// Runs a whole update: the list is fetched from the local server, the program is downloaded and
// verified, the file on disk is replaced, and the progress reaches the sink through the bridge.
TEST_F(BridgeReleaseTest, UpdateSendsProgressOnThePagesChannelThenEndsIt) {
    test::MinisignKey maker("maker");
    test::ReleaseServer server;
    TempFolder dir("orvane-release-bridge-");
    const fs::path program = dir.path / "orvane-yarro";
    test::write_file(program, "old");
    const std::string body(20000, 'p');
    // Sent without a length, so the progress messages below must have a null total.
    server.put_chunked("/dl/program", body, 5000);
    server.put("/update.json",
               nlohmann::json{{"version", "1.2.4"},
                              {"platforms",
                               {{release::linux_platform_key(),
                                 {{"url", server.url("/dl/program")},
                                  {"signature", maker.sign(body, "timestamp:1\tfile:ORVANE-Yarro-1.2.4-linux")}}}}}}
                   .dump());
    release::LinuxUpdaterOptions o;
    o.endpoints = {server.url("/update.json")};
    o.current_version = "1.2.3";
    o.program = program;
    // The test server speaks plain HTTP on the loopback address.
    o.allow_plain_http = true;
    // The options are captured by copy, so the builder does not depend on this function's local.
    bridge.set_release_plugin(std::make_shared<release::ReleasePlugin>(
        maker.release_key(), [o](std::string_view key) { return release::linux_updater_build(key, o); }));
    Deliveries sink;
    bridge.set_page_sink(&sink);

    EXPECT_EQ(call("plugin:orvane-release|state", nlohmann::json::object()).text, R"({"updatesItself":true})");
    auto a = call("plugin:orvane-release|update_install", {{"version", "1.2.4"}, {"onProgress", "__CHANNEL__:41"}});
    EXPECT_TRUE(a.resolved) << a.text;
    EXPECT_EQ(a.text, "null");
    // The old content is gone and the file holds exactly the downloaded bytes.
    EXPECT_EQ(test::read_file(program), body);

    // Progress in order (however the chunks arrive), then installing, then the channel's end.
    const auto got = sink.list();
    // The least possible is one progress message, the installing message and the end. Stopping
    // here also keeps the size() - 2 below from wrapping round.
    ASSERT_GE(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, 41u);
        // The index starts at 0 and has no gaps, and the closing delivery is counted too.
        EXPECT_EQ(got[i].second["index"], i);
    }
    std::uint64_t received = 0;
    // Leaves out the last two deliveries, installing and the end. With four progress messages
    // there are six deliveries, and i runs from 0 to 3.
    for (std::size_t i = 0; i + 2 < got.size(); ++i) {
        const auto& m = got[i].second["message"];
        ASSERT_EQ(m["event"], "progress") << m.dump();
        EXPECT_TRUE(m["total"].is_null()) << m.dump();
        // Must grow each time, so a repeated or zero count fails. The last one has to reach all
        // 20000 bytes.
        EXPECT_GT(m["received"].get<std::uint64_t>(), received);
        received = m["received"].get<std::uint64_t>();
    }
    EXPECT_EQ(received, body.size());
    EXPECT_EQ(got[got.size() - 2].second["message"].dump(), R"({"event":"installing"})");
    // The end takes the next index: with six deliveries it is {"index":5,"end":true}.
    EXPECT_EQ(got.back().second.dump(), R"({"index":)" + std::to_string(got.size() - 1) + R"(,"end":true})");

    // A second call for a version no longer offered ends the channel after no message.
    auto again = call("plugin:orvane-release|update_install", {{"version", "1.2.5"}, {"onProgress", "__CHANNEL__:42"}});
    EXPECT_FALSE(again.resolved);
    EXPECT_EQ(again.text, R"("The update list offers 1.2.4 instead of 1.2.5.")");
    const auto after = sink.list();
    // Exactly one delivery was added, and its index is 0 again because each channel counts for
    // itself.
    ASSERT_EQ(after.size(), got.size() + 1);
    EXPECT_EQ(after.back().second.dump(), R"({"index":0,"end":true})");
    // The bridge outlives the local sink, so the pointer is taken back first.
    bridge.set_page_sink(nullptr);
}

// A restart is an ordinary exit with code 0 plus a flag on the bridge. The flag is what tells it
// from a plain exit, so both are checked.
TEST_F(BridgeReleaseTest, RestartEndsTheProgramToStartItAgain) {
    std::promise<int> exited;
    bridge.set_exit_handler([&](int code) { exited.set_value(code); });
    EXPECT_FALSE(bridge.restart_requested());
    auto a = call("plugin:orvane-release|restart", nlohmann::json::object());
    EXPECT_TRUE(a.resolved);
    EXPECT_EQ(a.text, "null");
    auto code = exited.get_future();
    // The exit may come after the command's answer, so it is waited for and not read at once.
    ASSERT_EQ(code.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(code.get(), 0);
    EXPECT_TRUE(bridge.restart_requested());
    // The handler refers to the local promise and must not stay behind in the bridge.
    bridge.set_exit_handler({});
}

}  // namespace
}  // namespace orvane
