#pragma once
// Commands called through the shell bridge as a door calls them, their answers noted under a tag in
// the order they come: the order says which command waited for which.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"
#include "shell/page_call.hpp"

namespace orvane::testing {

struct NotedAnswer {
    std::string tag;
    bool resolved = false;
    nlohmann::json value;
};

class NotedCalls {
public:
    void send(ShellBridge& bridge, const std::string& tag, const std::string& name, const nlohmann::json& args,
              std::size_t max_body) {
        auto call = page_call_from_body(name, args.dump(), false, max_body);
        ASSERT_TRUE(call);
        bridge.invoke(InvokeOrigin{}, std::move(*call), [this, tag](bool resolved, std::string text) {
            std::lock_guard lock(mutex_);
            answers_.push_back({tag, resolved, nlohmann::json::parse(text)});
            cv_.notify_all();
        });
    }
    // The answers once there are at least `count` (all there are after a minute: the test then
    // fails on what is missing rather than waiting for ever).
    std::vector<NotedAnswer> when(std::size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::minutes(1), [&] { return answers_.size() >= count; });
        return answers_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        answers_.clear();
    }
    static std::vector<std::string> tags_of(const std::vector<NotedAnswer>& answers) {
        std::vector<std::string> out;
        for (const auto& a : answers) out.push_back(a.tag);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<NotedAnswer> answers_;
};

}  // namespace orvane::testing
