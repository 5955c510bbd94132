/*
 * Checks that on the manual clock a sleep moves now() just as advance does, and that system clock
 * readings do not go backwards.
 */
#include "common/clock.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(ManualClock, SleepingAdvancesSimulatedTime) {
    orvane::ManualClock clock;
    const auto start = clock.now();
    clock.sleep_for(100ms);
    clock.advance(5s);
    EXPECT_EQ(clock.now() - start, 5100ms);
}

TEST(SystemClock, IsMonotonic) {
    auto& clock = orvane::SystemClock::instance();
    const auto a = clock.now();
    EXPECT_LE(a, clock.now());
}
