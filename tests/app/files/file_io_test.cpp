/*
 * Tests reading and writing files on a real disk, in a temporary folder. Reading accepts regular
 * files up to a cap and decodes their bytes to UTF-8, or reports an error that names the path.
 * Writing goes through a side file that then takes the target's place, so a failed or killed write
 * must leave the old content whole. The tests look at the folder's listing as well as the content,
 * because a forgotten side file would not show in the target. The last test checks the names given
 * to files that are set aside.
 */
#include "disk/file_io.hpp"

#include "common/side_file.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "files_fixture.hpp"
#include "support/special_files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::FilesTest;
using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;

// Takes numbers and not a string literal because UTF-16 text holds zero bytes, at which a plain C
// string would end. The cast keeps the low eight bits.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// --- decoding ----------------------------------------------------------------------------------

TEST(FileTextDecode, AcceptsUtf8AndMarkedUtf16Only) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // std::nullopt means the bytes are refused. An empty string is a good result: an empty
        // file and a byte order mark alone both decode to it.
        std::optional<std::string> text;
    };
    // UTF-16 is taken only after its mark, so the two bytes 68 69 are "hi" and not one wide
    // character. The surrogate pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which
    // is F0 9F 98 80 in UTF-8. A half pair or an odd byte at the end refuses the whole text and is
    // not replaced or dropped.
    const Case cases[] = {
        {"empty", {}, ""},
        {"one byte", bytes_of({0x41}), "A"},
        {"two bytes without a mark are UTF-8", bytes_of({0x68, 0x69}), "hi"},
        {"UTF-8", bytes_of({0x63, 0x61, 0x66, 0xC3, 0xA9}), "caf\xC3\xA9"},
        {"UTF-8 with its mark", bytes_of({0xEF, 0xBB, 0xBF, 0x41}), "A"},
        {"the mark alone", bytes_of({0xEF, 0xBB, 0xBF}), ""},
        {"invalid UTF-8", bytes_of({0x41, 0xC3, 0x28}), std::nullopt},
        {"invalid after the mark", bytes_of({0xEF, 0xBB, 0xBF, 0xC3}), std::nullopt},
        {"an 8-bit code page", bytes_of({0x63, 0x61, 0x66, 0xE9}), std::nullopt},
        {"UTF-16 little-endian", bytes_of({0xFF, 0xFE, 0x41, 0x00, 0xE9, 0x00}), "A\xC3\xA9"},
        {"UTF-16 big-endian", bytes_of({0xFE, 0xFF, 0x00, 0x41}), "A"},
        {"UTF-16 mark alone", bytes_of({0xFF, 0xFE}), ""},
        {"UTF-16 surrogate pair", bytes_of({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), "\xF0\x9F\x98\x80"},
        {"UTF-16 odd length", bytes_of({0xFF, 0xFE, 0x41}), std::nullopt},
        {"UTF-16 odd length big-endian", bytes_of({0xFE, 0xFF, 0x00, 0x41, 0x00}), std::nullopt},
        {"unpaired high surrogate at the end", bytes_of({0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x00}), std::nullopt},
        {"high surrogate before a letter", bytes_of({0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}), std::nullopt},
        {"lone low surrogate", bytes_of({0xFF, 0xFE, 0x00, 0xDC}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(file_text_decode(c.bytes), c.text) << c.name;
}

TEST_F(FilesTest, ReadingTextNamesWhatFailed) {
    // The literal is split because a hex escape takes in as many hex digits as follow it, and the
    // "a" of the text is one.
    write_bytes(dir.path / "marked.toml", "\xEF\xBB\xBF" "a = 1");
    write_bytes(dir.path / "latin.toml", "caf\xE9");
    fs::create_directories(dir.path / "folder.toml");

    auto marked = file_read_text(dir.path / "marked.toml", kSettingsFileCap);
    ASSERT_TRUE(marked);
    EXPECT_EQ(*marked, "a = 1");

    struct Case {
        const char* name;
        fs::path path;
        const char* code;
    };
    const Case cases[] = {
        {"not text", dir.path / "latin.toml", "file_not_text"},
        {"missing", dir.path / "none.toml", "file_missing"},
        {"a folder", dir.path / "folder.toml", "file_is_folder"},
    };
    for (const auto& c : cases) {
        auto r = file_read_text(c.path, kSettingsFileCap);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(testing::code_of(r.error()), c.code) << c.name;
    }
    auto latin = file_read_text(dir.path / "latin.toml", kSettingsFileCap);
    ASSERT_FALSE(latin);
    // Compares the whole error, so the path in it must be the full one and not just the file name.
    EXPECT_EQ(latin.error(), AppError(app_error::NotText{dir.path / "latin.toml"}));
    auto missing = file_read_text(dir.path / "none.toml", kSettingsFileCap);
    ASSERT_FALSE(missing);
    // The error has to be the File alternative with the Read operation, since the operation helps
    // to choose the sentence the user sees.
    const auto* file = std::get_if<app_error::File>(&missing.error());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->op, FileOp::Read);
    EXPECT_EQ(file->path, dir.path / "none.toml");
}

// A FIFO or a device where a file should be is not read (it could wait for a writer or never
// end), nor is a file longer than its kind allows; each is an unreadable file with its reason.
TEST_F(FilesTest, OnlyRegularFilesUpToTheirCapAreRead) {
    const fs::path fifo = dir.path / "fifo.toml";
    const fs::path zero = dir.path / "zero.toml";
    ASSERT_TRUE(testing::special_file_make(fifo, testing::SpecialFile::Fifo));
    ASSERT_TRUE(testing::special_file_make(zero, testing::SpecialFile::ZeroLink));
    // One byte over the cap here and exactly the cap in the next file: the limit itself is still
    // allowed, so 1048576 bytes are read and 1048577 are refused.
    write_bytes(dir.path / "big.toml", std::string((1u << 20) + 1, 'a'));
    write_bytes(dir.path / "full.toml", std::string(1u << 20, 'a'));
    testing::FifoUnblocker unblocker({fifo});

    struct Case {
        const char* name;
        fs::path path;
        const char* reason;
    };
    const Case cases[] = {
        {"fifo", fifo, "not a regular file"},
        {"link to /dev/zero", zero, "not a regular file"},
        {"over the cap", dir.path / "big.toml", "larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        auto r = file_read_text(c.path, 1u << 20);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(testing::code_of(r.error()), "file_unreadable") << c.name;
        // All three cases share the code file_unreadable, so only the reason in the formatted text
        // shows which check refused the file.
        EXPECT_NE(app_error_fmt(r.error()).find(c.reason), std::string::npos) << c.name << ": " << app_error_fmt(r.error());
    }
    auto full = file_read_bytes(dir.path / "full.toml", 1u << 20);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), 1u << 20);
}

// --- writing -----------------------------------------------------------------------------------

TEST_F(FilesTest, WritingCreatesTheFolderAndLeavesNoSideFile) {
    // Neither "a" nor "b" exists yet, so the write has to create more than one level of folders.
    const fs::path target = dir.path / "a" / "b" / "config.toml";
    ASSERT_TRUE(file_write_atomic(target, std::string_view("first")));
    EXPECT_EQ(read_bytes(target), "first");
    // The second write replaces a file that is already there, which the first did not have to do.
    ASSERT_TRUE(file_write_atomic(target, std::string_view("second, longer")));
    EXPECT_EQ(read_bytes(target), "second, longer");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"config.toml"});
}

// Each write has a side file of its own: what stands at another writer's side file name (one left
// by a stopped write, one still being written) is neither opened nor removed.
TEST_F(FilesTest, AnotherWritersSideFileIsLeftAlone) {
    const fs::path target = dir.path / "list.json";
    const fs::path other = dir.path / "list.json.partial";
    // Longer than the new text, so a write that reused this file without emptying it would leave
    // the old tail behind the "[]".
    write_bytes(other, "another writer's, much longer than the new text");
    ASSERT_TRUE(file_write_atomic(target, std::string_view("[]")));
    EXPECT_EQ(read_bytes(target), "[]");
    EXPECT_EQ(read_bytes(other), "another writer's, much longer than the new text");
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"list.json", "list.json.partial"}));
}

TEST_F(FilesTest, AFailedWriteKeepsTheTargetAndNoSideFile) {
    // A target that is a folder cannot be replaced by a file.
    const fs::path folder_target = dir.path / "taken.toml";
    // The folder is given something inside, so a write that removed the target to make room would
    // lose it and be noticed.
    fs::create_directories(folder_target / "inside");
    auto over_folder = file_write_atomic(folder_target, std::string_view("x"));
    ASSERT_FALSE(over_folder);
    const auto* file = std::get_if<app_error::File>(&over_folder.error());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->op, FileOp::Write);
    EXPECT_EQ(file->path, folder_target);
    EXPECT_TRUE(fs::is_directory(folder_target / "inside"));

    // A parent that is a file cannot become a folder.
    write_bytes(dir.path / "plain", "data");
    auto under_file = file_write_atomic(dir.path / "plain" / "x.toml", std::string_view("x"));
    ASSERT_FALSE(under_file);
    const auto* create = std::get_if<app_error::File>(&under_file.error());
    ASSERT_TRUE(create);
    // Fails one step earlier than the case above: the folder could not be made, so the operation
    // is Create and the path is that of the parent and not of the file.
    EXPECT_EQ(create->op, FileOp::Create);
    EXPECT_EQ(create->path, dir.path / "plain");
    EXPECT_EQ(read_bytes(dir.path / "plain"), "data");

    // Looks at the folder after both failures, so a side file left by either one would show up
    // here.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"plain", "taken.toml"}));
}

TEST_F(FilesTest, APrivateFileIsTheUsersAloneEvenOverAnOpenSideFile) {
    const fs::path target = dir.path / "osc-mapping.toml";
    // The old side file can be read by everyone. If the write took it over, the private target
    // could end up with mode 0644 instead of 0600.
    write_bytes(dir.path / "osc-mapping.toml.partial", "old");
    ::chmod((dir.path / "osc-mapping.toml.partial").c_str(), 0644);
    ASSERT_TRUE(file_write_atomic(target, std::string_view("passcode = \"x\""), FileMode::Private));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const fs::path shared = dir.path / "config.toml";
    // The mode of an ordinary file depends on the umask, so it is set to a known value: 0666
    // without the bits of 022 is 0644. The umask belongs to the whole process, so the old one is
    // put back after the write.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(file_write_atomic(shared, std::string_view("x")));
    ::umask(old_mask);
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A writer killed at any moment leaves the old file or the whole new one, never a mix.
TEST_F(FilesTest, AWriterKilledMidwayLeavesOldOrNewWhole) {
    const fs::path target = dir.path / "big.toml";
    // A full MiB makes a write last long enough for the kill to have a chance of landing inside
    // it.
    constexpr std::size_t kSize = 1u << 20;
    const std::string first(kSize, 'a');
    ASSERT_TRUE(file_write_atomic(target, first));

    for (int round = 0; round < 4; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves its loop, so it cannot run on into the checks or the fixture's
        // clean-up, which belong to the parent. It ends only by the kill.
        if (child == 0) {
            ::close(ready[0]);
            // Alternates two contents of the same size; tells the parent once per write started.
            for (int i = 0;; ++i) {
                // The content is one letter repeated, so a mix of two writes shows as two
                // different letters even though the size is the same.
                const std::string content(kSize, i % 2 == 0 ? 'b' : 'c');
                const char tick = 1;
                (void)::write(ready[1], &tick, 1);
                (void)file_write_atomic(target, content);
            }
        }
        ::close(ready[1]);
        // Let the child start round + 1 writes, then kill it wherever it is.
        char tick = 0;
        // The byte arrives before the write it announces, so the kill can land before, during or
        // after that write. Round 0 waits for one byte and round 3 for four. The parent has closed
        // its own writing end, so if the child dies early the read returns 0 and the check fails
        // instead of waiting for ever.
        for (int i = 0; i <= round; ++i) ASSERT_EQ(::read(ready[0], &tick, 1), 1);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Waits until the child is gone, so nothing can change the target between the kill and the
        // reading below.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(ready[0]);

        const std::string now = read_bytes(target);
        ASSERT_EQ(now.size(), kSize) << "round " << round;
        // The letter may be a, b or c, depending on how far the child got. What counts is that the
        // whole file holds the same one.
        EXPECT_TRUE(std::all_of(now.begin(), now.end(), [&](char c) { return c == now.front(); }))
            << "round " << round;
        // The next write has a side file of its own beside whatever the killed one left.
        ASSERT_TRUE(file_write_atomic(target, first));
        EXPECT_EQ(read_bytes(target), first);
        // A killed writer cannot clean up, so side files may remain, but only under names that
        // side_file_name_of recognises as belonging to big.toml.
        for (const auto& name : names_in(dir.path))
            EXPECT_TRUE(name == "big.toml" || side_file_name_of(name, "big.toml")) << name;
    }
}

// --- setting a file aside ----------------------------------------------------------------------

TEST_F(FilesTest, SetAsideNamesCountUpFromBroken) {
    struct Case {
        std::vector<const char*> present;
        const char* expected;
    };
    // The first free name is taken, and the second one is numbered 2. A gap is used: with only
    // "list.json.broken-2" present, the plain "list.json.broken" is chosen.
    const Case cases[] = {
        {{}, "list.json.broken"},
        {{"list.json.broken"}, "list.json.broken-2"},
        {{"list.json.broken", "list.json.broken-2"}, "list.json.broken-3"},
        {{"list.json.broken-2"}, "list.json.broken"},
    };
    for (const auto& c : cases) {
        // Each row gets a folder of its own, so the files of one row do not count as taken names
        // in the next. list.json itself is not created, so only the name that comes back is
        // checked.
        TempFolder folder("orvane-broken-");
        for (const char* name : c.present) write_bytes(folder.path / name, "x");
        EXPECT_EQ(file_keep_broken(folder.path / "list.json"), folder.path / c.expected) << c.expected;
    }
}

}  // namespace
}  // namespace orvane
