#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace orvane {

namespace {

constexpr int kConnectAttempts = 40;
constexpr auto kConnectPause = std::chrono::milliseconds(50);

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The socket's address; through the folder's descriptor when the full path is too long for it.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& dir, int dir_fd) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / kInstanceSocketFile).string();
    if (path.size() >= sizeof addr.sun_path)
        path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + std::string(kInstanceSocketFile);
    if (path.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

}  // namespace

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_), lock_fd_(other.lock_fd_), listen_fd_(other.listen_fd_), dir_fd_(other.dir_fd_) {
    other.lock_fd_ = other.listen_fd_ = other.dir_fd_ = -1;
}

SingleInstance::~SingleInstance() {
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        if (dir_fd_ >= 0) ::unlinkat(dir_fd_, std::string(kInstanceSocketFile).c_str(), 0);
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

int SingleInstance::accept_pending(const std::function<void()>& wake) {
    int woken = 0;
    if (listen_fd_ < 0) return 0;
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return woken;  // EAGAIN: nothing more waiting
        }
        // Only a process of the same user may bring the window forward.
        ucred cred{};
        socklen_t len = sizeof cred;
        const bool same_user =
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
        ::close(fd);
        if (same_user) {
            ++woken;
            if (wake) wake();
        }
    }
}

std::expected<SingleInstance, std::string> single_instance_acquire(const std::filesystem::path& dir, Clock& clock) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("could not create " + dir.string() + ": " + ec.message());

    SingleInstance self;
    self.dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (self.dir_fd_ < 0) return std::unexpected(errno_text("could not open " + dir.string()));
    self.lock_fd_ = ::openat(self.dir_fd_, std::string(kInstanceLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (self.lock_fd_ < 0) return std::unexpected(errno_text("could not open the instance lock"));
    auto addr = socket_address(dir, self.dir_fd_);
    if (!addr) return std::unexpected("the data folder's path is too long for the instance socket");
    const auto* sa = reinterpret_cast<const sockaddr*>(&*addr);

    if (::flock(self.lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        self.role_ = SingleInstance::Role::primary;
        // A socket left by an instance that crashed is ours to replace: we hold the lock.
        ::unlinkat(self.dir_fd_, std::string(kInstanceSocketFile).c_str(), 0);
        self.listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (self.listen_fd_ < 0) return std::unexpected(errno_text("could not create the instance socket"));
        if (::bind(self.listen_fd_, sa, sizeof *addr) != 0)
            return std::unexpected(errno_text("could not bind the instance socket"));
        ::fchmodat(self.dir_fd_, std::string(kInstanceSocketFile).c_str(), 0600, 0);
        if (::listen(self.listen_fd_, 8) != 0) return std::unexpected(errno_text("could not listen on the instance socket"));
        return self;
    }
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("could not lock the instance lock"));

    // Another instance runs: ask it to show its window. It may hold the lock but not listen yet.
    ::close(self.lock_fd_);
    self.lock_fd_ = -1;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(errno_text("could not create a socket"));
        if (::connect(fd, sa, sizeof *addr) == 0) {
            static constexpr char kShow[] = "show\n";
            (void)::send(fd, kShow, sizeof kShow - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            self.role_ = SingleInstance::Role::secondary;
            return self;
        }
        const int err = errno;
        ::close(fd);
        if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN)
            return std::unexpected(std::string("could not reach the running instance: ") + std::strerror(err));
        clock.sleep_for(kConnectPause);
    }
    return std::unexpected("the running instance does not answer");
}

}  // namespace orvane
