// Carrying the settings folder over from the old identifier as a start takes the data folder, on
// real folders on disk: into a side folder of its own under its own lock, renamed into place whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/settings_migrate.hpp"
#include "app/shell/temp_folder.hpp"
#include "shell/data_dir.hpp"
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
    // The carry-over's side folders beside the data folder.
    std::vector<std::string> sides() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(parent))
            if (carry_over_side_name(e.path().filename().string(), kNew)) out.push_back(e.path().filename().string());
        return out;
    }
    std::expected<DataFolderTaken, std::string> take(const fs::path& dir, std::string_view identifier = kNew,
                                                     std::string_view old_identifier = kOld) {
        return data_folder_take(dir, identifier, old_identifier, clock);
    }

    TempFolder temp{"orvane-migrate-"};
    fs::path parent = temp.path / "share";
    fs::path old_dir = parent / kOld;
    fs::path new_dir = parent / kNew;
    ManualClock clock;
};

TEST_F(Migrate, CopiesTheOldTreeUnderItsLockAndSkipsSymbolicLinks) {
    write_file(old_dir / "devices.toml", "E661 = \"Desk\"\n");
    write_file(old_dir / "library" / "presets.json", "[1, 2]");
    write_file(old_dir / "inspections" / "2026" / "run.jsonl", "{}\n");
    write_file(temp.path / "outside" / "secret.txt", "not ours");
    fs::create_symlink(temp.path / "outside" / "secret.txt", old_dir / "linked-file.txt");
    fs::create_directory_symlink(temp.path / "outside", old_dir / "linked-folder");
    fs::create_symlink(old_dir / "missing", old_dir / "dangling");
    write_file(old_dir / "instance.lock", "an old install's lock");

    {
        auto taken = take(new_dir);
        ASSERT_TRUE(taken) << taken.error();
        ASSERT_TRUE(std::holds_alternative<MigrationCopied>(taken->carried));
        EXPECT_EQ(std::get<MigrationCopied>(taken->carried), (MigrationCopied{old_dir, new_dir}));
        // This start holds the folder it carried over into: a later start finds it taken.
        EXPECT_EQ(taken->guard.role(), SingleInstance::Role::primary);
        const int other = ::open((new_dir / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
        EXPECT_EQ(read(new_dir / "instance.lock"), "");
        EXPECT_EQ(read(new_dir / "devices.toml"), "E661 = \"Desk\"\n");
        EXPECT_EQ(read(new_dir / "library" / "presets.json"), "[1, 2]");
        EXPECT_EQ(read(new_dir / "inspections" / "2026" / "run.jsonl"), "{}\n");
        for (const char* link : {"linked-file.txt", "linked-folder", "dangling"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir / link))) << link;
        EXPECT_TRUE(sides().empty());
    }
    // The old folder stays as it was.
    EXPECT_EQ(read(old_dir / "devices.toml"), "E661 = \"Desk\"\n");
    EXPECT_TRUE(fs::is_symlink(old_dir / "linked-file.txt"));
    EXPECT_EQ(read(old_dir / "instance.lock"), "an old install's lock");

    // A later start finds the new folder and carries nothing over.
    write_file(new_dir / "devices.toml", "changed since");
    auto again = take(new_dir);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(std::holds_alternative<MigrationNothingDone>(again->carried));
    EXPECT_EQ(read(new_dir / "devices.toml"), "changed since");
}

// A start stopped in the middle of its copy (a kill) left its side folder, its lock held by nobody:
// the next start carries over anew, whole, and removes the leftover (and an earlier version's
// half copy); a side folder whose lock a live start holds (its copy under way) stays as it is.
TEST_F(Migrate, AStoppedCopyIsTriedAgainAndItsLeftoverRemoved) {
    write_file(old_dir / "devices.toml", "names");
    write_file(old_dir / "deep" / "more.toml", "more");
    const fs::path stopped = parent / ("." + std::string(kNew) + ".carry-over-ab12CD");
    write_file(stopped / "devices.toml", "half");
    write_file(stopped / "instance.lock", "");
    const fs::path live = parent / ("." + std::string(kNew) + ".carry-over-zz99zz");
    fs::create_directories(live);
    auto live_lock = single_instance_lock_new(live);
    ASSERT_TRUE(live_lock) << live_lock.error();
    write_file(parent / ("." + std::string(kNew) + ".carry-over-notes") / "x", "not a side folder's name");
    write_file(parent / ("." + std::string(kNew) + ".migrating") / "devices.toml", "an earlier version's half copy");

    auto taken = take(new_dir);
    ASSERT_TRUE(taken) << taken.error();
    ASSERT_TRUE(std::holds_alternative<MigrationCopied>(taken->carried));
    EXPECT_EQ(read(new_dir / "devices.toml"), "names");
    EXPECT_EQ(read(new_dir / "deep" / "more.toml"), "more");
    EXPECT_FALSE(fs::exists(stopped));
    EXPECT_FALSE(fs::exists(parent / ("." + std::string(kNew) + ".migrating")));
    EXPECT_TRUE(fs::exists(live / "instance.lock"));
    EXPECT_EQ(read(parent / ("." + std::string(kNew) + ".carry-over-notes") / "x"), "not a side folder's name");
}

TEST_F(Migrate, NothingIsCarriedOverWhenThereIsNothingToCarry) {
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
        EXPECT_FALSE(carry_over_due(parent, c.identifier, kOld)) << c.name;
        if (std::string(c.name) == "new is a dangling link") continue;  // nothing may be made there
        auto taken = take(parent / c.identifier, c.identifier);
        ASSERT_TRUE(taken) << c.name << ": " << taken.error();
        EXPECT_TRUE(std::holds_alternative<MigrationNothingDone>(taken->carried)) << c.name;
        EXPECT_TRUE(sides().empty()) << c.name;
        if (std::string_view(c.identifier) != kOld) {
            EXPECT_FALSE(fs::exists(parent / c.identifier / "a.toml")) << c.name;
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

    auto taken = take(new_dir);
    ASSERT_TRUE(taken) << taken.error();
    ASSERT_TRUE(std::holds_alternative<MigrationCopied>(taken->carried));
    EXPECT_EQ(read(new_dir / "a.toml"), "old");
    EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir / "pipe")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir / "instance.sock")));
}

// Folders nested so deep that their copy under the side folder's longer name passes the system's
// limit on path length: the copy fails there, whoever runs the test.
void nest_to_the_limit(const fs::path& root, std::size_t length) {
    fs::path p = root;
    const std::string name(200, 'n');
    while (p.native().size() + name.size() + 1 < length) p /= name;
    if (p.native().size() + 2 < length) p /= std::string(length - p.native().size() - 1, 'm');
    fs::create_directories(p);
    write_file(p / "deep.toml", "deep");
}

// A copy that fails leaves no side folder and nothing of the old settings in the new folder; the
// start goes on with the folder as it is, and says why.
TEST_F(Migrate, AFailedCopyLeavesNothingHalfCopied) {
    const std::string long_id(200, 'x');
    const fs::path old_short = parent / "o";
    write_file(old_short / "a.toml", "old");
    nest_to_the_limit(old_short, 4080);

    auto taken = take(parent / long_id, long_id, "o");
    ASSERT_TRUE(taken) << taken.error();
    ASSERT_TRUE(std::holds_alternative<MigrationFailed>(taken->carried));
    EXPECT_TRUE(std::get<MigrationFailed>(taken->carried).error);
    for (const auto& e : fs::directory_iterator(parent))
        EXPECT_FALSE(carry_over_side_name(e.path().filename().string(), long_id)) << e.path();
    EXPECT_FALSE(fs::exists(parent / long_id / "a.toml"));
    EXPECT_TRUE(fs::exists(old_short / "a.toml"));
}

// A copy that failed is tried again by the next start, once its cause is gone: what the old folder
// holds and the new one lacks joins it, what the program wrote meanwhile stays, and the mark goes.
// While the cause lasts, every start tries and says so again.
TEST_F(Migrate, AFailedCopyIsTriedAgainAtTheNextStart) {
    const std::string long_id(200, 'x');
    const fs::path old_short = parent / "o";
    const fs::path data = parent / long_id;
    write_file(old_short / "a.toml", "old");
    write_file(old_short / "devices.toml", "old names");
    write_file(old_short / "library" / "kept.json", "[1]");
    write_file(old_short / "library" / "both.json", "[\"old\"]");
    nest_to_the_limit(old_short, 4080);
    {
        auto taken = take(data, long_id, "o");
        ASSERT_TRUE(taken) << taken.error();
        ASSERT_TRUE(std::holds_alternative<MigrationFailed>(taken->carried));
        EXPECT_TRUE(fs::is_regular_file(data / std::string(kCarryOverPendingFile)));
        // What the program writes while it runs on the folder the copy left undone.
        write_file(data / "devices.toml", "names given since");
        write_file(data / "library" / "both.json", "[\"since\"]");
    }
    {
        auto again = take(data, long_id, "o");
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(std::holds_alternative<MigrationFailed>(again->carried));
        EXPECT_TRUE(fs::exists(data / std::string(kCarryOverPendingFile)));
        EXPECT_FALSE(fs::exists(data / "a.toml"));
    }
    // The user shortens what could not be copied.
    fs::remove_all(old_short / std::string(200, 'n'));
    {
        auto taken = take(data, long_id, "o");
        ASSERT_TRUE(taken) << taken.error();
        ASSERT_TRUE(std::holds_alternative<MigrationCopied>(taken->carried));
        EXPECT_EQ(read(data / "a.toml"), "old");
        EXPECT_EQ(read(data / "library" / "kept.json"), "[1]");
        EXPECT_EQ(read(data / "devices.toml"), "names given since");
        EXPECT_EQ(read(data / "library" / "both.json"), "[\"since\"]");
        EXPECT_FALSE(fs::exists(data / std::string(kCarryOverPendingFile)));
    }
    for (const auto& e : fs::directory_iterator(parent))
        EXPECT_FALSE(carry_over_side_name(e.path().filename().string(), long_id)) << e.path();
    EXPECT_EQ(read(old_short / "devices.toml"), "old names");
    // Once done, a later start carries nothing over.
    auto later = take(data, long_id, "o");
    ASSERT_TRUE(later) << later.error();
    EXPECT_TRUE(std::holds_alternative<MigrationNothingDone>(later->carried));
}

TEST_F(Migrate, StartUpWritesOneLinePerOutcome) {
    std::ostringstream err;
    carry_over_report(MigrationNothingDone{}, err);
    EXPECT_EQ(err.str(), "");
    carry_over_report(MigrationCopied{old_dir, new_dir}, err);
    EXPECT_EQ(err.str(), "settings copied from " + old_dir.string() + " to " + new_dir.string() + "\n");
    err.str("");
    carry_over_report(MigrationFailed{std::error_code(ENAMETOOLONG, std::generic_category())}, err);
    EXPECT_TRUE(err.str().starts_with("settings could not be copied from the old folder: ")) << err.str();
    EXPECT_TRUE(err.str().ends_with("\n"));
}

// The side folder's name is the start's own: made new, and told apart from any other name.
TEST_F(Migrate, SideFoldersAreEachStartsOwn) {
    fs::create_directories(parent);
    auto a = carry_over_side_make(parent, kNew);
    auto b = carry_over_side_make(parent, kNew);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(carry_over_side_name(a->filename().string(), kNew));
    for (const char* name : {".com.example.new-app.carry-over-", ".com.example.new-app.carry-over-abc",
                             ".com.example.new-app.carry-over-abcdefg", ".com.example.new-app.migrating",
                             "com.example.new-app.carry-over-abcdef", ".com.example.new-app.carry-over-ab/def"})
        EXPECT_FALSE(carry_over_side_name(name, kNew)) << name;
}

}  // namespace
}  // namespace orvane
