#pragma once
// The UDP endpoint of the OSC bridge: IPv4 only, one datagram per call, no address reuse (a port
// that another program holds must show as "address in use"), and a datagram too long for the
// caller's buffer reported as a failure instead of handed over cut short.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

using Ipv4 = std::array<std::uint8_t, 4>;

struct SocketAddressV4 {
    Ipv4 ip{};
    std::uint16_t port = 0;
    auto operator<=>(const SocketAddressV4&) const = default;
};

// "a.b.c.d:port".
std::string socket_address_text(const SocketAddressV4& a);
std::string ipv4_text(const Ipv4& ip);
// A dotted-decimal IPv4 address: four numbers 0 to 255, no signs, no spaces.
std::optional<Ipv4> ipv4_literal_parse(std::string_view text);
// "a.b.c.d:port" as socket_address_text writes it.
std::optional<SocketAddressV4> socket_address_parse(std::string_view text);
// Whether the text reads as an IPv6 address.
bool ipv6_literal_is(std::string_view text);

// A failure of the operating system: its number and its own text.
struct SystemError {
    int code = 0;
    std::string text;
    bool address_in_use() const;
    bool operator==(const SystemError&) const = default;
};
SystemError system_error_from(int code);

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& o) noexcept;
    UdpSocket& operator=(UdpSocket&& o) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    static std::expected<UdpSocket, SystemError> bind(const SocketAddressV4& address);

    // Reads give up after this long (the receive loop checks its stop flag in between).
    std::expected<void, SystemError> set_read_timeout(int milliseconds);
    // Asks for a kernel receive buffer of this many bytes (beyond the system's ceiling when the
    // process may, else up to it) and gives the size the kernel granted, as it reports it.
    std::expected<std::size_t, SystemError> set_receive_buffer(std::size_t bytes);
    std::expected<SocketAddressV4, SystemError> local_address() const;
    std::expected<std::size_t, SystemError> send_to(std::span<const std::uint8_t> bytes, const SocketAddressV4& to) const;

    struct Received {
        std::size_t size = 0;
        SocketAddressV4 from;
    };
    // One datagram into the buffer. A datagram longer than the buffer is a failure (EMSGSIZE).
    std::expected<Received, SystemError> receive(std::span<std::uint8_t> buffer) const;

    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace orvane
