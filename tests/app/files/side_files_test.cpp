// The side files (".partial") of the files the program writes, on real files: a folder standing at
// a side file's name is reported by that name, through the commands that write each kind of file;
// and the side files a stopped write left in the data folder are removed at start, only those the
// program names, never through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "app/dispatch/dispatch_fixture.hpp"
#include "app/shell/temp_folder.hpp"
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

// Whichever command writes the file, a folder at its side file's name is the side file's fault:
// the error names the side file, not the target, and the target is as it was.
TEST_F(SideFiles, AFolderAtASideFileNameIsReportedByThatName) {
    const fs::path chosen = choose(dir.path / "chosen.toml", FileAccess::Save);
    write_file(chosen, "before\n");
    nlohmann::json mapping = nlohmann::json::parse(ok("mapping_get")["mapping"].dump());
    mapping["output"]["rate_hz"] = 33;
    struct Case {
        const char* command;
        nlohmann::json args;
        fs::path target;
    };
    const Case cases[] = {
        {"device_rename", {{"serial", serial}, {"name", "Desk"}}, data / "devices.toml"},
        {"mapping_set", {{"mapping", mapping}}, data / "osc-mapping.toml"},
        {"user_data_set", {{"key", "presets"}, {"value", "[1]"}}, data / "library" / "presets.json"},
        {"text_file_write", {{"path", chosen.string()}, {"text", "after\n"}}, chosen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const fs::path side = fs::path(c.target.string() + ".partial");
        folder_at(side);
        const bool existed = fs::exists(c.target);
        const std::string before = existed ? read_file(c.target) : "";
        const Json e = refused(c.command, c.args);
        EXPECT_EQ(e.value("code", ""), "file_is_folder") << e.dump();
        EXPECT_EQ(e["params"].value("name", ""), side.filename().string()) << e.dump();
        EXPECT_NE(e.value("detail", "").find(side.string()), std::string::npos) << e.dump();
        EXPECT_EQ(fs::exists(c.target), existed);
        if (existed) {
            EXPECT_EQ(read_file(c.target), before);
        }
        EXPECT_TRUE(fs::is_directory(side));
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
    };
    for (const fs::path& p : gone) write_file(p, std::string(1u << 20, 'x'));
    // A link at a side file's name goes itself; what it points to stays.
    fs::remove(data / "devices.toml.partial");
    fs::create_symlink(elsewhere, data / "devices.toml.partial");
    const fs::path kept[] = {
        data / "osc-mapping.toml",          data / "notes.partial",
        data / "other.toml.partial",        data / "library" / "Not A Key.json.partial",
        data / "library" / "presets.json",  data / "inspections" / "inspections.jsonl.partial",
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
