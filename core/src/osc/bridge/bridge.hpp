#pragma once
// The OSC bridge: the program's one UDP endpoint for OSC. It resolves destination names to IPv4
// addresses through a cache that short "osc-lookup" threads fill, sends messages (with the passcode
// handshake of show-control peers), recognises those peers' replies, records the last send per
// destination, and receives datagrams on a thread of its own into a bounded queue that the event
// pump drains.
//
// Everything but the receive and lookup threads runs on the caller's thread under the application's
// state lock; the bridge's own small locks are taken one at a time inside its calls.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "osc/bridge/incoming.hpp"
#include "osc/bridge/udp_socket.hpp"
#include "osc/codec/osc_types.hpp"
#include "osc/engine/engine.hpp"
#include "osc/mapping/target.hpp"

namespace orvane {

// ---- errors ---------------------------------------------------------------------------------

struct OscBridgeError {
    enum class Kind : std::uint8_t { Bind, NotFound, StillLooking, Ipv6, NoDestination, UnknownTarget, Io, Encode };
    Kind kind = Kind::Io;
    std::string subject;  // the address (Bind), host (NotFound, StillLooking, Ipv6) or target name
    std::string detail;   // the system's or the encoder's text
    bool address_in_use = false;  // Bind only
    bool operator==(const OscBridgeError&) const = default;
};
std::string osc_bridge_error_display(const OscBridgeError& e);

using LookupResult = std::expected<SocketAddressV4, OscBridgeError>;
using SendResult = std::expected<SocketAddressV4, OscBridgeError>;

// ---- name lookup ----------------------------------------------------------------------------

enum class HostOutcome : std::uint8_t { Address, Pending, NotFound, Ipv6Only };

struct ResolvedHost {
    TimePoint resolved_at{};
    HostOutcome outcome = HostOutcome::Pending;
    Ipv4 address{};  // with HostOutcome::Address
    bool refreshing = false;
};

// Every address of a name in the system resolver's order; an IPv6 address is an empty entry. An
// empty list means not found.
using HostLookupFn = std::function<std::vector<std::optional<Ipv4>>(const std::string& host)>;
std::vector<std::optional<Ipv4>> host_lookup_system(const std::string& host);

// The host-name cache, shared with the lookup threads (which may outlive the bridge).
struct HostResolver {
    std::mutex mutex;
    std::map<std::string, ResolvedHost> hosts;
    std::shared_ptr<Clock> clock;
    HostLookupFn lookup;
    std::atomic<std::uint32_t> threads_started{0};  // for tests and statistics
};

// ---- received packets -----------------------------------------------------------------------

inline constexpr std::size_t kOscReceiveQueueCapacity = 4096;
inline constexpr std::size_t kOscDatagramMax = 8192;

struct OscReceiveItem {
    std::variant<std::vector<OscMessage>, std::string> content;  // messages, or "undecodable packet: {}"
    TimePoint received_at{};
    SocketAddressV4 from;
};

// The receive loop's work on one datagram: decoded into `packet` (kept from one datagram to the
// next), its messages handed on with their texts made valid UTF-8, or the reason it
// could not be decoded. The time and sender are the caller's.
OscReceiveItem bridge_received_item(std::span<const std::uint8_t> datagram, OscPacket& packet);

struct OscPacketQueue {
    std::mutex mutex;
    std::deque<OscReceiveItem> items;
    std::atomic<std::uint64_t> dropped{0};
};
// Appends one item; a full queue loses its oldest item first, counted in `dropped`.
void bridge_receive_queue_push(OscPacketQueue& queue, OscReceiveItem item);

// One entry of a drain.
struct OscReceived {
    TimePoint received_at{};
    OscReceiveOutcome outcome;
};

// ---- sends and peers ------------------------------------------------------------------------

// What the bridge sends: a MappingOutput (osc/engine/engine.hpp). With `target`, it goes to that
// destination (with its passcode handshake and bundle flag); with `missing_target`, nowhere (the
// rule named a target the mapping does not have); otherwise to the destination the entry point
// names.

enum class ReplyOutcome : std::uint8_t { Accepted, WrongPasscode, Failed };
// "accepted", "wrong_passcode", "failed".
std::string_view reply_outcome_text(ReplyOutcome o);

// The last send under one name (the empty name: sends without a target).
struct PeerHandshake {
    std::string name;
    std::string destination;  // the address sent to, or the destination label when the send failed
    std::optional<std::string> error;
    std::uint64_t at_ms = 0;
    std::optional<ReplyOutcome> status;
    bool operator==(const PeerHandshake&) const = default;
};

// ---- the bridge -----------------------------------------------------------------------------

struct ReceiveError {
    std::string message;  // the system's text
    SocketAddressV4 address;
    bool address_in_use = false;
    bool operator==(const ReceiveError&) const = default;
};

// What a bridge is built with besides its settings: the clock for its time-outs and the name
// lookup. Tests give their own.
struct BridgeServices {
    std::shared_ptr<Clock> clock;  // none: the system clock
    HostLookupFn lookup;           // none: the system resolver
};

struct OscBridge {
    std::shared_ptr<UdpSocket> receive_socket;  // none when the receive bind failed
    std::shared_ptr<UdpSocket> send_socket;     // the receive socket itself when that is bound
    std::optional<ReceiveError> receive_error;
    SocketAddressV4 listen_address;
    std::string host;  // the default destination, trimmed
    std::uint16_t port = 0;
    std::string prefix;
    bool fixed_map = true;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<OscPacketQueue> packets;
    std::mutex handshakes_mutex;
    std::map<std::pair<SocketAddressV4, std::string>, TimePoint> handshakes;
    std::shared_ptr<HostResolver> resolver;
    std::mutex destinations_mutex;
    std::map<std::string, PeerHandshake> destinations;
    std::mutex peers_mutex;
    std::map<Ipv4, std::map<std::string, ReplyOutcome>> peers;
    std::shared_ptr<Clock> clock;

    OscBridge() = default;
    OscBridge(const OscBridge&) = delete;
    OscBridge& operator=(const OscBridge&) = delete;
    // Stops the receive loop (it ends within one read time-out) and records the receive port as
    // just released, so a new bridge may wait for it briefly.
    ~OscBridge();
};

// Opens a bridge: binds the receive socket (a failure is kept in `receive_error`, and the bridge
// sends from an ephemeral port meanwhile), starts the receive thread, and starts resolving the
// default host. Fails only when no socket at all can be had (Io).
std::expected<std::shared_ptr<OscBridge>, OscBridgeError> bridge_open(std::string_view host, std::uint16_t port,
                                                                      const SocketAddressV4& listen,
                                                                      std::string_view prefix, bool fixed_map,
                                                                      BridgeServices services = {});

// Binds a UDP socket. While the port was released by this process less than 300 ms ago, an
// "address in use" is waited out in steps of 10 ms (the old receive loop still holds it).
std::expected<UdpSocket, OscBridgeError> bridge_socket_bind(const SocketAddressV4& address);

// Makes sure the bridge receives: binds the receive socket when it has none. True when it has one.
bool bridge_receive_start(OscBridge& bridge);
// The local port of the receive socket; 0 without one.
std::uint16_t bridge_receive_port(const OscBridge& bridge);

void bridge_set_prefix(OscBridge& bridge, std::string_view prefix, bool fixed_map);

// Name lookup (the default destination is updated first by _resolve).
LookupResult bridge_destination_resolve(OscBridge& bridge, std::string_view host, std::uint16_t port);
LookupResult bridge_destination_lookup(OscBridge& bridge, std::string_view host, std::uint16_t port);
void bridge_resolve_start(const std::shared_ptr<HostResolver>& resolver, std::string_view host);

// Sending.
SendResult bridge_send_default(OscBridge& bridge, const MappingOutput& out);
SendResult bridge_send_to(OscBridge& bridge, const MappingOutput& out, std::string_view host, std::uint16_t port);
SendResult bridge_send_target(OscBridge& bridge, std::string_view host, std::uint16_t port, OscMessage message);
SendResult bridge_send_default_plain(OscBridge& bridge, OscMessage message);

// False when the message was a peer's connect reply (consumed: stored when it came from an
// address we handshaked with), true for an ordinary message.
bool bridge_reply_parse(OscBridge& bridge, const SocketAddressV4& source, const OscMessage& message);
// (workspace id, outcome) of a connect reply; none for any other message.
std::optional<std::pair<std::string, ReplyOutcome>> bridge_reply_fields(const OscMessage& message);
std::optional<ReplyOutcome> bridge_peer_status(OscBridge& bridge, const Ipv4& ip);
// Every destination row, sorted by name.
std::vector<PeerHandshake> bridge_destinations_snapshot(OscBridge& bridge);

// Takes every queued datagram and judges its messages, in arrival order.
std::vector<OscReceived> bridge_receive_drain(OscBridge& bridge);
// The count of datagrams lost to a full queue since the last call.
std::uint64_t bridge_dropped_take(OscBridge& bridge);

}  // namespace orvane
