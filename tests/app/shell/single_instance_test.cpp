#include "shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "app/shell/temp_folder.hpp"

namespace orvane {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    TempFolder root_{"orvane-instance-"};
    std::filesystem::path dir_ = root_.path / "data";  // created by the first start
    ManualClock clock_;
};

// The first instance answering knocks on a thread of its own until the test ends, as its loop does.
class Answering {
public:
    Answering(SingleInstance& first, std::string reply)
        : thread_([this, &first, reply = std::move(reply)] {
              while (!done_) {
                  woken_ += first.accept_pending(nullptr, reply);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~Answering() {
        done_ = true;
        thread_.join();
    }
    int woken() const { return woken_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> woken_{0};
    std::thread thread_;
};

TEST_F(SingleInstanceTest, ALaterStartLearnsWhatHoldsTheFolder) {
    auto first = single_instance_acquire(dir_, clock_);  // creates the folder
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->role(), SingleInstance::Role::primary);
    EXPECT_EQ(first->listen_fd(), -1) << "it answers once it says it can";
    ASSERT_TRUE(first->listen(dir_));
    EXPECT_GE(first->listen_fd(), 0);
    EXPECT_EQ(first->accept_pending(nullptr), 0);  // nobody asked yet

    struct Case {
        std::string reply;
        InstancePeer peer;
    };
    const Case cases[] = {
        {std::string(kInstanceReplyWindow), {InstancePeer::Kind::window, {}}},
        {instance_reply_served("http://127.0.0.1:4242/"), {InstancePeer::Kind::served, "http://127.0.0.1:4242/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Answering answering(*first, c.reply);
        SystemClock& real = SystemClock::instance();
        auto later = single_instance_acquire(dir_, real);
        ASSERT_TRUE(later) << later.error();
        EXPECT_EQ(later->role(), SingleInstance::Role::secondary);
        EXPECT_EQ(later->listen_fd(), -1);
        EXPECT_EQ(later->peer().kind, c.peer.kind);
        EXPECT_EQ(later->peer().address, c.peer.address);
    }
}

TEST_F(SingleInstanceTest, AKnockWakesTheFirstOncePerStart) {
    auto first = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->listen(dir_));
    // The first does not answer in time here (simulated time): the later start still ends.
    auto second = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role(), SingleInstance::Role::secondary);
    EXPECT_EQ(second->peer().kind, InstancePeer::Kind::unknown);
    int wakes = 0;
    EXPECT_EQ(first->accept_pending([&] { ++wakes; }), 1);
    EXPECT_EQ(wakes, 1);
}

TEST_F(SingleInstanceTest, AfterTheFirstEndsTheNextStartIsFirst) {
    {
        auto first = single_instance_acquire(dir_, clock_);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->role(), SingleInstance::Role::primary);
        ASSERT_TRUE(first->listen(dir_));
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / kInstanceSocketFile));
    auto next = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->role(), SingleInstance::Role::primary);
}

// A first that is leaving (it no longer answers, its lock still held for its last writes): a later
// start waits, and is first as soon as the lock is let go; one that is never let go is given up on
// after the wait, in simulated time.
TEST_F(SingleInstanceTest, AStartWhileTheFirstIsLeavingWaitsForIt) {
    auto acquired = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(acquired);
    std::optional<SingleInstance> first;
    first.emplace(std::move(*acquired));
    ASSERT_TRUE(first->listen(dir_));
    first->leave();
    EXPECT_FALSE(std::filesystem::exists(dir_ / kInstanceSocketFile));
    EXPECT_EQ(first->accept_pending(nullptr), 0);

    auto given_up = single_instance_acquire(dir_, clock_, std::chrono::seconds(3));
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error(), "the ORVANE Yarro holding this data folder neither answers nor ends");
    EXPECT_GE(clock_.elapsed(), std::chrono::seconds(3));

    std::atomic<bool> ended{false};
    std::optional<std::expected<SingleInstance, std::string>> later;
    std::thread start([&] {
        later.emplace(single_instance_acquire(dir_, SystemClock::instance()));
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(ended) << "the later start waits while the lock is held";
    first.reset();  // the first ends
    start.join();
    ASSERT_TRUE(*later) << later->error();
    EXPECT_EQ((*later)->role(), SingleInstance::Role::primary);
}

TEST_F(SingleInstanceTest, LeftoverSocketOfACrashedInstanceIsReplaced) {
    // A crashed instance leaves its socket file behind, bound by nobody.
    std::filesystem::create_directories(dir_);
    const std::string path = (dir_ / kInstanceSocketFile).string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));

    auto next = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->role(), SingleInstance::Role::primary);
    ASSERT_TRUE(next->listen(dir_)) << "the leftover socket is replaced";
    auto later = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->role(), SingleInstance::Role::secondary);
    EXPECT_EQ(next->accept_pending(nullptr), 1);
}

TEST_F(SingleInstanceTest, LongFolderPathsStillWork) {
    dir_ = dir_ / std::string(60, 'a') / std::string(60, 'b');
    auto first = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->role(), SingleInstance::Role::primary);
    ASSERT_TRUE(first->listen(dir_));
    auto second = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role(), SingleInstance::Role::secondary);
    EXPECT_EQ(first->accept_pending(nullptr), 1);
}

// A folder whose lock cannot be made (one that cannot be written) is refused with the reason.
TEST_F(SingleInstanceTest, AFolderThatCannotHoldTheLockIsRefused) {
    std::filesystem::create_directories(root_.path);
    const auto file = root_.path / "a-file";
    { std::ofstream(file) << "x"; }
    auto under_a_file = single_instance_acquire(file / "data", clock_);
    ASSERT_FALSE(under_a_file);
    EXPECT_NE(under_a_file.error().find("could not create"), std::string::npos) << under_a_file.error();
}

}  // namespace
}  // namespace orvane
