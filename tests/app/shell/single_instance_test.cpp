#include "shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/shell/temp_folder.hpp"

namespace orvane {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    TempFolder root_{"orvane-instance-"};
    std::filesystem::path dir_ = root_.path / "data";  // created by the first start
    ManualClock clock_;
};

TEST_F(SingleInstanceTest, SecondStartHandsOffToTheFirst) {
    auto first = single_instance_acquire(dir_, clock_);  // creates the folder
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->role(), SingleInstance::Role::primary);
    EXPECT_GE(first->listen_fd(), 0);

    int wakes = 0;
    EXPECT_EQ(first->accept_pending([&] { ++wakes; }), 0);  // nobody asked yet

    auto second = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role(), SingleInstance::Role::secondary);
    EXPECT_EQ(second->listen_fd(), -1);
    EXPECT_EQ(first->accept_pending([&] { ++wakes; }), 1);
    EXPECT_EQ(wakes, 1);

    auto third = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->role(), SingleInstance::Role::secondary);
    EXPECT_EQ(first->accept_pending([&] { ++wakes; }), 1);
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(clock_.elapsed(), Duration::zero());  // the first was listening: no waiting
}

TEST_F(SingleInstanceTest, AfterTheFirstEndsTheNextStartIsFirst) {
    {
        auto first = single_instance_acquire(dir_, clock_);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->role(), SingleInstance::Role::primary);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / kInstanceSocketFile));
    auto next = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->role(), SingleInstance::Role::primary);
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
    auto later = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->role(), SingleInstance::Role::secondary);
    EXPECT_EQ(next->accept_pending(nullptr), 1);
}

TEST_F(SingleInstanceTest, LockHeldButNobodyListeningGivesUpInSimulatedTime) {
    auto first = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(first);
    std::filesystem::remove(dir_ / kInstanceSocketFile);  // the first cannot be reached
    auto second = single_instance_acquire(dir_, clock_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "the running instance does not answer");
    EXPECT_GT(clock_.elapsed(), Duration::zero());
}

TEST_F(SingleInstanceTest, LongFolderPathsStillWork) {
    dir_ = dir_ / std::string(60, 'a') / std::string(60, 'b');
    auto first = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->role(), SingleInstance::Role::primary);
    auto second = single_instance_acquire(dir_, clock_);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role(), SingleInstance::Role::secondary);
    EXPECT_EQ(first->accept_pending(nullptr), 1);
}

}  // namespace
}  // namespace orvane
