/*
 * Checks three things: access to files the user picked, the lists kept as JSON text, and the names
 * proposed for saving. A path must first be recorded in chosen_files for the same kind of access;
 * a successful text_file_write then puts it in written_files, which reveal_path_check consults. A
 * list is found by its key below data_dir, and reading it gives its text, nothing, or an error
 * that tells whether the file was set aside or left in place. Functions that take the whole
 * AppState are called while the test holds no lock on it.
 */
#include "files/user_files.hpp"

#include <gtest/gtest.h>

#include "files/file_checks.hpp"
#include "files_fixture.hpp"
#include "support/special_files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::code_of;
using testing::FilesTest;
using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;

struct UserFiles : FilesTest {
    UserFiles() { state.lock()->data_dir = dir.path / "data"; }
    // Spells out the layout on disk independently of the tested code, so a change of folder or
    // extension shows up as a failure.
    fs::path list_file(const char* key) { return dir.path / "data" / "library" / (std::string(key) + ".json"); }
    // Does what a confirmed dialog would do: records the path for one kind of access. The lock
    // ends with this helper, before the test goes on to read or write. A refused choice fails the
    // test and gives an empty path.
    fs::path choose(const fs::path& p, FileAccess access) {
        auto s = state.lock();
        auto r = file_choice_accept(s->chosen_files, p, access);
        EXPECT_TRUE(r);
        return r ? *r : fs::path();
    }
    AppState state;
};

// --- chosen files ------------------------------------------------------------------------------

TEST_F(UserFiles, ReadingNeedsTheOpenDialog) {
    const fs::path file = dir.path / "notes.toml";
    // The literal is split so that the "a" is not read as a further hex digit of \xFE. The length
    // 6 keeps the zero bytes: FF FE 61 00 62 00, which is "ab" in UTF-16.
    write_bytes(file, std::string("\xFF\xFE" "a\0b\0", 6));
    // The file exists and could be read; the refusal rests on the missing choice alone.
    auto typed = text_file_read(state, file.string());
    ASSERT_FALSE(typed);
    EXPECT_EQ(code_of(typed.error()), "file_not_chosen");

    // The two kinds of access are separate: a path chosen for saving may still not be read.
    choose(file, FileAccess::Save);
    auto saved_only = text_file_read(state, file.string());
    ASSERT_FALSE(saved_only);
    EXPECT_EQ(code_of(saved_only.error()), "file_not_chosen");

    choose(file, FileAccess::Open);
    auto read = text_file_read(state, file.string());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "ab");
}

TEST_F(UserFiles, WritingNeedsTheSaveDialogAndMakesTheFileShowable) {
    const fs::path file = dir.path / "out" / "notes.json";
    choose(file, FileAccess::Open);
    auto opened_only = text_file_write(state, file.string(), "[1]");
    ASSERT_FALSE(opened_only);
    EXPECT_EQ(code_of(opened_only.error()), "file_not_chosen");
    // The refusal comes before the disk is touched, so no empty file is left behind.
    EXPECT_FALSE(fs::exists(file));

    choose(file, FileAccess::Save);
    // Nothing in the test creates the folder `out`, so saving has to work without it being there
    // beforehand.
    ASSERT_TRUE(text_file_write(state, file.string(), "[1]"));
    EXPECT_EQ(read_bytes(file), "[1]");
    auto s = state.lock();
    EXPECT_TRUE(reveal_path_check(s->written_files, file));
}

TEST_F(UserFiles, AFailedWriteIsNotShowable) {
    const fs::path file = dir.path / "taken.toml";
    fs::create_directories(file);
    // Choosing the path succeeds even though a folder is there. The error arises in the write.
    choose(file, FileAccess::Save);
    auto failed = text_file_write(state, file.string(), "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(code_of(failed.error()), "file_is_folder");
    auto s = state.lock();
    EXPECT_TRUE(s->written_files.empty());
    // The path exists on disk, but that is not enough: it has to be in written_files, and a failed
    // write adds nothing.
    auto shown = reveal_path_check(s->written_files, file);
    ASSERT_FALSE(shown);
    EXPECT_EQ(code_of(shown.error()), "reveal_refused");
}

// --- user lists --------------------------------------------------------------------------------

TEST_F(UserFiles, ListKeysAreCheckedBeforeTheDisk) {
    // The accepted keys consist of lower case letters, digits and hyphens, with 32 characters
    // passing and 33 failing. The key becomes part of a file name, so "../escape" would otherwise
    // lead out of the library folder.
    const std::pair<std::string, bool> cases[] = {
        {"presets", true},          {"my-preset-library-2", true}, {std::string(32, 'a'), true},
        {std::string(33, 'a'), false}, {"", false},              {"Presets", false},
        {"two words", false},       {"../escape", false},          {"a.json", false},
        {"caf\xC3\xA9", false},    {std::string(1u << 20, 'k'), false},
    };
    for (const auto& [key, ok] : cases) {
        auto set = user_data_set(state, key, "[]");
        auto get = user_data_get(state, key);
        // Shortened because one key is 1,048,576 characters long and would flood the test output.
        EXPECT_EQ(set.has_value(), ok) << key.substr(0, 80);
        EXPECT_EQ(get.has_value(), ok) << key.substr(0, 80);
        if (!ok) {
            // The EXPECT above does not stop the test, and error() may only be called on a result
            // that holds an error.
            ASSERT_FALSE(get) << key.substr(0, 80);
            // A long key is echoed by its first 64 characters only.
            const std::string shown = key.size() > 64 ? key.substr(0, 64) + "\u2026" : key;
            EXPECT_EQ(get.error(), app_error_failed("`" + shown + "` is not a list Yarro keeps")) << key.substr(0, 80);
            EXPECT_EQ(code_of(get.error()), "failed");
        }
    }
    // One file for each of the three valid keys, and nothing from the rejected ones.
    EXPECT_EQ(names_in(dir.path / "data" / "library").size(), 3u);
}

TEST_F(UserFiles, ListsNeedTheDataFolder) {
    state.lock()->data_dir.reset();
    for (auto r : {user_data_set(state, "presets", "[]")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), app_error_failed("Yarro has no folder for its own files"));
    }
    auto get = user_data_get(state, "presets");
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error(), app_error_failed("Yarro has no folder for its own files"));
}

TEST_F(UserFiles, ListsComeBackAsStored) {
    auto never = user_data_get(state, "presets");
    ASSERT_TRUE(never);
    // There are two layers: the call succeeded, and the optional inside is empty. A list that was
    // never stored is no error.
    EXPECT_FALSE(*never);

    ASSERT_TRUE(user_data_set(state, "presets", "[{\"name\": \"A\"}]"));
    EXPECT_EQ(read_bytes(list_file("presets")), "[{\"name\": \"A\"}]");
    auto back = user_data_get(state, "presets");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::optional<std::string>("[{\"name\": \"A\"}]"));
    // Lists are the program's own files, so storing one does not make it showable.
    EXPECT_TRUE(state.lock()->written_files.empty());

    // UTF-16 with its mark reads as the same list.
    write_bytes(list_file("wide"), std::string("\xFF\xFE[\0]\0", 6));
    auto wide = user_data_get(state, "wide");
    ASSERT_TRUE(wide);
    EXPECT_EQ(*wide, std::optional<std::string>("[]"));

    // White space only: no list, and the file stays.
    write_bytes(list_file("blank"), " \n\t ");
    auto blank = user_data_get(state, "blank");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(*blank);
    EXPECT_TRUE(fs::exists(list_file("blank")));
}

TEST_F(UserFiles, UnreadableListsAreSetAsideOnce) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<const char*> already;  // set-aside files present before
        const char* kept;
        std::string reason;  // start of the reason in the detail
    };
    // The reasons follow the order of the checks: "3" is valid JSON but no array, the E9 byte
    // fails as text before any JSON is parsed, and "[1," reaches the parser and gets the parser's
    // own message.
    const Case cases[] = {
        {"an object", "{\"a\": 1}", {}, "presets.json.broken", "not a list"},
        {"a second broken one", "3", {"presets.json.broken"}, "presets.json.broken-2", "not a list"},
        {"an 8-bit code page", "[\"caf\xE9\"]", {}, "presets.json.broken", "not text in UTF-8 or UTF-16"},
        {"not JSON", "[1,", {}, "presets.json.broken", "[json.exception.parse_error"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case; a ".broken" file left from the previous one would push the
        // expected name to "-2".
        TempFolder data("orvane-lists-");
        state.lock()->data_dir = data.path;
        const fs::path library = data.path / "library";
        // With "presets.json.broken" taken, the next free name is used, so the older copy is not
        // overwritten.
        for (const char* name : c.already) write_bytes(library / name, "old");
        write_bytes(library / "presets.json", c.content);

        auto r = user_data_get(state, "presets");
        ASSERT_FALSE(r) << c.name;
        const auto p = app_error_to_payload(r.error());
        EXPECT_EQ(p.code, "library_broken") << c.name;
        EXPECT_EQ(p.message, std::string("This list could not be read and was kept as ") + c.kept + ". It starts empty.")
            << c.name;
        EXPECT_EQ(p.params, (std::map<std::string, std::string>{{"file", c.kept}, {"list", "presets"}})) << c.name;
        ASSERT_TRUE(p.detail) << c.name;
        // The detail names the original path, while the message and the `file` parameter name the
        // copy that was kept.
        EXPECT_TRUE(p.detail->starts_with((library / "presets.json").string() + ": " + c.reason)) << *p.detail;
        EXPECT_EQ(read_bytes(library / c.kept), c.content) << c.name;

        // The file has moved away, so the second read finds nothing and succeeds. The user gets
        // the error a single time.
        auto next = user_data_get(state, "presets");
        ASSERT_TRUE(next) << c.name;
        EXPECT_FALSE(*next) << c.name;
    }
}

TEST_F(UserFiles, AListStoredAsAnyTextIsSetAsideWhenRead) {
    // Storing does not check that the text is JSON; the check happens on reading.
    ASSERT_TRUE(user_data_set(state, "notes", "plain words"));
    auto r = user_data_get(state, "notes");
    ASSERT_FALSE(r);
    EXPECT_EQ(code_of(r.error()), "library_broken");
    EXPECT_TRUE(fs::exists(list_file("notes").string() + ".broken"));
    EXPECT_FALSE(fs::exists(list_file("notes")));
}

TEST_F(UserFiles, AListThatCannotBeReadStaysWhereItIs) {
    fs::create_directories(list_file("presets"));  // a folder where the file should be
    // A failed read says nothing about the content, which may be intact. So this entry is not
    // renamed, and the parameters name no kept file.
    auto r = user_data_get(state, "presets");
    ASSERT_FALSE(r);
    const auto p = app_error_to_payload(r.error());
    EXPECT_EQ(p.code, "library_unreadable");
    EXPECT_EQ(p.message, "Yarro could not read this list. Nothing is written to it.");
    EXPECT_EQ(p.params, (std::map<std::string, std::string>{{"list", "presets"}}));
    ASSERT_TRUE(p.detail);
    EXPECT_TRUE(p.detail->starts_with("Cannot read ")) << *p.detail;
    EXPECT_TRUE(fs::is_directory(list_file("presets")));
}

// A FIFO or a link to a device at a list's name is no list: it goes aside like a list that does not
// read (the link itself moves; what it points at is left alone).
TEST_F(UserFiles, AListThatIsNoRegularFileIsSetAside) {
    for (const auto kind : {testing::SpecialFile::Fifo, testing::SpecialFile::ZeroLink}) {
        SCOPED_TRACE(testing::special_file_name(kind));
        const fs::path kept = dir.path / "data" / "library" / "presets.json.broken";
        // Clears the result of the previous round, which would otherwise make the kept name
        // "presets.json.broken-2".
        fs::remove(kept);
        ASSERT_TRUE(testing::special_file_make(list_file("presets"), kind));
        testing::FifoUnblocker unblocker({list_file("presets")});
        // Opening a FIFO for reading normally blocks until a writer appears, so the kind of file
        // has to be found out without such an open.
        auto r = user_data_get(state, "presets");
        ASSERT_FALSE(r);
        const auto p = app_error_to_payload(r.error());
        EXPECT_EQ(p.code, "library_broken");
        ASSERT_TRUE(p.detail);
        EXPECT_NE(p.detail->find("not a regular file"), std::string::npos) << *p.detail;
        EXPECT_FALSE(fs::exists(fs::symlink_status(list_file("presets"))));
        // symlink_status looks at the entry itself; plain status would follow the link and report
        // the device. The unchanged type shows that the entry was renamed, not copied.
        const auto st = fs::symlink_status(kept);
        EXPECT_EQ(st.type(), kind == testing::SpecialFile::Fifo ? fs::file_type::fifo : fs::file_type::symlink);
    }
}

// --- proposed file names -----------------------------------------------------------------------

TEST(SaveNameSuggest, ProposesASafeName) {
    // A name without an extension gets ".toml", and an existing extension stays. The " x" in
    // "name. x" does not count as one. Windows reserves NUL, LPT1 and COM9 in any case and even
    // with an extension, so these get "-preset"; COM10 is not reserved and stays.
    const std::pair<const char*, const char*> cases[] = {
        {"Live set", "Live set.toml"},
        {"bank.json", "bank.json"},
        {"a/b:c", "a-b-c.toml"},
        {".hidden", "hidden.toml"},
        {"  .hidden", "preset.hidden"},
        {"", "preset.toml"},
        {"...", "preset."},
        {"list.", "list."},
        {"nul", "nul-preset.toml"},
        {"LPT1.json", "LPT1-preset.json"},
        {"Com9", "Com9-preset.toml"},
        {"COM10", "COM10.toml"},
        {"name. x", "name. x.toml"},
        {" -trim me- ", "trim me.toml"},
        {"caf\xC3\xA9.TOML", "caf\xC3\xA9.TOML"},
    };
    // The quotes in the failure text make leading and trailing spaces of the input visible.
    for (const auto& [in, out] : cases) EXPECT_EQ(save_name_suggest(in), out) << '"' << in << '"';
}

}  // namespace
}  // namespace orvane
