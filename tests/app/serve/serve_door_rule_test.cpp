// The serve door's one rule, as a local process meets it over raw sockets: a request without the
// token reaches nothing but the page's files, whatever form its target takes; every header line
// within the head's budget is read; the head is judged once, with its page name; and neither the
// holders of the page's key nor the token holder's own large answers keep a token call waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "app/serve/raw_client.hpp"
#include "context/asset_table.hpp"
#include "shell/serve/serve_door.hpp"
#include "state/app_state.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using namespace door_test;

std::atomic<int> g_counted{0};

CommandTable rule_test_table() {
    CommandTable t;
    t.add(command(RunMode::Now, "echo_number", [](AppState&, std::uint8_t n) -> CommandResult { return Json(n); },
                  state_param, key<std::uint8_t>("n")));
    t.add(command(RunMode::Now, "count_call", [](AppState&) -> CommandResult { return Json(++g_counted); }, state_param));
    t.add(command(RunMode::Task, "large_answer",
                  [](AppState&, std::uint16_t kib) -> CommandResult { return Json(std::string(kib * 1024u, 'h')); },
                  state_param, key<std::uint16_t>("kib")));
    return t;
}

// The status of an answer ("HTTP/1.1 200 ..." gives 200), 0 for none.
int status_of(const std::string& answer) {
    if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

std::string body_of(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class DoorRuleTest : public ::testing::Test {
protected:
    void open(ServeDoorLimits limits = {}) {
        door.emplace(bridge, AssetTable::embedded(), limits);
        ASSERT_TRUE(door->start(0));
        host = "Host: 127.0.0.1:" + std::to_string(door->port()) + "\r\n";
        token = "Authorization: Bearer " + door->token() + "\r\n";
    }
    void TearDown() override {
        if (door) door->stop();
    }
    ServeDoorLimits quick_limits() const {
        ServeDoorLimits limits;
        limits.poll = 200ms;
        return limits;
    }

    // Sends one request that ends its connection; all that came back before the door closed it.
    std::string exchange(const std::string& request, std::chrono::milliseconds wait = 20s) {
        RawClient client(door->port());
        if (!client.connected() || !client.send(request)) return {};
        std::string got;
        client.read_until_closed(wait, &got);
        return got;
    }
    std::string call(const std::string& command, const std::string& body, const std::string& extra = {}) {
        return "POST /ipc/" + command + " HTTP/1.1\r\n" + host + token + extra + "Connection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // The door answers a plain call with the token.
    void expect_serving() {
        const std::string got = exchange(call("echo_number", R"({"n":9})"));
        EXPECT_EQ(status_of(got), 200) << got.substr(0, 200);
        EXPECT_EQ(body_of(got), "9");
    }

    AppContext ctx = app_context_build();
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime{2};
    CommandTable table = rule_test_table();
    ShellBridge bridge{ctx, states, runtime, table};
    std::optional<ServeDoor> door;
    std::string host, token;
};

TEST_F(DoorRuleTest, WithoutTheTokenEveryTargetFormReachesOnlyThePagesFiles) {
    open(quick_limits());
    const std::string port = std::to_string(door->port());
    struct Case {
        std::string target;
        // GET, HEAD and POST without the token, then with it.
        int plain[3];
        int with_token[3];
    };
    const Case cases[] = {
        {"/", {200, 200, 405}, {200, 200, 405}},
        {"/index.html?a=b?c", {200, 200, 405}, {200, 200, 405}},
        {"/?x=1?y", {200, 200, 405}, {200, 200, 405}},
        {"/ipc-events", {403, 403, 403}, {200, 405, 405}},
        {"/ipc-events?x?y", {403, 403, 403}, {200, 405, 405}},
        {"/%69pc-events", {403, 403, 403}, {200, 405, 405}},
        {"/ipc/count_call", {403, 403, 403}, {405, 405, 200}},
        {"/ipc%2Fcount_call", {403, 403, 403}, {405, 405, 200}},
        {"/ipc/count_call?token=" + door->token(), {403, 403, 403}, {405, 405, 200}},
        // Not origin-form: refused whoever sends it.
        {"?/ipc-events", {400, 400, 400}, {400, 400, 400}},
        {"?\?/ipc-events", {400, 400, 400}, {400, 400, 400}},
        {"?/ipc-events?x", {400, 400, 400}, {400, 400, 400}},
        {"?/ipc/count_call", {400, 400, 400}, {400, 400, 400}},
        {"#/ipc-events", {400, 400, 400}, {400, 400, 400}},
        {"/ipc-events#x", {400, 400, 400}, {400, 400, 400}},
        {"/#/ipc/count_call", {400, 400, 400}, {400, 400, 400}},
        {"*", {400, 400, 400}, {400, 400, 400}},
        {"http://127.0.0.1:" + port + "/ipc-events", {400, 400, 400}, {400, 400, 400}},
        {"http://127.0.0.1:" + port + "/ipc/count_call", {400, 400, 400}, {400, 400, 400}},
        {"127.0.0.1:" + port, {400, 400, 400}, {400, 400, 400}},
        // Other paths are page files the door does not have.
        {"//ipc-events", {404, 404, 405}, {404, 404, 405}},
        {"//ipc/count_call", {404, 404, 405}, {404, 404, 405}},
        {"/./ipc-events", {404, 404, 405}, {404, 404, 405}},
        {"/x/../ipc-events", {404, 404, 405}, {404, 404, 405}},
        {"/../ipc/count_call", {404, 404, 405}, {404, 404, 405}},
    };
    const char* methods[] = {"GET", "HEAD", "POST"};
    const int counted_before = g_counted;
    int commands_run = 0;
    for (const auto& c : cases) {
        for (int with = 0; with < 2; ++with) {
            for (int m = 0; m < 3; ++m) {
                SCOPED_TRACE(std::string(methods[m]) + " " + c.target + (with ? " with the token" : " without it"));
                std::string request = std::string(methods[m]) + " " + c.target + " HTTP/1.1\r\n" + host +
                                      (with ? token : "") + "Connection: close\r\n";
                if (m == 2) request += "Content-Length: 2\r\n\r\n{}";
                else request += "\r\n";
                const std::string got = exchange(request);
                const int expected = with ? c.with_token[m] : c.plain[m];
                EXPECT_EQ(status_of(got), expected) << got.substr(0, 300);
                if (with && expected == 200 && m == 2) ++commands_run;
                // Calls and polls are answered as no page file is.
                if (!with) {
                    EXPECT_EQ(got.find("Cache-Control: no-store"), std::string::npos) << got.substr(0, 300);
                }
            }
        }
    }
    EXPECT_EQ(g_counted - counted_before, commands_run);
    expect_serving();
}

TEST_F(DoorRuleTest, APageNameIsJudgedWithTheHead) {
    open(quick_limits());
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::string bad = "X-Orvane-Page: a.b!\r\n";
    const Case cases[] = {
        {"a tokenless poll by another form", "GET ?/ipc-events HTTP/1.1\r\n" + host + bad + "\r\n", 400},
        {"a tokenless poll", "GET /ipc-events HTTP/1.1\r\n" + host + bad + "\r\n", 403},
        {"a poll", "GET /ipc-events HTTP/1.1\r\n" + host + token + bad + "\r\n", 400},
        {"a call", "POST /ipc/echo_number HTTP/1.1\r\n" + host + token + bad + "Content-Length: 7\r\n\r\n{\"n\":1}", 400},
        {"a page file", "GET / HTTP/1.1\r\n" + host + bad + "\r\n", 400},
        {"a name too long", "GET /ipc-events HTTP/1.1\r\n" + host + token + "X-Orvane-Page: " + std::string(65, 'p') + "\r\n\r\n",
         400},
        {"two names", "GET /ipc-events HTTP/1.1\r\n" + host + token + "X-Orvane-Page: a\r\nX-Orvane-Page: b\r\n\r\n", 400},
        {"a good name", "GET /ipc-events HTTP/1.1\r\n" + host + token + "X-Orvane-Page: page_1-a\r\n\r\n", 200},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string got = exchange(c.request);
            EXPECT_EQ(status_of(got), c.status) << got.substr(0, 300);
        }
    }
    expect_serving();
}

TEST_F(DoorRuleTest, EveryHeaderLineWithinTheHeadsBudgetIsRead) {
    open(quick_limits());
    const std::string page_request = "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // A head of exactly `total` bytes, its last field filled up to the size.
    auto head_of = [&](std::size_t total) {
        const std::string start = page_request + "X-Fill: ";
        return start + std::string(total - start.size() - 4, 'f') + "\r\n\r\n";
    };
    const Case cases[] = {
        {"a cookie of 9,000 bytes", page_request + "Cookie: a=" + std::string(9000, 'c') + "\r\n\r\n", 200},
        {"a cookie of 60,000 bytes", page_request + "Cookie: a=" + std::string(60000, 'c') + "\r\n\r\n", 200},
        {"three cookies of 3,000 bytes",
         page_request + "Cookie: a=" + std::string(3000, 'a') + "; b=" + std::string(3000, 'b') + "; c=" + std::string(3000, 'c') +
             "\r\n\r\n",
         200},
        {"a user agent of 20,000 bytes", page_request + "User-Agent: " + std::string(20000, 'u') + "\r\n\r\n", 200},
        // Host and Connection, then fields up to the cap of 100.
        {"fields up to the cap", [&] {
             std::string r = page_request;
             for (int i = 0; i < 98; ++i) r += "X-F" + std::to_string(i) + ": v\r\n";
             return r + "\r\n";
         }(), 200},
        {"a call with a cookie of 60,000 bytes", call("echo_number", R"({"n":3})", "Cookie: a=" + std::string(60000, 'c') + "\r\n"),
         200},
        {"a head of 64 KiB", head_of(64u << 10), 200},
        {"a head a byte over 64 KiB", head_of((64u << 10) + 1), 431},
        {"a head of 200 KiB", head_of(200u << 10), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = exchange(c.request);
        EXPECT_EQ(status_of(got), c.status) << got.substr(0, 300);
        if (c.status == 431) {
            EXPECT_NE(got.find("Connection: close"), std::string::npos) << got.substr(0, 300);
        }
    }
    expect_serving();
}

TEST_F(DoorRuleTest, TheBearerSchemeIsReadWithoutCase) {
    open(quick_limits());
    struct Case {
        std::string authorization;
        int status;
    };
    const Case cases[] = {
        {"Bearer " + door->token(), 200}, {"bearer " + door->token(), 200}, {"BEARER " + door->token(), 200},
        {"bEaReR " + door->token(), 200}, {"Basic " + door->token(), 403},  {"Bearer" + door->token(), 403},
        {"Bearer " + door->token() + "0", 403}, {door->token(), 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authorization);
        const std::string got = exchange("POST /ipc/echo_number HTTP/1.1\r\n" + host + "Authorization: " + c.authorization +
                                         "\r\nConnection: close\r\nContent-Length: 7\r\n\r\n{\"n\":5}");
        EXPECT_EQ(status_of(got), c.status) << got.substr(0, 300);
    }
}

TEST_F(DoorRuleTest, AForeignHostIsRefusedAsForeignWhateverElseTheHeadHolds) {
    open(quick_limits());
    const std::string evil = "Host: evil.example\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"a space before a colon", "GET / HTTP/1.1\r\n" + evil + "X-Note : a\r\n\r\n", 403},
        {"a folded line", "GET / HTTP/1.1\r\n" + evil + "X-Note: a\r\n  b\r\n\r\n", 403},
        {"two lengths", "POST /ipc/echo_number HTTP/1.1\r\n" + evil + token + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n",
         403},
        {"a length and a coding",
         "POST /ipc/echo_number HTTP/1.1\r\n" + evil + token + "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n", 403},
        {"a head over its budget", "GET / HTTP/1.1\r\n" + evil + "X-Fill: " + std::string(70000, 'f') + "\r\n\r\n", 403},
        {"a foreign origin and a bare line feed",
         "GET / HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\nX-Note: a\nb\r\n\r\n", 403},
        // Its own host: the fault's own answer.
        {"its own host, a space before a colon", "GET / HTTP/1.1\r\n" + host + "X-Note : a\r\n\r\n", 400},
        {"its own host, over the budget", "GET / HTTP/1.1\r\n" + host + "X-Fill: " + std::string(70000, 'f') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = exchange(c.request);
        EXPECT_EQ(status_of(got), c.status) << got.substr(0, 300);
        EXPECT_NE(got.find("Connection: close"), std::string::npos) << got.substr(0, 300);
    }
    expect_serving();
}

// Connections that each ask for a file several times over and never read a byte of the answers.
std::vector<std::unique_ptr<RawClient>> never_readers(std::uint16_t port, std::size_t count, const std::string& request,
                                                      std::size_t pipelined) {
    std::string all;
    for (std::size_t i = 0; i < pipelined; ++i) all += request;
    std::vector<std::unique_ptr<RawClient>> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(std::make_unique<RawClient>(port, 4096));
        out.back()->send(all);
    }
    return out;
}

// The page's largest script.
std::string largest_script() {
    std::string largest;
    std::size_t size = 0;
    for (auto path : AssetTable::embedded().paths()) {
        const auto stored = AssetTable::embedded().stream(path);
        const auto plain = stored ? asset_decompress(*stored) : std::nullopt;
        if (plain && plain->size() > size && path.ends_with(".js")) {
            largest = std::string(path);
            size = plain->size();
        }
    }
    return largest;
}

TEST_F(DoorRuleTest, HoldersOfThePagesKeyWhoNeverReadTakeNothingATokenCallNeeds) {
    allow_files(2048);
    ServeDoorLimits limits = quick_limits();
    limits.server.max_workers = 8;
    // Long enough that a connection held by an unread answer stays held for the whole test.
    limits.server.answer = 60s;
    limits.server.write = 60s;
    open(limits);
    const std::string first = exchange("GET /?token=" + door->token() + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    ASSERT_EQ(status_of(first), 200);
    const auto at = first.find("Set-Cookie: ");
    ASSERT_NE(at, std::string::npos);
    const std::string cookie = first.substr(at + 12, first.find(';', at) - at - 12);
    const std::string file = largest_script();
    ASSERT_FALSE(file.empty());

    // Far more than the system buffers of a connection hold: each has an answer the door cannot finish.
    auto flood = never_readers(door->port(), 300, "GET " + file + " HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\n\r\n", 40);
    std::this_thread::sleep_for(300ms);
    // Token calls, one after another and several at once, each answered whole while every one of
    // the flood is still held open (the wait is generous: a call left without a worker is never
    // answered at all, and the test program may share two cores with another).
    for (int i = 0; i < 5; ++i) {
        const std::string got = exchange(call("echo_number", R"({"n":7})"), 10s);
        EXPECT_EQ(status_of(got), 200) << got.substr(0, 200);
        EXPECT_EQ(body_of(got), "7");
    }
    std::vector<std::future<std::string>> beside;
    for (int i = 0; i < 20; ++i)
        beside.push_back(std::async(std::launch::async, [&] { return exchange(call("echo_number", R"({"n":8})"), 10s); }));
    for (auto& f : beside) EXPECT_EQ(body_of(f.get()), "8");
    // And the page itself, asked for with the key, comes whole.
    const std::string page = exchange("GET / HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\nConnection: close\r\n\r\n", 10s);
    EXPECT_EQ(status_of(page), 200);
}

TEST_F(DoorRuleTest, ASmallCallIsAnsweredWhileTheTokenHoldersLargeAnswersAreWritten) {
    allow_files(2048);
    ServeDoorLimits limits = quick_limits();
    limits.server.max_workers = 16;
    // A total for whole answers that the readers below take longer than: it is not theirs.
    limits.server.answer = 300ms;
    open(limits);
    // More answers than workers, each more than the system buffers of a connection hold, so that
    // each waits for its reader.
    constexpr std::size_t kCalls = 32;
    constexpr std::size_t kKib = 6144;
    std::vector<std::unique_ptr<RawClient>> readers;
    for (std::size_t i = 0; i < kCalls; ++i) {
        readers.push_back(std::make_unique<RawClient>(door->port(), 16384));
        ASSERT_TRUE(readers.back()->send(call("large_answer", R"({"kib":)" + std::to_string(kKib) + "}")));
    }
    // Each reader takes 64 KiB every 50 ms: about 5 s for its answer, steadily.
    std::vector<std::string> got(kCalls);
    std::atomic<std::size_t> finished{0};
    std::atomic<bool> stop{false};
    std::thread reading([&] {
        std::vector<bool> done(kCalls, false);
        while (!stop && finished < kCalls) {
            for (std::size_t i = 0; i < kCalls; ++i) {
                if (done[i]) continue;
                const std::string part = readers[i]->receive_some(65536);
                got[i] += part;
                if (readers[i]->closed()) {
                    done[i] = true;
                    ++finished;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    std::this_thread::sleep_for(200ms);
    const std::string small = exchange(call("echo_number", R"({"n":4})"), 20s);
    const std::size_t finished_then = finished;
    EXPECT_EQ(body_of(small), "4");
    EXPECT_EQ(finished_then, 0u) << "the small call waited for large answers to be written";
    for (int i = 0; i < 1200 && finished < kCalls; ++i) std::this_thread::sleep_for(50ms);
    stop = true;
    reading.join();
    std::size_t whole = 0;
    for (const auto& g : got) whole += status_of(g) == 200 && body_of(g).size() == kKib * 1024 + 2;
    EXPECT_EQ(whole, kCalls);
}

TEST_F(DoorRuleTest, AReaderThatKeepsReadingATokenCallsAnswerIsCutOnlyWhenItStalls) {
    ServeDoorLimits limits = quick_limits();
    limits.server.answer = 300ms;
    limits.server.write = 1s;
    open(limits);
    struct Case {
        const char* what;
        std::chrono::milliseconds pause;  // between reads of 64 KiB
        std::chrono::milliseconds stall;  // once, after the first read
        bool whole;
    };
    const Case cases[] = {
        {"reads steadily for seconds", 20ms, 0ms, true},
        {"stops reading", 20ms, 3s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient reader(door->port(), 16384);
        ASSERT_TRUE(reader.send(call("large_answer", R"({"kib":8192})")));
        std::string got;
        bool stalled = false;
        for (int i = 0; i < 2000 && !reader.closed(); ++i) {
            got += reader.receive_some(65536);
            if (!stalled && !got.empty() && c.stall.count() > 0) {
                stalled = true;
                std::this_thread::sleep_for(c.stall);
            }
            std::this_thread::sleep_for(c.pause);
        }
        EXPECT_EQ(body_of(got).size() == 8192u * 1024 + 2, c.whole) << got.size();
    }
    expect_serving();
}

// Request streams made of the pieces a hostile or careless client sends, with the token or without
// it, then mutated; each seed gives one stream.
struct RandomStream {
    std::string bytes;
    std::size_t most_requests = 0;  // requests made, and one more for each change that could split one
};

RandomStream random_stream(std::mt19937& rng, const std::string& host, const std::string& token, bool with_token) {
    auto pick = [&](auto const& list) -> decltype(auto) { return list[rng() % std::size(list)]; };
    const char* methods[] = {"GET", "HEAD", "POST", "PUT", "OPTIONS", "get", "POST"};
    const char* targets[] = {"/", "/ipc-events", "?/ipc-events", "?\?/ipc-events", "/ipc/count_call", "/ipc%2Fcount_call",
                             "*", "http://127.0.0.1/ipc-events", "//ipc-events", "/./ipc/count_call", "/index.html?a?b",
                             "#/ipc-events", "/%69pc-events", "/ipc/", "/ipc", "/nothing.js", "?", ""};
    const std::string fields[] = {
        "X-Orvane-Page: a.b!\r\n", "X-Orvane-Page: p1\r\n", "Cookie: orvane-page-1=abc\r\n", "Content-Length: 2\r\n",
        "Content-Length: 0\r\n", "Transfer-Encoding: chunked\r\n", "Expect: 100-continue\r\n", "Range: bytes=0-3\r\n",
        "Connection: close\r\n", "Connection: keep-alive\r\n", "Origin: http://evil.example\r\n", "Host: evil.example\r\n",
        "X-Long: " + std::string(rng() % 20000, 'l') + "\r\n", "Authorization: Bearer nothing\r\n"};
    const std::string bodies[] = {"", "{}", "2\r\n{}\r\n0\r\n\r\n", "0\r\n\r\n", "zz\r\n", "GET /ipc-events HTTP/1.1\r\n\r\n"};
    std::string stream;
    const int requests = 1 + static_cast<int>(rng() % 4);
    // A body may hold a request of its own, read as one when its framing is not.
    std::size_t most = static_cast<std::size_t>(requests) * 2;
    for (int r = 0; r < requests; ++r) {
        stream += std::string(pick(methods)) + " " + pick(targets) + " HTTP/1.1\r\n" + host;
        if (with_token) stream += token;
        const int extra = static_cast<int>(rng() % 4);
        for (int f = 0; f < extra; ++f) stream += pick(fields);
        stream += "\r\n" + pick(bodies);
    }
    // A few mutations: a byte changed, a CR or LF or space put in, or the stream cut short.
    const int mutations = static_cast<int>(rng() % 3);
    for (int m = 0; m < mutations && !stream.empty(); ++m) {
        const std::size_t at = rng() % stream.size();
        switch (rng() % 4) {
            case 0: stream[at] = static_cast<char>(rng() % 256); break;
            case 1:
                stream.insert(at, 1, pick(std::string_view("\r\n \t:?#%")));
                ++most;
                break;
            case 2: stream.erase(at, 1); break;
            default: stream.resize(at); break;
        }
    }
    return {stream, most};
}

TEST_F(DoorRuleTest, SeededRequestStreamsWithoutTheTokenReachNoCommandNorPoll) {
    ServeDoorLimits limits = quick_limits();
    limits.server.idle = 300ms;
    limits.server.headers = 300ms;
    limits.server.read_gap = 300ms;
    limits.server.linger = 100ms;
    open(limits);
    // Fixed seeds in every run; ORVANE_DOOR_SEEDS asks for more.
    std::size_t seeds = 160;
    if (const char* more = std::getenv("ORVANE_DOOR_SEEDS")) seeds = std::max<std::size_t>(seeds, std::strtoul(more, nullptr, 10));
    const int counted_before = g_counted;
    std::atomic<std::size_t> broken{0};
    std::vector<std::thread> runners;
    constexpr std::size_t kRunners = 8;
    for (std::size_t r = 0; r < kRunners; ++r)
        runners.emplace_back([&, r] {
            for (std::size_t seed = 1 + r; seed <= seeds; seed += kRunners) {
                std::mt19937 rng(static_cast<std::uint32_t>(seed));
                const auto [stream, most] = random_stream(rng, host, token, false);
                RawClient client(door->port());
                if (!client.send(stream)) continue;
                std::string got;
                client.read_until_closed(5s, &got);
                // No call or poll answered (they carry no-store), and never more answers than requests.
                const bool reached = got.find("Cache-Control: no-store") != std::string::npos;
                std::size_t answers = 0;
                for (auto at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++answers;
                if (reached || answers > most) {
                    ++broken;
                    ADD_FAILURE() << "seed " << seed << ":\n" << stream.substr(0, 600) << "\n--- answered\n" << got.substr(0, 600);
                }
            }
        });
    for (auto& t : runners) t.join();
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(g_counted, counted_before);
    expect_serving();
}

}  // namespace
}  // namespace orvane
