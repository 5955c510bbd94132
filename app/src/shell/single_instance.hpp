#pragma once
// One running instance per user and data folder. The first start holds a lock file and listens on
// a Unix socket in the data folder; a later start finds the lock taken, connects to the socket to
// ask the first to bring its window forward, and ends.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "common/clock.hpp"

namespace orvane {

inline constexpr std::string_view kInstanceLockFile = "instance.lock";
inline constexpr std::string_view kInstanceSocketFile = "instance.sock";

class SingleInstance {
public:
    enum class Role { primary, secondary };

    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    ~SingleInstance();

    Role role() const { return role_; }
    // The listening socket of the first instance (non-blocking), to watch for wake requests; -1
    // for a later one.
    int listen_fd() const { return listen_fd_; }
    // Takes every waiting wake request; `wake` runs once per request from a process of this user.
    // Never blocks. Answers how many requests woke the window.
    int accept_pending(const std::function<void()>& wake);

private:
    friend std::expected<SingleInstance, std::string> single_instance_acquire(const std::filesystem::path&, Clock&);
    SingleInstance() = default;

    Role role_ = Role::secondary;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int dir_fd_ = -1;
};

// Decides this process's role in `dir` (created when missing). A later instance has already asked
// the first to show its window when this returns. The clock paces the short wait for a first
// instance that holds the lock but is not listening yet.
std::expected<SingleInstance, std::string> single_instance_acquire(const std::filesystem::path& dir, Clock& clock);

}  // namespace orvane
