// Commands on files as the doors run them (through the shell bridge and the command runtime): a
// command on a file takes effect after every earlier command on that file, whichever thread runs
// either, while a command on another file, or on none, is answered meanwhile. The lanes beside are
// held by the test while it watches, so the order of answers says what waited. The lanes are
// bounded and refuse the excess at once as busy; histories of one log state share one read.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <optional>
#include <random>
#include <mutex>
#include <sstream>
#include <thread>

#include <stdlib.h>

#include "app/bench/bench_fixture.hpp"
#include "app/bench/noted_calls.hpp"
#include "dispatch/command_table.hpp"
#include "shell/bridge.hpp"
#include "shell/page_call.hpp"

namespace orvane::testing {
namespace {

using OrderAnswer = NotedAnswer;

std::string order_file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FilesInOrder : public BenchTest {
protected:
    void TearDown() override { release(); }

    // Calls a command as a door does; its answer is noted under `tag` when it comes.
    void send(const std::string& tag, const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        calls_.send(bridge, tag, name, args, std::size_t{64} << 20);
    }
    std::vector<OrderAnswer> answers_when(std::size_t count) { return calls_.when(count); }
    const OrderAnswer* answer_of(const std::vector<OrderAnswer>& all, const std::string& tag) {
        for (const auto& a : all)
            if (a.tag == tag) return &a;
        return nullptr;
    }
    static std::vector<std::string> tags_of(const std::vector<OrderAnswer>& answers) {
        return NotedCalls::tags_of(answers);
    }

    // Every thread of the read lane (small jobs, which take any thread), and the log lane, busy
    // until released; answers once they all are (so nothing of theirs waits in a lane's queue).
    void hold() {
        auto gate = gate_.get_future().share();
        auto started = std::make_shared<std::latch>(CommandRuntime::kReadLaneThreads + 1);
        for (unsigned i = 0; i < CommandRuntime::kReadLaneThreads; ++i)
            ASSERT_TRUE(runtime.post_beside(
                [gate, started] {
                    started->count_down();
                    gate.wait();
                },
                true));
        ASSERT_TRUE(runtime.post_log_read([gate, started] {
            started->count_down();
            gate.wait();
        }));
        started->wait();
    }
    // The log lane alone busy until `gate` is set, once it is.
    void hold_log(const std::shared_future<void>& gate) {
        auto started = std::make_shared<std::latch>(1);
        ASSERT_TRUE(runtime.post_log_read([gate, started] {
            started->count_down();
            gate.wait();
        }));
        started->wait();
    }
    void release() {
        if (!released_) gate_.set_value();
        released_ = true;
    }
    void gate_reset() {
        release();
        gate_ = std::promise<void>();
        released_ = false;
    }
    void clear_answers() { calls_.clear(); }

    // A file chosen in both dialogs, holding `text`.
    std::filesystem::path chosen(const std::string& name, const std::string& text) {
        const auto p = folder.path / name;
        std::ofstream(p, std::ios::binary) << text;
        choose(p, FileAccess::Open);
        choose(p, FileAccess::Save);
        return p;
    }

    AppContext ctx = app_context_build();
    CommandRuntime runtime{2};
    ShellBridge bridge{ctx, states, runtime};

private:
    NotedCalls calls_;
    std::promise<void> gate_;
    bool released_ = false;
};

// What a command after a write of the same file does, and how the test knows it came after it.
struct LaterCase {
    std::string name;
    // The text the earlier write puts in: what the later command must find (by kind).
    enum class Text { Config, Preset, Mapping, Plain } text;
    nlohmann::json args;  // "path" is added
    // The later command wrote the file itself: it must not end holding the earlier write's text.
    bool writes = false;
};

// The earlier command is a write beside, queued behind a busy lane; the later one runs on the
// command thread (a load, a save, the file manager) or beside (a read, another write). Before the
// write the file holds text no reader takes, so a later command that overtook it fails.
TEST_F(FilesInOrder, ACommandAfterAWriteBesideFindsTheWrite) {
    use_data_folder();
    connect_sim();
    const std::string config_text = ok("config_get")["toml"].get<std::string>();
    const std::string preset_text = ok("preset_save_text", {{"n", 1}, {"withOsc", false}}).get<std::string>();
    const std::string mapping_text = ok("mapping_get")["toml"].get<std::string>();
    const std::vector<LaterCase> cases = {
        {"config_load_file", LaterCase::Text::Config, nlohmann::json::object()},
        {"preset_load_file", LaterCase::Text::Preset, {{"n", 2}}},
        {"presets_load_file", LaterCase::Text::Preset, nlohmann::json::object()},
        {"load_check", LaterCase::Text::Config, {{"kind", "configuration"}}},
        {"load_check", LaterCase::Text::Preset, {{"kind", "preset"}}},
        {"mapping_load_file", LaterCase::Text::Mapping, nlohmann::json::object()},
        {"text_file_read", LaterCase::Text::Plain, nlohmann::json::object()},
        {"config_save_file", LaterCase::Text::Plain, nlohmann::json::object(), true},
        {"preset_save_file", LaterCase::Text::Plain, {{"n", 1}, {"withOsc", false}}, true},
        {"presets_save_file", LaterCase::Text::Plain, {{"withDevice", false}, {"withOsc", false}}, true},
        {"mapping_save_file", LaterCase::Text::Plain, nlohmann::json::object(), true},
        {"text_file_write", LaterCase::Text::Plain, {{"text", "later = 2\n"}}, true},
    };
    const auto other = chosen("other.toml", "");
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = c.text == LaterCase::Text::Config    ? config_text
                                    : c.text == LaterCase::Text::Preset  ? preset_text
                                    : c.text == LaterCase::Text::Mapping ? mapping_text
                                                                         : std::string("earlier = 1\n");
        const auto file = chosen("f" + std::to_string(round++) + ".toml", "[[[ not read\n");
        gate_reset();
        hold();
        send("write", "text_file_write", {{"path", file.string()}, {"text", written}});
        nlohmann::json args = c.args;
        args["path"] = file.string();
        send("later", c.name, args);
        send("elsewhere", "config_save_file", {{"path", other.string()}});
        send("none", "device_watch");
        const auto meanwhile = answers_when(2);
        EXPECT_EQ(tags_of(meanwhile), (std::vector<std::string>{"elsewhere", "none"}))
            << "a command on another file, or on none, waits for nothing";
        release();
        const auto all = answers_when(4);
        ASSERT_EQ(all.size(), 4u);
        EXPECT_EQ(tags_of(all), (std::vector<std::string>{"elsewhere", "none", "write", "later"}));
        const auto* later = answer_of(all, "later");
        ASSERT_TRUE(later);
        EXPECT_TRUE(later->resolved) << later->value.dump();
        if (c.name == "text_file_read") {
            EXPECT_EQ(later->value, Json(written));
        }
        if (c.writes) {
            const std::string now = order_file_text(file);
            EXPECT_NE(now, written) << "the later save is what the file holds";
            EXPECT_FALSE(now.empty());
            if (c.name == "text_file_write") {
                EXPECT_EQ(now, "later = 2\n");
            }
        }
        clear_answers();
    }
}

// Every command that writes a file of the program's own (the stored mapping, the names of units,
// the session, a list, the bench log) names it: after a write of that file still waiting beside, it
// waits for it, while a command on another file, or on none, is answered meanwhile; and where it
// writes the file, the file ends holding its text, not the earlier write's.
TEST_F(FilesInOrder, EveryWriterOfAStoredFileWaitsForAnEarlierWriteOfIt) {
    use_data_folder();
    {
        auto s = state.lock();
        s->mapping_path = folder.path / "osc-mapping.toml";
        s->devices_path = folder.path / "devices.toml";
        s->session_path = folder.path / "yarro-session.toml";
    }
    connect_sim();
    ok("inspect_begin");
    const std::string serial = *state.lock()->serial;
    nlohmann::json mapping = nlohmann::json::parse(ok("mapping_get")["mapping"].dump());
    mapping["output"]["rate_hz"] = 33;
    ok("mapping_set", {{"mapping", mapping}});
    const std::string mapping33 = ok("mapping_get")["toml"].get<std::string>();
    const std::string preset_text = ok("preset_save_text", {{"n", 1}, {"withOsc", true}}).get<std::string>();
    const auto mapping_file = chosen("mapping-33.toml", mapping33);
    const auto preset_file = chosen("preset.toml", preset_text);
    const auto presets_file = chosen("presets.toml", ok("preset_save_text", {{"n", 2}, {"withOsc", true}}).get<std::string>());
    const auto other = chosen("other.toml", "");
    const nlohmann::json draft = {{"started_at", "2026-12-17T09:40:00+00:00"},
                                  {"finished_at", "2026-12-17T09:44:10+00:00"},
                                  {"seconds", 250},
                                  {"verdict", "fail"},
                                  {"steps", nlohmann::json::array()},
                                  {"notes", "table"}};
    struct WriterCase {
        std::string name;
        nlohmann::json args;
        std::string file;  // within the data folder
        std::string holds;  // what the file holds after it ("": it need not write)
        // The earlier write, when no file dialog takes the file (the bench log): else a
        // text_file_write of it.
        std::string earlier = {};
        nlohmann::json earlier_args = {};
    };
    const std::vector<WriterCase> cases = {
        {"inspect_save", {{"record", draft}}, "inspections/inspections.jsonl", "\"table\"", "inspect_save",
         {{"record", draft}}},
        {"mapping_set", {{"mapping", mapping}}, "osc-mapping.toml", "rate_hz = 33"},
        {"mapping_set_toml", {{"toml", mapping33}}, "osc-mapping.toml", "rate_hz = 33"},
        {"mapping_load_file", {{"path", mapping_file.string()}}, "osc-mapping.toml", "rate_hz = 33"},
        {"preset_load_file", {{"n", 3}, {"path", preset_file.string()}}, "osc-mapping.toml", ""},
        {"presets_load_file", {{"path", presets_file.string()}}, "osc-mapping.toml", ""},
        {"preset_load_text", {{"n", 4}, {"text", preset_text}, {"name", "p.toml"}}, "osc-mapping.toml", ""},
        {"preset_library_load", {{"n", 5}, {"id", "chromatic"}}, "osc-mapping.toml", ""},
        {"device_rename", {{"serial", serial}, {"name", "Desk"}}, "devices.toml", "Desk"},
        {"connect", {{"target", "simulator"}}, "yarro-session.toml", ""},
        {"device_select", {{"id", "sim:1"}}, "yarro-session.toml", ""},
        {"user_data_set", {{"key", "presets"}, {"value", "[3]"}}, "library/presets.json", "[3]"},
    };
    std::filesystem::create_directories(folder.path / "library");
    std::filesystem::create_directories(folder.path / "inspections");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = c.earlier.empty() ? chosen(c.file, "") : folder.path / c.file;
        gate_reset();
        hold();
        if (c.earlier.empty()) send("write", "text_file_write", {{"path", file.string()}, {"text", ""}});
        else send("write", c.earlier, c.earlier_args);
        send("later", c.name, c.args);
        send("elsewhere", "config_save_file", {{"path", other.string()}});
        send("none", "device_watch");
        const auto meanwhile = answers_when(2);
        EXPECT_EQ(tags_of(meanwhile), (std::vector<std::string>{"elsewhere", "none"}))
            << "only the commands on another file, or on none, are answered while the write waits";
        // A task runs on the pool: a while for one that would not wait to show it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(answers_when(2).size(), 2u) << "nothing more is answered until the write is let go";
        release();
        const auto all = answers_when(4);
        ASSERT_EQ(all.size(), 4u);
        EXPECT_EQ(tags_of(all), (std::vector<std::string>{"elsewhere", "none", "write", "later"}));
        const auto* later = answer_of(all, "later");
        ASSERT_TRUE(later);
        EXPECT_TRUE(later->resolved) << later->value.dump();
        if (!c.holds.empty()) {
            EXPECT_NE(order_file_text(file).find(c.holds), std::string::npos) << order_file_text(file);
        }
        clear_answers();
    }
}

// Every reader of a file of the program's own takes its place in call order too: behind a write of
// that file still waiting beside, and a writer of it waiting behind that write, it waits, and then
// answers what the writer put there (not what stood before); a command on no file is answered
// meanwhile.
TEST_F(FilesInOrder, EveryReaderOfAStoredFileAnswersAfterTheWritersCalledBeforeIt) {
    use_data_folder();
    {
        auto s = state.lock();
        s->mapping_path = folder.path / "osc-mapping.toml";
        s->devices_path = folder.path / "devices.toml";
    }
    connect_sim();
    const std::string serial = *state.lock()->serial;
    nlohmann::json mapping = nlohmann::json::parse(ok("mapping_get")["mapping"].dump());
    mapping["output"]["rate_hz"] = 37;
    struct ReaderCase {
        std::string writer;
        nlohmann::json writer_args;
        std::string file;  // within the data folder
        std::string reader;
        nlohmann::json reader_args;
        std::function<bool(const nlohmann::json&)> found;  // the reader's answer shows the writer's change
    };
    const std::vector<ReaderCase> cases = {
        {"mapping_set", {{"mapping", mapping}}, "osc-mapping.toml", "mapping_get", nlohmann::json::object(),
         [](const nlohmann::json& a) { return a.value("toml", "").find("rate_hz = 37") != std::string::npos; }},
        {"mapping_set", {{"mapping", mapping}}, "osc-mapping.toml", "preset_save_text", {{"n", 1}, {"withOsc", true}},
         [](const nlohmann::json& a) { return a.is_string(); }},
        {"device_rename", {{"serial", serial}, {"name", "Reader desk"}}, "devices.toml", "devices_list",
         nlohmann::json::object(), [](const nlohmann::json& a) { return a.dump().find("Reader desk") != std::string::npos; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        const auto file = chosen(c.file, "");
        gate_reset();
        hold();
        send("write", "text_file_write", {{"path", file.string()}, {"text", ""}});
        send("writer", c.writer, c.writer_args);
        send("reader", c.reader, c.reader_args);
        send("none", "device_watch");
        EXPECT_EQ(tags_of(answers_when(1)), (std::vector<std::string>{"none"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(answers_when(1).size(), 1u) << "the reader waits for the writer called before it";
        release();
        const auto all = answers_when(4);
        ASSERT_EQ(all.size(), 4u);
        EXPECT_EQ(tags_of(all), (std::vector<std::string>{"none", "write", "writer", "reader"}));
        const auto* reader = answer_of(all, "reader");
        ASSERT_TRUE(reader);
        EXPECT_TRUE(reader->resolved) << reader->value.dump();
        EXPECT_TRUE(c.found(reader->value)) << reader->value.dump().substr(0, 400);
        clear_answers();
    }
}

// Three long reads of lists of their own and then a small read of another: the long ones take at
// most two of the read lane's threads, so the small one is answered first, while they still read.
TEST_F(FilesInOrder, ASmallReadIsAnsweredBeforeLongReadsCalledBeforeIt) {
    use_data_folder();
    std::filesystem::create_directories(folder.path / "library");
    const std::string item = "\"" + std::string(1000, 'x') + "\"";
    std::string big = "[" + item;
    // Past the size of a small job, and long enough to read that a small read is done first.
    while (big.size() < 2 * kSmallJobBytes) big += "," + item;
    big += "]";
    for (int i = 0; i < 3; ++i)
        std::ofstream(folder.path / "library" / ("long-" + std::to_string(i) + ".json"), std::ios::binary) << big;
    std::ofstream(folder.path / "library" / "small.json", std::ios::binary) << "[1]";
    for (int i = 0; i < 3; ++i) send("long-" + std::to_string(i), "user_data_get", {{"key", "long-" + std::to_string(i)}});
    send("small", "user_data_get", {{"key", "small"}});
    const auto first = answers_when(1);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().tag, "small") << "a small read waits for no long one";
    const auto all = answers_when(4);
    ASSERT_EQ(all.size(), 4u);
    for (const auto& a : all) EXPECT_TRUE(a.resolved) << a.tag;
}

// A firmware file is read and judged beside the command thread: with the read lane busy, the
// check waits there while the command thread answers the others.
TEST_F(FilesInOrder, AFirmwareCheckOfAFileIsReadBeside) {
    use_data_folder();
    const auto file = folder.path / "image.uf2";
    std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
    hold();
    send("check", "firmware_check", {{"path", file.string()}});
    send("none", "device_watch");
    EXPECT_EQ(tags_of(answers_when(1)), (std::vector<std::string>{"none"}));
    release();
    const auto all = answers_when(2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(tags_of(all), (std::vector<std::string>{"none", "check"}));
    const auto* check = answer_of(all, "check");
    ASSERT_TRUE(check);
    EXPECT_FALSE(check->resolved) << "no image: refused as the update would refuse it";
}

// The file manager is asked for a file only the write beside before it made.
TEST_F(FilesInOrder, AFileWrittenBesideCanBeShownRightAfter) {
    use_data_folder();
    const auto file = chosen("shown.toml", "");
    std::filesystem::remove(file);
    // A file manager of the test's own, which shows nothing.
    const auto bin = folder.path / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    const std::string kept = old_path ? old_path : "";
    ::setenv("PATH", (bin.string() + ":" + kept).c_str(), 1);
    hold();
    send("write", "text_file_write", {{"path", file.string()}, {"text", "x = 1\n"}});
    send("reveal", "reveal_path", {{"path", file.string()}});
    send("none", "device_watch");
    EXPECT_EQ(tags_of(answers_when(1)), (std::vector<std::string>{"none"}));
    release();
    const auto all = answers_when(3);
    ASSERT_EQ(all.size(), 3u);
    ::setenv("PATH", kept.c_str(), 1);
    EXPECT_EQ(tags_of(all), (std::vector<std::string>{"none", "write", "reveal"}));
    const auto* reveal = answer_of(all, "reveal");
    ASSERT_TRUE(reveal);
    EXPECT_TRUE(reveal->resolved) << reveal->value.dump();
}

// The same file under two commands' own names: a page's list is a chosen .json file too. And the
// other way round: the command thread first, the lane after, and both writes beside.
TEST_F(FilesInOrder, OtherPairsOfLanesKeepTheirOrder) {
    const auto dir = use_data_folder();
    connect_sim();
    std::filesystem::create_directories(folder.path / "library");
    const auto list = chosen("library/presets.json", "[0]");
    (void)dir;
    struct Pair {
        std::string earlier;
        nlohmann::json earlier_args;
        std::string later;
        nlohmann::json later_args;
        Json expected;  // the later command's answer; null: only that it succeeded
    };
    const std::vector<Pair> pairs = {
        {"text_file_write", {{"path", list.string()}, {"text", "[7]"}}, "user_data_get", {{"key", "presets"}}, Json("[7]")},
        {"user_data_set", {{"key", "presets"}, {"value", "[8]"}}, "text_file_read", {{"path", list.string()}}, Json("[8]")},
        {"user_data_set", {{"key", "presets"}, {"value", "[9]"}}, "user_data_get", {{"key", "presets"}}, Json("[9]")},
        {"text_file_write", {{"path", list.string()}, {"text", "[5]"}}, "text_file_write",
         {{"path", list.string()}, {"text", "[6]"}}, Json()},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.earlier + " then " + p.later);
        gate_reset();
        hold();
        send("earlier", p.earlier, p.earlier_args);
        send("later", p.later, p.later_args);
        send("none", "device_watch");
        EXPECT_EQ(tags_of(answers_when(1)), (std::vector<std::string>{"none"}));
        release();
        const auto all = answers_when(3);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(tags_of(all), (std::vector<std::string>{"none", "earlier", "later"}));
        const auto* later = answer_of(all, "later");
        ASSERT_TRUE(later);
        EXPECT_TRUE(later->resolved) << later->value.dump();
        if (!p.expected.is_null()) {
            EXPECT_EQ(later->value, p.expected);
        }
        clear_answers();
    }
    EXPECT_EQ(order_file_text(list), "[6]");

    // The command thread first: a save, then the read beside finds what it wrote.
    const auto file = chosen("saved.toml", "");
    send("save", "config_save_file", {{"path", file.string()}});
    send("read", "text_file_read", {{"path", file.string()}});
    const auto all = answers_when(2);
    ASSERT_EQ(all.size(), 2u);
    const auto* read = answer_of(all, "read");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, Json(order_file_text(file)));
    EXPECT_FALSE(order_file_text(file).empty());
}

// A lane that has as many jobs waiting as it takes refuses the next at once, as busy; every request
// gets its answer.
TEST_F(FilesInOrder, AFullLaneRefusesAtOnceAsBusy) {
    use_data_folder();
    hold();
    const std::size_t queued = CommandRuntime::kReadLaneQueue;
    for (std::size_t i = 0; i < queued + 1; ++i)
        send("get" + std::to_string(i), "user_data_get", {{"key", "list-" + std::to_string(i)}});
    const auto refused = answers_when(1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].tag, "get" + std::to_string(queued));
    EXPECT_FALSE(refused[0].resolved);
    EXPECT_EQ(refusal_code(refused[0].value), kBusyCode);
    EXPECT_EQ(refused[0].value.value("message", ""), kBusyMessage);
    release();
    const auto all = answers_when(queued + 1);
    ASSERT_EQ(all.size(), queued + 1);
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_TRUE(all[i].resolved) << all[i].tag;
}

// Histories called while one of the same log state is in flight share its read: 140 at once cost
// one job on the log lane and all get the same records; histories of other states are bounded.
// The page's small list is answered while the log lane is busy.
TEST_F(FilesInOrder, HistoriesShareOneReadAndSmallReadsPassThem) {
    use_data_folder();
    connect_sim();
    ok("inspect_begin");
    nlohmann::json steps = nlohmann::json::array();
    steps.push_back({{"id", "identity"}, {"pass", true}, {"skipped", false}, {"seconds", 3}, {"detail", ""}});
    const nlohmann::json draft = {{"started_at", "2026-12-17T09:40:00+00:00"},
                                  {"finished_at", "2026-12-17T09:44:10+00:00"},
                                  {"seconds", 250},
                                  {"verdict", "pass"},
                                  {"steps", steps},
                                  {"notes", ""}};
    ok("inspect_save", {{"record", draft}});
    ok("user_data_set", {{"key", "small"}, {"value", "[1]"}});

    {
        // Only the log lane held: the read lane serves the small list.
        auto gate = std::make_shared<std::promise<void>>();
        hold_log(gate->get_future().share());
        constexpr std::size_t kAtOnce = 140;
        for (std::size_t i = 0; i < kAtOnce; ++i) send("history", "inspect_history");
        send("small", "user_data_get", {{"key", "small"}});
        const auto first = answers_when(1);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].tag, "small");
        EXPECT_EQ(first[0].value, Json("[1]"));
        gate->set_value();
        const auto all = answers_when(kAtOnce + 1);
        ASSERT_EQ(all.size(), kAtOnce + 1);
        for (std::size_t i = 1; i < all.size(); ++i) {
            EXPECT_TRUE(all[i].resolved) << all[i].value.dump();
            EXPECT_EQ(all[i].value.size(), 1u);
        }
        clear_answers();
    }
    {
        // Histories of distinct serials each need their own read: past the bound, busy at once.
        auto gate = std::make_shared<std::promise<void>>();
        hold_log(gate->get_future().share());
        const std::size_t distinct = CommandRuntime::kLogLaneQueue + 1;
        for (std::size_t i = 0; i < distinct; ++i)
            send("h" + std::to_string(i), "inspect_history", {{"serial", "unit-" + std::to_string(i)}});
        const auto refused = answers_when(1);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].tag, "h" + std::to_string(distinct - 1));
        EXPECT_EQ(refusal_code(refused[0].value), kBusyCode);
        gate->set_value();
        const auto all = answers_when(distinct);
        ASSERT_EQ(all.size(), distinct);
        for (std::size_t i = 1; i < all.size(); ++i) EXPECT_TRUE(all[i].resolved) << all[i].tag;
        clear_answers();
    }
}

// At exit the runtime finishes what it accepted: a write waiting for its file behind a long read is
// on disk once finish() answers.
TEST_F(FilesInOrder, FinishRunsTheWritesAcceptedBeforeExit) {
    use_data_folder();
    hold();
    send("get", "user_data_get", {{"key", "presets"}});
    send("set", "user_data_set", {{"key", "presets"}, {"value", "[42]"}});
    EXPECT_FALSE(runtime.finish(std::chrono::milliseconds(0)));
    std::thread releaser([this] { release(); });
    EXPECT_TRUE(runtime.finish(std::chrono::minutes(1)));
    releaser.join();
    EXPECT_EQ(order_file_text(folder.path / "library" / "presets.json"), "[42]");
    const auto all = answers_when(2);
    EXPECT_EQ(tags_of(all), (std::vector<std::string>{"get", "set"}));
}

// The whole rule at random: commands on a few files (a list, a chosen file, the bench log, the
// stored mapping), read and written under each of their names, called in a random order while the
// lanes are held busy; each answer, and the files at the end, are what running them one after the
// other in call order gives (a one-thread model of the same calls). Fixed seeds here; more with
// ORVANE_ORDER_SEEDS (a count of further seeds, or a comma list of seeds).
struct OrderModel {
    std::map<std::string, std::optional<std::string>> files;  // by name: its text, none when missing
    std::vector<std::string> log;                              // the bench log's notes, oldest first
};

std::vector<std::uint64_t> order_seeds() {
    // A seed that once failed stays here as a case.
    std::vector<std::uint64_t> seeds = {1, 2, 3, 7, 42, 2026};
    if (const char* more = std::getenv("ORVANE_ORDER_SEEDS"); more && *more) {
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

TEST_F(FilesInOrder, RandomInterleavingsAnswerAsOneThreadInCallOrderWould) {
    use_data_folder();
    {
        auto s = state.lock();
        s->mapping_path = folder.path / "osc-mapping.toml";
    }
    connect_sim();
    std::filesystem::create_directories(folder.path / "library");
    const auto list = chosen("library/presets.json", "[0]");
    const auto file = chosen("chosen.toml", "start = 0\n");
    const auto mapping_file = chosen("osc-mapping.toml", "");
    // Three mappings, each stored as the program writes it.
    std::vector<std::string> mappings, stored;
    nlohmann::json base = nlohmann::json::parse(ok("mapping_get")["mapping"].dump());
    for (int rate : {31, 32, 33}) {
        base["output"]["rate_hz"] = rate;
        ok("mapping_set", {{"mapping", base}});
        mappings.push_back(ok("mapping_get")["toml"].get<std::string>());
        stored.push_back(order_file_text(mapping_file));
    }
    ok("config_save_file", {{"path", file.string()}});
    const std::string config_text = order_file_text(file);
    std::string mapping_in_force = mappings.back();
    const auto record = [](const std::string& notes) {
        return nlohmann::json{{"started_at", "2026-12-17T09:40:00+00:00"},
                              {"finished_at", "2026-12-17T09:44:10+00:00"},
                              {"seconds", 250},
                              {"verdict", "fail"},
                              {"steps", nlohmann::json::array()},
                              {"notes", notes}};
    };

    for (const std::uint64_t seed : order_seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 random(seed);
        // The files as the round starts, in the model and on disk.
        std::filesystem::remove_all(folder.path / "inspections");
        std::ofstream(list, std::ios::binary) << "[0]";
        std::ofstream(file, std::ios::binary) << "start = 0\n";
        std::filesystem::remove(mapping_file);
        state.lock()->inspection_tally.reset();
        ok("inspect_begin");
        OrderModel model;
        model.files = {{"list", "[0]"}, {"chosen", "start = 0\n"}, {"mapping", std::nullopt}};
        const std::map<std::string, std::filesystem::path> paths = {{"list", list}, {"chosen", file}, {"mapping", mapping_file}};

        struct Expect {
            bool resolved = true;
            std::optional<Json> value;                // the whole answer, when known
            std::optional<std::string> toml;          // mapping_set_toml: the toml it answers
            std::optional<std::vector<std::string>> history;  // inspect_history: the notes, newest first
        };
        std::vector<Expect> expected;
        gate_reset();
        hold();
        const int count = 24 + static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) {
            const std::string tag = std::to_string(i);
            const char* names[] = {"list", "chosen", "mapping"};
            const std::string which = names[random() % 3];
            const auto& path = paths.at(which);
            Expect e;
            switch (random() % 10) {
                case 0: {  // a write under the file's own path
                    const std::string text = which == "list" ? "[" + tag + "]" : "t = " + tag + "\n";
                    send(tag, "text_file_write", {{"path", path.string()}, {"text", text}});
                    model.files[which] = text;
                    e.value = Json(nullptr);
                    break;
                }
                case 1: {  // a read under it
                    send(tag, "text_file_read", {{"path", path.string()}});
                    const auto& now = model.files[which];
                    e.resolved = now.has_value();
                    if (now) e.value = Json(*now);
                    break;
                }
                case 2: {  // the list under its key
                    const std::string text = "[" + tag + ", 1]";
                    send(tag, "user_data_set", {{"key", "presets"}, {"value", text}});
                    model.files["list"] = text;
                    e.value = Json(nullptr);
                    break;
                }
                case 3:
                    send(tag, "user_data_get", {{"key", "presets"}});
                    e.value = model.files["list"] ? Json(*model.files["list"]) : Json(nullptr);
                    break;
                case 4: {  // the stored mapping, as the OSC page stores it
                    const std::size_t k = random() % mappings.size();
                    send(tag, "mapping_set_toml", {{"toml", mappings[k]}});
                    model.files["mapping"] = stored[k];
                    mapping_in_force = mappings[k];
                    e.toml = mappings[k];
                    break;
                }
                case 9:  // the mapping in force, as the OSC page reads it
                    send(tag, "mapping_get");
                    e.toml = mapping_in_force;
                    break;
                case 5:
                    send(tag, "config_save_file", {{"path", file.string()}});
                    model.files["chosen"] = config_text;
                    break;
                case 6:
                case 7: {
                    send(tag, "inspect_save", {{"record", record("n" + tag)}});
                    model.log.push_back("n" + tag);
                    break;
                }
                default: {
                    send(tag, "inspect_history");
                    e.history = std::vector<std::string>(model.log.rbegin(), model.log.rend());
                    break;
                }
            }
            expected.push_back(std::move(e));
        }
        send("none", "device_watch");
        const auto meanwhile = answers_when(1);
        ASSERT_FALSE(meanwhile.empty());
        release();
        const auto all = answers_when(static_cast<std::size_t>(count) + 1);
        ASSERT_EQ(all.size(), static_cast<std::size_t>(count) + 1);
        for (int i = 0; i < count; ++i) {
            const std::string tag = std::to_string(i);
            SCOPED_TRACE("call " + tag);
            const auto* a = answer_of(all, tag);
            ASSERT_TRUE(a);
            const Expect& e = expected[static_cast<std::size_t>(i)];
            EXPECT_EQ(a->resolved, e.resolved) << a->value.dump();
            if (e.value) {
                EXPECT_EQ(a->value, *e.value);
            }
            if (e.toml) {
                EXPECT_EQ(a->value.value("toml", ""), *e.toml);
            }
            if (e.history) {
                std::vector<std::string> notes;
                for (const auto& r : a->value) notes.push_back(r.value("notes", ""));
                EXPECT_EQ(notes, *e.history);
            }
        }
        for (const auto& [which, text] : model.files) {
            SCOPED_TRACE(which);
            EXPECT_EQ(std::filesystem::exists(paths.at(which)), text.has_value());
            if (text) {
                EXPECT_EQ(order_file_text(paths.at(which)), *text);
            }
        }
        clear_answers();
        const Json history = ok("inspect_history");
        std::vector<std::string> notes;
        for (const auto& r : history) notes.push_back(r.value("notes", ""));
        EXPECT_EQ(notes, std::vector<std::string>(model.log.rbegin(), model.log.rend()));
        if (::testing::Test::HasFailure()) break;
    }
}

// At exit the histories not begun yet are dropped, the shared ones too, and each caller answered at
// once, while the log lane is still busy; a write goes on and is answered; a history called after
// that is refused as busy.
TEST_F(FilesInOrder, AtExitHistoriesNotBegunAreDroppedAndAnswered) {
    use_data_folder();
    connect_sim();
    ok("inspect_begin");
    ok("inspect_save", {{"record",
                         {{"started_at", "2026-12-17T09:40:00+00:00"},
                          {"finished_at", "2026-12-17T09:44:10+00:00"},
                          {"seconds", 250},
                          {"verdict", "fail"},
                          {"steps", nlohmann::json::array()},
                          {"notes", ""}}}});
    auto gate = std::make_shared<std::promise<void>>();
    hold_log(gate->get_future().share());
    // The lane is let go however the test ends.
    struct Opener {
        std::shared_ptr<std::promise<void>> gate;
        bool open = false;
        void let_go() {
            if (!open) gate->set_value();
            open = true;
        }
        ~Opener() { let_go(); }
    } opener{gate};
    send("a1", "inspect_history", {{"serial", "unit-a"}});
    send("a2", "inspect_history", {{"serial", "unit-a"}});
    send("b", "inspect_history", {{"serial", "unit-b"}});
    send("none", "device_watch");
    EXPECT_EQ(tags_of(answers_when(1)), (std::vector<std::string>{"none"}));
    runtime.exit_begin();
    send("set", "user_data_set", {{"key", "presets"}, {"value", "[4]"}});
    send("late", "inspect_history", {{"serial", "unit-c"}});
    const auto all = answers_when(6);
    ASSERT_EQ(all.size(), 6u);
    for (const char* tag : {"a1", "a2", "b", "late"}) {
        const auto* a = answer_of(all, tag);
        ASSERT_TRUE(a) << tag;
        EXPECT_FALSE(a->resolved) << tag;
    }
    const auto* late = answer_of(all, "late");
    ASSERT_TRUE(late);
    EXPECT_EQ(refusal_code(late->value), kBusyCode);
    const auto* set = answer_of(all, "set");
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->resolved) << set->value.dump();
    opener.let_go();
    EXPECT_TRUE(runtime.finish(std::chrono::minutes(1)));
    EXPECT_EQ(order_file_text(folder.path / "library" / "presets.json"), "[4]");
}

// At exit the writes go first: reads of a file not begun yet, queued beside or waiting for their
// file, are dropped and answered at once, and a write that waited behind them then runs.
TEST_F(FilesInOrder, AtExitReadsNotBegunGiveWayToAWrite) {
    use_data_folder();
    ok("user_data_set", {{"key", "presets"}, {"value", "[0]"}});
    choose(folder.path / "library" / "presets.json", FileAccess::Open);
    hold();
    send("queued", "user_data_get", {{"key", "presets"}});   // its read waits on the busy lane
    send("waiting", "text_file_read", {{"path", (folder.path / "library" / "presets.json").string()}});
    send("write", "user_data_set", {{"key", "presets"}, {"value", "[4]"}});
    send("none", "device_watch");
    EXPECT_EQ(tags_of(answers_when(1)), (std::vector<std::string>{"none"}));
    runtime.exit_begin();
    const auto dropped = answers_when(3);
    ASSERT_EQ(dropped.size(), 3u);
    for (const auto& a : dropped) {
        if (a.tag == "none") continue;
        EXPECT_TRUE(a.tag == "queued" || a.tag == "waiting") << a.tag;
        EXPECT_FALSE(a.resolved) << a.tag;
    }
    release();
    EXPECT_TRUE(runtime.finish(std::chrono::minutes(1)));
    const auto all = answers_when(4);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.back().tag, "write");
    EXPECT_TRUE(all.back().resolved) << all.back().value.dump();
    EXPECT_EQ(order_file_text(folder.path / "library" / "presets.json"), "[4]");
}

// Every command that reads or writes a file names it for the call order, the readers of the
// program's own files among them.
TEST(FilesInOrderTable, EveryFileCommandNamesItsFiles) {
    for (const char* name : {"config_load_file", "config_save_file", "preset_load_file", "preset_save_file",
                             "presets_load_file", "presets_save_file", "mapping_load_file", "mapping_save_file",
                             "text_file_read", "text_file_write", "user_data_get", "user_data_set", "reveal_path",
                             "firmware_start", "firmware_check", "load_check", "inspect_begin", "inspect_save",
                             "inspect_history", "mapping_set", "mapping_set_toml", "preset_load_text",
                             "preset_library_load", "device_rename", "connect", "device_select", "mapping_get",
                             "preset_save_text", "devices_list"}) {
        const CommandEntry* entry = command_table().find(name);
        ASSERT_TRUE(entry) << name;
        EXPECT_TRUE(static_cast<bool>(entry->files)) << name;
    }
}

}  // namespace
}  // namespace orvane::testing
