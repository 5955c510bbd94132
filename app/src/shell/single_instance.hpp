#pragma once
// One running instance per user and data folder. The first start holds a lock file in the data
// folder for as long as it runs, to its last write at exit; once it answers, it listens on a Unix
// socket there. A later start finds the lock taken and knocks on the socket: the first answers
// what it is (a window, which then comes forward, or a served program and its address), and the
// later one ends saying so. While the first holds the lock without listening (it is starting, or
// leaving: at exit it stops listening first), a later start waits for it and takes the lock once
// it is let go.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"

namespace orvane {

inline constexpr std::string_view kInstanceLockFile = "instance.lock";
inline constexpr std::string_view kInstanceSocketFile = "instance.sock";

// How long a later start waits for a first that holds the lock but does not answer: the first's
// exit deadline (5 s, the most a leaving program takes) and a margin for its last steps after it
// on a busy machine, or the time a starting one takes before it answers.
inline constexpr Duration kInstanceWait = std::chrono::seconds(8);
// How long a later start waits for the answer of a first it reached: the first answers within one
// round of its loop (the window at once, the served program every 200 ms), stretched on a busy
// machine.
inline constexpr Duration kInstanceReplyWait = std::chrono::seconds(5);

// What a later start learns of the program that holds the data folder.
struct InstancePeer {
    enum class Kind { window, served, unknown };
    Kind kind = Kind::unknown;
    std::string address;  // served: where it serves, without its token
};

// The answers a first instance gives a knock: "window", or "served" and the address.
inline constexpr std::string_view kInstanceReplyWindow = "window";
std::string instance_reply_served(std::string_view address);
InstancePeer instance_reply_read(std::string_view line);

class SingleInstance {
public:
    enum class Role { primary, secondary };

    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    ~SingleInstance();

    Role role() const { return role_; }
    // For a later start: what holds the folder.
    const InstancePeer& peer() const { return peer_; }
    // The listening socket of the first instance (non-blocking), to watch for knocks; -1 before
    // listen(), after leave(), and for a later one.
    int listen_fd() const { return listen_fd_; }

    // The first instance, once it can answer knocks: listens on the socket in `dir`, the folder
    // its lock is in as it is named now.
    std::expected<void, std::string> listen(const std::filesystem::path& dir);
    // At exit: stops answering (the socket goes) and keeps the lock until the process ends, so a
    // later start waits for the writes still to be done and then starts.
    void leave();
    // Takes every waiting knock: answers each one from a process of this user with `reply` and
    // runs `wake` for it. Never blocks. Answers how many knocks of this user there were.
    int accept_pending(const std::function<void()>& wake, std::string_view reply = kInstanceReplyWindow);

private:
    friend std::expected<SingleInstance, std::string> single_instance_acquire(const std::filesystem::path&, Clock&,
                                                                            Duration);
    friend std::expected<SingleInstance, std::string> single_instance_lock_new(const std::filesystem::path&);
    SingleInstance() = default;

    Role role_ = Role::secondary;
    InstancePeer peer_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int dir_fd_ = -1;
};

// Decides this process's role in `dir` (created when missing). The first holds the lock but does
// not listen until listen(). A later start has knocked on the first and learnt what it is when
// this returns; while the first does not answer, it waits up to `wait` (on `clock`), taking the
// lock as soon as the first lets it go. Fails with a text when the folder or its lock cannot be
// made (a folder that cannot be written), or the first never answers nor ends.
std::expected<SingleInstance, std::string> single_instance_acquire(const std::filesystem::path& dir, Clock& clock,
                                                                 Duration wait = kInstanceWait);

// The lock of a folder that is not in place yet (the carry-over's side folder, which becomes the
// data folder by a rename): its lock file made new in `folder` and held, so no other program
// takes the folder for a leftover. The first instance of the folder once it is in place.
std::expected<SingleInstance, std::string> single_instance_lock_new(const std::filesystem::path& folder);

// Whether `folder` (a carry-over's side folder) is held by a live program. When nobody holds it,
// its lock is taken and handed back (held until the descriptor is closed), so it may be removed.
// A folder without a lock file counts as held: its maker may be about to make it.
std::optional<int> folder_lock_take_if_free(const std::filesystem::path& folder);

}  // namespace orvane
