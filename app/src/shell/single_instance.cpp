/*
 * Decides with an flock on a file in the data folder which start is the primary, and passes a
 * one-line answer to later starts over a Unix socket beside it. A start that fails to get the lock
 * knocks: an answer, or silence on an open connection, makes it secondary, while a refused or
 * dropped connection sends it back to try the lock again. The primary must call listen() before it
 * can answer, and accept_pending() to take the knocks queued since. The lock outlives the socket:
 * leave() removes the socket, and the lock goes with the object. Files in the folder are reached
 * through its descriptor, which keeps naming the same folder after a rename.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/unique_fd.hpp"

namespace orvane {

namespace {

constexpr auto kKnockPause = std::chrono::milliseconds(50);
constexpr auto kReplyPause = std::chrono::milliseconds(10);
constexpr std::string_view kServedWord = "served ";

// Reads errno as it stands, so it has to run before any cleanup call that could overwrite it.
std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The socket's address; through the folder's descriptor when the full path is too long for it.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& dir, int dir_fd) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / kInstanceSocketFile).string();
    // The terminating zero must fit too, hence >=. With Linux's 108-byte sun_path, a path of 107
    // characters is used directly and one of 108 goes through /proc/self/fd. That short form works
    // only in this process and while dir_fd stays open.
    if (path.size() >= sizeof addr.sun_path)
        path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + std::string(kInstanceSocketFile);
    if (path.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// What a knock on the first instance found.
struct Knock {
    // nobody and went mean the lock may soon be free, so the caller tries again; answered and
    // silent mean a live holder, so the caller becomes secondary.
    enum class Outcome { nobody, answered, silent, went } outcome = Outcome::nobody;
    InstancePeer peer;
};

// Connects to the first instance's socket, asks it to show itself and reads its one-line answer,
// waiting up to kInstanceReplyWait on `clock`.
std::expected<Knock, std::string> knock(const sockaddr_un& addr, Clock& clock) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::unexpected(errno_text("could not create a socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        // Nobody listens: the first is starting, or leaving.
        if (err == ENOENT || err == ECONNREFUSED || err == EAGAIN) return Knock{};
        return std::unexpected(std::string("could not reach the running instance: ") + std::strerror(err));
    }
    // The size less one leaves out the terminating zero. A failed send needs no handling here,
    // because the read loop below sees the closed connection or runs out of time.
    static constexpr char kShow[] = "show\n";
    (void)::send(fd.get(), kShow, sizeof kShow - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    std::string line;
    const TimePoint until = clock.now() + kInstanceReplyWait;
    for (;;) {
        char buffer[512];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            line.append(buffer, static_cast<std::size_t>(n));
            // A stream may deliver the answer in pieces, so they are gathered until the newline,
            // which is cut off before reading.
            if (const auto end = line.find('\n'); end != std::string::npos)
                return Knock{Knock::Outcome::answered, instance_reply_read(std::string_view(line).substr(0, end))};
            // Bounds what a peer that sends no newline can make this start hold; it still counts
            // as answered, with an unknown kind.
            if (line.size() > 4096) return Knock{Knock::Outcome::answered, {}};
            continue;
        }
        // Closed unanswered: the first stopped listening (it is leaving) with this knock waiting.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return Knock{Knock::Outcome::went, {}};
        // The kernel completes a connection once the socket listens, before the first accepts it,
        // so a busy first ends here as silent. The peer then keeps its default kind, unknown.
        if (clock.now() >= until) return Knock{Knock::Outcome::silent, {}};
        clock.sleep_for(kReplyPause);
    }
}

}  // namespace

std::string instance_reply_served(std::string_view address) { return std::string(kServedWord) + std::string(address); }

InstancePeer instance_reply_read(std::string_view line) {
    if (line == kInstanceReplyWindow) return {InstancePeer::Kind::window, {}};
    if (line.starts_with(kServedWord)) return {InstancePeer::Kind::served, std::string(line.substr(kServedWord.size()))};
    return {};
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_),
      peer_(std::move(other.peer_)),
      lock_fd_(other.lock_fd_),
      listen_fd_(other.listen_fd_),
      dir_fd_(other.dir_fd_) {
    // The moved-from object must give up its descriptors, or its destructor would close the lock
    // and let another start in.
    other.lock_fd_ = other.listen_fd_ = other.dir_fd_ = -1;
}

SingleInstance::~SingleInstance() {
    // The socket's name has to go while the lock is still held; after that, a new primary could
    // have bound its own socket there and this would delete it.
    leave();
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::expected<void, std::string> SingleInstance::listen(const std::filesystem::path& dir) {
    if (role_ != Role::primary || lock_fd_ < 0) return std::unexpected("only the first instance listens");
    // A second call while listening changes nothing.
    if (listen_fd_ >= 0) return {};
    auto addr = socket_address(dir, dir_fd_);
    if (!addr) return std::unexpected("the data folder's path is too long for the instance socket");
    // A socket left by an instance that crashed is ours to replace: we hold the lock.
    ::unlinkat(dir_fd_, std::string(kInstanceSocketFile).c_str(), 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("could not create the instance socket"));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        // The text is made before close, which may change errno.
        auto e = errno_text("could not bind the instance socket");
        ::close(fd);
        return std::unexpected(e);
    }
    ::fchmodat(dir_fd_, std::string(kInstanceSocketFile).c_str(), 0600, 0);
    // When the queue of waiting knocks is full, a non-blocking connect gets EAGAIN, which knock()
    // reports as nobody, so that start tries again.
    if (::listen(fd, 8) != 0) {
        auto e = errno_text("could not listen on the instance socket");
        ::close(fd);
        ::unlinkat(dir_fd_, std::string(kInstanceSocketFile).c_str(), 0);
        return std::unexpected(e);
    }
    // Set only once every step has worked, so after a failure the lock is still held and listen()
    // can be called again.
    listen_fd_ = fd;
    return {};
}

void SingleInstance::leave() {
    // An instance that does not listen, such as a secondary, must not remove the socket: the name
    // belongs to the primary.
    if (listen_fd_ < 0) return;
    ::close(listen_fd_);
    listen_fd_ = -1;
    if (dir_fd_ >= 0) ::unlinkat(dir_fd_, std::string(kInstanceSocketFile).c_str(), 0);
}

int SingleInstance::accept_pending(const std::function<void()>& wake, std::string_view reply) {
    int woken = 0;
    if (listen_fd_ < 0) return 0;
    const std::string line = std::string(reply) + "\n";
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal or a knocker that gave up early must not end the round while others may
            // still be queued.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return woken;  // EAGAIN: nothing more waiting
        }
        // Only a process of the same user is told anything, or may bring the window forward.
        ucred cred{};
        socklen_t len = sizeof cred;
        // The kernel records these credentials when the peer connects, so they do not depend on
        // anything the peer sends. A failed lookup counts as another user, whose connection is
        // closed without an answer.
        const bool same_user =
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
        if (same_user) (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        if (same_user) {
            // Counts the knock even when the answer could not be sent or wake is empty.
            ++woken;
            if (wake) wake();
        }
    }
}

std::expected<SingleInstance, std::string> single_instance_acquire(const std::filesystem::path& dir, Clock& clock,
                                                                 Duration wait) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("could not create " + dir.string() + ": " + ec.message());

    // Early returns below leave the descriptors to this object's destructor.
    SingleInstance self;
    self.dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (self.dir_fd_ < 0) return std::unexpected(errno_text("could not open " + dir.string()));
    auto addr = socket_address(dir, self.dir_fd_);
    if (!addr) return std::unexpected("the data folder's path is too long for the instance socket");

    const TimePoint until = clock.now() + wait;
    for (;;) {
        // The file is left in place when the lock is released, so its existence says nothing; only
        // the flock does. Each round opens it anew and closes it again if the lock is taken.
        self.lock_fd_ =
            ::openat(self.dir_fd_, std::string(kInstanceLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (self.lock_fd_ < 0) return std::unexpected(errno_text("could not open the instance lock"));
        if (::flock(self.lock_fd_, LOCK_EX | LOCK_NB) == 0) {
            self.role_ = SingleInstance::Role::primary;
            return self;
        }
        if (errno != EWOULDBLOCK) return std::unexpected(errno_text("could not lock the instance lock"));
        ::close(self.lock_fd_);
        self.lock_fd_ = -1;

        // Another instance holds the folder: ask it what it is.
        auto k = knock(*addr, clock);
        // Only unexpected socket errors land here; a missing or refusing socket comes back as the
        // outcome nobody.
        if (!k) return std::unexpected(k.error());
        if (k->outcome == Knock::Outcome::answered || k->outcome == Knock::Outcome::silent) {
            self.role_ = SingleInstance::Role::secondary;
            self.peer_ = std::move(k->peer);
            return self;
        }
        // Starting or leaving: its lock is let go soon.
        if (clock.now() >= until)
            return std::unexpected("the ORVANE Yarro holding this data folder neither answers nor ends");
        // The deadline is tested after the lock attempt and the knock, so even a wait of zero
        // makes one full round.
        clock.sleep_for(kKnockPause);
    }
}

std::expected<SingleInstance, std::string> single_instance_lock_new(const std::filesystem::path& folder) {
    SingleInstance self;
    self.dir_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (self.dir_fd_ < 0) return std::unexpected(errno_text("could not open " + folder.string()));
    // O_EXCL makes this fail if a lock file is already there, so a folder somebody else has marked
    // is not shared.
    self.lock_fd_ = ::openat(self.dir_fd_, std::string(kInstanceLockFile).c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (self.lock_fd_ < 0) return std::unexpected(errno_text("could not make the instance lock"));
    // Another start that found the folder before its lock was made may have taken the lock first
    // (and removed the folder): then the folder is not ours.
    struct stat held {}, named {};
    // Locking a descriptor works even after its file was deleted, so the lock alone proves nothing
    // about the folder. The name must still lead to the same inode and device: holding inode 41
    // while the name gives 52, or nothing, means the folder was lost.
    if (::flock(self.lock_fd_, LOCK_EX | LOCK_NB) != 0 || ::fstat(self.lock_fd_, &held) != 0 ||
        ::fstatat(self.dir_fd_, std::string(kInstanceLockFile).c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev)
        return std::unexpected("the folder " + folder.string() + " was taken by another start");
    self.role_ = SingleInstance::Role::primary;
    return self;
}

std::optional<int> folder_lock_take_if_free(const std::filesystem::path& folder) {
    // Without O_CREAT a missing lock file is not made here. Any other failure to open, such as a
    // symbolic link in its place, also reads as held.
    const int fd = ::open((folder / kInstanceLockFile).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // The caller owns this plain descriptor and must close it, which releases the lock.
    return fd;
}

}  // namespace orvane
