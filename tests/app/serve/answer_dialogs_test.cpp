/*
 * Checks that a file dialog opened through the bridge is answered from a text file when
 * AnswerFileDialogs is set, and is reported as unavailable when no dialogs are set. The fixture
 * writes the answer file, the bridge passes the request to the dialogs, and the path comes back as
 * an optional inside the result.
 */
#include "shell/serve/answer_dialogs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "state/app_state.hpp"

namespace orvane {
namespace {

// Members are built in declaration order, so the bridge comes after the context, states and
// runtime it is given, and is destroyed before them.
class AnswerDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir);
        bridge.set_dialogs(&dialogs);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Replaces any earlier answer. The temporary stream closes at the end of the statement, so the
    // text is on disk before the dialog reads it.
    void answer(const std::string& text) { std::ofstream(dir / "answer") << text; }

    // The process id keeps test processes running at the same time out of each other's folder.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orvane-answers-" + std::to_string(::getpid()));
    AnswerFileDialogs dialogs{dir / "answer"};
    AppContext ctx = app_context_build();
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime{1};
    ShellBridge bridge{ctx, states, runtime};
};

// The trailing newline is not part of the path. The second answer shows the file is read anew for
// each dialog.
TEST_F(AnswerDialogsTest, EachDialogAnswersThePathTheTestWrote) {
    FileDialogRequest save;
    save.save = true;
    save.name = "Drums.toml";
    answer("/tmp/somewhere/Drums.toml\n");
    auto r = bridge.file_dialog(save);
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, "/tmp/somewhere/Drums.toml");

    answer("/tmp/other.toml");
    auto again = bridge.file_dialog(FileDialogRequest{});
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->has_value());
    EXPECT_EQ(**again, "/tmp/other.toml");
}

// A missing file and a bare newline both give success without a path, which is how a cancel
// differs from an error.
TEST_F(AnswerDialogsTest, NoAnswerIsACancelledDialog) {
    auto missing = bridge.file_dialog(FileDialogRequest{});
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    answer("\n");
    auto empty = bridge.file_dialog(FileDialogRequest{});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value());
}

TEST(ServedDialogs, WithoutTheTestSettingNoDialogCanBeShown) {
    AppContext ctx = app_context_build();
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime{1};
    ShellBridge bridge{ctx, states, runtime};
    auto r = bridge.file_dialog(FileDialogRequest{});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().unavailable);
    // And the bridge says so, for the page to take files through the browser.
    EXPECT_FALSE(bridge.file_dialogs_present());
}

TEST_F(AnswerDialogsTest, TheBridgeReportsTheDialogsItHas) {
    EXPECT_TRUE(bridge.file_dialogs_present());
    bridge.set_dialogs(nullptr);
    EXPECT_FALSE(bridge.file_dialogs_present());
}

}  // namespace
}  // namespace orvane
