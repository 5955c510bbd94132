/*
 * Builds the application's fixed settings and answers two questions from them: whether a page may
 * call a command, and which security policy goes out with a page. app_context_build fills the
 * whole structure and returns it by value; app_context_build_on_thread runs the same function on a
 * thread with a larger stack. The plugin commands are sorted once during the build, and
 * page_may_call relies on that order for its search. page_security_policy joins the stored base
 * policy with the script hashes of the AssetTable its caller hands in.
 */
#include "context/app_context.hpp"

#include <pthread.h>

#include <algorithm>
#include <optional>

#include "context/asset_table.hpp"

#ifndef ORVANE_RELEASE_PUBKEY
// Used only when the build does not define the macro itself. The value ends up in updater.pubkey,
// which updater_enabled() tests.
#define ORVANE_RELEASE_PUBKEY ""
#endif

namespace orvane {

namespace {

constexpr std::string_view kMaker = "brisel-ware";
constexpr std::string_view kReleaseHost = "release.brisel-ware.com";
constexpr std::string_view kSiteHost = "www.brisel-ware.com";

// Joins group and command into the form page_may_call compares byte for byte: "app" and "version"
// give "plugin:app|version".
std::vector<std::string> prefixed(std::string_view plugin, std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    for (auto n : names) out.push_back("plugin:" + std::string(plugin) + "|" + std::string(n));
    return out;
}

// The default sets of the shell's core groups: information and queries the page may use.
std::vector<std::string> core_default_commands() {
    std::vector<std::string> all;
    // Appends group after group, so the result is not in sorted order. app_context_build sorts it
    // after adding its own entries.
    auto add = [&](std::vector<std::string> v) { all.insert(all.end(), v.begin(), v.end()); };
    add(prefixed("app", {"version", "name", "identifier", "bundle_type", "default_window_icon", "app_show",
                         "app_hide", "set_app_theme"}));
    add(prefixed("event", {"listen", "unlisten", "emit", "emit_to"}));
    add(prefixed("image", {"new", "from_bytes", "from_path", "rgba", "size"}));
    add(prefixed("menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                          "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
                          "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu",
                          "set_as_help_menu", "is_checked", "set_checked", "set_icon"}));
    add(prefixed("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                          "is_absolute"}));
    add(prefixed("resources", {"close"}));
    add(prefixed("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                          "set_visible", "set_temp_dir_path", "set_icon_as_template",
                          "set_show_menu_on_left_click", "remove"}));
    add(prefixed("webview", {"get_all_webviews", "webview_position", "webview_size", "webview_label"}));
    // Only queries of window state are listed here. A window command missing from this list is
    // refused by page_may_call.
    add(prefixed("window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                            "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
                            "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
                            "is_visible", "is_enabled", "is_always_on_top", "title", "theme", "current_monitor",
                            "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
                            "window_label", "is_skip_taskbar", "is_visible_on_all_workspaces"}));
    return all;
}

// 16 × 16 RGBA: a dark square with rounded corners and a light fader mark.
std::array<std::uint8_t, 1024> make_default_icon() {
    std::array<std::uint8_t, 1024> px{};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Distance to the nearest vertical and horizontal edge, which treats all four corners
            // alike: x = 15, y = 0 gives dx = 0, dy = 0, just as x = 0, y = 0 does.
            const int dx = std::min(x, 15 - x), dy = std::min(y, 15 - y);
            std::uint8_t alpha = 255;
            // The corner pixel is fully transparent and its two direct neighbours are half
            // transparent, which rounds the corner. For instance x = 1, y = 0 gives a sum of 1 and
            // so alpha 128.
            if (dx + dy == 0) alpha = 0;
            else if (dx + dy == 1) alpha = 128;
            // An upright bar 2 wide and 10 high, crossed by a block 6 wide and 3 high.
            bool mark = (x >= 7 && x <= 8 && y >= 3 && y <= 12) || (x >= 5 && x <= 10 && y >= 6 && y <= 8);
            // Rows run from the top, four bytes to a pixel: x = 7, y = 3 starts at (3 * 16 + 7) *
            // 4 = 220. The last pixel starts at 1020, so the highest index written is 1023.
            std::uint8_t* p = &px[(y * 16 + x) * 4];
            if (mark) {
                p[0] = p[1] = p[2] = 255;
            } else {
                p[0] = 0x11, p[1] = 0x12, p[2] = 0x14;
            }
            p[3] = alpha;
        }
    }
    return px;
}

}  // namespace

std::string SemVer::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

AppContext app_context_build() {
    AppContext c;
    c.product_name = "ORVANE Yarro";
    // The package data below holds its own copy of this version, so both must change together.
    // version_text is derived from this one and becomes "1.2.3".
    c.version = {1, 2, 3};
    c.version_text = c.version.text();
    c.identifier = "com.brisel-ware.orvane-yarro";
    c.old_identifier = "com.brisel.yarro";
    c.maker = kMaker;
    c.release_host = kReleaseHost;
    c.site_host = kSiteHost;

    // main_window() returns the first element of windows without checking for an empty list, so
    // this window must be pushed, and pushed first. Settings not named here keep the defaults of
    // WindowSettings.
    WindowSettings main;
    main.label = "main";
    main.page = "index.html";
    main.title = "ORVANE Yarro";
    main.width = 1180;
    main.height = 780;
    main.min_width = 900;
    main.min_height = 560;
    c.windows.push_back(main);

    // Carries no script-src on purpose of page_security_policy, which appends that directive for
    // each page. The text must also not end in a semicolon, since the appended part brings its
    // own.
    c.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' https://" +
                                std::string(kReleaseHost) + " https://" + std::string(kSiteHost);
    c.dev_url = "http://localhost:5173";
    c.frontend_dist = "../dist";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
    c.updater.endpoints = {"https://" + std::string(kSiteHost) + "/orvane/app/update.json"};
    c.updater.pubkey = ORVANE_RELEASE_PUBKEY;
    c.updater.install_mode = "passive";
    c.package = {"ORVANE Yarro", {1, 2, 3}, {}, "KZRW-0002 ORVANE configuration application", "orvane-app"};

    // The permission names use dashes, while the commands listed further down use underscores.
    // page_may_call does not read these manifests; a command passes only through page_permissions.
    c.manifests.push_back({"orvane-release",
                           {"allow-firmware-trusted", "allow-restart", "allow-state", "allow-update-install",
                            "deny-firmware-trusted", "deny-restart", "deny-state", "deny-update-install"},
                           {"allow-state", "allow-firmware-trusted", "allow-update-install", "allow-restart"}});

    PagePermissions perms;
    // Must equal the label of the window above, because page_may_call finds the entry by comparing
    // labels.
    perms.window_label = "main";
    perms.plugin_commands = core_default_commands();
    perms.plugin_commands.push_back("plugin:dialog|open");
    for (auto n : {"state", "firmware_trusted", "update_install", "restart"})
        perms.plugin_commands.push_back("plugin:orvane-release|" + std::string(n));
    // page_may_call uses a binary search, which needs ascending order. Add further commands above
    // this line, or the search can miss entries that are present.
    std::sort(perms.plugin_commands.begin(), perms.plugin_commands.end());
    c.page_permissions.push_back(std::move(perms));

    c.default_window_icon = make_default_icon();
    return c;
}

std::expected<AppContext, std::string> app_context_build_on_thread() {
    struct Job {
        std::optional<AppContext> result;
    } job;
    // The attribute object serves only to set the stack size, 8 << 20 = 8388608 bytes.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::unexpected("unable to create thread with 8MiB stack");
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            static_cast<Job*>(p)->result = app_context_build();
            return nullptr;
        },
        &job);
    // The attributes are no longer needed once pthread_create has returned. Destroying them before
    // rc is tested covers success and failure with one call.
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected("unable to create thread with 8MiB stack");
    // The thread writes into job, which lives on this function's stack. The join must therefore
    // come before the result is read and before the function returns.
    pthread_join(thread, nullptr);
    if (!job.result) return std::unexpected("the generated application context failed during its creation");
    return std::move(*job.result);
}

bool page_may_call(const AppContext& ctx, std::string_view window_label, bool own_assets, std::string_view command) {
    // A page that is not the application's own reaches nothing, not even the own commands: they
    // read and write the user's files and units.
    if (!own_assets) return false;
    // A command without the prefix counts as one of the application's own and passes for whatever
    // window label is given.
    if (!command.starts_with("plugin:")) return true;
    // The first entry with the window's label decides, so a second entry for the same label would
    // have no effect. A window without an entry gets no plugin command.
    for (const auto& p : ctx.page_permissions) {
        if (p.window_label != window_label) continue;
        // Comparing as string views avoids building a string for the command, and orders the bytes
        // just as the sort in app_context_build does.
        return std::binary_search(p.plugin_commands.begin(), p.plugin_commands.end(), command,
                                  [](std::string_view a, std::string_view b) { return a < b; });
    }
    return false;
}

std::string page_security_policy(const AppContext& ctx, const AssetTable& assets, std::string_view path) {
    std::string policy = ctx.content_security_policy;
    // Once script-src is present, browsers no longer apply default-src to scripts, so 'self' has
    // to be repeated here. Each hash follows after a space and admits the inline script that
    // matches it.
    policy.append("; script-src 'self'");
    for (auto h : assets.script_hashes()) policy.append(" ").append(h);
    for (auto h : assets.page_hashes(path)) policy.append(" ").append(h);
    return policy;
}

}  // namespace orvane
