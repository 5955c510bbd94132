// The bench log through the loopback door, as a script or the page meets it: a save is answered as
// saved only when the history reads it back, and a save answered as failed leaves nothing behind.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "app/shell/temp_folder.hpp"
#include "context/asset_table.hpp"
#include "shell/serve/serve_door.hpp"
#include "state/app_state.hpp"
#include "support/files.hpp"
#include "support/special_files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class BenchLogDoor : public ::testing::Test {
protected:
    void SetUp() override {
        state.lock()->inspections_dir = logs;
        ASSERT_TRUE(door.start(0));
        ASSERT_EQ(call("connect", {{"target", "simulator"}}).first, 200);
        ASSERT_EQ(call("inspect_begin").first, 200);
    }

    // The status and the answer of one command through the door.
    std::pair<int, nlohmann::json> call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        httplib::Client client("127.0.0.1", door.port());
        client.set_read_timeout(std::chrono::minutes(2));
        auto r = client.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + door.token()}}, args.dump(),
                             "application/json");
        EXPECT_TRUE(r) << command;
        if (!r) return {0, nullptr};
        return {r->status, nlohmann::json::parse(r->body)};
    }

    static nlohmann::json draft(const std::string& notes) {
        return {{"record",
                 {{"started_at", "2026-12-17T09:40:00+00:00"},
                  {"finished_at", "2026-12-17T09:44:10+00:00"},
                  {"seconds", 250},
                  {"verdict", "fail"},
                  {"steps", nlohmann::json::array()},
                  {"notes", notes}}}};
    }

    std::size_t history_size() {
        auto [status, history] = call("inspect_history");
        EXPECT_EQ(status, 200);
        return history.size();
    }

    TempFolder folder{"orvane-door-log-"};
    const fs::path logs = folder.path / "inspections";
    AppContext ctx = app_context_build();
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime{2};
    ShellBridge bridge{ctx, states, runtime};
    ServeDoor door{bridge, AssetTable::embedded()};
};

// Drafts the door takes (under its 16 MiB cap) whose line the log would not read back: refused
// with their code, never in the history, the next save's attempt counting only what was kept.
TEST_F(BenchLogDoor, ASaveTheHistoryWouldNotReadIsRefused) {
    ASSERT_EQ(call("inspect_save", draft("first")).first, 200);
    const std::size_t mib = std::size_t{1} << 20;
    const std::string notes[] = {std::string(5 * mib, 'n'), std::string(mib, '\x01'), std::string(mib * 23 / 10, '"')};
    for (const std::string& n : notes) {
        auto [status, e] = call("inspect_save", draft(n));
        EXPECT_EQ(status, 400);
        EXPECT_EQ(e["code"], "inspection_record_too_long") << e.dump().substr(0, 300);
        EXPECT_EQ(history_size(), 1u);
    }
    auto [status, saved] = call("inspect_save", draft("second"));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(saved["attempt"], 2);
    EXPECT_EQ(history_size(), 2u);
}

// A FIFO at the CSV's name: each save is refused and none is kept, so a retry makes no duplicate.
TEST_F(BenchLogDoor, ASaveAnsweredAsFailedIsNotStored) {
    ASSERT_EQ(call("inspect_save", draft("first")).first, 200);
    ASSERT_TRUE(testing::special_file_make(logs / "inspections.csv", testing::SpecialFile::Fifo));
    testing::FifoUnblocker unblocker({logs / "inspections.csv"});
    for (int retry = 0; retry < 3; ++retry) {
        auto [status, e] = call("inspect_save", draft("again"));
        EXPECT_EQ(status, 400);
        EXPECT_EQ(e["code"], "file_unwritable") << e.dump();
    }
    EXPECT_EQ(history_size(), 1u);
}

}  // namespace
}  // namespace orvane
