// Carrying the settings folder over from the old identifier, on real folders on disk.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/app_setup.hpp"
#include "app/settings_migrate.hpp"
#include "app/shell/temp_folder.hpp"
#include "support/files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr const char* kNew = "com.example.new-app";
constexpr const char* kOld = "com.example.old-app";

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
    write_file(old_dir / "devices.toml", "E661 = \"Desk\"\n");
    write_file(old_dir / "library" / "presets.json", "[1, 2]");
    write_file(old_dir / "inspections" / "2026" / "run.jsonl", "{}\n");
    write_file(temp.path / "outside" / "secret.txt", "not ours");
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
    write_file(new_dir / "devices.toml", "changed since");
    EXPECT_TRUE(std::holds_alternative<MigrationNothingDone>(settings_migrate(parent, kNew, kOld)));
    EXPECT_EQ(read(new_dir / "devices.toml"), "changed since");
}

TEST_F(Migrate, LeftoverFolderOfAnInterruptedCopyIsRemovedFirst) {
    write_file(old_dir / "devices.toml", "names");
    write_file(temp_dir / "half-copied.toml", "half");
    write_file(temp_dir / "deep" / "more.toml", "more");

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
        {"old is a file", [](Migrate& m) { write_file(m.old_dir, "file"); }, kNew},
        {"new already there",
         [](Migrate& m) {
             write_file(m.old_dir / "a.toml", "old");
             fs::create_directories(m.new_dir);
         },
         kNew},
        {"new is a dangling link",
         [](Migrate& m) {
             write_file(m.old_dir / "a.toml", "old");
             fs::create_symlink(m.parent / "nowhere", m.new_dir);
         },
         kNew},
        {"same identifier", [](Migrate& m) { write_file(m.old_dir / "a.toml", "old"); }, kOld},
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

TEST_F(Migrate, SocketsAndPipesAreLeftBehind) {
    write_file(old_dir / "a.toml", "old");
    ASSERT_EQ(::mkfifo((old_dir / "pipe").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (old_dir / "instance.sock").string();
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);

    const auto outcome = settings_migrate(parent, kNew, kOld);

    ASSERT_TRUE(std::holds_alternative<MigrationCopied>(outcome));
    EXPECT_EQ(read(new_dir / "a.toml"), "old");
    EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir / "pipe")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir / "instance.sock")));
}

// Folders nested so deep that their copy under the longer temporary name passes the system's
// limit on path length: the copy fails there, whoever runs the test.
void nest_to_the_limit(const fs::path& root, std::size_t length) {
    fs::path p = root;
    const std::string name(200, 'n');
    while (p.native().size() + name.size() + 1 < length) p /= name;
    if (p.native().size() + 2 < length) p /= std::string(length - p.native().size() - 1, 'm');
    fs::create_directories(p);
    write_file(p / "deep.toml", "deep");
}

TEST_F(Migrate, AFailedCopyLeavesNoFolderBehind) {
    const std::string long_id(200, 'x');
    const fs::path old_short = parent / "o";
    write_file(old_short / "a.toml", "old");
    nest_to_the_limit(old_short, 4080);

    const auto outcome = settings_migrate(parent, long_id, "o");

    ASSERT_TRUE(std::holds_alternative<MigrationFailed>(outcome));
    EXPECT_TRUE(std::get<MigrationFailed>(outcome).error);
    EXPECT_FALSE(fs::exists(parent / ("." + long_id + ".migrating")));
    EXPECT_FALSE(fs::exists(parent / long_id));
    EXPECT_TRUE(fs::exists(old_short / "a.toml"));
}

TEST_F(Migrate, StartUpWritesOneLinePerOutcome) {
    std::ostringstream err;
    app_setup_migrate(new_dir, kNew, kOld, err);
    EXPECT_EQ(err.str(), "");  // nothing to carry over

    write_file(old_dir / "a.toml", "old");
    app_setup_migrate(new_dir, kNew, kOld, err);
    EXPECT_EQ(err.str(), "settings copied from " + old_dir.string() + " to " + new_dir.string() + "\n");

    err.str("");
    const std::string long_id(200, 'x');
    nest_to_the_limit(old_dir, 4080);
    app_setup_migrate(parent / long_id, long_id, kOld, err);
    EXPECT_TRUE(err.str().starts_with("settings could not be copied from the old folder: ")) << err.str();
    EXPECT_TRUE(err.str().ends_with("\n"));

    err.str("");
    app_setup_migrate(std::nullopt, kNew, kOld, err);
    EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace orvane
