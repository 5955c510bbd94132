/*
 * Keeps a map of message queues and a list of long polls, both guarded by one mutex, with one
 * condition variable waking the polls. Delivering appends to a page's queue and wakes the waiters;
 * a poll empties its page's queue, or sleeps until it has messages, is released, times out or the
 * queues stop. No timer runs: stale pages are dropped when another call looks up a page. Names of
 * dropped pages are appended to `gone`, so the caller can act on them after the mutex is released.
 */
#include "shell/serve/page_queues.hpp"

#include <algorithm>

namespace orvane {

namespace {
Json take_all(std::deque<Json>& messages) {
    Json list = Json::array();
    for (auto& m : messages) list.push_back(std::move(m));
    messages.clear();
    return list;
}
}  // namespace

// Counts released polls too: until its thread wakes and leaves the list, a poll still needs its
// page's queue. The caller holds the mutex.
bool PageQueues::polled(std::string_view page) const {
    return std::any_of(polls_.begin(), polls_.end(), [&](const Poll& p) { return p.page == page; });
}

void PageQueues::expire(std::chrono::steady_clock::time_point now, std::vector<std::string>& gone) {
    for (auto it = pages_.begin(); it != pages_.end();) {
        // `seen` is not refreshed during a wait, so a poll longer than the expiry relies on the
        // second test.
        if (now - it->second.seen > limits_.expiry && !polled(it->first)) {
            gone.push_back(it->first);
            it = pages_.erase(it);
        } else {
            ++it;
        }
    }
}

void PageQueues::make_room(const std::string& keep, std::vector<std::string>& gone) {
    while (pages_.size() >= limits_.max_pages) {
        auto oldest = pages_.end();
        for (auto it = pages_.begin(); it != pages_.end(); ++it) {
            if (it->first == keep || polled(it->first)) continue;
            if (oldest == pages_.end() || it->second.seen < oldest->second.seen) oldest = it;
        }
        // The map may then grow past `max_pages`.
        if (oldest == pages_.end()) return;  // every page is polling right now
        gone.push_back(oldest->first);
        pages_.erase(oldest);
    }
}

std::map<std::string, PageQueues::Page, std::less<>>::iterator PageQueues::find_or_add(
    std::string_view page, std::chrono::steady_clock::time_point now, std::vector<std::string>& gone) {
    // Runs before the lookup, so a page returning after its expiry is itself put in `gone` and
    // starts with an empty queue.
    expire(now, gone);
    auto it = pages_.find(page);
    if (it != pages_.end()) return it;
    std::string name(page);
    make_room(name, gone);
    return pages_.emplace(std::move(name), Page{{}, now}).first;
}

void PageQueues::note(std::string_view page, std::vector<std::string>& gone) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    find_or_add(page, now, gone)->second.seen = now;
}

void PageQueues::deliver(std::string_view page, Json message, std::vector<std::string>& gone) {
    {
        std::lock_guard lock(mutex_);
        // A page can listen before its first poll arrives: its queue is there from its first call.
        auto it = find_or_add(page, std::chrono::steady_clock::now(), gone);
        auto& messages = it->second.messages;
        if (messages.size() >= limits_.max_waiting) messages.pop_front();
        messages.push_back(std::move(message));
    }
    // All polls share this variable, so waking just one could wake another page's.
    cv_.notify_all();
}

Json PageQueues::poll(const std::string& page, std::chrono::milliseconds wait, std::vector<std::string>& gone) {
    std::unique_lock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    auto it = find_or_add(page, now, gone);
    it->second.seen = now;
    if (!it->second.messages.empty() || stopping_) return take_all(it->second.messages);

    // This poll takes the place of an older one of the same page, and of the oldest when too many wait.
    for (auto& p : polls_)
        if (p.page == page) p.released = true;
    std::size_t waiting = std::count_if(polls_.begin(), polls_.end(), [](const Poll& p) { return !p.released; });
    for (auto& p : polls_) {
        // Leaves room for this poll: with a cap of 8 and 8 waiting, the oldest is released, 7
        // remain and this one makes 8.
        if (waiting < limits_.max_polls) break;
        if (!p.released) {
            p.released = true;
            --waiting;
        }
    }
    auto self = polls_.insert(polls_.end(), Poll{page});
    cv_.notify_all();
    cv_.wait_for(lock, wait, [&] {
        if (stopping_ || self->released) return true;
        auto p = pages_.find(page);
        return p != pages_.end() && !p->second.messages.empty();
    });
    // Leaving the list and refreshing `seen` happen under one hold of the mutex, so no other call
    // can expire the page in between.
    polls_.erase(self);
    // A page is never dropped while it polls, so its queue is still there.
    it = pages_.find(page);
    if (it == pages_.end()) return Json::array();
    it->second.seen = std::chrono::steady_clock::now();
    return take_all(it->second.messages);
}

void PageQueues::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a poll about to sleep cannot miss the wake-up.
        stopping_ = true;
    }
    cv_.notify_all();
}

std::size_t PageQueues::waiting_polls() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(polls_.begin(), polls_.end(), [](const Poll& p) { return !p.released; }));
}

}  // namespace orvane
