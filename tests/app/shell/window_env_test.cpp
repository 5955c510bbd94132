/*
 * Checks that window_env_prepare fills in the variables the environment lacks and leaves those
 * already set alone. The environment belongs to the whole process, so the fixture clears the
 * listed variables before a test and restores them after it. Both tests walk window_env_defaults,
 * so a new default is covered without a change here.
 */
#include "shell/window_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace orvane {
namespace {

// Saves the variables the window sets and puts them back afterwards.
class WindowEnv : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& d : window_env_defaults()) {
            const char* v = std::getenv(std::string(d.name).c_str());
            // The text is copied before unsetenv, which may invalidate the pointer from getenv. An
            // empty optional means unset, which differs from set but empty.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(std::string(d.name).c_str());
        }
    }
    void TearDown() override {
        std::size_t i = 0;
        // Walks the defaults in the same order as SetUp, since saved_ is matched to them by index
        // alone.
        for (const auto& d : window_env_defaults()) {
            const std::string name(d.name);
            if (saved_[i]) ::setenv(name.c_str(), saved_[i]->c_str(), 1);
            else ::unsetenv(name.c_str());
            ++i;
        }
    }
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(WindowEnv, SetsEveryDefaultTheEnvironmentLacks) {
    ASSERT_FALSE(window_env_defaults().empty());
    window_env_prepare();
    for (const auto& d : window_env_defaults()) {
        const char* v = std::getenv(std::string(d.name).c_str());
        ASSERT_NE(v, nullptr) << d.name;
        EXPECT_EQ(std::string(v), d.value) << d.name;
    }
}

TEST_F(WindowEnv, KeepsWhatTheUserSet) {
    // An empty value counts as set: it is the user's choice too.
    for (const char* users : {"user's choice", ""}) {
        for (const auto& d : window_env_defaults()) ::setenv(std::string(d.name).c_str(), users, 1);
        window_env_prepare();
        for (const auto& d : window_env_defaults()) {
            const char* v = std::getenv(std::string(d.name).c_str());
            ASSERT_NE(v, nullptr) << d.name;
            EXPECT_EQ(std::string(v), users) << d.name;
        }
    }
}

}  // namespace
}  // namespace orvane
