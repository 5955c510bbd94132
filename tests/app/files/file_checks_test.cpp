/*
 * Tests the rules that decide which files the program may read, write or show in a folder. A path
 * accepted from a dialog is recorded in ChosenFiles together with the access it was chosen for,
 * and later requests are checked against that record. A second set, WrittenFiles, decides what may
 * be shown, and file_known_insert enters a path in both. The rules for extensions apply when
 * choosing and again when checking. The last test covers the cleaning of file names.
 */
#include "files/file_checks.hpp"

#include <gtest/gtest.h>

#include "files_fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::code_of;
using testing::FilesTest;
using testing::write_bytes;

TEST(FileExtension, OnlyTomlAndJsonInAnyCase) {
    // The extension is that of the last path part. ".toml" alone is a hidden file's name without
    // an extension, and "/a/dir.toml/" ends in an empty part, so both are refused.
    const std::pair<const char*, bool> cases[] = {
        {"/a/config.toml", true}, {"/a/config.TOML", true}, {"/a/list.Json", true}, {"/a/x.y.json", true},
        {"relative.toml", true},  {"/a/config.yaml", false}, {"/a/config.tomls", false}, {"/a/config", false},
        {"/a/config.", false},    {"/a/.toml", false},       {"/a/dir.toml/", false},     {"/a/config.tom", false},
    };
    for (const auto& [path, ok] : cases) {
        auto r = file_extension_check(path);
        EXPECT_EQ(r.has_value(), ok) << path;
        if (!r) {
            EXPECT_EQ(code_of(r.error()), "file_type") << path;
        }
    }
    auto refused = file_extension_check("/a/b.txt");
    ASSERT_FALSE(refused);
    const auto payload = app_error_to_payload(refused.error());
    // The sentence is fixed and the refused path is not in it, so neither parameters nor a detail
    // are expected.
    EXPECT_EQ(payload.message, "Yarro reads and writes .toml and .json files here.");
    EXPECT_TRUE(payload.params.empty());
    EXPECT_FALSE(payload.detail);
}

TEST(FileChoice, DialogAnswersAreCheckedAndRemembered) {
    struct Case {
        const char* name;
        const char* path;
        FileAccess access;
        const char* accepted;  // null: refused with `code`
        const char* code;
    };
    // Saving adds .toml only where there is no extension at all: "settings" becomes
    // "settings.toml", but "notes." ends in a dot, counts as having an empty extension and is
    // refused. The full path is required first: "sub/settings" is refused as file_not_chosen even
    // though saving would have added an extension.
    const Case cases[] = {
        {"save without extension gets .toml", "/home/u/settings", FileAccess::Save, "/home/u/settings.toml", ""},
        {"open without extension is not changed", "/home/u/settings", FileAccess::Open, nullptr, "file_type"},
        {"save keeps .json", "/home/u/list.JSON", FileAccess::Save, "/home/u/list.JSON", ""},
        {"save of another extension", "/home/u/notes.txt", FileAccess::Save, nullptr, "file_type"},
        {"save of an empty extension", "/home/u/notes.", FileAccess::Save, nullptr, "file_type"},
        {"relative", "settings.toml", FileAccess::Open, nullptr, "file_not_chosen"},
        {"relative save", "sub/settings", FileAccess::Save, nullptr, "file_not_chosen"},
    };
    for (const auto& c : cases) {
        // A new record for each row, so that the empty check below shows that a refused path
        // leaves nothing behind.
        ChosenFiles chosen;
        auto r = file_choice_accept(chosen, c.path, c.access);
        if (c.accepted) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, fs::path(c.accepted)) << c.name;
            ASSERT_TRUE(chosen.contains(*r)) << c.name;
            // The record is kept under the path as returned, with any added .toml, and holds only
            // the access that was asked for.
            EXPECT_EQ(chosen.at(*r), std::set<FileAccess>{c.access}) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(code_of(r.error()), c.code) << c.name;
            EXPECT_TRUE(chosen.empty()) << c.name;
        }
    }
}

TEST(FileChoice, AccessMustMatchTheDialog) {
    ChosenFiles chosen;
    ASSERT_TRUE(file_choice_accept(chosen, "/home/u/a.toml", FileAccess::Open));
    struct Case {
        const char* path;
        FileAccess access;
        const char* code;  // empty: passes
    };
    // ASSERT_FALSE returns from this lambda alone, so a failing case does not stop the ones after
    // it.
    const auto check = [&](const Case& c) {
        auto r = file_chosen_check(chosen, c.path, c.access);
        if (*c.code == '\0') {
            EXPECT_TRUE(r) << c.path;
        } else {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(code_of(r.error()), c.code) << c.path;
        }
    };
    // Paths are compared part by part, so the doubled slash in "/home/u//a.toml" still matches,
    // but "A.toml" does not match "a.toml". The extension is checked before the record: "a.txt"
    // was not chosen either, yet gives file_type.
    for (const Case& c : {Case{"/home/u/a.toml", FileAccess::Open, ""}, Case{"/home/u/a.toml", FileAccess::Save, "file_not_chosen"},
                          Case{"/home/u//a.toml", FileAccess::Open, ""}, Case{"/home/u/A.toml", FileAccess::Open, "file_not_chosen"},
                          Case{"/home/u/b.toml", FileAccess::Open, "file_not_chosen"}, Case{"/home/u/a.txt", FileAccess::Open, "file_type"}})
        check(c);

    // Chosen in the save dialog as well: both ways pass.
    ASSERT_TRUE(file_choice_accept(chosen, "/home/u/a.toml", FileAccess::Save));
    // The second choice adds Save beside Open. Replacing the first access would make this check
    // fail.
    check({"/home/u/a.toml", FileAccess::Open, ""});
    check({"/home/u/a.toml", FileAccess::Save, ""});
}

TEST_F(FilesTest, AKnownFileMayBeSavedAndShown) {
    ChosenFiles chosen;
    WrittenFiles written;
    const fs::path mapping = dir.path / "mapping.toml";
    write_bytes(mapping, "x");
    ASSERT_TRUE(file_choice_accept(chosen, mapping, FileAccess::Open));
    EXPECT_FALSE(file_chosen_check(chosen, mapping, FileAccess::Save));
    // Before this call the file was chosen for opening only, so saving is refused. Afterwards it
    // passes for both accesses, and the same call enters it in the written files, which the reveal
    // check needs.
    file_known_insert(chosen, written, mapping);
    EXPECT_TRUE(file_chosen_check(chosen, mapping, FileAccess::Save));
    EXPECT_TRUE(file_chosen_check(chosen, mapping, FileAccess::Open));
    EXPECT_TRUE(reveal_path_check(written, mapping));
}

TEST_F(FilesTest, OnlyWrittenFilesThatStillExistAreShown) {
    WrittenFiles written;
    const fs::path kept = dir.path / "kept.toml";
    const fs::path gone = dir.path / "gone.toml";
    const fs::path other = dir.path / "devices.toml";
    write_bytes(kept, "x");
    write_bytes(other, "x");
    written.insert(kept);
    written.insert(gone);
    struct Case {
        fs::path path;
        const char* code;  // empty: shown
    };
    // Being in the set and being on disk are both needed, and the codes tell which one is lacking:
    // gone.toml was recorded but never created, while devices.toml exists but was not recorded. A
    // bare "kept.toml" does not match the full path in the set.
    const Case cases[] = {
        {kept, ""}, {gone, "file_missing"}, {other, "reveal_refused"}, {"kept.toml", "reveal_refused"},
    };
    for (const auto& c : cases) {
        auto r = reveal_path_check(written, c.path);
        if (*c.code == '\0') {
            EXPECT_TRUE(r) << c.path;
        } else {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(code_of(r.error()), c.code) << c.path;
        }
    }
    EXPECT_FALSE(reveal_path_check(WrittenFiles{}, kept));
}

// One hyphen replaces one character, not one byte: the control character U+0085 takes two bytes
// and becomes a single "-". U+00A0 and the accented letter are no control characters and stay, as
// do dots and spaces at the ends.
TEST(FileNameSanitize, ReplacesUnsafeCharactersOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/b:c?d", "a-b-c-d"},
        {"tab\there", "tab-here"},
        {"<>\"\\|*", "------"},
        {"caf\xC3\xA9 live", "caf\xC3\xA9 live"},
        {"  .dots. ", "  .dots. "},
        {"c1\xC2\x85" "end", "c1-end"},
        {"del\x7F", "del-"},
        {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(file_name_sanitize(in), out) << in;
}

}  // namespace
}  // namespace orvane
