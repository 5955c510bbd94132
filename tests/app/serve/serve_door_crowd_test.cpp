// The serve door's places shared by class, as a crowd of local processes without the token meets
// it over raw sockets (every one of them has the address 127.0.0.1): connections that never read,
// heads of thousands of tiny fields, long heads sent whole, the token holder's own trickling bodies,
// polls that hold the token holder's workers; the small forms of a head and of its trailer fields;
// and seeded crowds of every kind at once. Throughout, a token call on a new connection is answered
// within its bound and the token holder's kept connection is never closed for a stranger.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "app/serve/raw_client.hpp"
#include "context/asset_table.hpp"
#include "shell/serve/serve_door.hpp"
#include "state/app_state.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using namespace door_test;
using CrowdClock = std::chrono::steady_clock;

// How long a token call on a new connection may take beside any crowd: the time a head has to
// arrive whole. On an idle door such a call takes a few milliseconds (tens under the sanitizers on
// two busy cores); beside a crowd that shut the token holder out it took seconds, or never came.
constexpr auto kTokenCallBound = 2s;

CommandTable crowd_test_table() {
    CommandTable t;
    t.add(command(RunMode::Now, "echo_number", [](AppState&, std::uint8_t n) -> CommandResult { return Json(n); },
                  state_param, key<std::uint8_t>("n")));
    return t;
}

int crowd_status(const std::string& answer) {
    if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

// The status of the last answer in `got` (0: none).
int crowd_last_status(const std::string& got) {
    const auto at = got.rfind("HTTP/1.1 ");
    return at == std::string::npos ? 0 : crowd_status(got.substr(at));
}

std::size_t crowd_answers(const std::string& got) {
    std::size_t n = 0;
    for (auto at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++n;
    return n;
}

// The page's largest script, as it is.
std::string crowd_largest_script() {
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

double crowd_median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class DoorCrowdTest : public ::testing::Test {
protected:
    void open(ServeDoorLimits limits = {}) {
        if (door) door->stop();
        door.emplace(bridge, AssetTable::embedded(), limits);
        ASSERT_TRUE(door->start(0));
        host = "Host: 127.0.0.1:" + std::to_string(door->port()) + "\r\n";
        token = "Authorization: Bearer " + door->token() + "\r\n";
    }
    void TearDown() override {
        if (door) door->stop();
    }

    std::string call(int n, bool close = true) const {
        const std::string body = "{\"n\":" + std::to_string(n) + "}";
        return "POST /ipc/echo_number HTTP/1.1\r\n" + host + token + (close ? "Connection: close\r\n" : "") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Sends one request that ends its connection, reading as it sends (the door may answer and
    // close before the rest is sent); all that came back before the door closed it.
    std::string exchange(const std::string& request, std::chrono::milliseconds wait = 20s) const {
        RawClient client(door->port());
        if (!client.connected()) return {};
        if (request.size() < (64u << 10)) {
            if (!client.send(request)) return {};
            std::string got;
            client.read_until_closed(wait, &got);
            return got;
        }
        std::thread sender([&] { client.send(request); });
        std::string got;
        client.read_until_closed(wait, &got);
        sender.join();
        return got;
    }
    // A token call on a new connection: answered whole within its bound.
    void expect_token_call_in_bound(int n) const {
        const auto began = CrowdClock::now();
        const std::string got = exchange(call(n), 20s);
        const auto took = CrowdClock::now() - began;
        EXPECT_EQ(crowd_status(got), 200) << got.substr(0, 200);
        EXPECT_TRUE(got.ends_with("\r\n\r\n" + std::to_string(n))) << got.substr(0, 200);
        EXPECT_LT(took, kTokenCallBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    // The page's key, in its cookie ("name=value").
    std::string page_key() const {
        const std::string got = exchange("GET /?token=" + door->token() + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
        const auto at = got.find("Set-Cookie: ");
        if (at == std::string::npos) return {};
        return got.substr(at + 12, got.find(';', at) - at - 12);
    }

    AppContext ctx = app_context_build();
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime{2};
    CommandTable table = crowd_test_table();
    ShellBridge bridge{ctx, states, runtime, table};
    std::optional<ServeDoor> door;
    std::string host, token;
};

// The token holder's keep-alive connection: calls on it, one after another, each answered on it.
class KeptTokenConnection {
public:
    KeptTokenConnection(std::uint16_t port, std::function<std::string(int)> call) : client_(port), call_(std::move(call)) {}
    // One call, answered on this connection (false when the door closed it or did not answer).
    bool call(int n) {
        if (!client_.send(call_(n))) return false;
        const std::string head = client_.read_head(20s);
        if (!head.starts_with("HTTP/1.1 200") || head.find("Connection: close") != std::string::npos) return false;
        std::string body;
        const auto until = CrowdClock::now() + 20s;
        while (body.size() < std::to_string(n).size() && CrowdClock::now() < until) body += client_.receive_once(1s);
        return body == std::to_string(n);
    }

private:
    RawClient client_;
    std::function<std::string(int)> call_;
};

// Connections that each ask for `request` `pipelined` times at once and never read a byte.
std::vector<std::unique_ptr<RawClient>> crowd_never_readers(std::uint16_t port, std::size_t count, const std::string& request,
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

TEST_F(DoorCrowdTest, NeverReadersAtAndPastTheStrangersShareShutNoTokenCallOut) {
    allow_files(8192);
    const std::string script = crowd_largest_script();
    ASSERT_FALSE(script.empty());
    struct Case {
        std::size_t readers;
        bool key;  // they carry the page's key, as a server on another local port may learn it
    };
    for (const Case c : {Case{390, false}, Case{390, true}, Case{1000, false}, Case{1000, true}}) {
        SCOPED_TRACE(std::to_string(c.readers) + (c.key ? " with the page's key" : " without the key"));
        ServeDoorLimits limits;
        limits.poll = 200ms;
        open(limits);
        const std::string cookie = page_key();
        ASSERT_FALSE(cookie.empty());
        // The token holder's connection, kept from before the crowd came.
        KeptTokenConnection kept(door->port(), [this](int n) { return call(n, false); });
        ASSERT_TRUE(kept.call(1));
        const std::string ask = "GET " + script + " HTTP/1.1\r\n" + host + (c.key ? "Cookie: " + cookie + "\r\n" : "") + "\r\n";
        auto crowd = crowd_never_readers(door->port(), c.readers, ask, 40);
        // The crowd's heads reach the door first (no bound: the calls below wait for their answers).
        std::this_thread::sleep_for(200ms);
        std::size_t kept_answered = 0;
        for (int i = 0; i < 10; ++i) {
            expect_token_call_in_bound(10 + i);
            kept_answered += kept.call(20 + i);
            std::this_thread::sleep_for(20ms);  // between calls, as a page waits
        }
        EXPECT_EQ(kept_answered, 10u) << "the token holder's kept connection was closed or left unanswered";
        // Several at once, each on a new connection.
        std::vector<std::future<std::string>> beside;
        for (int i = 0; i < 8; ++i) beside.push_back(std::async(std::launch::async, [&] { return exchange(call(5), 20s); }));
        for (auto& f : beside) EXPECT_EQ(crowd_status(f.get()), 200);
        // And the page: its HTML and its largest script, asked for with its key as a browser does.
        const std::string page = exchange("GET / HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\nConnection: close\r\n\r\n", 20s);
        EXPECT_EQ(crowd_status(page), 200);
        const std::string file = exchange("GET " + script + " HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\nConnection: close\r\n\r\n", 20s);
        EXPECT_EQ(crowd_status(file), 200);
        EXPECT_LE(door->open_connections(), limits.server.max_connections);
    }
}

// `count` tokenless clients that each send `head` and read what comes back, again and again, until
// stopped.
class HeadSenders {
public:
    HeadSenders(std::uint16_t port, std::size_t count, std::string head) {
        for (std::size_t i = 0; i < count; ++i)
            threads_.emplace_back([this, port, head] {
                while (!stop_) {
                    RawClient client(port);
                    if (!client.send(head)) continue;
                    client.read_until_closed(5s);
                    ++sent_;
                }
            });
    }
    ~HeadSenders() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    std::size_t sent() const { return sent_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
    std::vector<std::thread> threads_;
};

TEST_F(DoorCrowdTest, HeadsOfManyFieldsCostLittleMoreThanHeadsOfOneLine) {
    ServeDoorLimits limits;
    limits.poll = 200ms;
    open(limits);
    // Heads of the same size under the 64 KiB budget: 13,000 fields of "a:b", or one line.
    const std::string start = "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n";
    std::string many = start;
    while (many.size() + 5 + 2 <= 65000) many += "a:b\r\n";
    const std::string one = start + "X-Fill: " + std::string(many.size() - start.size() - 10, 'f') + "\r\n";
    ASSERT_EQ(many.size(), one.size());
    // The token calls' median beside each crowd, the same number of calls each.
    auto median_beside = [&](const std::string& head) {
        HeadSenders crowd(door->port(), 48, head + "\r\n");
        while (crowd.sent() < 48) std::this_thread::sleep_for(5ms);  // each sender answered once: under way
        std::vector<double> ms;
        for (int i = 0; i < 25; ++i) {
            const auto began = CrowdClock::now();
            const std::string got = exchange(call(3));
            ms.push_back(std::chrono::duration<double, std::milli>(CrowdClock::now() - began).count());
            EXPECT_EQ(crowd_status(got), 200) << got.substr(0, 200);
        }
        return crowd_median(ms);
    };
    const double beside_one = median_beside(one), beside_many = median_beside(many);
    // Generous (the sanitizers make each field dearer than the bytes of one long line): beside
    // heads of tiny fields the door once took some 2,800 times as long.
    EXPECT_LT(beside_many, 8 * beside_one) << beside_many << " ms beside heads of many fields, " << beside_one
                                               << " ms beside heads of one line";
    // Such a head is refused for its fields, as the door reads no further than its cap.
    const std::string refused = exchange(many + "\r\n");
    EXPECT_EQ(crowd_status(refused), 431) << refused.substr(0, 200);
    EXPECT_TRUE(refused.ends_with("the request's head has too many fields")) << refused.substr(0, 300);
}

TEST_F(DoorCrowdTest, AHeadThatCameWholeIsJudgedAtOnce) {
    open();
    KeptTokenConnection kept(door->port(), [this](int n) { return call(n, false); });
    // A browser sends 127.0.0.1 the cookies of every local port: a head of 60 KB.
    const std::string cookie = "Cookie: other=" + std::string(60000, 'c') + "\r\n";
    KeptTokenConnection long_kept(door->port(), [this, cookie](int n) {
        const std::string body = "{\"n\":" + std::to_string(n) + "}";
        return "POST /ipc/echo_number HTTP/1.1\r\n" + host + token + cookie + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    });
    std::vector<double> plain_ms, long_ms;
    for (int i = 0; i < 15; ++i) {
        auto began = CrowdClock::now();
        EXPECT_TRUE(kept.call(4));
        plain_ms.push_back(std::chrono::duration<double, std::milli>(CrowdClock::now() - began).count());
        began = CrowdClock::now();
        EXPECT_TRUE(long_kept.call(5));
        long_ms.push_back(std::chrono::duration<double, std::milli>(CrowdClock::now() - began).count());
    }
    // Generous: a head read 16 KiB at a time with a pause after each took some 60 ms more a call.
    EXPECT_LT(crowd_median(long_ms), 4 * crowd_median(plain_ms))
        << crowd_median(long_ms) << " ms with a 60 KB head, " << crowd_median(plain_ms) << " ms without";
}

TEST_F(DoorCrowdTest, TheTokenHoldersTricklingBodiesHoldNothingThePageWaitsFor) {
    allow_files(2048);
    const std::string script = crowd_largest_script();
    struct Case {
        const char* what;
        std::size_t workers;  // the token holder's
        std::size_t bodies;
    };
    for (const Case c : {Case{"more bodies than the door's workers", 128, 140}, Case{"few workers", 4, 12}}) {
        SCOPED_TRACE(c.what);
        ServeDoorLimits limits;
        limits.poll = 200ms;
        limits.server.max_workers = c.workers;
        open(limits);
        // Bodies of 100 bytes, one byte every 100 ms: ten seconds each, far longer than the checks.
        std::vector<std::unique_ptr<RawClient>> bodies;
        for (std::size_t i = 0; i < c.bodies; ++i) {
            bodies.push_back(std::make_unique<RawClient>(door->port()));
            bodies.back()->send("POST /ipc/echo_number HTTP/1.1\r\n" + host + token + "Content-Length: 100\r\n\r\n{\"n\":1}");
        }
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            while (!stop) {
                for (auto& b : bodies) b->send(" ");
                std::this_thread::sleep_for(100ms);
            }
        });
        // The page loads and a call is answered while every body is still coming.
        const std::string page = exchange("GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 20s);
        EXPECT_EQ(crowd_status(page), 200);
        const std::string file = exchange("GET " + script + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 20s);
        EXPECT_EQ(crowd_status(file), 200);
        expect_token_call_in_bound(6);
        std::size_t still_coming = 0;
        for (const auto& b : bodies) still_coming += b->still_open();
        EXPECT_EQ(still_coming, c.bodies);
        stop = true;
        trickle.join();
    }
}

TEST_F(DoorCrowdTest, ThePagesFilesHaveWorkersOfTheirOwn) {
    ServeDoorLimits limits;
    limits.server.max_workers = 2;
    limits.poll = 5s;
    open(limits);
    // Both of the token holder's workers wait in long polls of two pages.
    std::vector<std::unique_ptr<RawClient>> polls;
    for (int i = 0; i < 2; ++i) {
        polls.push_back(std::make_unique<RawClient>(door->port()));
        ASSERT_TRUE(polls.back()->send("GET /ipc-events HTTP/1.1\r\n" + host + token + "X-Orvane-Page: p" + std::to_string(i) + "\r\n\r\n"));
    }
    // Up to 10 s for two polls to reach the handler: far above the milliseconds they take.
    for (int i = 0; i < 2000 && door->waiting_polls() < 2; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(door->waiting_polls(), 2u);
    // The page loads beside them, while they still wait.
    const std::string page = exchange("GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 20s);
    EXPECT_EQ(crowd_status(page), 200);
    EXPECT_EQ(door->waiting_polls(), 2u) << "the page waited for a poll to end";
}

TEST_F(DoorCrowdTest, AtTheCapANewConnectionKeepsAGraceForItsHead) {
    ServeDoorLimits limits;
    limits.server.tokenless_connections = 3;
    limits.server.max_connections = 3;
    limits.server.head_grace = 1s;
    open(limits);
    // A stranger's keep-alive connection that completed a request, then one that has sent nothing yet.
    RawClient served(door->port());
    ASSERT_TRUE(served.send("HEAD / HTTP/1.1\r\n" + host + "\r\n"));
    ASSERT_TRUE(served.read_head(20s).starts_with("HTTP/1.1 200"));
    RawClient fresh(door->port());
    ASSERT_TRUE(fresh.connected());
    std::this_thread::sleep_for(50ms);  // the door admits it before the next come (well within its 1 s grace)
    // Within its grace the new one goes after the one that completed a request.
    RawClient second(door->port());
    ASSERT_TRUE(second.connected());
    RawClient third(door->port());
    ASSERT_TRUE(third.connected());
    EXPECT_TRUE(served.read_until_closed(10s));
    EXPECT_TRUE(fresh.still_open());
    // Past it, it is the one that never completed a request and has waited longest.
    std::this_thread::sleep_for(1200ms);
    RawClient fourth(door->port());
    ASSERT_TRUE(fourth.connected());
    EXPECT_TRUE(fresh.read_until_closed(10s));
    EXPECT_TRUE(second.still_open());
}

TEST_F(DoorCrowdTest, TheSmallFormsOfAHeadAndOfItsTrailerFields) {
    ServeDoorLimits limits;
    limits.poll = 200ms;
    open(limits);
    const std::string post = "POST /ipc/echo_number HTTP/1.1\r\n";
    const std::string body = "Content-Length: 7\r\n\r\n{\"n\":1}";
    const std::string page = "GET / HTTP/1.1\r\n" + host;
    const std::string chunked =
        post + host + token + "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"n\":1}\r\n0\r\n";
    std::string empty_lines;
    while (empty_lines.size() < 70000) empty_lines += "\r\n";
    auto fields = [](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += "X-F" + std::to_string(i) + ": v\r\n";
        return out;
    };
    struct Case {
        const char* what;
        std::string request;
        int status;             // of the first answer
        std::size_t answers = 1;  // answers before the door closes the connection
        int last = 0;           // of the last answer, when there are more (0: as the first)
    };
    const Case cases[] = {
        // A folded line whose first line is empty, on any header.
        {"a folded X-A", post + host + token + "X-A:\r\n b\r\n" + body, 400},
        {"a folded X-A on a page file", page + "X-A:\r\n b\r\nConnection: close\r\n\r\n", 400},
        {"a folded empty value", page + "X-A:\r\n \r\nConnection: close\r\n\r\n", 400},
        {"a folded Host", post + "Host:\r\n 127.0.0.1:" + std::to_string(door->port()) + "\r\n" + token + body, 400},
        {"a folded Authorization", post + host + "Authorization:\r\n Bearer " + door->token() + "\r\n" + body, 400},
        {"a folded Content-Length", post + host + token + "Content-Length:\r\n 7\r\n\r\n{\"n\":1}", 400},
        {"a folded Transfer-Encoding", post + host + token + "Transfer-Encoding:\r\n chunked\r\n\r\n7\r\n{\"n\":1}\r\n0\r\n\r\n", 400},
        {"a folded line after a first part", post + host + token + "X-A: a\r\n b\r\n" + body, 400},
        // Trailer fields: read within the head's budget, then dropped; a folded one refused.
        {"a trailer field", chunked + "X-T: t\r\n\r\n", 200},
        {"a trailer of 60,000 bytes", chunked + "X-T: " + std::string(60000, 't') + "\r\n\r\n", 200},
        {"a folded trailer field", chunked + "X-T:\r\n b\r\n\r\n", 400},
        {"a trailer field over the budget", chunked + "X-T: " + std::string(70000, 't') + "\r\n\r\n", 431},
        {"a trailer of 8 MiB", chunked + "X-T: " + std::string(8u << 20, 't') + "\r\n\r\n", 431},
        {"trailer fields over the cap", chunked + fields(101) + "\r\n", 431},
        {"trailer fields up to the cap", chunked + fields(100) + "\r\n", 200},
        // Empty lines before a request line are skipped.
        {"an empty line between requests", page + "\r\n" + "\r\n" + page + "Connection: close\r\n\r\n", 200, 2},
        {"two empty lines between requests", page + "\r\n" + "\r\n\r\n" + page + "Connection: close\r\n\r\n", 200, 2},
        {"an empty line before the first", "\r\n" + page + "Connection: close\r\n\r\n", 200},
        {"a bare line feed between requests (refused)", page + "\r\n" + "\n" + page + "Connection: close\r\n\r\n", 200, 2, 400},
        {"empty lines over the head's budget", empty_lines + page + "\r\n", 431},
        // The head's fields: up to the cap, Host and Connection among them.
        {"fields up to the cap", page + "Connection: close\r\n" + fields(98) + "\r\n", 200},
        {"a field over the cap", page + "Connection: close\r\n" + fields(99) + "\r\n", 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = exchange(c.request);
        EXPECT_EQ(crowd_status(got), c.status) << got.substr(0, 300);
        EXPECT_EQ(crowd_answers(got), c.answers) << got.substr(0, 600);
        EXPECT_EQ(crowd_last_status(got), c.last ? c.last : c.status) << got.substr(0, 600);
    }
    expect_token_call_in_bound(2);
}

// A seeded crowd of every kind the door must hold apart from the token holder: connections that
// never read (with the page's key or without), slow readers, partial heads, idle connections, a
// churn of one-byte connections, and the token holder's own trickling bodies.
class MixedCrowd {
public:
    MixedCrowd(std::mt19937& rng, std::uint16_t port, const std::string& host, const std::string& token,
               const std::string& cookie, const std::string& script, std::size_t places) {
        auto some = [&](std::size_t most) { return static_cast<std::size_t>(rng() % (most + 1)); };
        const std::string ask = "GET " + script + " HTTP/1.1\r\n" + host;
        std::string pipelined, keyed;
        for (int i = 0; i < 40; ++i) {
            pipelined += ask + "\r\n";
            keyed += ask + "Cookie: " + cookie + "\r\n\r\n";
        }
        auto add = [&](std::deque<std::unique_ptr<RawClient>>& into, std::size_t count, const std::string& first, int buffer) {
            for (std::size_t i = 0; i < count; ++i) {
                into.push_back(std::make_unique<RawClient>(port, buffer));
                if (!first.empty()) into.back()->send(first);
            }
        };
        add(quiet_, some(places), pipelined, 4096);               // never read, without the key
        add(quiet_, some(places), keyed, 4096);                   // never read, with it
        add(quiet_, some(places / 2), {}, 0);                     // idle
        add(slow_readers_, some(places / 2), pipelined, 16384);   // read a little now and then
        add(partial_, some(places / 2), "GET / HTTP/1.1\r\nX-Slow: ", 0);  // heads a byte at a time
        add(bodies_, some(places / 4),
            "POST /ipc/echo_number HTTP/1.1\r\n" + host + token + "Content-Length: 200\r\n\r\n{\"n\":1}", 0);
        const bool churn = rng() % 2 == 0;
        thread_ = std::thread([this, churn, port] {
            std::deque<std::unique_ptr<RawClient>> churned;
            for (int tick = 0; !stop_; ++tick) {
                // Every 100 ms a bite, a byte of each head and of each body; the churn every 10 ms.
                if (tick % 10 == 0) {
                    for (auto& c : slow_readers_) c->take_some(4096);
                    for (auto& c : partial_) c->send("s");
                    for (auto& c : bodies_) c->send(" ");
                }
                if (churn) {
                    churned.push_back(std::make_unique<RawClient>(port));
                    churned.back()->send("P");
                    if (churned.size() > 256) churned.pop_front();
                }
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    ~MixedCrowd() {
        stop_ = true;
        thread_.join();
    }
    std::size_t size() const { return quiet_.size() + slow_readers_.size() + partial_.size() + bodies_.size(); }

private:
    std::deque<std::unique_ptr<RawClient>> quiet_, slow_readers_, partial_, bodies_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(DoorCrowdTest, SeededCrowdsNeverKeepATokenCallPastItsBound) {
    allow_files(8192);
    const std::string script = crowd_largest_script();
    // Fixed seeds in every run; ORVANE_CROWD_SEEDS asks for more.
    std::size_t seeds = 4;
    if (const char* more = std::getenv("ORVANE_CROWD_SEEDS")) seeds = std::max<std::size_t>(seeds, std::strtoul(more, nullptr, 10));
    for (std::size_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(static_cast<std::uint32_t>(seed));
        // A door of fewer places, so that a crowd of a few hundred fills it many times over.
        ServeDoorLimits limits;
        limits.poll = 200ms;
        limits.server.max_connections = 96;
        limits.server.tokenless_connections = 64;
        limits.server.max_workers = 8;
        limits.server.tokenless_workers = 4;
        open(limits);
        const std::string cookie = page_key();
        KeptTokenConnection kept(door->port(), [this](int n) { return call(n, false); });
        ASSERT_TRUE(kept.call(1));
        MixedCrowd crowd(rng, door->port(), host, token, cookie, script, 2 * limits.server.tokenless_connections);
        // The crowd a random moment under way (no bound: the calls wait for their answers).
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
        std::size_t kept_answered = 0;
        for (int i = 0; i < 6; ++i) {
            expect_token_call_in_bound(30 + i);
            kept_answered += kept.call(40 + i);
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 100));
        }
        EXPECT_EQ(kept_answered, 6u) << "crowd of " << crowd.size();
        EXPECT_LE(door->open_connections(), limits.server.max_connections);
    }
}

}  // namespace
}  // namespace orvane
