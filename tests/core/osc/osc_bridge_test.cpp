// The OSC bridge on real UDP sockets on 127.0.0.1: name lookup, the passcode handshake, peer
// replies, the destination rows, and the receive loop with its bounded queue.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "osc/bridge/bridge.hpp"
#include "osc/codec/osc_codec.hpp"
#include "support/osc_peer.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

using testing::kLoopback;
using Peer = testing::OscPeer;

// Runs a bridge against real sockets on loopback while the cache and handshake ages follow a clock
// the tests move by hand, so thirty seconds pass without waiting. Sends travel from a
// MappingOutput through the bridge to a Peer, which hands back what arrived in order. Incoming
// datagrams go the other way: a Peer sends to the bridge's receive port, wait_queued gives the
// receive loop time, and a drain returns the entries. Lookups and receiving happen off the test
// thread, so those checks sleep or poll in real time.
struct Services {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // The clock is shared with the bridge, so a test can still advance it after the bridge has
    // taken these services.
    BridgeServices with(HostLookupFn lookup = {}) { return BridgeServices{clock, std::move(lookup)}; }
};

// Listen port 0 lets the system pick a free port, so tests don't collide; bridge_receive_port
// tells which one it was. A failed open is recorded without stopping the test and gives null,
// which is why callers assert on the pointer before using it.
std::shared_ptr<OscBridge> open_bridge(BridgeServices services = {}, std::string host = "127.0.0.1",
                                       std::uint16_t port = 9000, SocketAddressV4 listen = {kLoopback, 0}) {
    auto b = bridge_open(host, port, listen, "/orvane", true, std::move(services));
    EXPECT_TRUE(b);
    return b ? *b : nullptr;
}

// A lookup that succeeds by mistake fails the test and yields an empty text, so error() is read
// only when there is an error.
std::string error_text(const LookupResult& r) {
    EXPECT_FALSE(r);
    return r ? std::string() : osc_bridge_error_display(r.error());
}

// Waits (in real time) until the bridge's queue holds `n` datagrams, dropped ones included.
void wait_queued(OscBridge& b, std::size_t n) {
    // Gives up after 500 rounds of 10 ms, about 5 s, without failing by itself; the counts checked
    // afterwards show what is lacking.
    for (int i = 0; i < 500; ++i) {
        {
            // The inner scope releases the lock before the sleep, so the queue is not blocked
            // while waiting.
            std::lock_guard lock(b.packets->mutex);
            // Dropped datagrams have to count: with 5000 sent and 4096 kept, the items alone would
            // never reach 5000. Call this before bridge_dropped_take, which sets the counter back
            // to zero.
            if (b.packets->items.size() + b.packets->dropped.load() >= n) return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// ---- lookup ------------------------------------------------------------------------------------

TEST(OscBridgeLookup, LiteralsAndEmptyHostsAnswerAtOnce) {
    auto b = open_bridge();
    ASSERT_TRUE(b);
    // Spaces around a literal are trimmed before it is read.
    auto r = bridge_destination_lookup(*b, "  127.0.0.1  ", 9000);
    ASSERT_TRUE(r);
    EXPECT_EQ(socket_address_text(*r), "127.0.0.1:9000");
    EXPECT_EQ(error_text(bridge_destination_lookup(*b, "", 9000)), "no destination is set");
    EXPECT_EQ(error_text(bridge_destination_lookup(*b, "   ", 9000)), "no destination is set");
    EXPECT_EQ(error_text(bridge_destination_lookup(*b, "::1", 9000)), "::1 is an IPv6 address; use an IPv4 address");
    // The error repeats the host as it was given, brackets included.
    EXPECT_EQ(error_text(bridge_destination_lookup(*b, "[::1]", 9000)), "[::1] is an IPv6 address; use an IPv4 address");
    // Literals, blank hosts and IPv6 texts are all settled without starting a resolver thread.
    EXPECT_EQ(b->resolver->threads_started.load(), 0u);
}

TEST(OscBridgeLookup, NamesResolveThroughTheCache) {
    Services s;
    // Atomic because the lookup runs on a resolver thread while the test thread reads the count.
    std::atomic<int> slow_calls{0};
    // An empty optional stands for an address that is not IPv4. A list with just that gives the
    // IPv6 error, a list that also has an IPv4 address gives that address, and an empty list means
    // the name was not found.
    auto lookup = [&](const std::string& host) -> std::vector<std::optional<Ipv4>> {
        if (host == "fast.test") return {Ipv4{10, 0, 0, 1}};
        if (host == "both.test") return {std::nullopt, Ipv4{10, 0, 0, 2}};
        if (host == "six.test") return {std::nullopt};
        if (host == "slow.test") {
            ++slow_calls;
            // Longer than the bridge waits for an answer, so the first call for this name reports
            // that the lookup is still going on.
            std::this_thread::sleep_for(300ms);
            return {Ipv4{10, 0, 0, 3}};
        }
        return {};
    };
    auto b = open_bridge(s.with(lookup));
    ASSERT_TRUE(b);
    auto fast = bridge_destination_lookup(*b, "fast.test", 53000);
    ASSERT_TRUE(fast);
    EXPECT_EQ(socket_address_text(*fast), "10.0.0.1:53000");
    auto both = bridge_destination_lookup(*b, "both.test", 1);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->ip, (Ipv4{10, 0, 0, 2}));
    EXPECT_EQ(error_text(bridge_destination_lookup(*b, "six.test", 1)), "six.test is an IPv6 address; use an IPv4 address");
    EXPECT_EQ(error_text(bridge_destination_lookup(*b, "slow.test", 1)), "still looking up slow.test");
    // Real time, not the manual clock: the 300 ms lookup has to finish on its own thread before
    // the second question.
    std::this_thread::sleep_for(400ms);
    auto slow = bridge_destination_lookup(*b, "slow.test", 1);
    ASSERT_TRUE(slow);
    // One call for two questions: the second was answered by the lookup that the first had
    // started.
    EXPECT_EQ(slow_calls.load(), 1);
}

TEST(OscBridgeLookup, UnknownNamesAreAskedAgainOnlyAfterFiveSeconds) {
    Services s;
    std::atomic<int> calls{0};
    auto b = open_bridge(s.with([&](const std::string&) {
        ++calls;
        return std::vector<std::optional<Ipv4>>{};
    }));
    ASSERT_TRUE(b);
    EXPECT_EQ(error_text(bridge_destination_lookup(*b, "nowhere.test", 1)), "could not find nowhere.test");
    // At 4.9 s the failure is still remembered, so the same error comes back and the count stays
    // at 1.
    s.clock->advance(4900ms);
    EXPECT_EQ(error_text(bridge_destination_lookup(*b, "nowhere.test", 1)), "could not find nowhere.test");
    EXPECT_EQ(calls.load(), 1);
    // 4900 ms and 100 ms make exactly 5 s, which already counts as expired. The next lookup's
    // result is ignored because only the new call to the resolver matters here.
    s.clock->advance(100ms);
    (void)bridge_destination_lookup(*b, "nowhere.test", 1);
    // The new lookup starts on another thread, so its count is polled for up to 500 ms.
    for (int i = 0; i < 100 && calls.load() < 2; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(calls.load(), 2);
}

TEST(OscBridgeLookup, AnAddressKeepsServingWhileARefreshFails) {
    Services s;
    std::atomic<int> calls{0};
    auto b = open_bridge(s.with([&](const std::string&) -> std::vector<std::optional<Ipv4>> {
        // The first call finds the address and each later one finds nothing, which makes the
        // refresh fail.
        if (++calls == 1) return {Ipv4{10, 1, 1, 1}};
        return {};
    }));
    ASSERT_TRUE(b);
    ASSERT_TRUE(bridge_destination_lookup(*b, "host.test", 1));
    // One second past the 30 s that a found address stays fresh. The old address is still returned
    // at once while the refresh runs behind it.
    s.clock->advance(31s);
    auto during = bridge_destination_lookup(*b, "host.test", 1);  // starts the refresh
    ASSERT_TRUE(during);
    for (int i = 0; i < 100 && calls.load() < 2; ++i) std::this_thread::sleep_for(5ms);
    // The count rises at the start of the lookup, before its empty result is returned, so a little
    // more time lets the bridge take in the failure.
    std::this_thread::sleep_for(20ms);
    auto after = bridge_destination_lookup(*b, "host.test", 1);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->ip, (Ipv4{10, 1, 1, 1}));
    // Only 29 s since the failed refresh, so no third lookup is due. Measured from the first
    // answer it would be 31 + 29 = 60 s and a new lookup would start.
    s.clock->advance(29s);
    (void)bridge_destination_lookup(*b, "host.test", 1);
    // Gives an unwanted third lookup time to show up in the count.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 2) << "the failed refresh restarts the 30 s";
}

// ---- sending and the handshake -------------------------------------------------------------------

Target bridge_target(std::string name, std::uint16_t port, std::string passcode = {}, bool bundle = false) {
    // Target takes the bundle flag before the passcode, the reverse of this helper's parameters.
    return Target{std::move(name), "127.0.0.1", port, bundle, std::move(passcode)};
}

// The third value, left empty here, is the name of a destination that could not be found;
// MissingTargetSendsNothingAndIsRecorded fills it in.
MappingOutput to_target(Target t, std::string address = "/go") {
    return MappingOutput{OscMessage{std::move(address), {}}, std::move(t), std::nullopt, false};
}

TEST(OscBridgeSend, HandshakeGoesFirstAndOncePerThirtySeconds) {
    Services s;
    Peer peer;
    auto b = open_bridge(s.with());
    ASSERT_TRUE(b);
    const auto t = bridge_target("QLab", peer.port, "1234");

    ASSERT_TRUE(bridge_send_default(*b, to_target(t)));
    auto first = peer.next();
    ASSERT_TRUE(first && first->message());
    // The peer is told the bridge's receive port first, so it knows where to send its answer to
    // the connect that follows.
    EXPECT_EQ(*first->message(), (OscMessage{"/udpReplyPort", {static_cast<std::int32_t>(bridge_receive_port(*b))}}));
    auto second = peer.next();
    ASSERT_TRUE(second && second->message());
    // The passcode travels as a string even when it is all digits: "1234", not the integer 1234.
    EXPECT_EQ(*second->message(), (OscMessage{"/connect", {std::string("1234")}}));
    // The two handshake messages were already taken by next(), so just the payload is left.
    EXPECT_EQ(peer.addresses(), std::vector<std::string>{"/go"});

    s.clock->advance(10s);
    ASSERT_TRUE(bridge_send_default(*b, to_target(t)));
    EXPECT_EQ(peer.addresses(), std::vector<std::string>{"/go"});

    // 10 + 21 = 31 s since the handshake, so it is due again. The send at 10 s did not extend it;
    // otherwise only 21 s would have passed.
    s.clock->advance(21s);
    ASSERT_TRUE(bridge_send_default(*b, to_target(t)));
    EXPECT_EQ(peer.addresses(), (std::vector<std::string>{"/udpReplyPort", "/connect", "/go"}));

    // Another passcode for the same address is its own handshake.
    ASSERT_TRUE(bridge_send_default(*b, to_target(bridge_target("Other", peer.port, "abcd"))));
    EXPECT_EQ(peer.addresses(), (std::vector<std::string>{"/udpReplyPort", "/connect", "/go"}));
}

TEST(OscBridgeSend, NoPasscodeNoHandshakeAndBundlesWhenAsked) {
    Peer peer;
    auto b = open_bridge();
    ASSERT_TRUE(b);
    auto out = to_target(bridge_target("Plain", peer.port, "", true));
    out.bundle = true;
    ASSERT_TRUE(bridge_send_default(*b, out));
    auto p = peer.next();
    ASSERT_TRUE(p && p->bundle());
    EXPECT_EQ(p->bundle()->time, kOscImmediately);
    ASSERT_EQ(p->bundle()->elements.size(), 1u);
    EXPECT_EQ(*p->bundle()->elements[0].message(), (OscMessage{"/go", {}}));
    // No second datagram follows, so an empty passcode means that no handshake was sent either
    // before or after the bundle.
    EXPECT_FALSE(peer.next());
}

TEST(OscBridgeSend, WithoutReceiveSocketTheHandshakeIsConnectAlone) {
    // Another program holds the receive port: the bridge is deaf and sends from an ephemeral port.
    auto holder = UdpSocket::bind({kLoopback, 0});
    ASSERT_TRUE(holder);
    // The system chose this port for the holder, and the bridge is then asked to listen on the
    // very same one.
    const auto held = holder->local_address()->port;
    const auto started = std::chrono::steady_clock::now();
    auto b = open_bridge({}, "127.0.0.1", 9000, {kLoopback, held});
    // A taken receive port does not make the open fail. The bridge still sends, and the reason is
    // kept in receive_error.
    ASSERT_TRUE(b);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms) << "a port this program never released is not waited for";
    ASSERT_TRUE(b->receive_error);
    EXPECT_TRUE(b->receive_error->address_in_use);
    // Port 0 stands for having no receive socket.
    EXPECT_EQ(bridge_receive_port(*b), 0);
    EXPECT_NE(b->send_socket->local_address()->port, held);

    Peer peer;
    ASSERT_TRUE(bridge_send_default(*b, to_target(bridge_target("Q", peer.port, "pw"))));
    // Without a receive port there is nothing to announce, so /udpReplyPort is left out and the
    // passcode alone is sent before the message.
    EXPECT_EQ(peer.addresses(), (std::vector<std::string>{"/connect", "/go"}));

    // Once the port is free the receive side starts.
    holder = UdpSocket();
    EXPECT_TRUE(bridge_receive_start(*b));
    // The bridge remembers the port it was asked for and takes that one, not a fresh one, and the
    // stored error is cleared.
    EXPECT_EQ(bridge_receive_port(*b), held);
    EXPECT_FALSE(b->receive_error);
}

TEST(OscBridgeSend, MissingTargetSendsNothingAndIsRecorded) {
    Peer peer;
    // The peer is the default destination, so a message that wrongly fell back to the default
    // would be seen here.
    auto b = open_bridge({}, "127.0.0.1", peer.port);
    ASSERT_TRUE(b);
    MappingOutput out{OscMessage{"/x", {}}, std::nullopt, std::string("Gone"), false};
    auto r = bridge_send_default(*b, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(osc_bridge_error_display(r.error()), "no destination named `Gone`");
    EXPECT_FALSE(peer.next());
    auto rows = bridge_destinations_snapshot(*b);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Gone");
    // No address was ever known for this name, so the row shows an empty destination beside the
    // error.
    EXPECT_EQ(rows[0].destination, "");
    EXPECT_EQ(rows[0].error, "no destination named `Gone`");
}

TEST(OscBridgeSend, RowsAreSortedByNameWithTheUnnamedFirst) {
    Peer peer;
    auto b = open_bridge({}, "127.0.0.1", peer.port);
    ASSERT_TRUE(b);
    ASSERT_TRUE(bridge_send_default(*b, to_target(bridge_target("VRChat", peer.port))));
    ASSERT_TRUE(bridge_send_default(*b, to_target(bridge_target("QLab", peer.port))));
    // With neither a target nor a missing name, the output goes to the bridge's default
    // destination and is filed under the empty name.
    ASSERT_TRUE(bridge_send_default(*b, MappingOutput{OscMessage{"/d", {}}, {}, {}, false}));
    // Fails because the host is empty. It is filed under the empty name too, so four sends leave
    // three rows.
    ASSERT_FALSE(bridge_send_to(*b, MappingOutput{OscMessage{"/e", {}}, {}, {}, false}, "", 5));
    auto rows = bridge_destinations_snapshot(*b);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "");
    EXPECT_EQ(rows[1].name, "QLab");
    EXPECT_EQ(rows[2].name, "VRChat");
    // The unnamed row holds the last send under that name: the failed one, with its label.
    EXPECT_EQ(rows[0].destination, ":5");
    EXPECT_EQ(rows[0].error, "no destination is set");
    EXPECT_EQ(rows[1].destination, socket_address_text(peer.address()));
    // Holds only for milliseconds counted from the Unix epoch: 1.6 trillion falls in September
    // 2020, far above any uptime.
    EXPECT_GT(rows[1].at_ms, 1'600'000'000'000u);
}

// ---- peer replies --------------------------------------------------------------------------------

struct ReplyCase {
    const char* address;
    std::vector<OscArg> args;
    std::optional<std::pair<std::string, ReplyOutcome>> fields;
};

TEST(OscBridgeReplies, ConnectRepliesAreReadWithoutTrustingThem) {
    using R = ReplyOutcome;
    auto json = [](const char* t) { return std::vector<OscArg>{std::string(t)}; };
    // A badpass in data outweighs an ok status, and letter case is ignored in both. Data such as
    // ok:view is not taken as acceptance. Values of the wrong type, text that is not JSON, 5000
    // open brackets and missing arguments all end as Failed with an empty id. The id comes from
    // the JSON alone: abc in the address is not used. The address must end in a whole /connect
    // part, so /reply/x/connected is left alone.
    const std::vector<ReplyCase> cases{
        {"/reply/connect", json(R"({"workspace_id":"W1","status":"ok","data":"ok"})"), {{"W1", R::Accepted}}},
        {"/reply/connect", json(R"({"status":"OK"})"), {{"", R::Accepted}}},
        {"/reply/connect", json(R"({"status":"ok","data":"BadPass"})"), {{"", R::WrongPasscode}}},
        {"/reply/connect", json(R"({"status":"error","data":"badpass"})"), {{"", R::WrongPasscode}}},
        {"/reply/connect", json(R"({"status":"denied"})"), {{"", R::WrongPasscode}}},
        {"/reply/connect", json(R"({"status":"ok","data":"ok:view"})"), {{"", R::Failed}}},
        {"/reply/connect", json(R"({"status":7,"workspace_id":["x"]})"), {{"", R::Failed}}},
        {"/reply/connect", json("not json {"), {{"", R::Failed}}},
        {"/reply/connect", json(R"([1,2])"), {{"", R::Failed}}},
        {"/reply/connect", json(std::string(5000, '[').c_str()), {{"", R::Failed}}},
        {"/reply/connect", {}, {{"", R::Failed}}},
        {"/reply/connect", {std::int32_t{1}}, {{"", R::Failed}}},
        {"/reply/workspace/abc/connect", json(R"({"status":"ok"})"), {{"", R::Accepted}}},
        {"/reply/x/connected", json(R"({"status":"ok"})"), std::nullopt},
        {"/replyconnect", json(R"({"status":"ok"})"), std::nullopt},
        {"/orvane/ping", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge_reply_fields(OscMessage{c.address, c.args}), c.fields) << c.address;
}

// The texts are pasted into the JSON without escaping, so pass only plain ones, without quotes or
// backslashes.
OscMessage reply(std::string workspace, std::string status = "ok") {
    return OscMessage{"/reply/connect",
                      {std::string(R"({"workspace_id":")" + workspace + R"(","status":")" + status + R"("})")}};
}

TEST(OscBridgeReplies, StoredOnlyFromPeersWeHandshakedWith) {
    Peer peer;
    auto b = open_bridge();
    ASSERT_TRUE(b);
    const SocketAddressV4 stranger{{127, 0, 0, 9}, 1234};
    // False means the message was a connect reply and is used up, even though nothing is stored
    // for an address that had no handshake.
    EXPECT_FALSE(bridge_reply_parse(*b, stranger, reply("W1")));
    EXPECT_FALSE(bridge_peer_status(*b, stranger.ip));

    // Sending with a passcode is what makes replies from this address count.
    ASSERT_TRUE(bridge_send_default(*b, to_target(bridge_target("QLab", peer.port, "pw"))));
    // The reply comes from port 4321, not the peer's own port: replies are matched by IP address
    // alone.
    EXPECT_FALSE(bridge_reply_parse(*b, {kLoopback, 4321}, reply("W1", "denied")));
    EXPECT_EQ(bridge_peer_status(*b, kLoopback), ReplyOutcome::WrongPasscode);
    auto rows = bridge_destinations_snapshot(*b);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, ReplyOutcome::WrongPasscode);
    // A second workspace at the same address accepts, and the address as a whole now reads as
    // Accepted although W1 was denied.
    EXPECT_FALSE(bridge_reply_parse(*b, {kLoopback, 4321}, reply("W2")));
    EXPECT_EQ(bridge_peer_status(*b, kLoopback), ReplyOutcome::Accepted);

    // Only the stored replies are cleared. The handshake is remembered apart from them, so the
    // replies below are still taken.
    b->peers.clear();
    for (int i = 1; i <= 9; ++i) bridge_reply_parse(*b, {kLoopback, 1}, reply("N" + std::to_string(i), "denied"));
    // Nine different ids leave just N9: the older ids are thrown out, so a peer that keeps
    // inventing ids cannot grow the map without end.
    ASSERT_EQ(b->peers[kLoopback].size(), 1u);
    EXPECT_TRUE(b->peers[kLoopback].contains("N9"));
    // True hands the message back to the caller, since it is not a connect reply.
    EXPECT_TRUE(bridge_reply_parse(*b, {kLoopback, 1}, OscMessage{"/orvane/ping", {}}));
}

// ---- receiving -----------------------------------------------------------------------------------

TEST(OscBridgeReceive, FloodKeepsTheNewest4096AndCountsTheRest) {
    auto b = open_bridge();
    ASSERT_TRUE(b);
    Peer peer;
    const SocketAddressV4 to{kLoopback, bridge_receive_port(*b)};
    for (int i = 0; i < 5000; ++i) {
        // The first argument cycles through 1 to 8 and the second numbers the datagrams from 0 to
        // 4999.
        peer.send(OscMessage{"/orvane/preset", {std::int32_t{1 + i % 8}, std::int32_t{i}}}, to);
        // Paced so the system's own socket buffer never overflows: the bridge's queue is the subject.
        if (i % 10 == 9) std::this_thread::sleep_for(1ms);
    }
    wait_queued(*b, 5000);
    const auto entries = bridge_receive_drain(*b);
    EXPECT_EQ(entries.size(), 4096u);
    // 5000 sent less 4096 kept leaves 904. Taking the count resets it, so the next call gives 0.
    EXPECT_EQ(bridge_dropped_take(*b), 904u);
    EXPECT_EQ(bridge_dropped_take(*b), 0u);
    ASSERT_FALSE(entries.empty());
    const auto* last = std::get_if<OscCommandHere>(&entries.back().outcome);
    ASSERT_TRUE(last);
    EXPECT_TRUE(bridge_receive_drain(*b).empty());
}

TEST(OscBridgeReceive, BundlesFlattenAndBadDatagramsAreReportedOrDropped) {
    auto b = open_bridge();
    ASSERT_TRUE(b);
    Peer peer;
    const SocketAddressV4 to{kLoopback, bridge_receive_port(*b)};
    // Flattening goes depth first: ping, the two messages of the inner bundle, then the OLED
    // release.
    OscBundle nested{osc_time_tag(5, 0),
                     {OscMessage{"/orvane/ping", {}}, OscBundle{kOscImmediately, {OscMessage{"/orvane/led/release", {}}, OscMessage{"/elsewhere", {}}}},
                      OscMessage{"/orvane/oled/release", {}}}};
    peer.send(nested, to);
    // Starts with # like a bundle but lacks the rest of the #bundle header, so decoding fails.
    const std::vector<std::uint8_t> garbage{'#', 'x', 1, 2, 3};
    peer.send_raw(garbage, to);
    // The blob alone is 8193 bytes, so the whole datagram is above the 8192-byte limit whatever
    // its header takes.
    std::vector<std::uint8_t> huge(8193, 0);
    const auto big = osc_encode(OscMessage{"/orvane/ping", {OscBlob{huge}}});
    ASSERT_TRUE(big);
    peer.send_raw(*big, to);
    peer.send(OscMessage{"/orvane/ping", {}}, to);
    // A reply of a peer we never handshaked is consumed all the same.
    peer.send(reply("W"), to);
    wait_queued(*b, 4);
    // Extra time for the last datagrams, so an entry that should not exist would be seen too.
    std::this_thread::sleep_for(50ms);

    const auto entries = bridge_receive_drain(*b);
    // Four entries from the bundle, one for the garbage and one for the final ping. The oversized
    // datagram and the connect reply add none.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(std::get<OscCommandHere>(entries[0].outcome).command, OscCommand(osc_command::Ping{}));
    EXPECT_EQ(std::get<OscCommandHere>(entries[1].outcome).command, OscCommand(osc_command::LedRelease{}));
    EXPECT_EQ(std::get<OscNotTaken>(entries[2].outcome).reason, "address is outside the `/orvane` prefix");
    EXPECT_EQ(std::get<OscCommandHere>(entries[3].outcome).command, OscCommand(osc_command::OledRelease{}));
    // All messages of one datagram share its arrival time.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(entries[i].received_at, entries[0].received_at);
    const auto& bad = std::get<OscNotTaken>(entries[4].outcome);
    // Nothing could be decoded, so there is neither an address nor a message to show, only the
    // reason.
    EXPECT_EQ(bad.address, "");
    EXPECT_TRUE(bad.reason.starts_with("undecodable packet: ")) << bad.reason;
    EXPECT_FALSE(bad.message);
    EXPECT_TRUE(std::holds_alternative<OscCommandHere>(entries[5].outcome)) << "the datagram over 8192 bytes gave nothing";
}

TEST(OscBridgeReceive, ReopeningThePortRightAfterADropSucceeds) {
    auto first = open_bridge();
    ASSERT_TRUE(first);
    const auto port = bridge_receive_port(*first);
    first.reset();  // its receive loop still holds the socket for up to 100 ms
    // Here the port was held by this same program, so the open waits for the old loop to let go
    // instead of reporting it as in use.
    auto second = open_bridge({}, "127.0.0.1", 9000, {kLoopback, port});
    ASSERT_TRUE(second);
    // The text after << is evaluated only when the check fails, which is when receive_error holds
    // a value.
    EXPECT_FALSE(second->receive_error) << second->receive_error->message;
    EXPECT_EQ(bridge_receive_port(*second), port);
}

TEST(OscBridgeReceive, CommandsSentByOscsendArrive) {
    auto b = open_bridge();
    ASSERT_TRUE(b);
    // Needs liblo's oscsend on the PATH. The type list iii makes all three values 32-bit integers.
    const std::string cmd = "oscsend 127.0.0.1 " + std::to_string(bridge_receive_port(*b)) + " /orvane/led/all iii 255 0 300";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    wait_queued(*b, 1);
    const auto entries = bridge_receive_drain(*b);
    ASSERT_EQ(entries.size(), 1u);
    // The blue value 300 is clamped to 255 instead of being refused or wrapped to 44.
    EXPECT_EQ(std::get<OscCommandHere>(entries[0].outcome).command, OscCommand(osc_command::LedAll{{255, 0, 255}}));
}

}  // namespace
}  // namespace orvane
