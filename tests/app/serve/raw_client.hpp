#pragma once
// Plain TCP clients of the serve door, for what an HTTP client library would not send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::door_test {

// A plain TCP connection to the door, for what an HTTP client library would not send.
class RawClient {
public:
    // `receive_buffer`: the socket's receive buffer in bytes (0: the system's), for a client that
    // takes its answers slowly.
    explicit RawClient(std::uint16_t port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (fd_ >= 0 && receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    // Neither closed by the door nor answered: the door is still holding it.
    bool still_open() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    bool send(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Reads until the door closes the connection (true) or `wait` passes (false).
    bool read_until_closed(std::chrono::milliseconds wait, std::string* got = nullptr) {
        const auto until = std::chrono::steady_clock::now() + wait;
        char buf[65536];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return true;  // closed (or reset)
            if (got) got->append(buf, static_cast<std::size_t>(n));
        }
    }
    // Takes up to `most` bytes of what has arrived, without waiting: false once the door has
    // closed the connection.
    bool take_some(std::size_t most) {
        char buf[65536];
        do {
            const ssize_t n = ::recv(fd_, buf, std::max<std::size_t>(1, std::min(most, sizeof buf)), most ? MSG_DONTWAIT : MSG_DONTWAIT | MSG_PEEK);
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            most -= std::min(most, static_cast<std::size_t>(n));
        } while (most > 0);
        return true;
    }
    // Up to `most` bytes of what has arrived, without waiting; notes when the door closed it.
    std::string receive_some(std::size_t most) {
        std::string out(most, '\0');
        const ssize_t n = ::recv(fd_, out.data(), most, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed_ = true;
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }
    bool closed() const { return closed_; }
    // Whatever has arrived once something arrives within `wait` (one receive).
    std::string receive_once(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    // The status line and headers of the first answer, read within `wait`.
    std::string read_head(std::chrono::milliseconds wait) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + wait;
        char c;
        while (got.find("\r\n\r\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            if (::recv(fd_, &c, 1, 0) != 1) break;
            got += c;
        }
        return got;
    }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

// A test that opens many connections needs the file numbers for both ends of each.
inline void allow_files(rlim_t wanted) {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < wanted) {
        r.rlim_cur = std::min(wanted, r.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

inline std::string chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return std::string(size) + std::string(data) + "\r\n";
}

}  // namespace orvane::door_test
