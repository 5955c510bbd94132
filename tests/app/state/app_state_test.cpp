#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "state/sessions.hpp"

namespace orvane {
namespace {

TEST(BoundedQueue, KeepsTheNewest) {
    struct Case {
        std::size_t capacity;
        int pushed;
        std::vector<int> kept;
        std::size_t dropped;
    };
    const Case cases[] = {
        {16, 17, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 1},
        {3, 2, {1, 2}, 0},
        {3, 7, {5, 6, 7}, 4},
        {0, 2, {2}, 1},  // a queue always holds at least one
    };
    for (const auto& c : cases) {
        BoundedQueue<int> q(c.capacity);
        for (int i = 1; i <= c.pushed; ++i) q.push(i);
        EXPECT_EQ(q.dropped(), c.dropped);
        EXPECT_EQ(q.take_all(), c.kept);
        EXPECT_TRUE(q.empty());
    }
}

TEST(AppState, QueuesOfTheStateAreBounded) {
    AppState state;
    auto s = state.lock();
    for (int i = 0; i < 17; ++i) s->watch_notices.push({"gone", "Unit " + std::to_string(i), ""});
    for (int i = 0; i < 301; ++i) s->bridge_log.push("sent      /orvane/fader/1 " + std::to_string(i));
    for (std::size_t i = 0; i < kPageEventCapacity + 44; ++i) s->page_events.push(events::Panic{});
    EXPECT_EQ(s->watch_notices.size(), 16u);
    EXPECT_EQ(s->watch_notices.front().name, "Unit 1");
    EXPECT_EQ(s->bridge_log.size(), 300u);
    EXPECT_EQ(s->bridge_log.front(), "sent      /orvane/fader/1 1");
    EXPECT_EQ(s->page_events.size(), kPageEventCapacity);
    EXPECT_EQ(s->page_events.dropped(), 44u);
}

TEST(AppState, CopiesShareTheDataAndTheLocks) {
    AppState a;
    AppState b = a;
    a.lock()->edits_pending = true;
    EXPECT_TRUE(b.lock()->edits_pending);
}

TEST(AppState, GuardReleasesAndTakesTheLockAgain) {
    AppState state;
    auto s = state.lock();
    s->sim_count = 1;
    s.unlock();
    EXPECT_FALSE(s.owns_lock());
    // Another thread gets in while the transfer waits between requests.
    std::thread([&] { state.lock()->sim_count = 2; }).join();
    s.lock();
    EXPECT_TRUE(s.owns_lock());
    EXPECT_EQ(s->sim_count, 2u);
}

TEST(AppState, DeviceLockDoesNotHoldTheStateLock) {
    AppState state;
    auto io = state.lock_io();
    std::atomic<bool> done = false;
    // A poll that takes the state lock alone runs while a conversation holds the device-I/O lock.
    std::thread([&] {
        state.lock()->edits_pending = true;
        done = true;
    }).join();
    EXPECT_TRUE(done);
    std::atomic<bool> got_io = false;
    const AppState copy = state;
    std::thread t([&] {
        auto second = copy.lock_io();
        got_io = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got_io);  // conversations do not interleave
    io.unlock();
    t.join();
    EXPECT_TRUE(got_io);
}

void fail_while_holding(AppState state) {
    std::thread([state] {
        try {
            auto s = state.lock();
            s->selected_id = "sim:1";  // half of a change
            throw std::runtime_error("broken");
        } catch (const std::exception&) {
        }
    }).join();
}

TEST(AppState, AFailureWhileHoldingTheLockPoisonsIt) {
    AppState state;
    {
        auto s = state.lock();
        s->sim_count = 3;
    }  // an ordinary release does not poison
    EXPECT_FALSE(state.poisoned());
    fail_while_holding(state);
    EXPECT_TRUE(state.poisoned());

    // The release of the lights at exit goes on with the data as it stands.
    auto at_exit = state.lock_at_exit();
    EXPECT_EQ(at_exit->selected_id, "sim:1");
    EXPECT_EQ(at_exit->sim_count, 3u);
}

TEST(AppStateDeathTest, NextCommandAfterAFailureStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AppState state;
    fail_while_holding(state);
    EXPECT_DEATH((void)state.lock(), "a thread failed while it held the shared state");
    // Taking the lock again inside a guard that was released is refused the same way.
    EXPECT_DEATH(
        {
            AppState other;
            auto s = other.lock();
            s.unlock();
            fail_while_holding(other);
            s.lock();
        },
        "a thread failed while it held the shared state");
}

}  // namespace
}  // namespace orvane
