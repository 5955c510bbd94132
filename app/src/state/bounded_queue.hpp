#pragma once
// A queue that keeps at most `capacity` entries: a push into a full queue drops the oldest first.
// The state's logs and event queues are filled by units and peers faster than the page may read
// them, so none of them may grow without bound.
#include <cstddef>
#include <deque>
#include <iterator>
#include <vector>

namespace orvane {

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    void push(T value) {
        while (items_.size() >= capacity_) {
            items_.pop_front();
            ++dropped_;
        }
        items_.push_back(std::move(value));
    }

    // Every entry, oldest first; the queue is left empty.
    std::vector<T> take_all() {
        std::vector<T> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
        items_.clear();
        return out;
    }

    void clear() { items_.clear(); }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    std::size_t capacity() const { return capacity_; }
    // Entries given up for newer ones since the queue was made.
    std::size_t dropped() const { return dropped_; }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    const T& front() const { return items_.front(); }
    const T& back() const { return items_.back(); }

private:
    std::deque<T> items_;
    std::size_t capacity_;
    std::size_t dropped_ = 0;
};

}  // namespace orvane
