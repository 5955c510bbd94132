#pragma once
// Every page asks for the revisions of the working copy and the mapping several times a second,
// and every change of the mapping writes its text twice (the file, then the answer): a result
// already worked out for a value is found again by comparing the value itself, which costs far
// less than writing the value out again.
#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace orvane {

template <class T, class R = std::string, std::size_t N = 4>
class ValueMemo {
public:
    template <class Compute>
    R get(const T& value, Compute&& compute) {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e && e->first == value) return e->second;
        R result = compute(value);
        entries_[next_] = std::pair<T, R>(value, result);
        next_ = (next_ + 1) % N;
        return result;
    }

private:
    std::mutex mutex_;
    std::array<std::optional<std::pair<T, R>>, N> entries_;
    std::size_t next_ = 0;
};

}  // namespace orvane
