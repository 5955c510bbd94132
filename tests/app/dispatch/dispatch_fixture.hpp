#pragma once
// Commands called as the page calls them: through the dispatcher, the answer caught. Every command
// these tests call answers before the dispatcher returns (bodies that release the state lock run
// on the caller's thread here).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "app/state/state_fixture.hpp"
#include "commands/command_groups.hpp"
#include "dispatch/dispatcher.hpp"
#include "files/file_checks.hpp"

namespace orvane::testing {

struct Reply {
    bool answered = false;
    bool resolved = false;
    Json value;
};

// `page`: the page that calls, as its door names it (empty: the window's one page).
inline Reply dispatch_call(StateRegistry& states, const std::string& name,
                           nlohmann::json args = nlohmann::json::object(), std::string page = {}) {
    Reply r;
    CommandRequest req{name, std::move(args), &states, nullptr, CommandResponder([&r](bool ok, std::string text) {
                           r.answered = true;
                           r.resolved = ok;
                           r.value = Json::parse(text);
                       }),
                       std::move(page)};
    EXPECT_TRUE(command_dispatch(std::move(req), command_table())) << name;
    EXPECT_TRUE(r.answered) << name;
    return r;
}

// The code of an error record; a rejection text (an argument failure) as it stands.
inline std::string refusal_code(const Json& answer) {
    return answer.is_object() ? answer.value("code", std::string("(no code)")) : answer.dump();
}

// A state with its registry, and the page's way of calling commands on it.
class DispatchTest : public StateTest {
protected:
    Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        return dispatch_call(states, name, std::move(args));
    }
    // The answer of a command that must succeed.
    Json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        Reply r = call(name, std::move(args));
        EXPECT_TRUE(r.resolved) << name << ": " << r.value.dump();
        return r.value;
    }
    // The error record (or rejection text) of a command that must fail.
    Json refused(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        Reply r = call(name, std::move(args));
        EXPECT_FALSE(r.resolved) << name << ": " << r.value.dump();
        return r.value;
    }
    std::string refusal(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        return refusal_code(refused(name, std::move(args)));
    }
    // A file as if the user had chosen it in a file dialog.
    std::filesystem::path choose(const std::filesystem::path& p, FileAccess access) {
        auto s = state.lock();
        auto r = file_choice_accept(s->chosen_files, p, access);
        EXPECT_TRUE(r);
        return r ? *r : std::filesystem::path();
    }

    StateRegistry states{&state};
};

}  // namespace orvane::testing
