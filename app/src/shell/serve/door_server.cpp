#include "shell/serve/door_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace orvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

thread_local bool* t_close_after = nullptr;

// Waits until the socket is ready for `events` or the time is up.
bool wait_ready(socket_t sock, short events, std::chrono::milliseconds wait) {
    if (wait.count() <= 0) return false;
    pollfd p{sock, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(wait.count(), std::numeric_limits<int>::max())));
        if (r >= 0) return r > 0;
        if (errno != EINTR) return false;
    }
}

void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                       : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

// One connection's socket as httplib reads and writes it, under the budget of the request part
// being read: a deadline for the whole part, a longest pause, and a number of bytes.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(socket_t sock, const DoorServerLimits& limits) : sock_(sock), limits_(limits) {}

    // Waits for the first byte of the next request; false when none comes in time.
    bool wait_request() const { return pos_ < size_ || wait_ready(sock_, POLLIN, limits_.idle); }

    void begin_headers() { begin(limits_.headers, limits_.headers, limits_.header_bytes); }
    void begin_body() { begin(limits_.body, limits_.read_gap, limits_.body_bytes); }

    bool is_readable() const override { return pos_ < size_ || wait_ready(sock_, POLLIN, read_wait()); }
    bool is_writable() const override { return wait_ready(sock_, POLLOUT, limits_.write); }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) return 0;
        if (pos_ < size_) return take(ptr, size);
        if (!wait_ready(sock_, POLLIN, read_wait())) return -1;
        const std::size_t left = budget_ == 0 ? std::numeric_limits<std::size_t>::max() : budget_ - std::min(budget_, used_);
        if (left == 0) return -1;
        if (size >= sizeof buffer_) {
            const ssize_t n = receive(ptr, std::min(size, left));
            if (n > 0) used_ += static_cast<std::size_t>(n);
            return n;
        }
        const ssize_t n = receive(buffer_, std::min(sizeof buffer_, left));
        if (n <= 0) return n;
        used_ += static_cast<std::size_t>(n);
        pos_ = 0;
        size_ = static_cast<std::size_t>(n);
        return take(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!wait_ready(sock_, POLLOUT, limits_.write)) return -1;
        for (;;) {
            const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    void begin(std::chrono::milliseconds total, std::chrono::milliseconds gap, std::size_t budget) {
        deadline_ = SteadyClock::now() + total;
        gap_ = gap;
        budget_ = budget;
        used_ = 0;
    }

    std::chrono::milliseconds read_wait() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now());
        return std::min(left, gap_);
    }

    ssize_t take(char* ptr, std::size_t size) {
        const std::size_t n = std::min(size, size_ - pos_);
        std::copy_n(buffer_ + pos_, n, ptr);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t receive(char* into, std::size_t size) {
        for (;;) {
            const ssize_t n = ::recv(sock_, into, size, 0);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    socket_t sock_;
    const DoorServerLimits& limits_;
    SteadyClock::time_point deadline_ = SteadyClock::now();
    std::chrono::milliseconds gap_{0};
    std::size_t budget_ = 0;
    std::size_t used_ = 0;
    char buffer_[4096];
    std::size_t pos_ = 0, size_ = 0;
};

// Workers started as connections need them, up to a maximum; they stay until the server stops.
class GrowingPool final : public httplib::TaskQueue {
public:
    explicit GrowingPool(std::size_t max_workers) : max_(std::max<std::size_t>(1, max_workers)) {}
    ~GrowingPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (idle_ < jobs_.size() && workers_.size() < max_) workers_.emplace_back([this] { work(); });
        }
        cv_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_)
            if (w.joinable()) w.join();
    }

private:
    void work() {
        pthread_setname_np(pthread_self(), "serve-door");
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;  // stopping, and every accepted connection was served
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A connection that failed is closed by its own job; the worker serves on.
            }
            job = nullptr;
            lock.lock();
        }
    }

    const std::size_t max_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// After a refused body: stop sending, read and drop what the client still sends for a moment, so
// that closing does not reset the connection before the client has read the answer.
void drain_and_close(socket_t sock, std::chrono::milliseconds linger) {
    ::shutdown(sock, SHUT_WR);
    const auto until = SteadyClock::now() + linger;
    char sink[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
        if (!wait_ready(sock, POLLIN, left)) break;
        if (::recv(sock, sink, sizeof sink, 0) <= 0) break;
    }
}

}  // namespace

DoorServer::DoorServer(DoorServerLimits limits) : limits_(limits) {
    new_task_queue = [max = limits_.max_workers] { return new GrowingPool(max); };
}

DoorServer::~DoorServer() = default;

int DoorServer::bind_loopback(int port) {
    const int bound = port == 0 ? bind_to_any_port("127.0.0.1") : (bind_to_port("127.0.0.1", port) ? port : -1);
    // The library listens with a queue of 5: a burst of connections would have the system drop
    // their first packets and the clients retry a second later. Listening again widens the queue.
    if (bound > 0) ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

void DoorServer::close_after_answer() {
    if (t_close_after) *t_close_after = true;
}

void DoorServer::cut_connections() {
    std::lock_guard lock(mutex_);
    cut_ = true;
    for (socket_t s : open_) ::shutdown(s, SHUT_RDWR);
}

bool DoorServer::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard lock(mutex_);
        if (cut_) {
            ::close(sock);
            return false;
        }
        open_.insert(sock);
    }
    bool ok = false;
    bool close_after = false;
    try {
        ConnectionStream stream(sock, limits_);
        t_close_after = &close_after;
        for (std::size_t n = 0; n < limits_.max_requests; ++n) {
            if (!stream.wait_request()) break;
            stream.begin_headers();
            bool connection_closed = false;
            ok = process_request(stream, n + 1 == limits_.max_requests, connection_closed,
                                 [&stream](httplib::Request&) { stream.begin_body(); });
            if (!ok || connection_closed || close_after) break;
            std::lock_guard lock(mutex_);
            if (cut_) break;
        }
    } catch (...) {
        ok = false;
    }
    t_close_after = nullptr;
    {
        // Forgotten before it is closed, so a cut never reaches a number the system gave out again.
        std::lock_guard lock(mutex_);
        open_.erase(sock);
    }
    if (close_after) drain_and_close(sock, limits_.linger);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace orvane
