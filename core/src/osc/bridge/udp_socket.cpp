/*
 * Owns one IPv4 datagram socket and translates IPv4 addresses between text, the program's own type
 * and the system's. UdpSocket::bind creates the descriptor, the other calls work on it, and the
 * object that holds it closes it. A failed system call comes back as a SystemError made from
 * errno. The text parsers accept numeric addresses only and look up no names.
 */
#include "osc/bridge/udp_socket.hpp"

#include <algorithm>
#include <limits>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace orvane {

namespace {

// The port is swapped to network byte order. The four address bytes already stand in that order in
// memory, so they are copied as they are.
sockaddr_in to_sys(const SocketAddressV4& a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(a.port);
    std::memcpy(&s.sin_addr.s_addr, a.ip.data(), 4);
    return s;
}

SocketAddressV4 from_sys(const sockaddr_in& s) {
    SocketAddressV4 a;
    std::memcpy(a.ip.data(), &s.sin_addr.s_addr, 4);
    a.port = ntohs(s.sin_port);
    return a;
}

}  // namespace

std::string ipv4_text(const Ipv4& ip) {
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]);
}

std::string socket_address_text(const SocketAddressV4& a) { return ipv4_text(a.ip) + ":" + std::to_string(a.port); }

std::optional<Ipv4> ipv4_literal_parse(std::string_view text) {
    Ipv4 out{};
    std::size_t part = 0;
    std::size_t i = 0;
    // Takes at most three digits a part, which keeps the value below 1000. In "1234.1.1.1" the
    // fourth digit stands where a dot is due and fails there; after the last part the length test
    // below catches anything left over.
    while (part < 4) {
        const std::size_t start = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) value = value * 10 + (text[i++] - '0');
        if (i == start || value > 255) return std::nullopt;
        if (i - start > 1 && text[start] == '0') return std::nullopt;  // no leading zeros: 010 is not 10 or 8
        out[part++] = static_cast<std::uint8_t>(value);
        if (part < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != text.size()) return std::nullopt;
    return out;
}

std::optional<SocketAddressV4> socket_address_parse(std::string_view text) {
    // Splitting at the last colon leaves any earlier colon in the address part, where the IPv4
    // parser refuses it.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto ip = ipv4_literal_parse(text.substr(0, colon));
    if (!ip) return std::nullopt;
    unsigned port = 0;
    const auto digits = text.substr(colon + 1);
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars stops quietly at the first character that is not a digit, so "80x" shows only in
    // the end pointer. 70000 fits in the unsigned value and needs the range test. Port 0 is
    // accepted.
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || port > 65535)
        return std::nullopt;
    return SocketAddressV4{*ip, static_cast<std::uint16_t>(port)};
}

bool ipv6_literal_is(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    // inet_pton needs a terminating NUL, which a view does not promise, hence the copy.
    std::string s(text);
    in6_addr a{};
    return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

bool SystemError::address_in_use() const { return code == EADDRINUSE; }

SystemError system_error_from(int code) {
    char buf[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = ::strerror_r(code, buf, sizeof buf);
    // The text is copied into a string here, because the pointer may refer to the local buffer.
    return SystemError{code, text ? std::string(text) : std::string("error ") + std::to_string(code)};
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so its destructor closes nothing and the descriptor keeps one owner.
UdpSocket::UdpSocket(UdpSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    // Without this test, moving an object onto itself would close its own descriptor and then keep
    // the dead number.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

std::expected<UdpSocket, SystemError> UdpSocket::bind(const SocketAddressV4& address) {
    UdpSocket s;
    s.fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s.fd_ < 0) return std::unexpected(system_error_from(errno));
    const sockaddr_in a = to_sys(address);
    // On failure the error is built from errno before `s` goes out of scope and closes the
    // descriptor.
    if (::bind(s.fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return std::unexpected(system_error_from(errno));
    return s;
}

std::expected<void, SystemError> UdpSocket::set_read_timeout(int milliseconds) {
    timeval tv{};
    // The microsecond field must stay below a million, hence the split: 1500 ms becomes 1 s and
    // 500000 us. A timeout of 0 means waiting without limit.
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::unexpected(system_error_from(errno));
    return {};
}

std::expected<std::size_t, SystemError> UdpSocket::set_receive_buffer(std::size_t bytes) {
    // Linux doubles the requested size for its own bookkeeping, so half the int range is the most
    // that can still be reported back.
    const int wanted = static_cast<int>(std::min<std::size_t>(bytes, std::numeric_limits<int>::max() / 2));
    // SO_RCVBUFFORCE passes net.core.rmem_max only with CAP_NET_ADMIN; SO_RCVBUF is capped by it.
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0 &&
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) != 0)
        return std::unexpected(system_error_from(errno));
    // The size is read back because the kernel may lower a request without an error. On Linux the
    // figure includes the doubling.
    int granted = 0;
    socklen_t len = sizeof granted;
    if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return std::unexpected(system_error_from(errno));
    return static_cast<std::size_t>(granted);
}

// After a bind to port 0 this tells which port the system chose.
std::expected<SocketAddressV4, SystemError> UdpSocket::local_address() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::unexpected(system_error_from(errno));
    return from_sys(a);
}

std::expected<std::size_t, SystemError> UdpSocket::send_to(std::span<const std::uint8_t> bytes,
                                                           const SocketAddressV4& to) const {
    const sockaddr_in a = to_sys(to);
    const auto n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (n < 0) return std::unexpected(system_error_from(errno));
    return static_cast<std::size_t>(n);
}

std::expected<UdpSocket::Received, SystemError> UdpSocket::receive(std::span<std::uint8_t> buffer) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // MSG_TRUNC answers the datagram's real length, so one that did not fit is told apart and dropped.
    const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &len);
    // A read that ran into the timeout also ends here, with EAGAIN as its code.
    if (n < 0) return std::unexpected(system_error_from(errno));
    // The buffer has been partly overwritten by then, but no size is returned for it.
    if (static_cast<std::size_t>(n) > buffer.size()) return std::unexpected(system_error_from(EMSGSIZE));
    return Received{static_cast<std::size_t>(n), from_sys(a)};
}

}  // namespace orvane
