// Long reads as the doors run them: through the shell bridge and the command runtime. The read of
// the inspection log (and of the page's lists) goes on beside the command thread, so the commands
// called after it are answered meanwhile; the log is read as it stood when called. The runtime's
// read lane is held by the test while it watches, so the order of answers says what waited.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "app/bench/bench_fixture.hpp"
#include "app/bench/noted_calls.hpp"
#include "shell/bridge.hpp"
#include "shell/page_call.hpp"

namespace orvane::testing {
namespace {

using DoorAnswer = NotedAnswer;

class HistoryBesideCommands : public BenchTest {
protected:
    void TearDown() override { lane_release(); }

    // Calls a command as a door does; its answer is noted under the command's name when it comes.
    void send(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        calls_.send(bridge, name, name, args, std::size_t{1} << 20);
    }
    std::vector<DoorAnswer> answers_when(std::size_t count) { return calls_.when(count); }
    static std::vector<std::string> names_of(const std::vector<DoorAnswer>& answers) {
        return NotedCalls::tags_of(answers);
    }

    // Keeps the runtime's lanes beside busy until released (every thread of the read lane, with
    // small jobs, and the log lane): a read queued behind them is still going on.
    void lane_hold() {
        auto gate = lane_gate_.get_future().share();
        for (unsigned i = 0; i < CommandRuntime::kReadLaneThreads; ++i)
            ASSERT_TRUE(runtime.post_beside([gate] { gate.wait(); }, true));
        ASSERT_TRUE(runtime.post_log_read([gate] { gate.wait(); }));
    }
    void lane_release() {
        if (!lane_released_) lane_gate_.set_value();
        lane_released_ = true;
    }
    // A new hold for the lane once the last one was released.
    void lane_rearm() {
        lane_gate_ = std::promise<void>();
        lane_released_ = false;
    }

    // A log of `copies` + 1 records of the simulator's serial, the first saved by the command.
    void long_log(int copies) {
        const auto dir = use_data_folder();
        connect_sim();
        ok("inspect_begin");
        ok("inspect_save", {{"record", bench_draft()}});
        std::ifstream in(dir / "inspections.jsonl", std::ios::binary);
        std::string line;
        std::getline(in, line);
        std::ofstream out(dir / "inspections.jsonl", std::ios::binary | std::ios::app);
        for (int i = 0; i < copies; ++i) out << line << '\n';
    }
    static nlohmann::json bench_draft() {
        nlohmann::json steps = nlohmann::json::array();
        for (const char* id : {"identity", "keys", "leds", "faders", "pots", "display"})
            steps.push_back({{"id", id}, {"pass", true}, {"skipped", false}, {"seconds", 3}, {"detail", ""}});
        return {{"started_at", "2026-12-17T09:40:00+00:00"}, {"finished_at", "2026-12-17T09:44:10+00:00"},
                {"seconds", 250}, {"verdict", "pass"}, {"steps", steps}, {"notes", ""}};
    }
    std::string serial() { return ok("inspect_history")[0]["serial"].get<std::string>(); }

    AppContext ctx = app_context_build();
    CommandRuntime runtime{2};
    ShellBridge bridge{ctx, states, runtime};

private:
    NotedCalls calls_;
    std::promise<void> lane_gate_;
    bool lane_released_ = false;
};

TEST_F(HistoryBesideCommands, AnotherCommandIsAnsweredWhileTheHistoryIsRead) {
    long_log(300);
    lane_hold();
    send("inspect_history");
    send("devices_list");
    send("inspect_dir_get");
    const auto meanwhile = answers_when(2);
    EXPECT_EQ(names_of(meanwhile), (std::vector<std::string>{"devices_list", "inspect_dir_get"}));
    lane_release();
    const auto all = answers_when(3);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back().tag, "inspect_history");
    EXPECT_TRUE(all.back().resolved);
    EXPECT_EQ(all.back().value.size(), 301u);
}

// A history answers the log as it was when called, after the saves called before it and before
// those called after it, whatever is saved while it is read; the others are answered meanwhile.
// A history read holds no file (it reads the log it opened), so a save called after it may be
// answered first; the histories called after the save come after it.
TEST_F(HistoryBesideCommands, AHistoryAnswersTheLogAsItWasWhenCalled) {
    long_log(0);
    const std::string unit = serial();
    lane_hold();
    send("inspect_history", {{"serial", unit}});
    send("inspect_save", {{"record", bench_draft()}});
    send("inspect_history", {{"serial", unit}});
    send("inspect_history", {{"serial", "another"}});
    send("devices_list");
    const auto meanwhile = answers_when(1);
    ASSERT_EQ(names_of(meanwhile), (std::vector<std::string>{"devices_list"}));
    lane_release();
    const auto all = answers_when(5);
    ASSERT_EQ(all.size(), 5u);
    std::vector<std::string> names = names_of(all);
    const auto save = std::find(names.begin(), names.end(), "inspect_save");
    ASSERT_NE(save, names.end());
    const auto at_save = static_cast<std::size_t>(save - names.begin());
    EXPECT_EQ(all[at_save].value["attempt"], 2);
    // The histories by what they found: the one called before the save, then the two after it.
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].tag == "inspect_history") found.push_back(i);
    ASSERT_EQ(found.size(), 3u);
    const auto sized = [&](std::size_t n) {
        return std::find_if(found.begin(), found.end(), [&](std::size_t i) { return all[i].value.size() == n; });
    };
    ASSERT_NE(sized(1), found.end()) << "the history called before the save";
    ASSERT_NE(sized(2), found.end()) << "the history of this unit called after the save";
    ASSERT_NE(sized(0), found.end()) << "the history of another unit";
    EXPECT_GT(*sized(2), at_save);
    EXPECT_GT(*sized(0), at_save);
    EXPECT_LT(*sized(2), *sized(0)) << "the histories after the save answer in call order";
}

// Nothing whose cost grows with the log holds the command thread: the first save of a run (which
// counts the whole log and makes the CSV follow it) and the begin's count of the unit's earlier
// records are made beside it, and a command sent meanwhile is answered at once.
TEST_F(HistoryBesideCommands, CommandsThatCountTheLogAnswerBesideTheCommandThread) {
    long_log(300);
    struct Case {
        const char* name;
        nlohmann::json args;
        const char* member;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"inspect_save", {{"record", bench_draft()}}, "attempt", 302},
        {"inspect_begin", nlohmann::json::object(), "previous", 302},
    };
    std::size_t answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.lock()->inspection_tally.reset();  // as at the start of a run: the log is counted again
        lane_hold();
        send(c.name, c.args);
        send("devices_list");
        const auto meanwhile = answers_when(answered + 1);
        ASSERT_EQ(meanwhile.size(), answered + 1);
        EXPECT_EQ(meanwhile.back().tag, "devices_list");
        lane_release();
        const auto all = answers_when(answered + 2);
        ASSERT_EQ(all.size(), answered + 2);
        EXPECT_EQ(all.back().tag, c.name);
        EXPECT_TRUE(all.back().resolved) << all.back().value.dump();
        EXPECT_EQ(all.back().value[c.member], c.expected);
        answered += 2;
        lane_rearm();
    }
}

// The page's lists (Your presets, up to 64 MiB) are read and written beside the command thread
// too, in call order among themselves: a list written and then read answers what was written.
TEST_F(HistoryBesideCommands, ListsAreWrittenAndReadBesideInCallOrder) {
    use_data_folder();
    lane_hold();
    send("user_data_set", {{"key", "presets"}, {"value", "[1]"}});
    send("user_data_get", {{"key", "presets"}});
    send("devices_list");
    const auto meanwhile = answers_when(1);
    ASSERT_EQ(names_of(meanwhile), (std::vector<std::string>{"devices_list"}));
    lane_release();
    const auto all = answers_when(3);
    ASSERT_EQ(names_of(all), (std::vector<std::string>{"devices_list", "user_data_set", "user_data_get"}));
    EXPECT_EQ(all[2].value, "[1]");
}

}  // namespace
}  // namespace orvane::testing
