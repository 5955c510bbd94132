#pragma once
// The remembered state of the application's windows (size, position, maximised, visible,
// decorated, full screen), kept in one small JSON file in the data folder, and the rule that keeps
// a restored window on screen.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::string_view kWindowStateFile = "window-state.json";

struct WindowState {
    int width = 0, height = 0;  // the window's size while it is neither maximised nor full screen
    bool has_position = false;
    int x = 0, y = 0;  // its position then
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const WindowState&) const = default;
};

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The remembered state of one window; nothing when the file or its entry is missing or unusable.
std::optional<WindowState> window_state_load(const std::filesystem::path& file, std::string_view label);

// Records one window's state, keeping the entries of other windows; written to a side file that
// is then renamed over the target.
std::expected<void, std::string> window_state_save(const std::filesystem::path& file, std::string_view label,
                                                   const WindowState& state);

// Where a window (outer rectangle) should stand so that it is wholly inside the work area of the
// monitor that holds most of it (the nearest one when it lies outside all): shrunk to that area
// when larger, then moved inside it. Unchanged when there is no work area.
ScreenRect window_keep_on_screen(const ScreenRect& window, std::span<const ScreenRect> work_areas);

}  // namespace orvane
