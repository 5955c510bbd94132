/*
 * Reads the steady clock, which wall-clock changes do not move, and sleeps the calling thread.
 */
#include "common/clock.hpp"

#include <thread>

namespace orvane {

TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

void SystemClock::sleep_for(Duration d) { std::this_thread::sleep_for(d); }

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

}  // namespace orvane
