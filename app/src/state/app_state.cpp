/*
 * Guards one shared record with a mutex that remembers failure. A `StateGuard` notes how many
 * exceptions are in flight when it locks and compares on release; a higher count marks the cell
 * poisoned. The next ordinary lock then runs the thread's last words, if set, and aborts, while
 * the exit lock carries on.
 */
#include "state/app_state.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace orvane {

struct StateCell {
    StateCell(Clock& clock, HidLibrary& hid) : inner(clock, hid) {}

    std::mutex mutex;
    AppStateInner inner;
    bool poisoned = false;  // written and read only under `mutex`
};

namespace {

thread_local const std::function<void()>* stop_last_words = nullptr;

// The pointer is cleared before the call, so last words that meet the poisoned lock themselves are
// not run again.
[[noreturn]] void state_poisoned_stop() {
    // A command running on this thread answers its request before the program stops.
    if (const auto* words = std::exchange(stop_last_words, nullptr)) {
        try {
            (*words)();
        } catch (...) {
        }
    }
    std::fprintf(stderr, "orvane-yarro: %.*s\n", static_cast<int>(kStatePoisonedText.size()),
                 kStatePoisonedText.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// Only the address is kept, so the callable must outlive this object.
StopLastWords::StopLastWords(const std::function<void()>& words) : previous_(stop_last_words) {
    stop_last_words = &words;
}
StopLastWords::~StopLastWords() { stop_last_words = previous_; }

StateGuard::StateGuard(StateCell& cell, bool at_exit) : cell_(&cell), lock_(cell.mutex, std::defer_lock), at_exit_(at_exit) {
    lock();
}

// The moved-from guard no longer owns the lock, so its destructor releases nothing.
StateGuard::StateGuard(StateGuard&& other) noexcept
    : cell_(other.cell_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_), at_exit_(other.at_exit_) {}

StateGuard::~StateGuard() { release(); }

AppStateInner& StateGuard::operator*() const { return cell_->inner; }
AppStateInner* StateGuard::operator->() const { return &cell_->inner; }

void StateGuard::lock() {
    if (lock_.owns_lock()) return;
    lock_.lock();
    if (cell_->poisoned && !at_exit_) {
        // Released first, so last words that use the exit lock do not block on this thread's own
        // hold.
        lock_.unlock();
        state_poisoned_stop();
    }
    // Taken afresh at each lock: a guard made during unwinding starts at 1 and does not poison
    // when it leaves at 1.
    exceptions_ = std::uncaught_exceptions();
}

void StateGuard::unlock() { release(); }

void StateGuard::release() {
    if (!lock_.owns_lock()) return;
    // An exception on its way out of the holder's scope: the data may be half-changed.
    if (std::uncaught_exceptions() > exceptions_) cell_->poisoned = true;
    lock_.unlock();
}

AppState::AppState() : AppState(SystemClock::instance(), hid_system_library()) {}

AppState::AppState(Clock& clock, HidLibrary& hid)
    : cell_(std::make_shared<StateCell>(clock, hid)), io_(std::make_shared<std::mutex>()) {}

StateGuard AppState::lock() const { return StateGuard(*cell_, false); }

StateGuard AppState::lock_at_exit() const { return StateGuard(*cell_, true); }

std::unique_lock<std::mutex> AppState::lock_io() const { return std::unique_lock<std::mutex>(*io_); }

bool AppState::poisoned() const {
    std::lock_guard lock(cell_->mutex);
    return cell_->poisoned;
}

AppState app_state_new(Clock& clock, HidLibrary& hid) { return AppState(clock, hid); }

}  // namespace orvane
