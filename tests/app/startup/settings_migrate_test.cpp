// Carrying the settings folder over from the old identifier, on real folders on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/app_setup.hpp"
#include "app/settings_migrate.hpp"
#include "app/shell/temp_folder.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNew = "com.example.new-app";
constexpr const char* kOld = "com.example.old-app";

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Migrate : public ::testing::Test {
public:
    TempFolder temp{"orvane-migrate-"};
    fs::path parent = temp.path / "share";
    fs::path old_dir = parent / kOld;
    fs::path new_dir = parent / kNew;
    fs::path temp_dir = parent / ("." + std::string(kNew) + ".migrating");
};

TEST_F(Migrate, CopiesTheOldTreeAndSkipsSymbolicLinks) {
    write(old_dir / "devices.toml", "E661 = \"Desk\"\n");
    write(old_dir / "library" / "presets.json", "[1, 2]");
    write(old_dir / "inspections" / "2026" / "run.jsonl", "{}\n");
    write(temp.path / "outside" / "secret.txt", "not ours");
    fs::create_symlink(temp.path / "outside" / "secret.txt", old_dir / "linked-file.txt");
    fs::create_directory_symlink(temp.path / "outside", old_dir / "linked-folder");
    fs::create_symlink(old_dir / "missing", old_dir / "dangling");

    const auto outcome = settings_migrate(parent, kNew, kOld);

    ASSERT_TRUE(std::holds_alternative<MigrationCopied>(outcome));
    EXPECT_EQ(std::get<MigrationCopied>(outcome), (MigrationCopied{old_dir, new_dir}));
    EXPECT_EQ(read(new_dir / "devices.toml"), "E661 = \"Desk\"\n");
    EXPECT_EQ(read(new_dir / "library" / "presets.json"), "[1, 2]");
    EXPECT_EQ(read(new_dir / "inspections" / "2026" / "run.jsonl"), "{}\n");
    for (const char* link : {"linked-file.txt", "linked-folder", "dangling"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir / link))) << link;
    EXPECT_FALSE(fs::exists(temp_dir));
    // The old folder stays as it was.
    EXPECT_EQ(read(old_dir / "devices.toml"), "E661 = \"Desk\"\n");
    EXPECT_TRUE(fs::is_symlink(old_dir / "linked-file.txt"));

    // A second start finds the new folder and does nothing.
    write(new_dir / "devices.toml", "changed since");
    EXPECT_TRUE(std::holds_alternative<MigrationNothingDone>(settings_migrate(parent, kNew, kOld)));
    EXPECT_EQ(read(new_dir / "devices.toml"), "changed since");
}

TEST_F(Migrate, LeftoverFolderOfAnInterruptedCopyIsRemovedFirst) {
    write(old_dir / "devices.toml", "names");
    write(temp_dir / "half-copied.toml", "half");
    write(temp_dir / "deep" / "more.toml", "more");

    const auto outcome = settings_migrate(parent, kNew, kOld);

    ASSERT_TRUE(std::holds_alternative<MigrationCopied>(outcome));
    EXPECT_EQ(read(new_dir / "devices.toml"), "names");
    EXPECT_FALSE(fs::exists(new_dir / "half-copied.toml"));
    EXPECT_FALSE(fs::exists(new_dir / "deep"));
    EXPECT_FALSE(fs::exists(temp_dir));
}

TEST_F(Migrate, NothingIsDoneWhenThereIsNothingToCarryOver) {
    struct Case {
        const char* name;
        std::function<void(Migrate&)> arrange;
        const char* identifier;
    };
    const std::vector<Case> cases{
        {"no old folder", [](Migrate&) {}, kNew},
        {"old is a file", [](Migrate& m) { write(m.old_dir, "file"); }, kNew},
        {"new already there",
         [](Migrate& m) {
             write(m.old_dir / "a.toml", "old");
             fs::create_directories(m.new_dir);
         },
         kNew},
        {"new is a dangling link",
         [](Migrate& m) {
             write(m.old_dir / "a.toml", "old");
             fs::create_symlink(m.parent / "nowhere", m.new_dir);
         },
         kNew},
        {"same identifier", [](Migrate& m) { write(m.old_dir / "a.toml", "old"); }, kOld},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove_all(parent, ec);
        fs::create_directories(parent);
        c.arrange(*this);
        EXPECT_TRUE(std::holds_alternative<MigrationNothingDone>(settings_migrate(parent, c.identifier, kOld))) << c.name;
        EXPECT_FALSE(fs::exists(temp_dir)) << c.name;
        if (std::string(c.name) == "no old folder" || std::string(c.name) == "old is a file") {
            EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir))) << c.name;
        }
    }
}

TEST_F(Migrate, AFailedCopyLeavesNoFolderBehind) {
    write(old_dir / "a.toml", "old");
    ASSERT_EQ(::mkfifo((old_dir / "pipe").c_str(), 0600), 0);  // a special file cannot be copied

    const auto outcome = settings_migrate(parent, kNew, kOld);

    ASSERT_TRUE(std::holds_alternative<MigrationFailed>(outcome));
    EXPECT_TRUE(std::get<MigrationFailed>(outcome).error);
    EXPECT_FALSE(fs::exists(temp_dir));
    EXPECT_FALSE(fs::exists(new_dir));
}

TEST_F(Migrate, StartUpWritesOneLinePerOutcome) {
    std::ostringstream err;
    app_setup_migrate(new_dir, kNew, kOld, err);
    EXPECT_EQ(err.str(), "");  // nothing to carry over

    write(old_dir / "a.toml", "old");
    app_setup_migrate(new_dir, kNew, kOld, err);
    EXPECT_EQ(err.str(), "settings copied from " + old_dir.string() + " to " + new_dir.string() + "\n");

    err.str("");
    const fs::path other = parent / "com.example.third";
    ASSERT_EQ(::mkfifo((old_dir / "pipe").c_str(), 0600), 0);
    app_setup_migrate(other, "com.example.third", kOld, err);
    EXPECT_TRUE(err.str().starts_with("settings could not be copied from the old folder: ")) << err.str();
    EXPECT_TRUE(err.str().ends_with("\n"));

    err.str("");
    app_setup_migrate(std::nullopt, kNew, kOld, err);
    EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace orvane
