#pragma once
// The one source of time for everything that waits, times out, retries or paces itself.
// Production code uses SystemClock; tests pass a ManualClock and run in simulated time.
#include <chrono>
#include <mutex>

namespace orvane {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual void sleep_for(Duration d) = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    void sleep_for(Duration d) override;
    static SystemClock& instance();
};

// Simulated time: sleeping advances the clock at once.
class ManualClock final : public Clock {
public:
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_for(Duration d) override { advance(d); }
    void advance(Duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    Duration elapsed() const {
        std::lock_guard lock(mutex_);
        return now_ - TimePoint{};
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_{};
};

}  // namespace orvane
