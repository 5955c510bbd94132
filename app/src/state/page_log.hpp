#pragma once
// What the units and the OSC peers report for the pages to show, kept once for every page: each
// page (as its door names it) reads from where its own last read ended, so two pages each see every
// entry, whichever of them reads first.
//
// - At most `capacity` entries are kept (a push into a full log drops the oldest), so no page holds
//   more than that, and one that reads seldom misses the oldest, as from a full queue.
// - A page read for the first time starts after the last entry any page took: what no page took
//   yet is still for it, so a page that is alone reads exactly as from one queue, and a page that
//   opens beside another is not given what the other was shown long before.
// - A page that has not read for `expiry` is forgotten at the next read, and so is the page read
//   longest ago when more than `max_readers` read: a page that went away holds nothing for long.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"

namespace orvane {

struct PageLogLimits {
    std::size_t max_readers = 32;
    // Longer than any pause an open page makes between two reads of what it shows (its polls run
    // many times a second; a page whose view rests, or a tab in the background, pauses longer and
    // is then read afresh).
    Duration expiry = std::chrono::seconds(60);
};

template <class T>
class PageLog {
public:
    explicit PageLog(std::size_t capacity, PageLogLimits limits = {})
        : capacity_(capacity == 0 ? 1 : capacity), limits_(limits) {}

    void push(T value) {
        while (values_.size() >= capacity_) {
            values_.pop_front();
            seqs_.pop_front();
            ++dropped_;
        }
        values_.push_back(std::move(value));
        seqs_.push_back(next_++);
    }

    // Every entry this page has not read yet, oldest first.
    std::vector<T> take(std::string_view page, TimePoint now) {
        Reader& r = reader(page, now);
        const auto from = static_cast<std::size_t>(std::lower_bound(seqs_.begin(), seqs_.end(), r.next) - seqs_.begin());
        std::vector<T> out(values_.begin() + static_cast<std::ptrdiff_t>(from), values_.end());
        r.next = next_;
        r.seen = now;
        taken_ = next_;
        return out;
    }

    // The page reads only what comes from now on.
    void restart(std::string_view page, TimePoint now) {
        Reader& r = reader(page, now);
        r.next = next_;
        r.seen = now;
    }

    // Drops the entries `pred` names, for every page.
    template <class Pred>
    void erase_if(Pred pred) {
        std::deque<T> values;
        std::deque<std::uint64_t> seqs;
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (pred(std::as_const(values_[i]))) continue;
            values.push_back(std::move(values_[i]));
            seqs.push_back(seqs_[i]);
        }
        values_ = std::move(values);
        seqs_ = std::move(seqs);
    }

    void clear() {
        values_.clear();
        seqs_.clear();
    }

    bool empty() const { return values_.empty(); }
    std::size_t size() const { return values_.size(); }
    std::size_t capacity() const { return capacity_; }
    // Entries given up for newer ones since the log was made.
    std::size_t dropped() const { return dropped_; }
    // The pages it knows now.
    std::size_t readers() const { return readers_.size(); }

    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }
    const T& front() const { return values_.front(); }
    const T& back() const { return values_.back(); }

private:
    struct Reader {
        std::uint64_t next;  // the first entry it has not read
        TimePoint seen;
    };

    Reader& reader(std::string_view page, TimePoint now) {
        for (auto it = readers_.begin(); it != readers_.end();) {
            if (it->first != page && now - it->second.seen > limits_.expiry) it = readers_.erase(it);
            else ++it;
        }
        if (auto it = readers_.find(page); it != readers_.end()) return it->second;
        while (!readers_.empty() && readers_.size() >= std::max<std::size_t>(1, limits_.max_readers)) {
            auto oldest = std::min_element(readers_.begin(), readers_.end(),
                                           [](const auto& a, const auto& b) { return a.second.seen < b.second.seen; });
            readers_.erase(oldest);
        }
        return readers_.emplace(std::string(page), Reader{taken_, now}).first->second;
    }

    std::deque<T> values_;
    std::deque<std::uint64_t> seqs_;  // each entry's number, rising
    std::size_t capacity_;
    PageLogLimits limits_;
    std::uint64_t next_ = 0;   // the number the next entry gets
    std::uint64_t taken_ = 0;  // every entry before it was taken by some page
    std::size_t dropped_ = 0;
    std::map<std::string, Reader, std::less<>> readers_;
};

}  // namespace orvane
