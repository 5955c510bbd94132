/*
 * Carries OSC messages between the application and its UDP peers. On the way out, a send entry
 * point looks its host up in the resolver's cache, sends a passcode handshake first when the
 * target needs one, then the message, and files the result in `destinations`. On the way in, a
 * detached loop decodes datagrams into `packets`; bridge_receive_drain takes them later, diverts
 * connect replies and turns the rest into outcomes. A reply reaches `peers` only if `handshakes`
 * shows that its sender was asked, and `peers` supplies the status shown with a destination. The
 * detached threads share ownership of just the parts they use, not of the bridge, so it can be
 * destroyed while they still run.
 */
#include "osc/bridge/bridge.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/text_format.hpp"
#include "osc/codec/osc_codec.hpp"
#include "protocol/utf8.hpp"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// Must stay longer than kReadTimeoutMs: an old receive loop can sit in a read for that long before
// it sees the stop flag and lets go of its socket.
constexpr Duration kReleasedPortWindow = 300ms;
constexpr Duration kBindRetryStep = 10ms;
// A good address is looked up again after this time, a failed or unfinished lookup after the
// shorter kFailureRefresh, so a host that comes online is noticed within seconds.
constexpr Duration kAddressRefresh = 30s;
constexpr Duration kFailureRefresh = 5s;
// Longest time a send may block on a name that is not in the cache yet.
constexpr Duration kFirstLookupWait = 100ms;
constexpr Duration kHandshakeInterval = 30s;
// Bounds how long the receive loop can go without checking its stop flag.
constexpr int kReadTimeoutMs = 100;
constexpr std::size_t kReceiveBufferBytes = 8u << 20;
constexpr std::size_t kPeerWorkspacesMax = 8;

// The aliasing constructor with an empty owner gives a pointer that owns nothing, so the static
// clock is not deleted when the last copy goes away.
std::shared_ptr<Clock> system_clock_share() { return std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &SystemClock::instance()); }

// The result is a view into the argument and lives no longer than it does. Text of nothing but
// white space gives an empty view.
std::string_view trim(std::string_view t) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    const auto first = t.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    // For " a b\n", first is 1 and the last kept character is at 3, so 3 - 1 + 1 = 3 characters
    // remain: "a b".
    return t.substr(first, t.find_last_not_of(ws) - first + 1);
}

// Leaves address_in_use false; bridge_socket_bind sets it afterwards for a failed bind.
OscBridgeError error_of(OscBridgeError::Kind kind, std::string subject = {}, std::string detail = {}) {
    return OscBridgeError{kind, std::move(subject), std::move(detail), false};
}

// ---- recently released receive ports (one list for the whole process) ----------------------

struct ReleasedPort {
    // A port given up by a destroyed bridge, stamped with the real steady clock rather than the
    // bridge's own clock.
    std::uint16_t port = 0;
    TimePoint released_at{};
};

struct ReleasedPorts {
    std::mutex mutex;
    std::vector<ReleasedPort> list;
};

// A function-local static, so the list is built on first use, and C++ makes that first use
// thread-safe.
ReleasedPorts& released_ports() {
    static ReleasedPorts ports;
    return ports;
}

bool released_lately(std::uint16_t port, TimePoint now) {
    auto& r = released_ports();
    std::lock_guard lock(r.mutex);
    for (const auto& e : r.list) {
        // An entry exactly 300 ms old no longer counts, which matches the entries released_record
        // throws away.
        if (e.port == port && now - e.released_at < kReleasedPortWindow) return true;
    }
    return false;
}

void released_record(std::uint16_t port, TimePoint now) {
    auto& r = released_ports();
    std::lock_guard lock(r.mutex);
    // Dropping the port's earlier entry and the expired ones keeps one entry per port and stops
    // the list from growing as bridges come and go.
    std::erase_if(r.list, [&](const ReleasedPort& e) { return e.port == port || now - e.released_at >= kReleasedPortWindow; });
    r.list.push_back({port, now});
}

// ---- the receive loop -------------------------------------------------------------------------

void receive_loop(std::shared_ptr<UdpSocket> socket, std::shared_ptr<std::atomic<bool>> running,
                  std::shared_ptr<OscPacketQueue> packets) {
    // One buffer serves every datagram; this works because decoding finishes before the next read
    // overwrites it.
    std::vector<std::uint8_t> buffer(kOscDatagramMax);
    OscPacket packet;  // decoded into again and again; only the messages handed on are copied
    // The flag is read between receives, so the loop relies on the socket's read time-out: without
    // one, a quiet socket would keep the thread blocked after the bridge is gone.
    while (running->load()) {
        auto got = socket->receive(buffer);
        if (!got) continue;  // time-out, a reset, or a datagram too long for the buffer: nothing to hand on
        // Taken right after the read, by the real clock: this thread reads real sockets.
        const auto received_at = std::chrono::steady_clock::now();
        // Only the first got->size bytes belong to this datagram; the rest of the buffer may hold
        // an earlier one.
        OscReceiveItem item = bridge_received_item(std::span<const std::uint8_t>(buffer.data(), got->size), packet);
        item.received_at = received_at;
        item.from = got->from;
        bridge_receive_queue_push(*packets, std::move(item));
    }
}

void receive_thread_start(const OscBridge& b) {
    try {
        // std::thread copies the three shared pointers, so the loop keeps socket, flag and queue
        // alive by itself. All three must be set before this call, and the read time-out too.
        std::thread(receive_loop, b.receive_socket, b.running, b.packets).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-yarro: failed to spawn thread: %s\n", e.what());
        // A bridge that looks bound but never receives would be silent, so the process ends here
        // instead.
        std::abort();
    }
}

// ---- name lookup ------------------------------------------------------------------------------

struct LookupReply {
    // Lets the first lookup of a name wait for its thread. It is held by shared pointer on both
    // sides, since the waiter may time out and leave before the thread calls notify.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    void notify() {
        {
            // Setting the flag under the mutex means a waiter cannot miss it between testing it
            // and going to sleep. The flag stays set, so a notify that comes before the wait is
            // not lost either.
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
};

void resolver_thread(std::shared_ptr<HostResolver> resolver, std::string host, std::shared_ptr<LookupReply> reply) {
    // Linux limits thread names to 15 characters; a longer one is refused.
    pthread_setname_np(pthread_self(), "osc-lookup");
    // Runs without the resolver's lock, because a name lookup can take seconds and senders need
    // that lock for every cached host.
    const auto answers = resolver->lookup ? resolver->lookup(host) : host_lookup_system(host);
    ResolvedHost fresh;
    fresh.outcome = HostOutcome::NotFound;
    // The first IPv4 address wins: answers of [empty, A, B] give A. A list of empty entries alone
    // gives Ipv6Only, and an empty list gives NotFound.
    if (!answers.empty()) {
        fresh.outcome = HostOutcome::Ipv6Only;
        for (const auto& a : answers) {
            if (a) {
                fresh.outcome = HostOutcome::Address;
                fresh.address = *a;
                break;
            }
        }
    }
    {
        std::lock_guard lock(resolver->mutex);
        auto& entry = resolver->hosts[host];
        // A failed refresh keeps the last good address.
        if (entry.outcome == HostOutcome::Address && fresh.outcome != HostOutcome::Address) {
            fresh.outcome = HostOutcome::Address;
            fresh.address = entry.address;
        }
        // Replaces the whole entry, which clears `refreshing` and restarts its age. After a failed
        // refresh that kept its old address, the next try is therefore due in 30 seconds, not 5.
        entry = ResolvedHost{resolver->clock->now(), fresh.outcome, fresh.address, false};
    }
    // Comes after the entry is stored and the resolver's lock is released, so a woken waiter can
    // take that lock and find the result.
    if (reply) reply->notify();
}

// Called with the resolver's lock held.
void resolver_spawn(const std::shared_ptr<HostResolver>& resolver, const std::string& host,
                    std::shared_ptr<LookupReply> reply) {
    // The entry must already be in the cache with `refreshing` set: the thread replaces it when
    // done, and the handler below resets the flag when no thread could be started. The new thread
    // cannot store its answer until the caller gives up the lock.
    try {
        std::thread(resolver_thread, resolver, host, reply).detach();
        resolver->threads_started.fetch_add(1);
    } catch (...) {
        resolver->hosts[host].refreshing = false;  // a later lookup tries again
        if (reply) reply->notify();               // the waiting lookup stops waiting at once
    }
}

// Turns a cache entry into an address or an error. The port is not cached, so one entry serves
// every port of a host.
LookupResult lookup_answer(const ResolvedHost* entry, const std::string& host, std::uint16_t port) {
    if (!entry || entry->outcome == HostOutcome::Pending) return std::unexpected(error_of(OscBridgeError::Kind::StillLooking, host));
    switch (entry->outcome) {
        case HostOutcome::Address: return SocketAddressV4{entry->address, port};
        case HostOutcome::NotFound: return std::unexpected(error_of(OscBridgeError::Kind::NotFound, host));
        default: return std::unexpected(error_of(OscBridgeError::Kind::Ipv6, host));
    }
}

// Literals never enter the cache. A leading bracket is treated as an IPv6 form, even when the rest
// does not parse.
bool host_is_literal(std::string_view host) {
    return ipv4_literal_parse(host) || ipv6_literal_is(host) || host.starts_with("[");
}

// ---- sending ----------------------------------------------------------------------------------

std::expected<void, OscBridgeError> udp_send(OscBridge& b, const OscPacket& packet, const SocketAddressV4& to) {
    // Encoding comes first, so a message that cannot be encoded puts nothing on the wire and
    // reports Encode rather than Io.
    auto bytes = osc_encode(packet);
    if (!bytes) return std::unexpected(error_of(OscBridgeError::Kind::Encode, {}, bytes.error()));
    auto sent = b.send_socket->send_to(*bytes, to);
    if (!sent) return std::unexpected(error_of(OscBridgeError::Kind::Io, {}, sent.error().text));
    return {};
}

std::expected<void, OscBridgeError> target_send(OscBridge& b, const MappingOutput& out, const SocketAddressV4& to,
                                                TimePoint now) {
    if (out.target && !out.target->passcode.empty()) {
        // Held through the sends below, so looking up the last handshake, sending a new one and
        // noting its time form one step.
        std::lock_guard lock(b.handshakes_mutex);
        // Address, port and passcode together form the key, so a changed passcode is sent at once
        // instead of waiting for the old one's interval to end.
        const auto key = std::make_pair(to, out.target->passcode);
        const auto found = b.handshakes.find(key);
        // A handshake sent at 0 s still covers a message at 29.9 s; one at 30 s or later sends it
        // again first.
        if (found == b.handshakes.end() || now - found->second >= kHandshakeInterval) {
            // Goes out before /connect, so the peer knows where to send its answer by the time it
            // has one. Without a receive socket there is no port to name, and only /connect is
            // sent.
            if (b.receive_socket) {
                if (auto local = b.receive_socket->local_address()) {
                    OscMessage reply_port{"/udpReplyPort", {static_cast<std::int32_t>(local->port)}};
                    if (auto r = udp_send(b, reply_port, to); !r) return r;
                }
            }
            OscMessage connect{"/connect", {out.target->passcode}};
            if (auto r = udp_send(b, connect, to); !r) return r;
            // Noted only after both sends went through, so a failed handshake is tried again with
            // the next message.
            b.handshakes[key] = now;
        }
    }
    // The handshake messages above always go out bare; the bundle flag concerns only the mapped
    // message.
    if (out.bundle) return udp_send(b, OscBundle{kOscImmediately, {out.message}}, to);
    return udp_send(b, out.message, to);
}

std::uint64_t wall_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A system clock set before 1970 gives a negative count, which would wrap to a huge unsigned
    // number.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void send_record(OscBridge& b, const std::string& name, const std::string& label, const SendResult& result) {
    PeerHandshake row;
    row.name = name;
    row.at_ms = wall_ms();
    if (result) {
        row.destination = socket_address_text(*result);
        // The last known status at this moment. A reply to the handshake just sent comes in later,
        // which is why bridge_destinations_snapshot asks again.
        row.status = bridge_peer_status(b, result->ip);
    } else {
        row.destination = label;
        row.error = osc_bridge_error_display(result.error());
    }
    std::lock_guard lock(b.destinations_mutex);
    // Keyed by name, so a new send replaces the earlier row, and all sends without a target share
    // the row of the empty name.
    b.destinations[name] = std::move(row);
}

// Picks the destination, sends and records. `lookup` and `label` describe the caller's own
// destination and count only when `out` names no target. Failures are recorded as well, so the
// latest error shows up in the destination list.
SendResult send_message(OscBridge& b, const MappingOutput& out, LookupResult lookup, std::string label) {
    std::string name;
    SendResult result;
    // The mapping names a target that does not exist. Nothing is sent, not even to the caller's
    // destination, and the row gets the error with an empty destination.
    if (out.missing_target) {
        name = *out.missing_target;
        label.clear();
        result = std::unexpected(error_of(OscBridgeError::Kind::UnknownTarget, name));
    } else {
        if (out.target) {
            label = text_format("{}:{}", trim(out.target->host), out.target->port);
            lookup = bridge_destination_lookup(b, out.target->host, out.target->port);
            name = out.target->name;
        }
        if (lookup) {
            auto sent = target_send(b, out, *lookup, b.clock->now());
            result = sent ? SendResult(*lookup) : std::unexpected(sent.error());
        } else {
            result = std::unexpected(lookup.error());
        }
    }
    send_record(b, name, label, result);
    return result;
}

// Changes A to Z only, independent of the locale; bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string ascii_lower(std::string t) {
    for (char& c : t) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return t;
}

}  // namespace

// ---- errors -------------------------------------------------------------------------------------

std::string osc_bridge_error_display(const OscBridgeError& e) {
    switch (e.kind) {
        case OscBridgeError::Kind::Bind: return text_format("could not bind the OSC receive address {}: {}", e.subject, e.detail);
        case OscBridgeError::Kind::NotFound: return text_format("could not find {}", e.subject);
        case OscBridgeError::Kind::StillLooking: return text_format("still looking up {}", e.subject);
        case OscBridgeError::Kind::Ipv6: return text_format("{} is an IPv6 address; use an IPv4 address", e.subject);
        case OscBridgeError::Kind::NoDestination: return "no destination is set";
        case OscBridgeError::Kind::UnknownTarget: return text_format("no destination named `{}`", e.subject);
        case OscBridgeError::Kind::Io: return text_format("OSC I/O failed: {}", e.detail);
        case OscBridgeError::Kind::Encode: return text_format("OSC encoding failed: {}", e.detail);
    }
    // Reached only by a value outside the enum, as the switch covers every kind.
    return "OSC failed";
}

std::string_view reply_outcome_text(ReplyOutcome o) {
    switch (o) {
        case ReplyOutcome::Accepted: return "accepted";
        case ReplyOutcome::WrongPasscode: return "wrong_passcode";
        case ReplyOutcome::Failed: return "failed";
    }
    return "failed";
}

// ---- lookup ------------------------------------------------------------------------------------

std::vector<std::optional<Ipv4>> host_lookup_system(const std::string& host) {
    addrinfo hints{};
    // Asks for both families, so that a name with only IPv6 addresses can be told from one that
    // does not exist.
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    std::vector<std::optional<Ipv4>> out;
    if (::getaddrinfo(host.c_str(), "0", &hints, &list) != 0) return out;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            Ipv4 ip;
            // s_addr is in network byte order, so copying its bytes gives the four octets in the
            // order they are written, on any machine.
            std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr, 4);
            out.emplace_back(ip);
        } else if (a->ai_family == AF_INET6) {
            // The empty entry keeps the list from being empty, and so makes resolver_thread report
            // Ipv6Only instead of NotFound.
            out.emplace_back(std::nullopt);
        }
    }
    ::freeaddrinfo(list);
    return out;
}

void bridge_resolve_start(const std::shared_ptr<HostResolver>& resolver, std::string_view host_text) {
    const auto host = trim(host_text);
    if (host.empty() || host_is_literal(host)) return;
    std::lock_guard lock(resolver->mutex);
    const std::string key(host);
    // Starts nothing for a name that is already known, however old its entry; refreshing is left
    // to bridge_destination_lookup.
    if (resolver->hosts.contains(key)) return;
    // Stored before the thread starts, so a second caller finds the Pending entry and does not
    // start another lookup.
    resolver->hosts[key] = ResolvedHost{resolver->clock->now(), HostOutcome::Pending, {}, true};
    resolver_spawn(resolver, key, nullptr);
}

LookupResult bridge_destination_lookup(OscBridge& b, std::string_view host_text, std::uint16_t port) {
    const auto host = trim(host_text);
    if (host.empty()) return std::unexpected(error_of(OscBridgeError::Kind::NoDestination));
    // Literals are answered without touching the cache or its lock.
    if (auto ip = ipv4_literal_parse(host)) return SocketAddressV4{*ip, port};
    if (ipv6_literal_is(host) || host.starts_with("[")) return std::unexpected(error_of(OscBridgeError::Kind::Ipv6, std::string(host)));

    const std::string key(host);
    auto& r = b.resolver;
    std::unique_lock lock(r->mutex);
    const TimePoint now = r->clock->now();
    // A known name is answered from its entry at once. A Pending one gives StillLooking without
    // waiting; only the call that creates an entry waits.
    if (auto it = r->hosts.find(key); it != r->hosts.end()) {
        auto& e = it->second;
        const Duration age = now - e.resolved_at;
        // An address looked up 29 s ago is left alone, while a NotFound from 6 s ago starts a new
        // lookup. This call still returns the old outcome, and a later one sees the new.
        const bool due = e.outcome == HostOutcome::Address ? age >= kAddressRefresh : age >= kFailureRefresh;
        if (due && !e.refreshing) {
            // Allows one lookup thread per host, however many sends arrive while it runs.
            e.refreshing = true;
            resolver_spawn(r, key, nullptr);
        }
        return lookup_answer(&r->hosts[key], key, port);  // the address keeps serving while it refreshes
    }
    auto reply = std::make_shared<LookupReply>();
    r->hosts[key] = ResolvedHost{now, HostOutcome::Pending, {}, true};
    resolver_spawn(r, key, reply);
    // The lookup thread needs this lock to store its answer, so holding it through the wait would
    // make every first lookup run into the time-out.
    lock.unlock();
    {
        std::unique_lock wait(reply->mutex);
        // The predicate covers both an early notify and a spurious wake-up. After a time-out the
        // entry is still Pending and the caller gets StillLooking, while the thread carries on and
        // fills the cache for the next send.
        reply->cv.wait_for(wait, kFirstLookupWait, [&] { return reply->done; });
    }
    lock.lock();
    const auto it = r->hosts.find(key);
    return lookup_answer(it == r->hosts.end() ? nullptr : &it->second, key, port);
}

LookupResult bridge_destination_resolve(OscBridge& b, std::string_view host_text, std::uint16_t port) {
    const auto host = trim(host_text);
    // b.host is stored trimmed, so white space around the same name does not count as a change.
    if (host != b.host || port != b.port) {
        b.host = std::string(host);
        b.port = port;
        bridge_resolve_start(b.resolver, host);
    }
    return bridge_destination_lookup(b, host, port);
}

// ---- sockets -------------------------------------------------------------------------------------

std::expected<UdpSocket, OscBridgeError> bridge_socket_bind(const SocketAddressV4& address) {
    // Real time: the wait is for a real receive loop to let go of a real socket.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto s = UdpSocket::bind(address);
        if (s) {
            // Bursts of many thousand packets a second outrun the default buffer before the receive
            // loop is scheduled again; a larger one is only asked for, a refusal changes nothing.
            (void)s->set_receive_buffer(kReceiveBufferBytes);
            return std::move(*s);
        }
        const auto now = std::chrono::steady_clock::now();
        // Waits only for a port this process let go of itself; one held by another program fails
        // at once. With a release 250 ms before the call, the retries go on for about 50 ms, until
        // released_lately turns false.
        const bool wait = s.error().address_in_use() && now - start < kReleasedPortWindow && released_lately(address.port, now);
        if (!wait) {
            OscBridgeError e = error_of(OscBridgeError::Kind::Bind, socket_address_text(address), s.error().text);
            e.address_in_use = s.error().address_in_use();
            return std::unexpected(std::move(e));
        }
        std::this_thread::sleep_for(kBindRetryStep);
    }
}

std::expected<std::shared_ptr<OscBridge>, OscBridgeError> bridge_open(std::string_view host, std::uint16_t port,
                                                                      const SocketAddressV4& listen,
                                                                      std::string_view prefix, bool fixed_map,
                                                                      BridgeServices services) {
    auto b = std::make_shared<OscBridge>();
    // The resolver gets the same clock below, so a test clock moves cache ages and handshake
    // intervals together.
    b->clock = services.clock ? services.clock : system_clock_share();
    b->resolver = std::make_shared<HostResolver>();
    b->resolver->clock = b->clock;
    b->resolver->lookup = std::move(services.lookup);
    b->running = std::make_shared<std::atomic<bool>>(true);
    b->packets = std::make_shared<OscPacketQueue>();
    b->listen_address = listen;
    b->host = std::string(trim(host));
    b->port = port;
    b->prefix = std::string(prefix);
    b->fixed_map = fixed_map;

    auto bound = bridge_socket_bind(listen);
    if (bound) {
        // Has to be set before the thread starts, since the loop depends on it to notice the stop
        // flag.
        if (auto t = bound->set_read_timeout(kReadTimeoutMs); !t) {
            b->running->store(false);
            return std::unexpected(error_of(OscBridgeError::Kind::Io, {}, t.error().text));
        }
        b->receive_socket = std::make_shared<UdpSocket>(std::move(*bound));
        // Sharing one socket makes messages leave from the listen port.
        b->send_socket = b->receive_socket;
        receive_thread_start(*b);
    } else {
        b->receive_error = ReceiveError{bound.error().detail, listen, bound.error().address_in_use};
        // Port 0 lets the system choose a free port. The listen address is tried first; if it
        // cannot be bound at all, the wildcard address is used.
        auto send = UdpSocket::bind(SocketAddressV4{listen.ip, 0});
        if (!send) send = UdpSocket::bind(SocketAddressV4{{0, 0, 0, 0}, 0});
        if (!send) {
            b->running->store(false);
            return std::unexpected(error_of(OscBridgeError::Kind::Io, {}, send.error().text));
        }
        b->send_socket = std::make_shared<UdpSocket>(std::move(*send));
    }
    // Starts the lookup early, so the default host is often in the cache before the first message
    // needs it.
    bridge_resolve_start(b->resolver, b->host);
    return b;
}

OscBridge::~OscBridge() {
    if (running) running->store(false);
    if (receive_socket) {
        // The port is asked of the socket, as the listen address may have left the choice to the
        // system. The loop may still hold the socket now, which is why the release is recorded for
        // bridge_socket_bind to wait on.
        const auto local = receive_socket->local_address();
        released_record(local ? local->port : 0, std::chrono::steady_clock::now());
    }
}

bool bridge_receive_start(OscBridge& b) {
    if (b.receive_socket) return true;
    auto bound = bridge_socket_bind(b.listen_address);
    if (!bound) {
        b.receive_error = ReceiveError{bound.error().detail, b.listen_address, bound.error().address_in_use};
        return false;
    }
    if (auto t = bound->set_read_timeout(kReadTimeoutMs); !t) return false;
    b.receive_socket = std::make_shared<UdpSocket>(std::move(*bound));
    receive_thread_start(b);
    // From here on, messages leave from the listen port instead of the ephemeral port chosen in
    // bridge_open.
    b.send_socket = b.receive_socket;
    b.receive_error.reset();
    return true;
}

std::uint16_t bridge_receive_port(const OscBridge& b) {
    if (!b.receive_socket) return 0;
    auto local = b.receive_socket->local_address();
    return local ? local->port : 0;
}

void bridge_set_prefix(OscBridge& b, std::string_view prefix, bool fixed_map) {
    b.prefix = std::string(prefix);
    b.fixed_map = fixed_map;
}

// ---- sending -------------------------------------------------------------------------------------

SendResult bridge_send_default(OscBridge& b, const MappingOutput& out) {
    auto lookup = bridge_destination_lookup(b, b.host, b.port);
    return send_message(b, out, std::move(lookup), text_format("{}:{}", b.host, b.port));
}

SendResult bridge_send_to(OscBridge& b, const MappingOutput& out, std::string_view host, std::uint16_t port) {
    auto lookup = bridge_destination_lookup(b, host, port);
    return send_message(b, out, std::move(lookup), text_format("{}:{}", host, port));
}

SendResult bridge_send_target(OscBridge& b, std::string_view host, std::uint16_t port, OscMessage message) {
    auto lookup = bridge_destination_lookup(b, host, port);
    SendResult result;
    if (lookup) {
        // An output without a target, so target_send adds neither a handshake nor a bundle.
        MappingOutput out{std::move(message), std::nullopt, std::nullopt, false};
        auto sent = target_send(b, out, *lookup, b.clock->now());
        result = sent ? SendResult(*lookup) : std::unexpected(sent.error());
    } else {
        result = std::unexpected(lookup.error());
    }
    // The empty name files this under the shared row for sends without a target.
    send_record(b, "", text_format("{}:{}", host, port), result);
    return result;
}

SendResult bridge_send_default_plain(OscBridge& b, OscMessage message) {
    const std::string host = b.host;
    return bridge_send_target(b, host, b.port, std::move(message));
}

// ---- peer replies --------------------------------------------------------------------------------

std::optional<std::pair<std::string, ReplyOutcome>> bridge_reply_fields(const OscMessage& m) {
    const std::string_view a = m.address;
    // "/reply" has 6 characters and "/connect" has 8, so the shortest match is "/reply/connect"
    // with 14. Anything may stand between the two.
    if (a.size() < 14 || !a.starts_with("/reply") || !a.ends_with("/connect")) return std::nullopt;
    const std::string* text = m.args.empty() ? nullptr : m.args.front().get_if<std::string>();
    // Still a reply, and so kept from the ordinary messages, but without text it can only count as
    // Failed for the empty workspace.
    if (!text) return std::make_pair(std::string(), ReplyOutcome::Failed);
    // No exceptions: text that is not JSON reads as an empty object.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    // A missing key, a value that is not a string and text that is not an object all read as
    // empty, so the checks below need no error path.
    auto member = [&](const char* key) -> std::string {
        if (!json.is_object()) return {};
        const auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string workspace = member("workspace_id");
    const std::string status = ascii_lower(member("status"));
    const std::string data = ascii_lower(member("data"));
    // Stays Failed for any status not named below, including an empty one.
    ReplyOutcome outcome = ReplyOutcome::Failed;
    // `data` is checked before `status`, because a refusal can come with status "ok": "ok" with
    // "badpass" is WrongPasscode, "ok" with empty data is Accepted.
    if (data == "badpass") outcome = ReplyOutcome::WrongPasscode;
    else if (status == "ok" && (data.empty() || data == "ok")) outcome = ReplyOutcome::Accepted;
    else if (status == "ok") outcome = ReplyOutcome::Failed;
    else if (status == "denied" || status == "badpass") outcome = ReplyOutcome::WrongPasscode;
    return std::make_pair(workspace, outcome);
}

bool bridge_reply_parse(OscBridge& b, const SocketAddressV4& source, const OscMessage& m) {
    auto fields = bridge_reply_fields(m);
    if (!fields) return true;
    bool handshaked = false;
    {
        std::lock_guard lock(b.handshakes_mutex);
        for (const auto& [key, at] : b.handshakes) {
            // Compares the address without the port, so a peer may answer from a different port
            // than the one it was asked on.
            if (key.first.ip == source.ip) {
                handshaked = true;
                break;
            }
        }
    }
    // Only a peer we asked may tell us how the asking went.
    if (handshaked) {
        std::lock_guard lock(b.peers_mutex);
        auto& workspaces = b.peers[source.ip];
        // The ids come from the peer, so their number is capped. With 8 stored, a ninth new id
        // empties the map and is then its only entry; a known id is just updated.
        if (!workspaces.contains(fields->first) && workspaces.size() >= kPeerWorkspacesMax) workspaces.clear();
        workspaces[fields->first] = fields->second;
    }
    // Also false for a sender we never asked: its reply is discarded and not passed on as an
    // ordinary message.
    return false;
}

// Sums up a peer's workspaces in one status: one Accepted outweighs everything, then WrongPasscode
// comes before Failed. Workspaces with Failed and WrongPasscode give WrongPasscode. A peer that
// has not answered gives none.
std::optional<ReplyOutcome> bridge_peer_status(OscBridge& b, const Ipv4& ip) {
    std::lock_guard lock(b.peers_mutex);
    const auto it = b.peers.find(ip);
    if (it == b.peers.end()) return std::nullopt;
    bool wrong = false, failed = false;
    for (const auto& [id, outcome] : it->second) {
        if (outcome == ReplyOutcome::Accepted) return ReplyOutcome::Accepted;
        wrong = wrong || outcome == ReplyOutcome::WrongPasscode;
        failed = failed || outcome == ReplyOutcome::Failed;
    }
    if (wrong) return ReplyOutcome::WrongPasscode;
    if (failed) return ReplyOutcome::Failed;
    return std::nullopt;
}

std::vector<PeerHandshake> bridge_destinations_snapshot(OscBridge& b) {
    // bridge_peer_status takes peers_mutex while this lock is held, so code that holds peers_mutex
    // must not go on to take destinations_mutex.
    std::lock_guard lock(b.destinations_mutex);
    std::vector<PeerHandshake> rows;
    rows.reserve(b.destinations.size());
    // The map keeps its names in byte order, a shorter name before a longer one it begins.
    for (const auto& [name, row] : b.destinations) {
        rows.push_back(row);
        auto& r = rows.back();
        // A failed send has a label or nothing as its destination, and its error is what the row
        // should show.
        if (r.error) continue;
        if (auto addr = socket_address_parse(r.destination)) {
            // Brings the copied row up to date with replies that came after the send; with none
            // known, the stored status stays.
            if (auto status = bridge_peer_status(b, addr->ip)) r.status = status;
        }
    }
    return rows;
}

// ---- receiving -----------------------------------------------------------------------------------

OscReceiveItem bridge_received_item(std::span<const std::uint8_t> datagram, OscPacket& packet) {
    OscReceiveItem item;
    // `packet` has meaningful content only when decoding succeeded, so the failure branch does not
    // read it.
    auto decoded = osc_decode_into(datagram, packet);
    // The peer's texts become valid UTF-8 here, before anything reads them. The messages are copied
    // out: moving them out instead measured slower, as the packet then loses the storage the next
    // datagram is decoded into.
    if (decoded) {
        std::vector<OscMessage> messages = osc_bundle_flatten(packet);
        for (OscMessage& m : messages) osc_message_make_text_valid(m);
        item.content = std::move(messages);
    } else {
        // The decoder's text may quote bytes of the datagram, so it too is made valid UTF-8.
        item.content = utf8_lossy("undecodable packet: " + decoded.error());
    }
    return item;
}

void bridge_receive_queue_push(OscPacketQueue& q, OscReceiveItem item) {
    std::lock_guard lock(q.mutex);
    // Dropping from the front favours fresh input when the drain falls behind: with 4096 items
    // waiting, one goes and the new one takes the last place. Each item is a whole datagram,
    // however many messages it holds.
    while (q.items.size() >= kOscReceiveQueueCapacity) {
        q.items.pop_front();
        q.dropped.fetch_add(1);
    }
    q.items.push_back(std::move(item));
}

std::vector<OscReceived> bridge_receive_drain(OscBridge& b) {
    std::deque<OscReceiveItem> items;
    {
        std::lock_guard lock(b.packets->mutex);
        // Swapping with an empty deque keeps the lock for a moment only, so the receive thread can
        // go on queueing while the items are judged below.
        items.swap(b.packets->items);
    }
    std::vector<OscReceived> out;
    for (auto& item : items) {
        if (auto* text = std::get_if<std::string>(&item.content)) {
            // An undecodable datagram still gives one entry, so its reason reaches the caller.
            out.push_back({item.received_at, OscNotTaken{"", std::move(*text), std::nullopt}});
            continue;
        }
        for (auto& m : std::get<std::vector<OscMessage>>(item.content)) {
            // Replies are stored here, on the draining thread, so a peer's status changes only
            // when the queue is drained.
            if (!bridge_reply_parse(b, item.from, m)) continue;
            // Messages of one datagram share its arrival time and keep their order.
            out.push_back({item.received_at, bridge_incoming_message(m, b.prefix, b.fixed_map)});
        }
    }
    return out;
}

// Reading and resetting in one atomic step means a drop counted by the receive thread at the same
// moment goes into this result or the next, and is not lost.
std::uint64_t bridge_dropped_take(OscBridge& b) { return b.packets->dropped.exchange(0); }

}  // namespace orvane
