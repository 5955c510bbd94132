// The side files of the files the program writes, on real files: each write has one of its own,
// through the commands that write each kind of file; and the side files a stopped write left in the
// data folder are removed at start, only those the program names, never through a link.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <thread>

#include "app/dispatch/dispatch_fixture.hpp"
#include "app/files/files_fixture.hpp"
#include "app/shell/temp_folder.hpp"
#include "disk/file_io.hpp"
#include "shell/data_dir.hpp"
#include "support/files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

class SideFiles : public testing::DispatchTest {
protected:
    SideFiles() {
        auto s = state.lock();
        connect_simulator(*s);
        selection_mark(*s);
        serial = *s->serial;
        s->data_dir = data;
        s->devices_path = data / "devices.toml";
        s->mapping_path = data / "osc-mapping.toml";
        s->inspections_dir = data / "inspections";
    }

    // A folder, not empty, at the name: a write cannot clear it away.
    static void folder_at(const fs::path& path) { write_file(path / "inside", "kept"); }

    static bool is_link(const fs::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    TempFolder dir{"orvane-side-"};
    const fs::path data = dir.path / "data";
    std::string serial;
};

// Whichever command writes the file, it writes a side file of its own: a folder at the name an
// earlier version used (or another writer's file) stays as it is, and the target is written.
TEST_F(SideFiles, WhatStandsAtAnotherSideFileNameIsLeftAlone) {
    const fs::path chosen = choose(dir.path / "chosen.toml", FileAccess::Save);
    write_file(chosen, "before\n");
    nlohmann::json mapping = nlohmann::json::parse(ok("mapping_get")["mapping"].dump());
    mapping["output"]["rate_hz"] = 33;
    struct Case {
        const char* command;
        nlohmann::json args;
        fs::path target;
        const char* holds;
    };
    const Case cases[] = {
        {"device_rename", {{"serial", serial}, {"name", "Desk"}}, data / "devices.toml", "Desk"},
        {"mapping_set", {{"mapping", mapping}}, data / "osc-mapping.toml", "33"},
        {"user_data_set", {{"key", "presets"}, {"value", "[1]"}}, data / "library" / "presets.json", "[1]"},
        {"text_file_write", {{"path", chosen.string()}, {"text", "after\n"}}, chosen, "after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const fs::path old_side = fs::path(c.target.string() + ".partial");
        const fs::path writers = fs::path(c.target.string() + ".partial-abc123");
        folder_at(old_side);
        write_file(writers, "another writer's\n");
        ok(c.command, c.args);
        EXPECT_NE(read_file(c.target).find(c.holds), std::string::npos) << read_file(c.target);
        EXPECT_EQ(read_file(old_side / "inside"), "kept");
        EXPECT_EQ(read_file(writers), "another writer's\n");
    }
}

// What a stopped write left behind goes at start; everything else stays: other names, a list name
// no list can have, a folder at a side file's name, and whatever a link at such a name points to.
TEST(DataFolderSideFiles, LeftoversOfTheProgramsOwnWritesGoAtStart) {
    TempFolder dir{"orvane-side-start-"};
    const fs::path data = dir.path / "data";
    const fs::path elsewhere = dir.path / "elsewhere.toml";
    write_file(elsewhere, "not the program's\n");
    const fs::path gone[] = {
        data / "osc-mapping.toml.partial",   data / "devices.toml.partial",
        data / "yarro-session.toml.partial", data / "window-state.json.partial",
        data / "library" / "presets.json.partial", data / "library" / "my-list-2.json.partial",
        data / "inspections" / "inspections.csv.partial",
        data / "osc-mapping.toml.partial-x7k2q9",  data / "library" / "presets.json.partial-0abc12",
        data / "inspections" / "inspections.csv.partial-zz00zz",
    };
    for (const fs::path& p : gone) write_file(p, std::string(1u << 20, 'x'));
    // A link at a side file's name goes itself; what it points to stays.
    fs::remove(data / "devices.toml.partial");
    fs::create_symlink(elsewhere, data / "devices.toml.partial");
    const fs::path kept[] = {
        data / "osc-mapping.toml",          data / "notes.partial",
        data / "other.toml.partial",        data / "library" / "Not A Key.json.partial",
        data / "library" / "presets.json",  data / "inspections" / "inspections.jsonl.partial",
        data / "devices.toml.partial-toolong1", data / "devices.toml.partial-AB_CD!",
        data / "library" / "Not A Key.json.partial-abc123",
    };
    for (const fs::path& p : kept) write_file(p, "kept\n");
    const fs::path folder_side = data / "library" / "folder.json.partial";
    write_file(folder_side / "inside", "a folder at the name");

    auto removed = data_dir_side_files_remove(data);
    std::sort(removed.begin(), removed.end());
    std::vector<fs::path> expected(std::begin(gone), std::end(gone));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const fs::path& p : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    for (const fs::path& p : kept) EXPECT_EQ(read_file(p), "kept\n") << p;
    EXPECT_EQ(read_file(elsewhere), "not the program's\n");
    EXPECT_EQ(read_file(folder_side / "inside"), "a folder at the name");
}

// Folders within the data folder that are links are not followed: the side files beyond them stay.
TEST(DataFolderSideFiles, AFolderThatIsALinkIsNotFollowed) {
    TempFolder dir{"orvane-side-link-"};
    const fs::path data = dir.path / "data";
    const fs::path outside = dir.path / "outside";
    write_file(outside / "presets.json.partial", "outside\n");
    write_file(outside / "inspections.csv.partial", "outside\n");
    fs::create_directories(data);
    fs::create_directory_symlink(outside, data / "library");
    fs::create_directory_symlink(outside, data / "inspections");
    EXPECT_TRUE(data_dir_side_files_remove(data).empty());
    EXPECT_EQ(read_file(outside / "presets.json.partial"), "outside\n");
    EXPECT_EQ(read_file(outside / "inspections.csv.partial"), "outside\n");
    EXPECT_TRUE(data_dir_side_files_remove(dir.path / "missing").empty());
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// A save through a link writes the file the link points to and keeps the link, whichever command
// saves: a chosen file (through a link to a file, a chain of links, a link to a file not made yet,
// a link to a folder) and the program's own files.
TEST_F(SideFiles, ASaveThroughALinkWritesItsTargetAndKeepsTheLink) {
    const fs::path real = dir.path / "real";
    fs::create_directories(real);
    fs::create_directory_symlink(real, dir.path / "folder-link");
    fs::create_directories(data / "library");
    nlohmann::json mapping = nlohmann::json::parse(ok("mapping_get")["mapping"].dump());
    mapping["output"]["rate_hz"] = 34;
    struct Case {
        const char* what;
        std::vector<std::pair<fs::path, fs::path>> links;  // link, what it points to
        const char* command;
        nlohmann::json args;
        fs::path saved;  // the file that must hold the text
        const char* holds;
        fs::path chosen = {};
    };
    const fs::path link = dir.path / "link.json";
    const std::vector<Case> cases = {
        {"a link to a file", {{link, real / "p.json"}}, "text_file_write", {{"path", link.string()}, {"text", "[1]"}},
         real / "p.json", "[1]", link},
        {"a chain of links", {{dir.path / "a.json", dir.path / "b.json"}, {dir.path / "b.json", real / "q.json"}},
         "text_file_write", {{"path", (dir.path / "a.json").string()}, {"text", "[2]"}}, real / "q.json", "[2]",
         dir.path / "a.json"},
        {"a link to a file not made yet", {{dir.path / "new.json", real / "new.json"}}, "text_file_write",
         {{"path", (dir.path / "new.json").string()}, {"text", "[3]"}}, real / "new.json", "[3]", dir.path / "new.json"},
        {"a link to a folder", {}, "text_file_write",
         {{"path", (dir.path / "folder-link" / "f.json").string()}, {"text", "[4]"}}, real / "f.json", "[4]",
         dir.path / "folder-link" / "f.json"},
        {"a configuration saved through a link", {{dir.path / "config.toml", real / "config.toml"}}, "config_save_file",
         {{"path", (dir.path / "config.toml").string()}}, real / "config.toml", "[", dir.path / "config.toml"},
        {"a list of the program's own", {{data / "library" / "presets.json", real / "presets.json"}}, "user_data_set",
         {{"key", "presets"}, {"value", "[5]"}}, real / "presets.json", "[5]"},
        {"the stored mapping", {{data / "osc-mapping.toml", real / "osc-mapping.toml"}}, "mapping_set",
         {{"mapping", mapping}}, real / "osc-mapping.toml", "rate_hz = 34"},
        {"the names of units", {{data / "devices.toml", real / "devices.toml"}}, "device_rename",
         {{"serial", serial}, {"name", "Bench"}}, real / "devices.toml", "Bench"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string_view(c.what) != "a link to a file not made yet") write_file(c.saved, "old\n");
        for (auto it = c.links.rbegin(); it != c.links.rend(); ++it) fs::create_symlink(it->second, it->first);
        if (!c.chosen.empty()) {
            choose(c.chosen, FileAccess::Save);
            choose(c.chosen, FileAccess::Open);
        }
        ok(c.command, c.args);
        EXPECT_NE(read_file(c.saved).find(c.holds), std::string::npos) << read_file(c.saved);
        for (const auto& [from, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(from))) << from;
            EXPECT_EQ(fs::read_symlink(from), to);
        }
        // What is read through the file's own path is what was saved.
        if (!c.chosen.empty()) {
            const fs::path own = c.saved;
            choose(own, FileAccess::Open);
            EXPECT_EQ(ok("text_file_read", {{"path", own.string()}}), Json(read_file(c.saved)));
        }
        for (const auto& name : testing::names_in(real))
            EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    }
}

// A name whose links lead round in a loop, or that comes to something a rename would replace but no
// save may (a folder, a FIFO, a socket), is refused with its own code by every command that saves,
// and whatever stands there stays as it was: the links, what they point to, and no side file.
TEST_F(SideFiles, ASaveAtANameThatIsNoFileIsRefusedAndReplacesNothing) {
    const fs::path real = dir.path / "real";
    fs::create_directories(real);
    fs::create_directories(data / "library");
    nlohmann::json mapping = nlohmann::json::parse(ok("mapping_get")["mapping"].dump());
    mapping["output"]["rate_hz"] = 35;
    // Where each saving command writes, and the call that saves there.
    struct Saver {
        const char* command;
        std::function<nlohmann::json(const fs::path&)> args;
        fs::path name;  // the program's own file; empty: a chosen file at the form's name
    };
    const std::vector<Saver> savers = {
        {"text_file_write", [](const fs::path& p) { return nlohmann::json{{"path", p.string()}, {"text", "[1]"}}; }, {}},
        {"user_data_set", [](const fs::path&) { return nlohmann::json{{"key", "presets"}, {"value", "[2]"}}; },
         data / "library" / "presets.json"},
        {"mapping_set", [&](const fs::path&) { return nlohmann::json{{"mapping", mapping}}; }, data / "osc-mapping.toml"},
        {"device_rename", [&](const fs::path&) { return nlohmann::json{{"serial", serial}, {"name", "Desk"}}; },
         data / "devices.toml"},
    };
    // The forms: what is made at the name, and the code of the refusal.
    struct Form {
        const char* what;
        std::function<void(const fs::path& name)> make;
        const char* code;
    };
    const auto fifo_at = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    const auto socket_at = [](const fs::path& p) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(p.native().size(), sizeof addr.sun_path);
        std::copy(p.native().begin(), p.native().end(), addr.sun_path);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    };
    const std::vector<Form> forms = {
        {"a link to itself", [](const fs::path& n) { fs::create_symlink(n.filename(), n); }, "file_link_loop"},
        {"two links to each other",
         [&](const fs::path& n) {
             fs::create_symlink(real / "other", n);
             fs::create_symlink(n, real / "other");
         },
         "file_link_loop"},
        {"a chain longer than the system follows",
         [&](const fs::path& n) {
             fs::path at = n;
             for (int i = 0; i < 45; ++i) {
                 const fs::path next = real / ("chain-" + std::to_string(i));
                 fs::create_symlink(next, at);
                 at = next;
             }
         },
         "file_link_loop"},
        {"a link to a FIFO",
         [&](const fs::path& n) {
             fifo_at(real / "pipe");
             fs::create_symlink(real / "pipe", n);
         },
         "file_not_regular"},
        {"a FIFO", [&](const fs::path& n) { fifo_at(n); }, "file_not_regular"},
        {"a link to a socket",
         [&](const fs::path& n) {
             socket_at(real / "sock");
             fs::create_symlink(real / "sock", n);
         },
         "file_not_regular"},
        {"a link to a folder",
         [&](const fs::path& n) {
             folder_at(real / "folder");
             fs::create_symlink(real / "folder", n);
         },
         "file_is_folder"},
    };
    // What stands at a path, as lstat sees it, and a link's text.
    const auto standing = [](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return std::string("nothing");
        std::string out = std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_ino);
        if (S_ISLNK(st.st_mode)) out += "->" + fs::read_symlink(p).string();
        return out;
    };
    for (const Saver& saver : savers) {
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(saver.command) + " at " + form.what);
            const fs::path name = saver.name.empty() ? dir.path / "chosen.json" : saver.name;
            form.make(name);
            if (saver.name.empty()) choose(name, FileAccess::Save);
            std::vector<std::pair<fs::path, std::string>> before;
            for (const fs::path& folder : {name.parent_path(), real})
                for (const auto& entry : testing::names_in(folder))
                    before.emplace_back(folder / entry, standing(folder / entry));
            EXPECT_EQ(refusal(saver.command, saver.args(name)), form.code);
            std::vector<std::pair<fs::path, std::string>> after;
            for (const fs::path& folder : {name.parent_path(), real})
                for (const auto& entry : testing::names_in(folder))
                    after.emplace_back(folder / entry, standing(folder / entry));
            EXPECT_EQ(after, before) << "nothing at the name, nor beside it, changed";
            std::error_code ec;
            fs::remove_all(real, ec);
            fs::create_directories(real);
            fs::remove(name, ec);
        }
    }
}

// Two writers of one file at once (two programs, or two threads of one): each has a side file of
// its own, so each one answered as saved wrote its own whole text, and the file ends holding one of
// them whole; neither removes or renames the other's side file.
TEST(TwoWriters, OfOneFileNeverLoseTheTextOfOneAnsweredAsSaved) {
    TempFolder dir{"orvane-two-writers-"};
    const fs::path target = dir.path / "list.json";
    const std::string a(4u << 20, 'a');
    const std::string b(4u << 20, 'b');
    for (int round = 0; round < 12; ++round) {
        std::latch start(2);
        std::expected<void, AppError> wa, wb;
        std::thread ta([&] {
            start.arrive_and_wait();
            wa = file_write_atomic(target, a);
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            wb = file_write_atomic(target, b);
        });
        ta.join();
        tb.join();
        EXPECT_TRUE(wa) << "round " << round << ": " << (wa ? "" : app_error_fmt(wa.error()));
        EXPECT_TRUE(wb) << "round " << round << ": " << (wb ? "" : app_error_fmt(wb.error()));
        const std::string now = read_file(target);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": a mix of " << now.size() << " bytes";
        EXPECT_EQ(testing::names_in(dir.path), std::vector<std::string>{"list.json"}) << "round " << round;
    }
}

}  // namespace
}  // namespace orvane
