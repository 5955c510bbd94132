#pragma once
// The serve door's deliveries, one queue per page: every page that listens receives its own
// messages, whichever page polls first. Pages fetch them by long polling; the number of polls
// waiting at once is capped (the newest wins: the oldest is answered at once with what it has), so
// waiting pages can never take every worker. A page that stops polling is forgotten after a while,
// and the number of pages and of messages waiting for one page are bounded.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"

namespace orvane {

struct PageQueueLimits {
    std::size_t max_pages = 16;
    std::size_t max_polls = 8;
    std::size_t max_waiting = 1024;  // messages kept for one page; the oldest go first
    std::chrono::milliseconds expiry{60000};  // a page that has not polled for this long is gone
};

class PageQueues {
public:
    explicit PageQueues(PageQueueLimits limits) : limits_(limits) {}

    // Notes that the page is still there (it called a command). Pages pushed out to make room for
    // it, or expired, are added to `gone`.
    void note(std::string_view page, std::vector<std::string>& gone);

    // Queues a message for that page. Pages pushed out to make room are added to `gone`.
    void deliver(std::string_view page, Json message, std::vector<std::string>& gone);

    // Waits up to `wait` for messages for that page and answers them (none when the wait ends
    // first, when a newer poll of the same page comes, or when a poll over the cap takes its place).
    // Pages that expired are added to `gone`.
    Json poll(const std::string& page, std::chrono::milliseconds wait, std::vector<std::string>& gone);

    // Ends every waiting poll now, and every later one at once.
    void stop();

    std::size_t waiting_polls() const;

private:
    struct Page {
        std::deque<Json> messages;
        std::chrono::steady_clock::time_point seen;  // last call or poll
    };
    struct Poll {
        std::string page;
        bool released = false;
    };
    void make_room(const std::string& keep, std::vector<std::string>& gone);
    std::map<std::string, Page, std::less<>>::iterator find_or_add(std::string_view page,
                                                                   std::chrono::steady_clock::time_point now,
                                                                   std::vector<std::string>& gone);
    void expire(std::chrono::steady_clock::time_point now, std::vector<std::string>& gone);
    bool polled(std::string_view page) const;

    const PageQueueLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, Page, std::less<>> pages_;
    std::list<Poll> polls_;  // oldest first
    bool stopping_ = false;
};

}  // namespace orvane
