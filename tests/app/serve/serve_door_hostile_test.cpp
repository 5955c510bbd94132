// The serve door as a hostile or careless client meets it: bodies that are not JSON or nest without
// end, bodies over the cap in every transfer encoding, names that are not UTF-8, bodies that throw,
// idle and slow connections, many long polls, and several pages listening at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/serve/raw_client.hpp"
#include "context/asset_table.hpp"
#include "shell/serve/serve_door.hpp"
#include "state/app_state.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using namespace door_test;

// An array in an array, depth levels deep: nested(2) is "[[]]". As a value inside an object it
// lies one level deeper still, so {"value":nested(63)} has 64 levels.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The smallest commands that show one behaviour each: arguments read as a narrow type or as free
// JSON, a body that throws, and progress sent while the call runs. Each takes the state first,
// though none uses it.
CommandTable door_test_table() {
    CommandTable t;
    // The parameter is eight bits wide, which is why a refusal names the type u8. The number
    // itself is the answer, so a test can tell which call it belongs to.
    t.add(command(RunMode::Now, "echo_number", [](AppState&, std::uint8_t n) -> CommandResult { return Json(n); },
                  state_param, key<std::uint8_t>("n")));
    // Answers only what kind of value came, so a deeply nested argument need not be written back
    // into the answer.
    t.add(command(RunMode::Now, "echo_value",
                  [](AppState&, nlohmann::json v) -> CommandResult { return Json(v.is_array() ? "array" : "other"); },
                  state_param, key<nlohmann::json>("value")));
    // The message ends in the byte FF, which is not valid UTF-8, and nlohmann::json by default
    // throws when it dumps such a string. The expected answer therefore names only the command and
    // carries nothing of the message.
    t.add(command(RunMode::Now, "fault_in_body", [](AppState&) -> CommandResult {
        throw std::runtime_error("no answer \xFF");
    }, state_param));
    // An int is not a std::exception, so a handler for that class alone would let it pass. It also
    // runs in the other mode than fault_in_body, so both ways of running a command are tried with
    // a throwing body.
    t.add(command(RunMode::Task, "fault_in_task", [](AppState&) -> CommandResult { throw 7; }, state_param));
    // Leaves two entries on the calling page's queue, the event "half" and the channel's end,
    // besides its own null answer. The test of deliveries counts on exactly these two.
    t.add(command(RunMode::Now, "progress_now",
                  [](AppState&, ProgressChannel events) -> CommandResult {
                      // The channel is ended before the command answers, so both entries are sent
                      // by the time the caller has its result.
                      events.send(Json("half"));
                      events.end();
                      return Json(nullptr);
                  },
                  state_param, channel("onEvent")));
    return t;
}

// Builds a whole application behind the door for every test. The door itself is opened by the
// test, because its limits are chosen there. The helpers post and poll speak through httplib,
// while head gives the start of a request that a test finishes by hand and sends through a
// RawClient.
class HostileClientTest : public ::testing::Test {
protected:
    // Port 0 asks the system for any free port, so tests can run beside each other; whoever
    // connects must take the number from door->port(). Calling it again replaces the door with a
    // new one, with a new port to ask for.
    void open(ServeDoorLimits limits = {}) {
        door.emplace(bridge, AssetTable::embedded(), limits);
        ASSERT_TRUE(door->start(0));
    }
    // The door is empty when a test was skipped before it opened one. A test may also have stopped
    // the door itself, as the one on capped polls does, and then stop is called a second time
    // here.
    void TearDown() override {
        if (door) door->stop();
    }

    // The page's script as the door stores it (brotli) and as it is (plain); empty when not found.
    struct StoredScript {
        std::string path, stored, plain;
    };
    // Either all three strings are filled or the caller finds plain empty: a missing script, a
    // missing stream and a failed decompression all end that way. Callers therefore check only
    // plain before they use the others.
    static StoredScript stored_script() {
        StoredScript out;
        // The loop does not stop at the first match, so with several scripts the last one listed
        // is taken.
        for (auto path : AssetTable::embedded().paths())
            if (path.ends_with(".js")) out.path = std::string(path);
        if (out.path.empty()) return out;
        const auto stored = AssetTable::embedded().stream(out.path);
        if (!stored) return {};
        const auto plain = asset_decompress(*stored);
        if (!plain) return {};
        out.stored.assign(stored->begin(), stored->end());
        out.plain.assign(plain->begin(), plain->end());
        return out;
    }

    // The token goes with every call made through post and poll. Without a page name the page
    // header is left out altogether, rather than sent empty.
    httplib::Headers auth(const std::string& page = {}) const {
        httplib::Headers h{{"Authorization", "Bearer " + door->token()}};
        if (!page.empty()) h.emplace("X-Orvane-Page", page);
        return h;
    }
    // The timeout holds for connecting and for each wait to read. When either runs out the result
    // is empty, which callers must check before they look at status or body.
    httplib::Result post(const std::string& path, const std::string& body, const std::string& page = {},
                         std::chrono::seconds timeout = 30s) {
        // A new client for each call means a new connection each time. At the connection cap such
        // a call therefore has to win a place like any newcomer, which the tests of the caps rely
        // on.
        httplib::Client client("127.0.0.1", door->port());
        client.set_connection_timeout(timeout);
        client.set_read_timeout(timeout);
        return client.Post(path.c_str(), auth(page), body, "application/json");
    }
    httplib::Result poll(const std::string& page = {}) {
        httplib::Client client("127.0.0.1", door->port());
        // Must be longer than the door holds a poll open. Otherwise a quiet poll would come back
        // as a read error instead of the empty list "[]".
        client.set_read_timeout(60s);
        return client.Get("/ipc-events", auth(page));
    }
    // The head is left unfinished on purpose: it ends after the token's line, so the caller adds
    // its own fields and then the empty line. For a request without a body, adding "\r\n" is
    // enough.
    std::string head(const std::string& method, const std::string& path) const {
        return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door->port()) +
               "\r\nAuthorization: Bearer " + door->token() + "\r\n";
    }
    // The door answers a plain call at once.
    void expect_serving(std::chrono::seconds timeout = 30s) {
        // The call goes over its own new connection, so it shows that the door still accepts and
        // still has a worker to answer, not just that an older connection lives.
        auto r = post("/ipc/echo_number", R"({"n":9})", {}, timeout);
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "9");
    }

    // The order of these members matters: each is built from those above it, and they are
    // destroyed in reverse. The door comes last, so it is gone before the bridge it was given.
    AppContext ctx = app_context_build();
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime{2};
    CommandTable table = door_test_table();
    ShellBridge bridge{ctx, states, runtime, table};
    std::optional<ServeDoor> door;
};

// Every refusal is compared as the exact JSON text, so a change in wording, in quoting or in where
// an echoed name is cut shows up here.
TEST_F(HostileClientTest, ArgumentsThatAreNotOneBoundedValueAreRefusedAndTheDoorServesOn) {
    open();
    struct Case {
        std::string path;
        std::string body;
        int status;
        std::string answer;  // the JSON text answered
    };
    // The bytes FF and FE each become one replacement character, EF BF BD. The body with a NUL is
    // given its length, 7 + 1 + 7 = 15, since a plain C string would end at the NUL and look
    // valid. 1e400 is beyond a double. For depth the object counts too: nested(63) in it makes 64
    // levels and passes, nested(64) makes 65 and does not, while nested(65) stands alone.
    const Case cases[] = {
        {"/ipc/%FF%FE", "{}", 400, Json("Command \xEF\xBF\xBD\xEF\xBF\xBD not found").dump()},
        {"/ipc/fault_in_body", "{}", 400, Json("Command fault_in_body failed unexpectedly").dump()},
        {"/ipc/fault_in_task", "{}", 400, Json("Command fault_in_task failed unexpectedly").dump()},
        {"/ipc/echo_number", R"({"n":-0})", 200, "0"},
        // What a refusal echoes of the call is cut to a short prefix.
        {"/ipc/" + std::string(4000, 'c'), "{}", 400, Json("Command " + std::string(64, 'c') + "\u2026 not found").dump()},
        {"/ipc/echo_number", R"({"n":")" + std::string(1u << 20, 'v') + R"("})", 400,
         Json("invalid args `n` for command `echo_number`: invalid type: string \"" + std::string(64, 'v') +
              "\u2026\", expected u8")
             .dump()},
        {"/ipc/echo_number", std::string("{\"n\":1}\0garbage", 15), 400, Json("the arguments are not JSON").dump()},
        {"/ipc/echo_number", R"({"n":1} {"n":2})", 400, Json("the arguments are not JSON").dump()},
        {"/ipc/echo_number", R"({"n":1}x)", 400, Json("the arguments are not JSON").dump()},
        {"/ipc/echo_number", R"({"n":1e400})", 400, Json("the arguments are not JSON").dump()},
        {"/ipc/echo_value", R"({"value":)" + nested(63) + "}", 200, Json("array").dump()},
        {"/ipc/echo_value", R"({"value":)" + nested(64) + "}", 400,
         Json("the arguments are nested more than 64 levels deep").dump()},
        {"/ipc/echo_value", nested(65), 400, Json("the arguments are nested more than 64 levels deep").dump()},
        {"/ipc/echo_value", R"({"value":)" + nested(10000) + "}", 400,
         Json("the arguments are nested more than 64 levels deep").dump()},
        {"/ipc/echo_value", std::string(16u << 20, '['), 400,
         Json("the arguments are nested more than 64 levels deep").dump()},
    };
    for (const auto& c : cases) {
        // Bodies here reach 16 MiB, so only their first 40 bytes go into the trace.
        SCOPED_TRACE(c.path + " " + c.body.substr(0, 40));
        auto r = post(c.path, c.body);
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.answer);
        // cpp-httplib can put the text of an exception that escapes a handler into this header.
        // Its absence shows that the text of a throwing command did not leave that way.
        EXPECT_TRUE(r->get_header_value("EXCEPTION_WHAT").empty());
        // Asked after every case and not just at the end, so a door that a body has brought down
        // is reported with the case that did it.
        expect_serving();
    }
}

// The cap counts the body's own bytes, not the framing around them: the case at the cap sends
// exactly 1 MiB of content, plus its chunk lines, and is still taken.
TEST_F(HostileClientTest, BodiesOverTheCapAreRefusedWhateverTheirEncoding) {
    ServeDoorLimits limits;
    limits.max_body = 1u << 20;
    open(limits);
    // White space after a JSON value is allowed, so a padded body stays valid at any size and only
    // its length can decide the answer.
    const std::string piece(64u << 10, ' ');
    struct Case {
        const char* what;
        bool chunked;
        std::size_t size;  // bytes of white space after {"n":3}
        const char* status;
    };
    // The text {"n":3} is 7 bytes long. With (1 << 20) - 7 bytes of padding the body is 1,048,576
    // bytes, exactly the cap; with one byte more it is refused. The 64 MiB cases lie far beyond
    // it, once found while reading and once from the declared length.
    const Case cases[] = {
        {"chunked, 64 MiB", true, 64u << 20, "HTTP/1.1 413"},
        {"chunked, one byte over", true, (1u << 20) - 6, "HTTP/1.1 413"},
        {"chunked, at the cap", true, (1u << 20) - 7, "HTTP/1.1 200"},
        {"chunked, small", true, 10, "HTTP/1.1 200"},
        {"length, 64 MiB", false, 64u << 20, "HTTP/1.1 413"},
        {"length, small", false, 10, "HTTP/1.1 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(door->port());
        ASSERT_TRUE(client.connected());
        const std::string start = R"({"n":3})";
        const std::size_t total = start.size() + c.size;
        std::string request = head("POST", "/ipc/echo_number") + "Content-Type: application/json\r\n";
        // A declared length lets the door judge the size from the head alone. With chunks it can
        // only find out as they arrive.
        request += c.chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(total) + "\r\n\r\n";
        ASSERT_TRUE(client.send(request));
        // The body goes out while the answer is awaited, as a client that does not listen would send it.
        std::atomic<bool> answered{false};
        // Works on the client, the request's parts and the flag by reference, so it has to be
        // joined before the round of the loop ends.
        std::thread sender([&] {
            std::size_t sent = 0;
            // The first part carries the JSON and up to 64 KiB of padding. For the case at the cap
            // that is 7 + 65,536 = 65,543 bytes, and the loop below sends the remaining 983,033 in
            // fifteen parts, the last of them 7 bytes short.
            std::string first = start + piece.substr(0, std::min(piece.size(), c.size));
            bool ok = client.send(c.chunked ? chunk(first) : first);
            // Counts content only, without the size lines that chunk adds, because total is
            // counted that way too.
            sent = first.size();
            while (ok && sent < total && !answered) {
                // The part is cut to what is left, so the body ends on exactly total bytes. One
                // byte too many would turn the case at the cap into a refused one.
                const std::string part = piece.substr(0, std::min(piece.size(), total - sent));
                ok = client.send(c.chunked ? chunk(part) : part);
                sent += part.size();
            }
            // The empty chunk ends the body; without it the chunked cases that expect 200 would
            // wait for more.
            if (ok && c.chunked) client.send("0\r\n\r\n");
        });
        const std::string answer = client.read_head(30s);
        // Stops the sender early when the door has refused, instead of letting it push out the
        // rest of 64 MiB.
        answered = true;
        EXPECT_TRUE(answer.starts_with(c.status)) << answer;
        // After a refusal the rest of the body may still be under way, so the connection cannot be
        // used for another request and has to end. A call answered with 200 may keep its
        // connection.
        if (answer.starts_with("HTTP/1.1 413")) {
            EXPECT_TRUE(client.read_until_closed(30s));
        }
        sender.join();
        expect_serving();
    }
}

// Twenty silent connections and twenty that send a byte now and then are held open while ordinary
// calls are made.
TEST_F(HostileClientTest, IdleAndSlowClientsLeaveTheDoorToOthers) {
    open();
    std::vector<std::unique_ptr<RawClient>> idle, slow;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<RawClient>(door->port()));
        slow.push_back(std::make_unique<RawClient>(door->port()));
        ASSERT_TRUE(idle.back()->connected());
        ASSERT_TRUE(slow.back()->connected());
        // Stops in the middle of a header's name. The trickle then only lengthens that name, so
        // the head never comes to an end.
        slow.back()->send("POST /ipc/echo_number HTTP/1.1\r\nHo");
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (auto& s : slow) s->send("s");
            std::this_thread::sleep_for(200ms);
        }
    });
    // The calls are answered while every idle and slow connection is still open: none of them had
    // to be closed first to free a worker.
    for (int i = 0; i < 3; ++i) expect_serving();
    // Checked while the trickle still runs, so that the slow connections are seen in the state
    // they had during the calls.
    for (const auto* group : {&idle, &slow})
        for (const auto& c : *group) EXPECT_TRUE(c->still_open());
    done = true;
    trickle.join();
}

TEST_F(HostileClientTest, FiveHundredIdleAndSlowConnectionsDoNotDelayACommand) {
    // Both ends of every connection live in this process, so 500 of them take 1,000 descriptors
    // before anything else is opened.
    allow_files(4096);
    ServeDoorLimits limits;
    // Both caps lie above the 500 connections plus the calls beside them. No connection has to
    // make room, and an early close would be the door's fault and not the cap's.
    limits.server.tokenless_connections = 600;
    limits.server.max_connections = 600;
    open(limits);
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 500; ++i) {
        crowd.push_back(std::make_unique<RawClient>(door->port()));
        ASSERT_TRUE(crowd.back()->connected());
        // Every odd one starts a head and stops inside a header's value, every even one stays
        // silent: 250 of each kind.
        if (i % 2) crowd.back()->send("POST /ipc/echo_number HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
    // Answered while every one of them is still waiting: none had to time out or be closed first.
    for (int i = 0; i < 3; ++i) expect_serving();
    // Adds up booleans, so a failure reports how many of the 500 were closed instead of stopping
    // at the first.
    std::size_t pending = 0;
    for (const auto& c : crowd) pending += c->still_open();
    EXPECT_EQ(pending, 500u);
}

// Builds a known order of age and kind, then lets newcomers arrive one at a time and checks which
// connection each of them displaces.
TEST_F(HostileClientTest, AtTheCapTheLongestWaitingConnectionMakesRoom) {
    ServeDoorLimits limits;
    // The two idle and three slow connections below fill the five places exactly. The long poll
    // has shown the token and is held besides them, within the total of eight.
    limits.server.tokenless_connections = 5;
    limits.server.max_connections = 8;
    // Long enough to last through all the steps, so the poll stays busy and its connection is
    // still being served whenever a place is needed.
    limits.poll = 20s;
    open(limits);
    // One connection is busy with a long poll: it is never the one closed.
    RawClient polling(door->port());
    ASSERT_TRUE(polling.connected());
    ASSERT_TRUE(polling.send(head("GET", "/ipc-events") + "\r\n"));
    while (door->waiting_polls() < 1) std::this_thread::sleep_for(5ms);
    // Two idle and three slow, oldest first; the slow ones go after every idle one.
    std::vector<std::unique_ptr<RawClient>> idle, slow;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(std::make_unique<RawClient>(door->port()));
        // The pause sets the ages apart, so that "oldest" is well defined when a place is needed.
        std::this_thread::sleep_for(20ms);
    }
    for (int i = 0; i < 3; ++i) {
        slow.push_back(std::make_unique<RawClient>(door->port()));
        slow.back()->send("GET / HTTP/1.1\r\n");
        std::this_thread::sleep_for(20ms);
    }
    // Five strangers: each newcomer closes the longest waiting of the others (the newcomers start
    // their heads, so they are slow ones too, if younger).
    struct Step {
        const char* what;
        // Only borrowed from the vectors above, which are not changed again once the steps are
        // listed.
        RawClient* closed;
    };
    std::vector<std::unique_ptr<RawClient>> newcomers;
    // Age alone does not decide: the younger idle connection goes before the oldest slow one.
    // After these three steps slow[1], slow[2] and the three newcomers hold the five places.
    const Step steps[] = {{"the older idle one", idle[0].get()},
                          {"the younger idle one", idle[1].get()},
                          {"then the oldest slow one", slow[0].get()}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        newcomers.push_back(std::make_unique<RawClient>(door->port()));
        ASSERT_TRUE(newcomers.back()->connected());
        // A newcomer that stayed silent would count as idle, and would itself be the next one
        // closed instead of the connection the step names.
        newcomers.back()->send("GET / HTTP/1.1\r\n");
        EXPECT_TRUE(step.closed->read_until_closed(5s));
        std::this_thread::sleep_for(50ms);  // the newcomer's first bytes are read before the next comes
        EXPECT_TRUE(polling.still_open());
    }
    // Starts at 1 because slow[0] was the one closed in the last step.
    for (std::size_t i = 1; i < slow.size(); ++i) EXPECT_TRUE(slow[i]->still_open());
    // A command still gets in, at the price of the oldest waiting connection.
    expect_serving();
    EXPECT_TRUE(polling.still_open());
    // Five connections without the token and the one long poll. The call just made took the place
    // of a waiting connection instead of adding a seventh.
    EXPECT_LE(door->open_connections(), 6u);
}

// Each case is followed by a valid request on the same connection. If the door disagreed with
// itself on where the first one ends, or read on after refusing, a second answer would appear.
TEST_F(HostileClientTest, RepeatedHeadersAndMalformedRequestsEndTheirConnection) {
    open();
    const std::string port = std::to_string(door->port());
    const std::string token = "Authorization: Bearer " + door->token() + "\r\n";
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    // Includes the empty line that ends the head, so it has to come last in a request and no
    // header can follow it.
    const std::string body = "Content-Length: 7\r\n\r\n{\"n\":1}";
    // Ends after the token's line with the head still open, so that each case can add the framing
    // it is about.
    const std::string call = "POST /ipc/echo_number HTTP/1.1\r\n" + host + token;
    const std::string chunked = "7\r\n{\"n\":1}\r\n0\r\n\r\n";
    // The door's own refusal texts.
    const std::string repeated = "a header that may appear once is repeated";
    const std::string malformed = "the request's head is malformed";
    const std::string ambiguous = "the request's length is malformed";
    struct Case {
        const char* what;
        std::string request;
        std::string text = {};  // the refusal's body; empty: not looked at
        const char* status = "HTTP/1.1 400";
    };
    // The repeats are refused even when both values agree, as the two lengths of 7 do. The second
    // token's header is written in lower case, so a repeat has to be found whatever the case of
    // the name. The last case is well formed and carries the token, yet its refusal ends the
    // connection too.
    const Case cases[] = {
        // Framing that readers could take differently.
        {"a length and a coding", call + "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, ambiguous},
        {"a coding and a length", call + "Transfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n" + chunked, ambiguous},
        {"two codings", call + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n" + chunked, repeated},
        {"a space before a colon", call + "Content-Length : 7\r\n\r\n{\"n\":1}", malformed},
        {"a tab before a colon", call + "Content-Length\t: 7\r\n\r\n{\"n\":1}", malformed},
        {"a line ending in a bare LF", call + "X-Note: a\nContent-Length: 7\r\n\r\n{\"n\":1}", malformed},
        {"a bare CR in a line", call + "X-Note: a\rb\r\n" + body, malformed},
        {"a folded line", call + "X-Note: a\r\n  b\r\n" + body, malformed},
        {"a field without a colon", call + "X-Note\r\n" + body, malformed},
        {"a request line with three spaces", "POST  /ipc/echo_number HTTP/1.1\r\n" + host + token + body, malformed},
        {"a version the door does not speak", "POST /ipc/echo_number HTTP/2.0\r\n" + host + token + body, malformed},
        // Other refusals end their connection too.
        {"a missing page file", "GET /nothing-here.js HTTP/1.1\r\n" + host + "\r\n", "", "HTTP/1.1 404"},
        {"a command without the token", "POST /ipc/echo_number HTTP/1.1\r\n" + host + body, "forbidden", "HTTP/1.1 403"},
        {"two hosts", "POST /ipc/echo_number HTTP/1.1\r\n" + host + "Host: 127.0.0.1:" + port + "\r\n" + token + body,
         repeated},
        {"two origins", "POST /ipc/echo_number HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" + port +
                            "\r\nOrigin: http://evil.example\r\n" + token + body,
         repeated},
        {"two tokens", "POST /ipc/echo_number HTTP/1.1\r\n" + host + token + "authorization: Bearer other\r\n" + body,
         repeated},
        {"two lengths", "POST /ipc/echo_number HTTP/1.1\r\n" + host + token +
                            "Content-Length: 7\r\nContent-Length: 7\r\n\r\n{\"n\":1}",
         repeated},
        // Its header lines are not read as requests of their own.
        {"a malformed request line", "GARBAGE\r\nGET / HTTP/1.1\r\n" + host + "\r\n", malformed},
        {"a rejected command", "POST /ipc/no_such_command HTTP/1.1\r\n" + host + token + "Content-Length: 2\r\n\r\n{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(door->port());
        ASSERT_TRUE(client.connected());
        // A second, good request follows on the same connection: it is never answered.
        ASSERT_TRUE(client.send(c.request + "GET / HTTP/1.1\r\n" + host + "\r\n"));
        std::string got;
        // Reads until the door closes, so whatever it sent after the first answer is in the text
        // as well.
        EXPECT_TRUE(client.read_until_closed(10s, &got));
        EXPECT_TRUE(got.starts_with(c.status)) << got.substr(0, 200);
        EXPECT_NE(got.find("Connection: close"), std::string::npos);
        EXPECT_EQ(got.find("Keep-Alive"), std::string::npos) << got.substr(0, 200);
        // Searching from position 1 skips the status line at the very start; any other hit would
        // be an answer to the request that followed.
        EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << "a second answer";
        if (!c.text.empty()) {
            // The refusal is the bare text directly after the empty line, not a JSON string as the
            // commands' own errors are.
            EXPECT_TRUE(got.ends_with("\r\n\r\n" + c.text)) << got.substr(0, 400);
        }
    }
    expect_serving();
}

// Head and body have to arrive together in one read, on the first request of a connection as on
// the fifth.
TEST_F(HostileClientTest, AnswersOnAKeptConnectionLeaveWhole) {
    open();
    RawClient client(door->port());
    ASSERT_TRUE(client.connected());
    const std::string request = head("POST", "/ipc/echo_number") + "Accept-Encoding: br, gzip\r\nContent-Length: 7\r\n\r\n{\"n\":4}";
    // Past the first requests of a connection the client acknowledges late: an answer sent in
    // pieces would have its body wait for that acknowledgement.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(client.send(request));
        // A single read has to bring everything. If the head came alone, the check for the body
        // "4" at the end would fail.
        const std::string got = client.receive_once(10s);
        EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
        EXPECT_TRUE(got.ends_with("\r\n\r\n4")) << got;
        // Never compressed, whatever the client takes.
        EXPECT_EQ(got.find("Content-Encoding"), std::string::npos);
    }
}

TEST_F(HostileClientTest, ThePagesFilesLeaveAsStoredToAClientThatTakesBrotli) {
    open();
    // The names are bound by position, so they depend on the order of the fields in StoredScript:
    // path, stored, plain.
    const auto [script, stored, plain] = stored_script();
    ASSERT_FALSE(plain.empty());
    struct Case {
        const char* accept;
        bool compressed;
    };
    // A quality of 0 means that the client does not take brotli, although the name is in the list.
    // The empty string stands for sending no Accept-Encoding at all. In both cases the door has to
    // unpack the file, and it does not turn to gzip even where that is offered.
    for (const Case c : {Case{"gzip, deflate, br, zstd", true}, Case{"br;q=0, gzip", false}, Case{"", false}}) {
        SCOPED_TRACE(c.accept);
        RawClient client(door->port());
        ASSERT_TRUE(client.connected());
        std::string request = "GET " + script + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door->port()) +
                              "\r\nConnection: close\r\n";
        if (*c.accept) request += std::string("Accept-Encoding: ") + c.accept + "\r\n";
        ASSERT_TRUE(client.send(request + "\r\n"));
        std::string got;
        ASSERT_TRUE(client.read_until_closed(10s, &got));
        const auto end = got.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        // The 4 skips the empty line itself, so body holds only the file's bytes. Here head is a
        // local string that hides the fixture's function of that name.
        const std::string head = got.substr(0, end), body = got.substr(end + 4);
        // Compares two truth values: the header has to be there when compression is expected, and
        // missing when it is not.
        EXPECT_EQ(head.find("Content-Encoding: br") != std::string::npos, c.compressed) << head;
        EXPECT_EQ(head.find("Content-Encoding: gzip"), std::string::npos) << head;
        EXPECT_EQ(body, c.compressed ? stored : plain);
    }
    // The HTML carries the door's scripts: it is sent as it is, uncompressed.
    RawClient page(door->port());
    ASSERT_TRUE(page.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door->port()) +
                          "\r\nAccept-Encoding: br, gzip\r\nConnection: close\r\n\r\n"));
    std::string got;
    ASSERT_TRUE(page.read_until_closed(10s, &got));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200"));
    EXPECT_EQ(got.find("Content-Encoding"), std::string::npos);
    // The marker is looked for in the raw answer, which works only because the HTML is sent
    // uncompressed.
    EXPECT_NE(got.find("// orvane-shell-bridge: http"), std::string::npos);
}

// Each way of holding a connection open has to run into a limit of the door, including those where
// a byte arrives often enough that no single wait is long.
TEST_F(HostileClientTest, IdleAndSlowConnectionsAreClosedInTime) {
    ServeDoorLimits limits;
    // The trickle below sends every 100 ms, well under the 300 ms waits. A limit on the gap
    // between bytes would therefore not end it; only the limits on the whole, 800 ms and 1,500 ms,
    // can.
    limits.server.idle = 300ms;
    limits.server.headers = 800ms;
    limits.server.read_gap = 300ms;
    limits.server.body = 1500ms;
    open(limits);
    struct Case {
        const char* what;
        std::string first;     // sent at once
        std::string trickled;  // then sent one byte every 100 ms until closed
    };
    const std::string post = head("POST", "/ipc/echo_number");
    // The pausing body sends 5 of the 100 bytes it announced and then nothing. The last case is a
    // complete call of 7 bytes: it is answered, and what gets closed is the kept connection that
    // asks for nothing more.
    const Case cases[] = {
        {"sends nothing", "", ""},
        {"never ends its headers", "POST /ipc/echo_number HTTP/1.1\r\nHost: ", std::string(100, 'x')},
        {"pauses in its body", post + "Content-Length: 100\r\n\r\n{\"n\":", ""},
        {"trickles its body", post + "Content-Length: 1000000\r\n\r\n{\"n\":1}", std::string(100, ' ')},
        {"stays after its answer", post + "Content-Length: 7\r\n\r\n{\"n\":1}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(door->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.first));
        std::atomic<bool> closed{false};
        std::thread trickle([&] {
            for (char ch : c.trickled) {
                // Ends at the first failed send or once the close was seen, so the join below does
                // not wait for all hundred bytes.
                if (closed || !client.send(std::string(1, ch))) return;
                std::this_thread::sleep_for(100ms);
            }
        });
        // Well within the trickle's ten seconds: the limits, not the client, end the connection.
        EXPECT_TRUE(client.read_until_closed(5s));
        closed = true;
        trickle.join();
    }
    expect_serving();
}

TEST_F(HostileClientTest, LongPollsAreCappedAndCommandsStillAnswer) {
    open();
    // A newer poll of the same page takes the older one's place at once.
    auto first = std::async(std::launch::async, [&] { return poll("page-a"); });
    while (door->waiting_polls() < 1) std::this_thread::sleep_for(5ms);
    // The first poll must be seen waiting before this one starts, otherwise the two could arrive
    // in either order and the wrong one would be replaced.
    auto second = std::async(std::launch::async, [&] { return poll("page-a"); });
    auto replaced = first.get();
    ASSERT_TRUE(replaced);
    // A replaced poll gets an ordinary empty list and not an error, so a page can treat it like a
    // poll on which nothing happened.
    EXPECT_EQ(replaced->body, "[]");

    // Fifty polls of fifty pages: only the newest few wait, the others are answered at once.
    std::vector<std::future<httplib::Result>> polls;
    // Each poll has a page of its own, so none replaces another by name and only the cap on
    // waiting polls can end them early.
    for (int i = 0; i < 50; ++i)
        polls.push_back(std::async(std::launch::async, [this, i] { return poll("page-" + std::to_string(i)); }));
    std::size_t answered = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    // There are 51 polls in question, the fifty and the second one of page-a. All but max_polls of
    // them have to be answered. The deadline keeps a door that answers too few from hanging the
    // test.
    while (answered < 50 + 1 - PageQueueLimits{}.max_polls && std::chrono::steady_clock::now() < until) {
        // Counted afresh on each pass, since every future is asked again.
        answered = 0;
        // Waiting for zero seconds only asks whether the result is there, without blocking.
        for (auto& p : polls) answered += p.wait_for(0s) == std::future_status::ready;
        answered += second.wait_for(0s) == std::future_status::ready;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(answered, 50 + 1 - PageQueueLimits{}.max_polls);
    EXPECT_EQ(door->waiting_polls(), PageQueueLimits{}.max_polls);
    // A command is answered while the polls still wait.
    expect_serving();
    EXPECT_EQ(door->waiting_polls(), PageQueueLimits{}.max_polls);
    // Without this the waits below would last until the door's own poll time runs out.
    door->stop();  // ends the polls still waiting
    for (auto& p : polls) p.wait();
    second.wait();
}

// Handler numbers are chosen by each page for itself, so two pages may use the same one.
// Deliveries have to be kept apart by page, and not by number.
TEST_F(HostileClientTest, EveryListeningPageReceivesItsOwnDeliveries) {
    ServeDoorLimits limits;
    // A page with nothing to hear waits this long for its empty list, so the poll of page-c ends
    // soon.
    limits.poll = 300ms;
    open(limits);
    // Two pages listen with the same callback number of their own; a third listens to another event.
    std::map<std::string, std::uint64_t> event_ids;
    for (const auto& [page, event] : {std::pair{"page-a", "quit-requested"}, std::pair{"page-b", "quit-requested"},
                                      std::pair{"page-c", "something-else"}}) {
        // The %7C is an escaped "|", so the command is plugin:event|listen. All three pages pass
        // the handler number 1.
        auto r = post("/ipc/plugin:event%7Clisten",
                      std::string(R"({"event":")") + event + R"(","target":{"kind":"Any"},"handler":1})", page);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        // The answer to listen is the number of that listener, and it has to come back inside the
        // event delivered to the same page.
        event_ids[page] = nlohmann::json::parse(r->body).get<std::uint64_t>();
    }
    // Sent while no page is polling: the event has to be kept for each listening page until it
    // asks.
    bridge.emit("quit-requested", "bye");
    // The channel is number 2 of page-b, named in the call as a string. Its two entries belong to
    // the page that made the call.
    auto progress = post("/ipc/progress_now", R"({"onEvent":"__CHANNEL__:2"})", "page-b");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->status, 200);

    for (const char* page : {"page-a", "page-b"}) {
        SCOPED_TRACE(page);
        auto r = poll(page);
        ASSERT_TRUE(r);
        auto list = nlohmann::json::parse(r->body);
        ASSERT_GE(list.size(), 1u);
        // The outer id is the page's own handler number, while the id inside the payload is the
        // one that listen answered.
        EXPECT_EQ(list[0]["id"], 1);
        EXPECT_EQ(list[0]["payload"]["event"], "quit-requested");
        EXPECT_EQ(list[0]["payload"]["id"], event_ids[page]);
        EXPECT_EQ(list[0]["payload"]["payload"], "bye");
        // Only the page that called the command hears from its channel.
        EXPECT_EQ(list.size(), std::string(page) == "page-b" ? 3u : 1u);
    }
    auto quiet = poll("page-c");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->body, "[]");
}

// Two pages listen alike, and only one goes on polling. The event is sent after the other's time
// has run out.
TEST_F(HostileClientTest, APageThatStopsPollingIsForgottenWithItsListeners) {
    ServeDoorLimits limits;
    // Shorter than the expiry, so the page that polls again and again comes back before it would
    // be forgotten.
    limits.poll = 100ms;
    limits.pages.expiry = 200ms;
    open(limits);
    for (const char* page : {"page-gone", "page-here"}) {
        auto r = post("/ipc/plugin:event%7Clisten", R"({"event":"quit-requested","target":{"kind":"Any"},"handler":4})",
                      page);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
    }
    // Four polls of 100 ms each take about 400 ms, twice the expiry, and each one ends empty
    // because nothing has been sent yet.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(poll("page-here"));  // over 200 ms of polling by one page only
    bridge.emit("quit-requested", nullptr);
    auto here = poll("page-here");
    ASSERT_TRUE(here);
    EXPECT_EQ(nlohmann::json::parse(here->body).size(), 1u);
    // This poll comes from a page the door has forgotten: its name is accepted again, but its
    // listener and anything sent to it are gone.
    auto gone = poll("page-gone");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->body, "[]");
}

TEST_F(HostileClientTest, MalformedPageNamesAndStrayBodiesAreRefused) {
    open();
    // The blanks and the exclamation mark make the name unacceptable. The command and its
    // arguments are fine, so the status can only come from the page header.
    auto bad_page = post("/ipc/echo_number", R"({"n":1})", "not a name!");
    ASSERT_TRUE(bad_page);
    EXPECT_EQ(bad_page->status, 400);

    // A body where no body is taken: refused at once, the connection ended.
    struct Case {
        const char* method;
        const char* path;
        const char* status;
    };
    // A POST to anything but a named command is refused for its method, and that includes /ipc/
    // with no name after it. A GET is the right method for a file, so there it is the body that is
    // refused.
    for (const Case c : {Case{"POST", "/somewhere", "HTTP/1.1 405"}, Case{"POST", "/ipc/", "HTTP/1.1 405"},
                         Case{"POST", "/ipc-events", "HTTP/1.1 405"}, Case{"GET", "/somewhere", "HTTP/1.1 400"}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        RawClient stray(door->port());
        ASSERT_TRUE(stray.connected());
        // Only one chunk is sent and never the empty one that ends a body, so a door that first
        // read the whole body would not answer.
        ASSERT_TRUE(stray.send(head(c.method, c.path) + "Transfer-Encoding: chunked\r\n\r\n" + chunk(std::string(1000, 'x'))));
        EXPECT_TRUE(stray.read_head(30s).starts_with(c.status));
        EXPECT_TRUE(stray.read_until_closed(30s));
    }
    expect_serving();
}

// Sends one byte every `gap` to each of its connections until stopped, as a client that trickles
// a body no one asked for.
class BodyTrickle {
public:
    // The thread starts while the object is being built and reads stop_ at once. It holds plain
    // pointers, so the clients must outlive this object: declare it after them.
    BodyTrickle(std::vector<RawClient*> clients, std::chrono::milliseconds gap)
        : thread_([this, clients = std::move(clients), gap] {
              while (!stop_) {
                  for (auto* c : clients) c->send("x");
                  std::this_thread::sleep_for(gap);
              }
          }) {}
    // Joins before the members go, so once the object is destroyed nothing sends on the clients
    // any more.
    ~BodyTrickle() {
        stop_ = true;
        thread_.join();
    }

private:
    // Has to stay above thread_: members are initialised in this order, and the thread reads the
    // flag as soon as it runs.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// In each case the head alone decides. The body that follows is endless or far from complete, so a
// door that waited for it would not answer in time.
TEST_F(HostileClientTest, ARequestIsJudgedOnItsHeadBeforeAnyOfItsBody) {
    open();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(door->port()) + "\r\n";
    const std::string token = "Authorization: Bearer " + door->token() + "\r\n";
    struct Case {
        const char* what;
        std::string head;  // then the body trickles, without end
        const char* status;
    };
    // The cases also fix which check comes first. A length of 40,000,000 is over the cap, yet
    // without the token the answer is 403 and on a page file 405; only a call with the token gets
    // 413. In the same way, DELETE without a length is 405 and not 411.
    const Case cases[] = {
        {"a page file posted to, no length", "POST / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405"},
        {"a file put, no length", "PUT /x HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405"},
        {"a page file posted to, a length", "POST /index.html HTTP/1.1\r\n" + host + "Content-Length: 40000000\r\n\r\n",
         "HTTP/1.1 405"},
        {"a command without a length", "POST /ipc/echo_number HTTP/1.1\r\n" + host + token + "\r\n", "HTTP/1.1 411"},
        {"a command without the token", "POST /ipc/echo_number HTTP/1.1\r\n" + host + "Content-Length: 40000000\r\n\r\n",
         "HTTP/1.1 403"},
        {"a command deleted", "DELETE /ipc/echo_number HTTP/1.1\r\n" + host + token + "\r\n", "HTTP/1.1 405"},
        {"the long poll posted to", "POST /ipc-events HTTP/1.1\r\n" + host + token + "\r\n", "HTTP/1.1 405"},
        {"an unknown coding", "POST /ipc/echo_number HTTP/1.1\r\n" + host + token + "Transfer-Encoding: gzip\r\n\r\n",
         "HTTP/1.1 400"},
        // Refused without being invited to send its body first.
        {"waits for 100 Continue, no token",
         "POST /ipc/echo_number HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 40000000\r\n\r\n",
         "HTTP/1.1 403"},
        {"waits for 100 Continue, a page file",
         "POST / HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 40000000\r\n\r\n", "HTTP/1.1 405"},
        {"waits for 100 Continue, over the cap",
         "POST /ipc/echo_number HTTP/1.1\r\n" + host + token + "Expect: 100-continue\r\nContent-Length: 40000000\r\n\r\n",
         "HTTP/1.1 413"},
        {"over the cap", "POST /ipc/echo_number HTTP/1.1\r\n" + host + token + "Content-Length: 40000000\r\n\r\n",
         "HTTP/1.1 413"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(door->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.head));
        // Declared after the client, so it is destroyed, and its thread joined, before the client
        // goes.
        BodyTrickle trickle({&client}, 50ms);
        // Answered and closed while the body still comes.
        const std::string answer = client.read_head(20s);
        // Looks at the very first line that comes back, so an invitation to continue sent ahead of
        // the refusal would fail here.
        EXPECT_TRUE(answer.starts_with(c.status)) << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("Keep-Alive"), std::string::npos) << answer;
        EXPECT_TRUE(client.read_until_closed(20s));
    }
    expect_serving();
}

// The bodies come without the token and without a length. If refusing one meant reading on until
// it ended, eight of them would be enough to occupy every worker.
TEST_F(HostileClientTest, TricklingTokenlessBodiesHoldNoWorker) {
    allow_files(1024);
    ServeDoorLimits limits;
    // With 64 connections this makes eight for each worker, far more than could be held at once.
    limits.server.max_workers = 8;
    open(limits);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(door->port()) + "\r\n";
    std::vector<std::unique_ptr<RawClient>> crowd;
    std::vector<RawClient*> all;
    for (int i = 0; i < 64; ++i) {
        crowd.push_back(std::make_unique<RawClient>(door->port()));
        ASSERT_TRUE(crowd.back()->connected());
        ASSERT_TRUE(crowd.back()->send((i % 2 ? "POST / HTTP/1.1\r\n" : "PUT /x HTTP/1.1\r\n") + host + "\r\n"));
        // The trickle takes plain pointers, while crowd keeps ownership. As crowd is declared
        // before the trickle, the clients outlive its thread.
        all.push_back(crowd.back().get());
    }
    BodyTrickle trickle(all, 100ms);
    // Eight times the workers trickle their bodies: a call with the token is answered beside them,
    // and every one of them has its refusal.
    expect_serving(20s);
    std::size_t refused = 0;
    // The refusals are read only now, after the call was served, and each must still be there to
    // read although the door has ended the connection.
    for (auto* c : all) refused += c->read_head(20s).starts_with("HTTP/1.1 405");
    EXPECT_EQ(refused, all.size());
}

// Several ranges in one request would let a few bytes ask for the file many times over. The door
// answers them with the whole file, once.
TEST_F(HostileClientTest, APageFileIsAnsweredWithOneRangeAtMost) {
    open();
    const auto [script, stored, plain] = stored_script();
    ASSERT_FALSE(plain.empty());
    const std::string size = std::to_string(plain.size());
    std::string many = "bytes=0-";
    // Together 201 ranges, each covering the whole file. Served one by one they would be 201
    // copies of it.
    for (int i = 0; i < 200; ++i) many += ",0-";
    struct Case {
        std::string range;
        const char* status;
        std::string body;
        std::string content_range;  // empty: none
    };
    // For a file of 1,000 bytes, "bytes=-5" gives 995-999/1000, and an end beyond the file is cut
    // to 999. A start of 1000 lies just past the last byte and gets 416. An end of
    // 18446744073709551615, the largest 64-bit number, is not cut but makes the range one the door
    // ignores, and so does a suffix of no bytes.
    const Case cases[] = {
        {many, "HTTP/1.1 200", plain, ""},
        {"bytes=0-9,20-29", "HTTP/1.1 200", plain, ""},
        {"bytes=0-9", "HTTP/1.1 206", plain.substr(0, 10), "bytes 0-9/" + size},
        {"bytes=-5", "HTTP/1.1 206", plain.substr(plain.size() - 5), "bytes " + std::to_string(plain.size() - 5) + "-" +
                                                                      std::to_string(plain.size() - 1) + "/" + size},
        {"bytes=10-99999999999", "HTTP/1.1 206", plain.substr(10),
         "bytes 10-" + std::to_string(plain.size() - 1) + "/" + size},
        {"bytes=" + size + "-", "HTTP/1.1 416", "", "bytes */" + size},
        // Ranges the door does not understand are ignored: the whole file.
        {"bytes=x", "HTTP/1.1 200", plain, ""},
        {"bytes=5-3", "HTTP/1.1 200", plain, ""},
        {"BYTES=0-10", "HTTP/1.1 200", plain, ""},
        {"bytes= 0-10", "HTTP/1.1 200", plain, ""},
        {"bytes=0-18446744073709551615", "HTTP/1.1 200", plain, ""},
        {"items=0-1", "HTTP/1.1 200", plain, ""},
        {"bytes=-0", "HTTP/1.1 200", plain, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.substr(0, 40));
        RawClient client(door->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send("GET " + script + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door->port()) +
                                "\r\nRange: " + c.range + "\r\nConnection: close\r\n\r\n"));
        std::string got;
        ASSERT_TRUE(client.read_until_closed(20s, &got));
        const auto end = got.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        const std::string head = got.substr(0, end), body = got.substr(end + 4);
        EXPECT_TRUE(head.starts_with(c.status)) << head;
        EXPECT_LE(body.size(), plain.size());
        EXPECT_EQ(body, c.body);
        const auto at = head.find("Content-Range: ");
        // The header's name with its colon and blank is 15 characters long, so the value starts
        // there and runs to the end of the line. If it is the last header, no line end is found
        // and substr simply takes the rest.
        EXPECT_EQ(at == std::string::npos ? "" : head.substr(at + 15, head.find("\r\n", at) - at - 15), c.content_range);
    }
}

// A body whose framing breaks anywhere, even after its JSON is complete, is refused, and the
// connection ends because the start of the next request is no longer known.
TEST_F(HostileClientTest, ChunkedBodiesAreTakenOnlyWhenWhollyWellFramed) {
    open();
    struct Case {
        const char* what;
        std::string body;
        const char* status;
    };
    // The pieces are 3 bytes, {"n, and 4 bytes, ":5}, joined back into the same JSON. With a size
    // of 2 the door finds n where the chunk's CRLF should stand. Forty hex digits are 160 bits,
    // more than a 64-bit size can hold.
    const Case cases[] = {
        {"plain", "7\r\n{\"n\":5}\r\n0\r\n\r\n", "HTTP/1.1 200"},
        {"in pieces, with an extension", "3;x=y\r\n{\"n\r\n4\r\n\":5}\r\n0\r\n\r\n", "HTTP/1.1 200"},
        {"with trailer fields", "7\r\n{\"n\":5}\r\n0\r\nX-Check: yes\r\nX-More: 1\r\n\r\n", "HTTP/1.1 200"},
        {"a chunk's end is not CRLF", "7\r\n{\"n\":5}XX0\r\n\r\n", "HTTP/1.1 400"},
        {"a chunk longer than its size", "2\r\n{\"n\":5}\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"no size", "\r\n{\"n\":5}\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"a size that is not hex", "7x\r\n{\"n\":5}\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"an endless size", std::string(40, 'f') + "\r\n{\"n\":5}\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"bare line feeds", "7\n{\"n\":5}\n0\n\n", "HTTP/1.1 400"},
        {"a trailer that is no field", "7\r\n{\"n\":5}\r\n0\r\nnonsense\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(door->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(head("POST", "/ipc/echo_number") + "Transfer-Encoding: chunked\r\n\r\n" + c.body));
        std::string answer = client.read_head(20s);
        EXPECT_TRUE(answer.starts_with(c.status)) << answer;
        // After a 200 the connection stays open, so the body is read by itself instead of waiting
        // for a close.
        if (answer.starts_with("HTTP/1.1 200")) EXPECT_EQ(client.receive_once(20s), "5");
        else EXPECT_TRUE(client.read_until_closed(20s));
    }
    expect_serving();
}

// Keeps the door at its connection cap with new connections that each send one byte, closing its
// own oldest ones well after the door has.
class OneByteChurn {
public:
    // Adds one connection about every millisecond and drops its own oldest once it holds more than
    // keep. With keep well above the door's cap, it is the door that has to close connections
    // first.
    OneByteChurn(std::uint16_t port, std::size_t keep) : thread_([this, port, keep] {
        std::deque<std::unique_ptr<RawClient>> open;
        while (!stop_) {
            open.push_back(std::make_unique<RawClient>(port));
            // Counts only connections that were made and took the byte, so opened() measures what
            // really reached the system.
            if (open.back()->connected() && open.back()->send("P")) ++opened_;
            if (open.size() > keep) open.pop_front();
            std::this_thread::sleep_for(1ms);
        }
    }) {}
    ~OneByteChurn() {
        stop_ = true;
        thread_.join();
    }
    // Read by the test while the thread counts on, which is why the counter is atomic.
    std::size_t opened() const { return opened_; }

private:
    // The flag and the counter stand above the thread because it uses both from its first moment.
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> opened_{0};
    std::thread thread_;
};

// Four kinds of ordinary use go on during the churn: new calls with the token, a kept connection
// with pauses, page loads without the token, and long polls. Each is counted separately, so a
// failure tells which of them lost its place.
TEST_F(HostileClientTest, AChurnOfOneByteConnectionsAtTheCapClosesNoneOfThePagesOwn) {
    allow_files(1024);
    ServeDoorLimits limits;
    limits.server.tokenless_connections = 64;
    limits.server.max_connections = 64;
    limits.poll = 200ms;
    open(limits);
    const std::string call = head("POST", "/ipc/echo_number") + "Content-Length: 7\r\n\r\n{\"n\":6}";
    // A keep-alive connection that has sent the token, and a page's long polls on another.
    RawClient kept(door->port()), polls(door->port());
    ASSERT_TRUE(kept.send(call));
    // The first answer is read before the churn begins, so the door already knows this connection
    // as one that showed the token.
    ASSERT_TRUE(kept.read_head(20s).starts_with("HTTP/1.1 200"));
    ASSERT_EQ(kept.receive_once(20s), "6");
    ASSERT_TRUE(polls.send(head("GET", "/ipc-events") + "\r\n"));
    ASSERT_TRUE(polls.read_head(20s).starts_with("HTTP/1.1 200"));
    ASSERT_EQ(polls.receive_once(20s), "[]");

    // Keeps 4 * 64 = 256 connections of its own, so the door's 64 places are contested all the
    // time.
    OneByteChurn churn(door->port(), 4 * limits.server.max_connections);
    while (churn.opened() < 2 * limits.server.max_connections) std::this_thread::sleep_for(5ms);
    std::size_t fresh = 0, reused = 0, loads = 0, polled = 0;
    for (int i = 0; i < 30; ++i) {
        RawClient client(door->port());
        // Each of these starts as a stranger like the churn's own connections, and has to live
        // long enough for its head to be read.
        fresh += client.send(call) && client.read_head(20s).starts_with("HTTP/1.1 200");
        // The kept connection waits between its calls as a page's does.
        std::this_thread::sleep_for(20ms);
        if (kept.send(call) && kept.read_head(20s).starts_with("HTTP/1.1 200") && kept.receive_once(20s) == "6") ++reused;
    }
    for (int i = 0; i < 10; ++i) {
        RawClient page(door->port());
        std::string got;
        // Sent without the token: a first page load has to get through on the merit of its
        // complete head alone.
        page.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door->port()) + "\r\nConnection: close\r\n\r\n");
        loads += page.read_until_closed(20s, &got) && got.starts_with("HTTP/1.1 200");
    }
    for (int i = 0; i < 4; ++i) {
        std::string answer;
        // If the send fails the answer stays empty, and the round is not counted.
        if (polls.send(head("GET", "/ipc-events") + "\r\n")) answer = polls.read_head(20s);
        polled += answer.starts_with("HTTP/1.1 200") && polls.receive_once(20s) == "[]";
    }
    EXPECT_EQ(fresh, 30u);
    EXPECT_EQ(reused, 30u);
    EXPECT_EQ(loads, 10u);
    EXPECT_EQ(polled, 4u);
    // The churn went on at the cap all along.
    EXPECT_GT(churn.opened(), 4 * limits.server.max_connections);
    EXPECT_LE(door->open_connections(), limits.server.max_connections);
}

// Aims at requests that an HTTP library might answer by itself, for a strange range or a long
// target, before the door's own checks of host and token have run.
TEST_F(HostileClientTest, NothingIsAnsweredBeforeTheDoorHasJudgedTheHead) {
    open();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(door->port()) + "\r\n";
    const std::string token = "Authorization: Bearer " + door->token() + "\r\n";
    // A request in the body of each: never answered, whatever the answer to the first.
    const std::string hidden = "GET /index.html HTTP/1.1\r\n" + host + "\r\n";
    // The length covers the hidden request exactly, so it is properly the body. An answer to it
    // would mean that the body was read as a request.
    const std::string with_hidden = "Content-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
    const std::string long_command = "/ipc/" + std::string(9000, 'a');
    const std::string long_file = "/" + std::string(9000, 'a') + ".js";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // Who asks is judged before what is asked: a long target from another host or without the
    // token gets 403, and 414 only when those checks pass. At the limit the request line is 5 +
    // 8,176 + 9 + 2 = 8,192 bytes, for "GET /", the name, " HTTP/1.1" and CRLF. That name is read
    // in full and simply not found.
    const Case cases[] = {
        {"a range no one understands, no token",
         "POST /ipc/preset_library_list HTTP/1.1\r\n" + host + "Range: bytes=x\r\n" + with_hidden, "HTTP/1.1 403"},
        {"the same from another site",
         "POST /ipc/preset_library_list HTTP/1.1\r\nHost: evil.example\r\nRange: bytes=x\r\n" + with_hidden, "HTTP/1.1 403"},
        {"a reversed range, the token from another site",
         "POST /ipc/echo_number HTTP/1.1\r\nHost: evil.example\r\n" + token + "Range: bytes=5-3\r\n" + with_hidden,
         "HTTP/1.1 403"},
        {"a range on a page file posted to", "POST /index.html HTTP/1.1\r\n" + host + "Range: items=0-1\r\n" + with_hidden,
         "HTTP/1.1 405"},
        {"a long target, no token", "POST " + long_command + " HTTP/1.1\r\n" + host + with_hidden, "HTTP/1.1 403"},
        {"a long target from another site", "GET " + long_file + " HTTP/1.1\r\nHost: evil.example\r\n\r\n" + hidden,
         "HTTP/1.1 403"},
        {"a long target with the token", "POST " + long_command + " HTTP/1.1\r\n" + host + token + with_hidden,
         "HTTP/1.1 414"},
        {"a long page file path", "GET " + long_file + " HTTP/1.1\r\n" + host + "\r\n" + hidden, "HTTP/1.1 414"},
        // A request line of 8,192 bytes, its CRLF included, is the longest read.
        {"a request line at the limit", "GET /" + std::string(8176, 'b') + " HTTP/1.1\r\n" + host + "\r\n" + hidden,
         "HTTP/1.1 404"},
        {"a request line a byte over", "GET /" + std::string(8177, 'b') + " HTTP/1.1\r\n" + host + "\r\n" + hidden,
         "HTTP/1.1 414"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(door->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.request));
        std::string got;
        EXPECT_TRUE(client.read_until_closed(20s, &got));
        EXPECT_TRUE(got.starts_with(c.status)) << got.substr(0, 200);
        EXPECT_NE(got.find("Connection: close"), std::string::npos) << got.substr(0, 200);
        EXPECT_EQ(got.find("Keep-Alive"), std::string::npos) << got.substr(0, 200);
        EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << "a second answer: " << got.substr(0, 400);
        // The text is compared as well, so that the 414 is shown to be the door's own and not one
        // made by the library.
        if (std::string_view(c.status) == "HTTP/1.1 414") {
            EXPECT_TRUE(got.ends_with("\r\n\r\nthe request's target is too long")) << got.substr(0, 400);
        }
    }
    expect_serving();
}

// When no waiting connection can be closed, the newcomer has to be held back and served later,
// neither refused nor admitted beyond the cap.
TEST_F(HostileClientTest, WhenEveryPlaceIsBusyANewcomerWaitsForOneInsteadOfBeingRefused) {
    ServeDoorLimits limits;
    limits.server.tokenless_connections = 4;
    limits.server.max_connections = 4;
    // Places come free only when a poll ends, so the call below has to wait for about this long.
    limits.poll = 1s;
    open(limits);
    // Every place is held by a long poll being served: none can be closed to make room.
    std::vector<std::unique_ptr<RawClient>> polls;
    for (std::size_t i = 0; i < 4; ++i) {
        polls.push_back(std::make_unique<RawClient>(door->port()));
        // Each poll names a page of its own. Polls of the same page would replace each other, and
        // fewer than four places would stay busy.
        ASSERT_TRUE(polls.back()->send(head("GET", "/ipc-events") + "X-Orvane-Page: p" + std::to_string(i) + "\r\n\r\n"));
    }
    // Gives up after 2,000 rounds of 5 ms, about ten seconds, and leaves it to the check below to
    // report the count.
    for (int i = 0; i < 2000 && door->waiting_polls() < 4; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(door->waiting_polls(), 4u);
    // The call waits until a place frees, then is answered; the door holds no more than its cap.
    expect_serving();
    EXPECT_LE(door->open_connections(), 4u);
}

// The soft limit is what the system enforces, and a process may raise it up to the hard one
// without special rights.
TEST_F(HostileClientTest, TheDoorRaisesItsOpenFileLimitToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max < 64) GTEST_SKIP() << "no room under the hard limit";
    rlimit lower = before;
    // Set to half, so there is a difference for the door to make up. If both were equal already,
    // the test would pass without the door doing anything.
    lower.rlim_cur = before.rlim_max / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
    open();
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, after.rlim_max);
}

// Connections that each ask for a page file many times over at once and take `bite` bytes of
// the answers every half second, as a hostile local process keeps the door's writes just alive.
class SlowReaders {
public:
    // Every client sends its requests in one go, before any answer is read, so the door has far
    // more to write than a reader takes.
    SlowReaders(std::uint16_t port, std::size_t count, const std::string& request, std::size_t pipelined,
                std::size_t bite) {
        std::string all;
        for (std::size_t i = 0; i < pipelined; ++i) all += request;
        for (std::size_t i = 0; i < count; ++i) {
            clients_.push_back(std::make_unique<RawClient>(port, 65536));
            clients_.back()->send(all);
        }
        // Started in the body and not in the initialiser list, because the thread walks clients_
        // and the list has to be complete first.
        thread_ = std::thread([this, bite] {
            // Remembers which connections have ended, so that one is not read again after its
            // close was seen.
            std::vector<bool> open(clients_.size(), true);
            for (int tick = 0; !stop_; ++tick) {
                std::size_t closed = 0;
                for (std::size_t i = 0; i < clients_.size(); ++i) {
                    // Every tenth tick a bite; between them only whether the door has closed it.
                    if (open[i]) open[i] = clients_[i]->take_some(tick % 10 == 0 ? bite : 0);
                    closed += !open[i];
                }
                // The round is counted in a local and stored once, so closed() does not see a
                // half-finished count.
                closed_ = closed;
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    // The thread uses the clients, so it is joined here before the members are destroyed.
    ~SlowReaders() {
        stop_ = true;
        thread_.join();
    }
    std::size_t count() const { return clients_.size(); }
    std::size_t closed() const { return closed_; }

private:
    std::vector<std::unique_ptr<RawClient>> clients_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> closed_{0};
    std::thread thread_;
};

TEST_F(HostileClientTest, SlowReadersWithoutTheTokenHoldNoWorkerTheTokenNeeds) {
    allow_files(1024);
    // The largest of the page's files, as it is (no compression asked for).
    std::string largest, largest_body;
    for (auto path : AssetTable::embedded().paths()) {
        const auto stored = AssetTable::embedded().stream(path);
        const auto plain = stored ? asset_decompress(*stored) : std::nullopt;
        // HTML is left out because the door adds its scripts to it, so what arrives would not
        // equal the stored file. The result has to match byte for byte further down.
        if (plain && plain->size() > largest_body.size() && !path.ends_with(".html")) {
            largest = std::string(path);
            largest_body.assign(plain->begin(), plain->end());
        }
    }
    ASSERT_FALSE(largest.empty());
    struct Case {
        const char* what;
        std::size_t readers;
        std::size_t places;  // the cap on connections, all of them strangers' places
    };
    // Twelve readers outnumber the eight workers while places are plentiful. Sixteen readers on
    // sixteen places take up the cap instead, so new calls need one of their places as well.
    for (const Case c : {Case{"more slow readers than workers", 12, 384}, Case{"slow readers at the cap", 16, 16}}) {
        SCOPED_TRACE(c.what);
        ServeDoorLimits limits;
        limits.server.max_workers = 8;
        limits.server.tokenless_workers = 2;
        // The time one answer may take to be written. A reader that takes a bite every half second
        // keeps each single write moving, so only a limit on the whole can end it.
        limits.server.answer = 1s;
        limits.server.tokenless_connections = c.places;
        limits.server.max_connections = c.places;
        // The second round needs other limits, so the first door is stopped and dropped before a
        // new one is built. The readers of that round are already gone, as they live inside the
        // loop.
        if (door) door->stop();
        door.reset();
        open(limits);
        const std::string host = "Host: 127.0.0.1:" + std::to_string(door->port()) + "\r\n";
        // Each asks 40 times for the largest file and takes 128 KiB every half second, about 256
        // KiB a second.
        SlowReaders readers(door->port(), c.readers, "GET " + largest + " HTTP/1.1\r\n" + host + "\r\n", 40,
                            128u << 10);
        // Calls with the token are answered beside them, again and again.
        for (int i = 0; i < 3; ++i) expect_serving(20s);
        // The page loaded with the token gets its key, and its files asked for with it come whole.
        httplib::Client page("127.0.0.1", door->port());
        page.set_read_timeout(20s);
        auto first = page.Get("/?token=" + door->token());
        ASSERT_TRUE(first) << httplib::to_string(first.error());
        EXPECT_EQ(first->status, 200);
        const std::string cookie = first->get_header_value("Set-Cookie");
        // The port is part of the name because browsers do not separate cookies by port: two doors
        // on the same machine would otherwise overwrite each other's.
        const std::string name = "orvane-page-" + std::to_string(door->port()) + "=";
        EXPECT_TRUE(cookie.starts_with(name)) << cookie;
        EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
        EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
        EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;
        // Sends back only the name and value, up to the first semicolon. The attributes after it
        // are for the browser and are not part of a request.
        auto file = page.Get(largest, {{"Cookie", cookie.substr(0, cookie.find(';'))}});
        ASSERT_TRUE(file) << httplib::to_string(file.error());
        EXPECT_EQ(file->status, 200);
        // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole files.
        EXPECT_TRUE(file->body == largest_body);
        // And the door ends every slow reader: no answer is written for longer than its deadline.
        for (int i = 0; i < 1200 && readers.closed() < readers.count(); ++i) std::this_thread::sleep_for(50ms);
        // The wait above lasts 1,200 rounds of 50 ms, a minute at most, and then this shows how
        // many were left open.
        EXPECT_EQ(readers.closed(), readers.count());
    }
}

// The connection that finished a request is the oldest of all. If age alone decided, it would be
// the first to go, so its survival shows that the completed request counts for more.
TEST_F(HostileClientTest, AtTheCapAConnectionThatCompletedARequestGoesAfterThoseThatNeverDid) {
    ServeDoorLimits limits;
    limits.server.tokenless_connections = 4;
    limits.server.max_connections = 4;
    // Without a grace for new heads: the order of the rest alone.
    limits.server.head_grace = 0ms;
    open(limits);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(door->port()) + "\r\n";
    // HEAD brings an answer without a body, so reading its head leaves nothing behind on the
    // connection for the later request.
    const std::string ask = "HEAD / HTTP/1.1\r\n" + host + "\r\n";
    // The oldest: a page's keep-alive connection, without the token, that fetched a file.
    RawClient page(door->port());
    ASSERT_TRUE(page.send(ask));
    ASSERT_TRUE(page.read_head(20s).starts_with("HTTP/1.1 200"));
    // Newer ones that never complete a head, and newcomers after them that each need a place.
    std::vector<std::unique_ptr<RawClient>> partial, newcomers;
    // With the page's connection these three fill the four places, so every newcomer after them
    // needs one to be freed.
    for (int i = 0; i < 3; ++i) {
        partial.push_back(std::make_unique<RawClient>(door->port()));
        ASSERT_TRUE(partial.back()->send("GET / HTTP/1.1\r\n"));
        std::this_thread::sleep_for(20ms);
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        newcomers.push_back(std::make_unique<RawClient>(door->port()));
        ASSERT_TRUE(newcomers.back()->send("GET / HTTP/1.1\r\n"));
        // The newcomers displace the unfinished ones in order of age, while the older page
        // connection stays. After three rounds the places belong to it and the newcomers.
        EXPECT_TRUE(partial[i]->read_until_closed(10s));
        std::this_thread::sleep_for(50ms);  // the newcomer's first bytes are read before the next comes
        EXPECT_TRUE(page.still_open());
    }
    ASSERT_TRUE(page.send(ask));
    EXPECT_TRUE(page.read_head(20s).starts_with("HTTP/1.1 200"));
}

// Watches the number of connections the door holds while they arrive faster than it can sort them,
// since accepting them all first and closing some later would go beyond the cap.
TEST_F(HostileClientTest, UnderAFloodOfConnectionsTheDoorHoldsNoMoreDescriptorsThanItsCap) {
    allow_files(16384);
    ServeDoorLimits limits;
    limits.server.tokenless_connections = 64;
    limits.server.max_connections = 64;
    open(limits);
    // Three processes' worth of one-byte connections as fast as they open, each keeping its newest
    // 1,024.
    std::atomic<bool> stop{false};
    // Atomic because three threads count in opened and the test reads it, and because most is
    // written by the counter's thread.
    std::atomic<std::size_t> opened{0}, most{0};
    std::vector<std::thread> churners;
    for (int t = 0; t < 3; ++t)
        churners.emplace_back([&] {
            std::deque<std::unique_ptr<RawClient>> mine;
            while (!stop) {
                mine.push_back(std::make_unique<RawClient>(door->port()));
                // Counts only connections whose byte went out, so the 6,000 waited for below are
                // ones that really opened.
                if (mine.back()->send("P")) ++opened;
                if (mine.size() > 1024) mine.pop_front();
            }
        });
    std::thread counter([&] {
        while (!stop) {
            // Only this thread writes most, so reading it and storing the larger value cannot lose
            // an update. It is a sample taken about every millisecond, not a record of every
            // change.
            most = std::max(most.load(), door->held_connections());
            std::this_thread::sleep_for(1ms);
        }
    });
    while (opened < 6000) std::this_thread::sleep_for(5ms);
    // A call with the token is answered beside them.
    expect_serving();
    // Set only after the call was answered, so the flood goes on during it. All threads are joined
    // before the flag and the counters they refer to go out of scope.
    stop = true;
    for (auto& c : churners) c.join();
    counter.join();
    // Its cap, and the few accepted but not yet admitted (at most 32): the rest wait in the
    // system's listen queue.
    EXPECT_LE(most.load(), limits.server.max_connections + 32);
}

}  // namespace
}  // namespace orvane
