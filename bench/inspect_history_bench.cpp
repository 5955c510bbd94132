// The inspection history through the page's command, as the doors run it (the shell bridge and
// the command runtime): `inspect_history` on a log of 20,000 records against the same command on a
// log of 10 (the reference, same run); and `devices_list` answered while the long history is read
// again and again, against `devices_list` on an idle program. The history is read beside the
// command thread, so the second pair should match; and so is the first save's tally of a long log.
// Then the page's own small list read while three clients read the long history back to back,
// against the same read on an idle program (the history has a lane of its own); and `devices_list`
// called right after 140 histories are sent at once, against `devices_list` alone (histories of
// one log state share one read); and the small list read while three clients read long lists of
// their own, against the same read on an idle program.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <vector>
#include <mutex>
#include <future>
#include <fstream>
#include <string>
#include <thread>

#include "commands/command_groups.hpp"
#include "shell/bridge.hpp"
#include "shell/page_call.hpp"
#include "inspect/log.hpp"
#include "inspect/record.hpp"
#include "inspect/texts.hpp"
#include "state/app_state.hpp"
#include "bench_records.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A record of the size a bench writes: every step, all 24 keys, eight controls and a note.
struct LogFolder {
    explicit LogFolder(std::size_t records)
        : path(fs::temp_directory_path() /
               ("orvane-bench-history-" + std::to_string(::getpid()) + "-" + std::to_string(records))) {
        fs::remove_all(path);
        fs::create_directories(path);
        std::ofstream out(path / inspect_texts::kJsonFileName, std::ios::binary);
        for (std::size_t i = 0; i < records; ++i) out << inspection_json_text(bench_record(i)) << '\n';
        bytes = static_cast<double>(fs::file_size(path / inspect_texts::kJsonFileName));
    }
    ~LogFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
    double bytes = 0;
};

// A program as the doors run it: its state, the command runtime and the shell bridge.
struct Program {
    explicit Program(const fs::path& inspections) {
        auto s = state.lock();
        s->inspections_dir = inspections;
        s->data_dir = inspections;
    }
    // Sends a command through the bridge without waiting; `done` gets whether it resolved.
    void send(const char* name, std::function<void(bool)> done) {
        auto read = page_call_from_body(name, "{}", false, std::size_t{1} << 20);
        if (!read) return done(false);
        bridge.invoke(InvokeOrigin{}, std::move(*read),
                      [done = std::move(done)](bool resolved, std::string) { done(resolved); });
    }
    // Calls a command through the bridge and waits for its answer; true when it resolved.
    bool call(const char* name, const std::string& args = "{}") {
        auto read = page_call_from_body(name, args, false, std::size_t{1} << 20);
        if (!read) return false;
        std::promise<bool> answered;
        auto future = answered.get_future();
        bridge.invoke(InvokeOrigin{}, std::move(*read),
                      [&answered](bool resolved, std::string) { answered.set_value(resolved); });
        return future.get();
    }

    AppContext ctx = app_context_build();
    AppState state = app_state_new();
    StateRegistry states{&state};
    CommandRuntime runtime{4};
    ShellBridge bridge{ctx, states, runtime};
};

void BM_InspectHistory(benchmark::State& st) {
    LogFolder log(static_cast<std::size_t>(st.range(0)));
    Program program(log.path);
    for (auto _ : st)
        if (!program.call("inspect_history")) st.SkipWithError("inspect_history failed");
    st.counters["log_bytes"] = log.bytes;
}
BENCHMARK(BM_InspectHistory)->Arg(10)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One command while the history of `range(0)` records is read again and again, each read called
// as soon as the last one answered (0: no history read, the idle program).
void BM_DevicesListBesideHistory(benchmark::State& st) {
    LogFolder log(static_cast<std::size_t>(st.range(0)));
    Program program(log.path);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> reads{0};
    std::thread reader;
    if (st.range(0) > 0) {
        reader = std::thread([&] {
            while (!stop) {
                program.call("inspect_history");
                ++reads;
            }
        });
    }
    for (auto _ : st)
        if (!program.call("devices_list")) st.SkipWithError("devices_list failed");
    stop = true;
    if (reader.joinable()) reader.join();
    st.counters["history_reads"] = static_cast<double>(reads.load());
}
BENCHMARK(BM_DevicesListBesideHistory)->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The page's 3-byte list read while `range(0)` clients read the 20,000-record history back to back
// (0: the idle program).
void BM_SmallListBesideHistoryReaders(benchmark::State& st) {
    LogFolder log(20000);
    Program program(log.path);
    if (!program.call("user_data_set", R"({"key":"small","value":"[1]"})")) st.SkipWithError("user_data_set failed");
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < st.range(0); ++i)
        readers.emplace_back([&] {
            while (!stop) {
                program.call("inspect_history");
                ++reads;
            }
        });
    for (auto _ : st)
        if (!program.call("user_data_get", R"({"key":"small"})")) st.SkipWithError("user_data_get failed");
    stop = true;
    for (auto& t : readers) t.join();
    st.counters["history_reads"] = static_cast<double>(reads.load());
}
BENCHMARK(BM_SmallListBesideHistoryReaders)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The page's 3-byte list read while `range(0)` clients read long lists of their own (16 MiB each)
// back to back (0: the idle program). Long jobs take at most two of the read lane's three threads,
// so the small read never waits for a long one to end.
void BM_SmallListBesideLongListReaders(benchmark::State& st) {
    LogFolder log(10);
    Program program(log.path);
    if (!program.call("user_data_set", R"({"key":"small","value":"[1]"})")) st.SkipWithError("user_data_set failed");
    const std::string item = "\"" + std::string(1000, 'x') + "\"";
    std::string big = "[" + item;
    while (big.size() < (std::size_t{16} << 20)) big += "," + item;
    big += "]";
    for (int i = 0; i < st.range(0); ++i) std::ofstream(log.path / "library" / ("long-" + std::to_string(i) + ".json"), std::ios::binary) << big;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < st.range(0); ++i)
        readers.emplace_back([&, i] {
            const std::string args = R"({"key":"long-)" + std::to_string(i) + R"("})";
            while (!stop) {
                program.call("user_data_get", args);
                ++reads;
            }
        });
    // The readers are under way before the first small read.
    while (st.range(0) > 0 && reads.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : st)
        if (!program.call("user_data_get", R"({"key":"small"})")) st.SkipWithError("user_data_get failed");
    stop = true;
    for (auto& t : readers) t.join();
    st.counters["long_reads"] = static_cast<double>(reads.load());
}
BENCHMARK(BM_SmallListBesideLongListReaders)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

// `devices_list` called right after `range(0)` histories of the 20,000-record log were sent at once
// (0: alone on the idle program); timed alone, the histories' answers awaited after it.
void BM_DevicesListAfterHistoriesAtOnce(benchmark::State& st) {
    LogFolder log(20000);
    Program program(log.path);
    const auto at_once = static_cast<std::size_t>(st.range(0));
    std::uint64_t refused = 0;
    for (auto _ : st) {
        std::mutex mutex;
        std::condition_variable cv;
        std::size_t answered = 0;
        std::size_t failed = 0;
        for (std::size_t i = 0; i < at_once; ++i)
            program.send("inspect_history", [&](bool resolved) {
                std::lock_guard lock(mutex);
                ++answered;
                if (!resolved) ++failed;
                cv.notify_all();
            });
        const auto start = std::chrono::steady_clock::now();
        if (!program.call("devices_list")) st.SkipWithError("devices_list failed");
        st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return answered == at_once; });
        refused += failed;
    }
    st.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_DevicesListAfterHistoriesAtOnce)
    ->Arg(0)
    ->Arg(140)
    ->Iterations(10)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

// One command sent right after the first `inspect_save` of a run on a log of `range(0)` records
// (0: no save, the idle program; 10: a save whose tally costs nothing), on the built-in simulator. The first save counts the whole log
// (and writes the CSV anew from it) beside the command thread, so the command should answer as
// on the idle program. Only the command is timed; each round then waits for the save's answer
// and forgets the tally, so the next save is a first one again.
void BM_DevicesListBesideFirstSave(benchmark::State& st) {
    LogFolder log(static_cast<std::size_t>(st.range(0)));
    Program program(log.path);
    if (!program.call("connect", R"({"target":"simulator"})") || !program.call("inspect_begin")) {
        st.SkipWithError("no inspection on the simulator");
        return;
    }
    const std::string save =
        R"({"record":{"started_at":"2026-12-17T09:40:00+00:00","finished_at":"2026-12-17T09:44:10+00:00",)"
        R"("seconds":250,"verdict":"fail","steps":[],"notes":"bench"}})";
    double save_seconds = 0;
    for (auto _ : st) {
        program.state.lock()->inspection_tally.reset();
        std::promise<bool> saved;
        auto saved_future = saved.get_future();
        const auto sent = std::chrono::steady_clock::now();
        if (st.range(0) > 0) {
            auto read = page_call_from_body("inspect_save", save, false, std::size_t{1} << 20);
            if (!read) {
                st.SkipWithError("the save does not read");
                return;
            }
            program.bridge.invoke(InvokeOrigin{}, std::move(*read),
                                  [&saved](bool resolved, std::string) { saved.set_value(resolved); });
        } else {
            saved.set_value(true);
        }
        const auto start = std::chrono::steady_clock::now();
        if (!program.call("devices_list")) st.SkipWithError("devices_list failed");
        st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!saved_future.get()) st.SkipWithError("inspect_save failed");
        save_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    }
    st.counters["save_ms"] = benchmark::Counter(save_seconds * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DevicesListBesideFirstSave)->Arg(0)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);

}  // namespace
}  // namespace orvane
