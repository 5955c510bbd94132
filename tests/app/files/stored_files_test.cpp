// The files the program keeps in its data folder, through the dispatcher as the page calls the
// commands that write them: what stands at a side file's name is never written through, and a
// stored file that cannot be read goes aside before its name is written, the user told once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/app_setup.hpp"
#include "app/dispatch/dispatch_fixture.hpp"
#include "app/shell/temp_folder.hpp"
#include "state/mapping_store.hpp"
#include "support/files.hpp"
#include "support/special_files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

constexpr const char* kStoredSerial = "SIM0000000000001";
constexpr const char* kStoredMapping = "schema_version = 1\n[output]\nrate_hz = 44\n";

class StoredFiles : public testing::DispatchTest {
protected:
    void start() { app_setup_paths(state, data); }

    // The notices of the USB watch the page polls.
    Json watch_notices() { return ok("device_watch")["notices"]; }

    bool regular_file(const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(fs::symlink_status(p, ec));
    }

    TempFolder dir{"orvane-stored-"};
    const fs::path data = dir.path / "data";
};

// The three commands that write a file of the data folder, and what each leaves in it.
struct StoreCase {
    const char* command;
    Json args;
    const char* file;
    const char* holds;
};

std::vector<StoreCase> store_cases() {
    return {
        {"device_rename", {{"serial", kStoredSerial}, {"name", "Desk"}}, "devices.toml", "\"Desk\""},
        {"user_data_set", {{"key", "presets"}, {"value", "[\"kept\"]"}}, "library/presets.json", "[\"kept\"]"},
        {"mapping_set_toml", {{"toml", kStoredMapping}}, "osc-mapping.toml", "rate_hz = 44"},
    };
}

TEST_F(StoredFiles, WhatStandsAtASideFileNameIsNeverWrittenThrough) {
    start();
    const fs::path outside = dir.path / "outside.txt";
    for (const auto& c : store_cases()) {
        const fs::path target = data / c.file;
        const fs::path side = fs::path(target.string() + ".partial");
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(c.command) + (fifo ? " with a FIFO" : " with a link"));
            fs::remove(target);
            fs::create_directories(side.parent_path());
            write_file(outside, "not the program's\n");
            if (fifo) ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0);
            else fs::create_symlink(outside, side);
            testing::FifoDrain drain({side});

            ok(c.command, c.args);

            EXPECT_EQ(drain.writers_found(), 0) << "the write waited on the FIFO";
            ASSERT_TRUE(regular_file(target));
            EXPECT_NE(read_file(target).find(c.holds), std::string::npos) << read_file(target);
            EXPECT_EQ(read_file(outside), "not the program's\n");
            // Not the write's own side file: it stays as it stands.
            EXPECT_TRUE(fifo ? fs::is_fifo(fs::symlink_status(side)) : fs::is_symlink(fs::symlink_status(side)));
            fs::remove(side);
        }
    }
}

// A names file just over its 4 MiB cap is not read; it goes aside whole before the next rename
// writes the name, and the user hears of it once.
TEST_F(StoredFiles, ANamesFileThatCannotBeReadIsSetAsideBeforeARename) {
    std::string names;
    for (int i = 0; names.size() <= kSettingsFileCap; ++i) names += "SERIAL" + std::to_string(100000000 + i) + " = \"Unit\"\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool kept_as_bytes;
    };
    const Case cases[] = {
        {"over its cap", [&](const fs::path& p) { write_file(p, names); }, true},
        {"a FIFO", [](const fs::path& p) { ASSERT_TRUE(testing::special_file_make(p, testing::SpecialFile::Fifo)); }, false},
        {"a link to /dev/zero",
         [](const fs::path& p) { ASSERT_TRUE(testing::special_file_make(p, testing::SpecialFile::ZeroLink)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        const fs::path file = data / "devices.toml";
        c.make(file);
        testing::FifoUnblocker unblocker({file});
        start();
        (void)watch_notices();  // what the start told

        ok("device_rename", {{"serial", kStoredSerial}, {"name", "Desk"}});

        const fs::path kept = data / "devices.toml.broken";
        ASSERT_TRUE(fs::exists(fs::symlink_status(kept)));
        if (c.kept_as_bytes) {
            EXPECT_EQ(read_file(kept), names);
        }
        ASSERT_TRUE(regular_file(file));
        EXPECT_EQ(read_file(file), std::string(kStoredSerial) + " = \"Desk\"\n");
        // Told once: at the start, or with the rename, never again.
        ok("device_rename", {{"serial", kStoredSerial}, {"name", "Bench"}});
        EXPECT_TRUE(watch_notices().empty());
        EXPECT_FALSE(fs::exists(data / "devices.toml.broken-2"));
    }
}

TEST_F(StoredFiles, ANamesFileThatCannotBeReadIsToldOnce) {
    std::string names;
    for (int i = 0; names.size() <= kSettingsFileCap; ++i) names += "SERIAL" + std::to_string(100000000 + i) + " = \"Unit\"\n";
    write_file(data / "devices.toml", names);
    start();
    const Json notices = watch_notices();
    ASSERT_EQ(notices.size(), 1u) << notices.dump();
    EXPECT_EQ(notices[0]["kind"], "names_broken");
    EXPECT_EQ(notices[0]["name"], "devices.toml.broken");
    EXPECT_EQ(read_file(data / "devices.toml.broken"), names);
    EXPECT_TRUE(watch_notices().empty());
}

// A list over its cap, or a FIFO at its name, goes aside like a list that does not read.
TEST_F(StoredFiles, AListThatCannotBeReadIsSetAside) {
    start();
    const fs::path list = data / "library" / "presets.json";
    fs::create_directories(list.parent_path());
    {
        // Sparse: its size says it is over the cap without the bytes being written.
        write_file(list, "[]");
        fs::resize_file(list, kListFileCap + 1);
    }
    Json r = refused("user_data_get", {{"key", "presets"}});
    EXPECT_EQ(r["code"], "library_broken") << r.dump();
    EXPECT_EQ(r["params"]["file"], "presets.json.broken");
    EXPECT_EQ(fs::file_size(list.string() + ".broken"), kListFileCap + 1);
    EXPECT_EQ(ok("user_data_get", {{"key", "presets"}}), nullptr);
}

// An unreadable mapping file goes aside at start and the user is told once; edits are stored in
// the data folder as usual from then on, and the next start finds them.
TEST_F(StoredFiles, AnUnreadableMappingIsSetAsideAndEditsAreStoredAgain) {
    const std::string broken = "schema_version = [\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"not TOML", [&](const fs::path& p) { write_file(p, broken); }, "TOML parse error"},
        {"over its cap", [](const fs::path& p) { write_file(p, std::string(kSettingsFileCap + 1, '#')); }, "larger than 4 MiB"},
        {"not text", [](const fs::path& p) { write_file(p, "schema_version = 1\n# caf\xE9\n"); }, "not text in UTF-8 or UTF-16"},
        {"a FIFO", [](const fs::path& p) { ASSERT_TRUE(testing::special_file_make(p, testing::SpecialFile::Fifo)); },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        const fs::path home = data / "osc-mapping.toml";
        c.make(home);
        testing::FifoUnblocker unblocker({home});
        start();

        Json v = ok("mapping_get");
        EXPECT_EQ(v["path"], home.string());
        ASSERT_TRUE(v["notice"].is_string()) << v["notice"].dump();
        const std::string notice = v["notice"];
        EXPECT_TRUE(notice.starts_with("Could not read " + home.string() +
                                       "; it was kept as osc-mapping.toml.broken and the built-in mapping is in use."))
            << notice;
        EXPECT_NE(notice.find(c.reason), std::string::npos) << notice;
        EXPECT_TRUE(fs::exists(fs::symlink_status(data / "osc-mapping.toml.broken")));
        EXPECT_EQ(ok("mapping_get")["notice"], nullptr);

        v = ok("mapping_set_toml", {{"toml", kStoredMapping}});
        EXPECT_EQ(v["path"], home.string());
        EXPECT_EQ(v["notice"], nullptr);
        ASSERT_TRUE(regular_file(home));
        EXPECT_NE(read_file(home).find("rate_hz = 44"), std::string::npos);

        AppState next(clock, hid);
        app_setup_paths(next, data);
        auto s = next.lock();
        EXPECT_EQ(session_engine_ensure(*s).set.output.rate_hz, 44u);
        EXPECT_FALSE(s->mapping_notice);
    }
}

// A mapping file that cannot be set aside (a folder stands at its name): every edit is refused,
// none answered as if it were stored.
TEST_F(StoredFiles, AnEditThatIsNotStoredIsRefused) {
    fs::create_directories(data / "osc-mapping.toml");
    start();
    Json v = ok("mapping_get");
    ASSERT_TRUE(v["notice"].is_string());
    EXPECT_TRUE(v["notice"].get<std::string>().starts_with("Could not read")) << v["notice"];
    const Json before = v["mapping"];
    EXPECT_TRUE(refused("mapping_set_toml", {{"toml", kStoredMapping}}).contains("code"));
    EXPECT_TRUE(refused("mapping_set", {{"mapping", before}}).contains("code"));
    EXPECT_EQ(ok("mapping_get")["mapping"], before);
}

}  // namespace
}  // namespace orvane
