#pragma once
// The window front door: GTK 3 + WebKitGTK showing the embedded page on the application's own
// URI scheme, with the bridge injected as user scripts and the page's calls answered through a
// reply-style script message handler.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "context/asset_table.hpp"
#include "shell/bridge.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_state.hpp"
#include "state/app_state.hpp"

namespace orvane {

// The page's own scheme; the window opens kPageUri.
inline constexpr const char* kPageScheme = "orvane";
inline constexpr const char* kPageUri = "orvane://app/index.html";

// Runs `fn` on the GTK main loop (at once when called there), at the GLib source priority given.
void gtk_on_main_loop(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT);

// What the application decides when the window is about to close and the program to end.
struct WindowExitHooks {
    // Whether a close must be refused now (unwritten edits); the page is then asked instead.
    std::function<bool()> close_refused;
    // Runs once the program is about to end, by a close or by an exit the program asked for.
    std::function<void()> exiting;
};

class GtkWindowDoor final : public PageSink, public DialogService {
public:
    // `data_dir` holds the remembered window state; without it nothing is remembered.
    GtkWindowDoor(ShellBridge& bridge, const AppContext& ctx, const AssetTable& assets,
                  std::optional<std::filesystem::path> data_dir);
    ~GtkWindowDoor() override;
    GtkWindowDoor(const GtkWindowDoor&) = delete;
    GtkWindowDoor& operator=(const GtkWindowDoor&) = delete;

    // Creates the window "main" from the window settings and the remembered state and starts
    // loading the page. GTK must be initialised. Closing the window quits the GTK main loop.
    std::expected<void, std::string> create();

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    // Whether the view shows the application's own page (not a page of any other origin).
    bool shows_own_assets() const;
    // Unminimises, shows and focuses the window.
    void show_main();
    // Shows the window and sends "quit-requested" to the page, which asks the user.
    void quit_request();
    void set_exit_hooks(WindowExitHooks hooks) { hooks_ = std::move(hooks); }
    // Records the window's state in the data folder now, when it changed.
    void save_state();
    // The exit status asked for through the bridge (0 when the window was closed).
    int exit_code() const { return exit_code_; }

    void deliver(std::string_view page, std::uint64_t callback_id, const Json& payload) override;
    std::expected<Json, std::string> open(const nlohmann::json& options) override;

private:
    struct Signals;
    friend struct Signals;

    void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void on_scheme_request(WebKitURISchemeRequest* request);
    void restore_state();
    void keep_on_screen();
    void note_geometry();
    void schedule_save();

    ShellBridge& bridge_;
    const AppContext& ctx_;
    const AssetTable& assets_;
    std::optional<std::filesystem::path> state_file_;

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;

    WindowState state_;                 // what the window shows now (normal geometry kept)
    std::optional<WindowState> saved_;  // last written to the file
    bool placed_ = false;    // kept on screen once, when first mapped
    bool own_page_ = false;  // the view has committed a page of our own scheme
    bool trimmed_ = false;   // the heap was handed back after the first load
    guint save_timer_ = 0;
    int exit_code_ = 0;
    WindowExitHooks hooks_;
};

// Brings the door's window forward whenever a later start of the program asks the first one.
// Both must outlive the GTK main loop.
void gtk_watch_single_instance(SingleInstance& guard, GtkWindowDoor& door);

// The hooks that keep the window open over unwritten edits and hand the units' lights back at exit.
WindowExitHooks window_exit_hooks(AppState& state);

// Opens the window "main", runs `setup` once it exists, then answers the knocks of later starts
// on `guard` (the data folder's first instance: they bring the window forward), and runs the event
// loop until the application exits; the exit status. Once the loop ends the guard stops answering,
// so a later start waits for this program's end.
int gtk_window_run(ShellBridge& bridge, const AppContext& ctx, const AssetTable& assets, AppState& state,
                   const std::function<void()>& setup = {}, SingleInstance* guard = nullptr);

// The title of the program's message dialogs.
inline constexpr const char* kMessageTitle = "ORVANE Yarro";
// Tells the user `text` in a dialog of its own (for a start that ends before its window opens),
// and returns once it is closed. Shows nothing when no display can be opened.
void gtk_message_show(const std::string& text);

}  // namespace orvane
