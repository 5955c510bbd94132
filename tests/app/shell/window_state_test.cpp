/*
 * Checks how a window's size, position and flags are saved to a JSON file and loaded back by
 * window name, and how a rectangle is fitted into the monitors' work areas. The file tests work in
 * a temporary folder of their own, writing either through window_state_save or as raw text to try
 * what a load refuses. The placement tests touch no files: they run one table of rectangles
 * through window_keep_on_screen.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/shell/temp_folder.hpp"
#include "support/checked.hpp"

namespace orvane {
namespace {

using testing::value_of;

class WindowStateFile : public ::testing::Test {
protected:
    // The stream is a temporary, so the text is flushed and the file closed before the next
    // statement loads it.
    void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

    // Must stay declared before dir_ and file_, which are initialised from its path.
    TempFolder temp_{"orvane-window-state-"};
    std::filesystem::path dir_ = temp_.path;
    std::filesystem::path file_ = dir_ / kWindowStateFile;
};

TEST_F(WindowStateFile, SavedStateReadsBack) {
    WindowState s{.width = 1180, .height = 780, .has_position = true, .x = -40, .y = 25,
                  .maximized = true, .visible = true, .decorated = false, .fullscreen = true};
    ASSERT_TRUE(window_state_save(file_, "main", s));
    EXPECT_EQ(window_state_load(file_, "main"), s);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "window-state.json.partial"));

    // Without a position the coordinates are zeroed too, so that the loaded state can equal the
    // saved one.
    s.has_position = false;
    s.x = s.y = 0;
    ASSERT_TRUE(window_state_save(file_, "main", s));
    EXPECT_EQ(window_state_load(file_, "main"), s);
}

TEST_F(WindowStateFile, OtherWindowsAreKept) {
    ASSERT_TRUE(window_state_save(file_, "other", WindowState{.width = 300, .height = 200}));
    // The second save goes into the same file and must merge with the entry already there, not
    // replace the whole content.
    ASSERT_TRUE(window_state_save(file_, "main", WindowState{.width = 1000, .height = 700}));
    EXPECT_EQ(value_of(window_state_load(file_, "other")).width, 300);
    EXPECT_EQ(value_of(window_state_load(file_, "main")).width, 1000);
    EXPECT_FALSE(window_state_load(file_, "third"));
}

TEST_F(WindowStateFile, UnusableFilesGiveNothing) {
    EXPECT_FALSE(window_state_load(file_, "main"));  // missing
    for (const std::string& text : std::vector<std::string>{
             "not json",
             "[1, 2]",
             R"({"main": {"width": 0, "height": 700}})",
             R"({"main": {"width": "wide", "height": 700}})",
             R"({"main": {"width": 99999999, "height": 700}})",
             R"({"main": 5})",
             std::string(70000, ' ') + "{}",
             std::string(50, '[') + std::string(50, ']'),
         }) {
        write(text);
        // The message is cut to 60 characters, as one of the texts is 70002 long.
        EXPECT_FALSE(window_state_load(file_, "main")) << text.substr(0, 60);
    }
}

TEST_F(WindowStateFile, MissingFlagsTakeDefaultsAndHalfAPositionIsNone) {
    // An x without a y is no position, so has_position must come back false although the entry
    // itself loads.
    write(R"({"main": {"width": 1000, "height": 600, "x": 5}})");
    auto s = window_state_load(file_, "main");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->has_position);
    EXPECT_TRUE(s->visible);
    EXPECT_TRUE(s->decorated);
    EXPECT_FALSE(s->maximized);
    EXPECT_FALSE(s->fullscreen);
}

TEST_F(WindowStateFile, UnwritableFolderIsAnError) {
    // The folder "missing" is never made: a save creates no parent folders but returns an error.
    auto r = window_state_save(dir_ / "missing" / "window-state.json", "main", WindowState{.width = 1, .height = 1});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("could not create"), std::string::npos);
}

// The window's state through a loop of links, or at a FIFO: refused, and what stood there stays.
TEST_F(WindowStateFile, ANameThatIsNoFileIsLeftAsItStands) {
    namespace fs = std::filesystem;
    // The target is the link's own name, relative to its folder, so following it never reaches a
    // file.
    fs::create_symlink(file_.filename(), file_);
    auto loop = window_state_save(file_, "main", WindowState{.width = 1, .height = 1});
    ASSERT_FALSE(loop);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
    EXPECT_EQ(fs::read_symlink(file_), file_.filename());
    // Removes the link itself, since mkfifo fails on a name that exists.
    fs::remove(file_);
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    // Nobody has the FIFO's other end open, so a plain blocking open for writing would hang here
    // instead of returning an error.
    auto fifo = window_state_save(file_, "main", WindowState{.width = 1, .height = 1});
    ASSERT_FALSE(fifo);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file_)));
    // The FIFO is the single entry left: the refused saves leave no partial file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

struct KeepCase {
    const char* name;
    ScreenRect window;
    std::vector<ScreenRect> areas;
    ScreenRect expected;
};

class KeepOnScreen : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepOnScreen, Places) {
    const auto& c = GetParam();
    EXPECT_EQ(window_keep_on_screen(c.window, c.areas), c.expected);
}

const ScreenRect kFullHd{0, 0, 1920, 1040};
const ScreenRect kRight{1920, 0, 1280, 1024};

// A window keeps its size unless it exceeds the area, then moves just far enough to fit. For
// hanging_over_bottom_right, x becomes 1920 - 1180 = 740 and y becomes 1040 - 780 = 260. On the
// second monitor the right edge is 1920 + 1280 = 3200, so an 800 wide window from x 5000 lands at
// 2400. With no areas the rectangle comes back unchanged. The case names become test names, so
// they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepOnScreen,
    ::testing::Values(
        KeepCase{"inside_untouched", {100, 100, 1180, 780}, {kFullHd}, {100, 100, 1180, 780}},
        KeepCase{"larger_shrunk_and_moved", {50, 30, 2000, 1200}, {kFullHd}, {0, 0, 1920, 1040}},
        KeepCase{"far_left_moved_to_edge", {-3000, 100, 1180, 780}, {kFullHd}, {0, 100, 1180, 780}},
        KeepCase{"hanging_over_bottom_right", {1500, 900, 1180, 780}, {kFullHd}, {740, 260, 1180, 780}},
        KeepCase{"mostly_on_second_monitor", {2500, 500, 1180, 780}, {kFullHd, kRight}, {2020, 244, 1180, 780}},
        KeepCase{"outside_all_goes_to_nearest", {5000, 100, 800, 600}, {kFullHd, kRight}, {2400, 100, 800, 600}},
        KeepCase{"larger_and_outside_all", {-5000, -4000, 2500, 1400}, {kFullHd, kRight}, {0, 0, 1920, 1040}},
        KeepCase{"work_area_below_a_top_panel", {100, 0, 1000, 1100}, {{0, 40, 1920, 1040}}, {100, 40, 1000, 1040}},
        KeepCase{"no_monitor_unchanged", {-3000, 100, 1180, 780}, {}, {-3000, 100, 1180, 780}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
