// The exit as the doors meet it (through the shell bridge and the command runtime, on real files):
// with reads of a page's list and of the bench log running and queued, and writes of both queued
// behind them, the exit begins; within its one deadline every accepted write is on disk, or
// answered as failed (cut short) with nothing of it written, and every call has its answer before
// the runtime says it is done. A seeded random mix of calls, checked against a one-thread model:
// the calls run one after the other in call order, each write counted only when it was answered
// as done. Fixed seeds here; more with ORVANE_EXIT_SEEDS (a count of further seeds, or a comma
// list of seeds).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "app/bench/bench_fixture.hpp"
#include "app/bench/noted_calls.hpp"
#include "shell/bridge.hpp"
#include "shell/runtime.hpp"

namespace orvane::testing {
namespace {

std::string exit_file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::uint64_t> exit_seeds() {
    // A seed that once failed stays here as a case.
    std::vector<std::uint64_t> seeds = {1, 2, 3, 7, 42, 2026};
    if (const char* more = std::getenv("ORVANE_EXIT_SEEDS"); more && *more) {
        const std::string text = more;
        if (text.find(',') == std::string::npos && text.size() < 6) {
            const std::uint64_t count = std::stoull(text);
            std::random_device device;
            for (std::uint64_t i = 0; i < count; ++i) seeds.push_back((std::uint64_t{device()} << 32) | device());
        } else {
            std::stringstream list(text);
            for (std::string item; std::getline(list, item, ',');)
                if (!item.empty()) seeds.push_back(std::stoull(item));
        }
    }
    return seeds;
}

nlohmann::json exit_record(const std::string& notes) {
    return {{"started_at", "2026-12-17T09:40:00+00:00"},
            {"finished_at", "2026-12-17T09:44:10+00:00"},
            {"seconds", 250},
            {"verdict", "fail"},
            {"steps", nlohmann::json::array()},
            {"notes", notes}};
}

// The notes of the log's records, oldest first, as a reader of the file finds them.
std::vector<std::string> exit_log_notes(const std::filesystem::path& log) {
    std::vector<std::string> notes;
    std::ifstream in(log, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) notes.push_back(nlohmann::json::parse(line).value("notes", ""));
    return notes;
}

// The exit's deadline here: shorter than the program's own, so that a round takes less time; what
// matters is that reading the log through (a save's count of it) takes longer than this.
constexpr std::chrono::milliseconds kExitTestDeadline = CommandRuntime::kExitCutMargin * 2;

class ExitWrites : public BenchTest {
protected:
    // A runtime and a bridge of the round's own: an exit is once per runtime.
    struct Doors {
        AppContext ctx = app_context_build();
        CommandRuntime runtime{2};
        std::unique_ptr<ShellBridge> bridge;
        NotedCalls calls;
        explicit Doors(StateRegistry& states) : bridge(std::make_unique<ShellBridge>(ctx, states, runtime)) {}
        void send(const std::string& tag, const std::string& name, const nlohmann::json& args) {
            calls.send(*bridge, tag, name, args, std::size_t{64} << 20);
        }
    };
};

TEST_F(ExitWrites, EveryAcceptedWriteIsOnDiskOrAnsweredAsFailedBeforeTheExitEnds) {
    const auto inspections = use_data_folder();
    connect_sim();
    std::filesystem::create_directories(folder.path / "library");
    const auto list = folder.path / "library" / "presets.json";
    const auto log = inspections / "inspections.jsonl";
    // A list and a log long enough that reading them through takes a good part of the deadline
    // here: a list of 6 MB, and a log of 3,000 records whose count a save makes anew.
    std::string big = "[";
    for (int i = 0; i < 6000; ++i) big += (i ? ",\"" : "\"") + std::string(1000, 'a' + i % 26) + "\"";
    big += "]";
    ok("inspect_begin");
    ok("inspect_save", {{"record", exit_record("base")}});
    const std::string base_line = exit_file_text(log);
    std::string base_log;
    for (int i = 0; i < 3000; ++i) base_log += base_line;

    for (const std::uint64_t seed : exit_seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 random(seed);
        // The files as the round starts: written from outside, so the program's count of the log
        // no longer describes it and a save reads it through first.
        std::ofstream(list, std::ios::binary | std::ios::trunc) << big;
        std::ofstream(log, std::ios::binary | std::ios::trunc) << base_log;
        std::filesystem::remove(inspections / "inspections.csv");
        Doors doors(states);

        struct Call {
            enum class Kind { ListRead, ListWrite, History, Save } kind;
            std::string value;  // what a write puts in: the list's text, the record's notes
        };
        std::vector<Call> calls;
        const int count = 4 + static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            const std::string tag = std::to_string(i);
            // The first call is a read, so one is running when the exit begins.
            const auto pick = i == 0 ? random() % 2 * 2 : random() % 4;
            switch (pick) {
                case 0:
                    calls.push_back({Call::Kind::ListRead, {}});
                    doors.send(tag, "user_data_get", {{"key", "presets"}});
                    break;
                case 1:
                    calls.push_back({Call::Kind::ListWrite, "[" + tag + "]"});
                    doors.send(tag, "user_data_set", {{"key", "presets"}, {"value", "[" + tag + "]"}});
                    break;
                case 2:
                    calls.push_back({Call::Kind::History, {}});
                    doors.send(tag, "inspect_history", nlohmann::json::object());
                    break;
                default:
                    calls.push_back({Call::Kind::Save, "n" + tag});
                    doors.send(tag, "inspect_save", {{"record", exit_record("n" + tag)}});
                    break;
            }
        }
        // The exit begins at a moment of the seed's choosing, with some of the calls under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        const auto until = std::chrono::steady_clock::now() + kExitTestDeadline;
        doors.runtime.exit_begin(until);
        const bool done = doors.runtime.finish(kExitTestDeadline);
        EXPECT_TRUE(done) << "every accepted write ran within the exit's deadline";
        // Each answer was sent before the runtime said it was done: nothing is waited for here.
        const auto answers = doors.calls.when(0);
        EXPECT_EQ(answers.size(), calls.size()) << "every call was answered before the exit ended";
        const auto all = doors.calls.when(calls.size());
        ASSERT_EQ(all.size(), calls.size());

        // The one-thread model: the calls in call order, the writes answered as done applied.
        std::string list_now = big;
        std::vector<std::string> log_now(3000, "base");
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::string tag = std::to_string(i);
            SCOPED_TRACE("call " + tag);
            const NotedAnswer* a = nullptr;
            for (const auto& x : all)
                if (x.tag == tag) a = &x;
            ASSERT_TRUE(a);
            const Call& c = calls[i];
            const bool write = c.kind == Call::Kind::ListWrite || c.kind == Call::Kind::Save;
            if (!a->resolved) {
                // A write fails only as cut short; a read also when it was dropped before it began
                // or refused once the exit had begun.
                const std::string code = refusal_code(a->value);
                if (write) {
                    EXPECT_EQ(code, "cut_short") << a->value.dump();
                } else {
                    EXPECT_TRUE(code == "cut_short" || code == "busy" ||
                                a->value == Json("the command ended without an answer"))
                        << a->value.dump();
                }
                continue;
            }
            switch (c.kind) {
                case Call::Kind::ListRead: EXPECT_TRUE(a->value == Json(list_now)) << "a read finds what was written before it"; break;
                case Call::Kind::ListWrite: list_now = c.value; break;
                case Call::Kind::History: {
                    std::vector<std::string> notes;
                    for (const auto& r : a->value) notes.push_back(r.value("notes", ""));
                    EXPECT_EQ(notes, std::vector<std::string>(log_now.rbegin(), log_now.rend()));
                    break;
                }
                case Call::Kind::Save: log_now.push_back(c.value); break;
            }
        }
        EXPECT_TRUE(exit_file_text(list) == list_now) << "the list holds the last write answered as done";
        EXPECT_EQ(exit_log_notes(log), log_now) << "the log holds the saves answered as done, in call order";
        for (const auto& name : std::filesystem::directory_iterator(list.parent_path()))
            EXPECT_EQ(name.path().filename().string().find(".partial"), std::string::npos) << name.path();
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace orvane::testing
