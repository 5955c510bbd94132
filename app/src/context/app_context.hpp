#pragma once
// The application's fixed settings: who it is, its one window, the page's security policy, which
// shell commands the page may call, where updates come from. Fixed at build time, read once at start.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class AssetTable;

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    std::string text() const;
    auto operator<=>(const SemVer&) const = default;
};

struct WindowSettings {
    std::string label;
    std::string page;  // served from the assets
    std::string title;
    int width = 0, height = 0;          // inner size, logical pixels
    int min_width = 0, min_height = 0;  // minimum inner size
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorated = true, shadow = true;
    bool visible = true, focused = true, focusable = true;
    bool fullscreen = false, maximized = false, always_on_top = false, always_on_bottom = false;
    bool visible_on_all_workspaces = false, transparent = false, content_protected = false;
    bool skip_taskbar = false, centered = false;
    bool drag_drop = true;
    bool zoom_hotkeys = false, browser_extensions = false, script_disabled = false, https_scheme = false;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of the minisign key file; blank: no updater, nothing trusted
    std::string install_mode;
};

struct PackageInfo {
    std::string product_name;
    SemVer version;
    std::vector<std::string> authors;
    std::string description;
    std::string name;
};

struct PermissionManifest {
    std::string plugin;
    std::vector<std::string> permissions;  // "allow-…" and "deny-…"
    std::vector<std::string> default_set;
};

// What the page in one window may call beyond the application's own commands.
struct PagePermissions {
    std::string window_label;
    std::vector<std::string> plugin_commands;  // "plugin:NAME|COMMAND"
};

struct AppContext {
    std::string product_name;
    SemVer version;
    std::string version_text;
    std::string identifier;
    // The identifier of earlier installs, whose data folder is carried over on the first start.
    std::string old_identifier;
    std::vector<WindowSettings> windows;
    std::string content_security_policy;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    UpdaterSettings updater;  // the plugin setting "updater"
    PackageInfo package;
    std::vector<PermissionManifest> manifests;
    std::vector<PagePermissions> page_permissions;
    std::array<std::uint8_t, 16 * 16 * 4> default_window_icon{};
    std::string maker;
    std::string release_host;
    std::string site_host;
    const AssetTable* assets = nullptr;

    const WindowSettings& main_window() const { return windows.front(); }
    // A key of only white space is no key.
    bool updater_enabled() const { return updater.pubkey.find_first_not_of(" \t\r\n\f\v") != std::string::npos; }
};

AppContext app_context_build();

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
std::expected<AppContext, std::string> app_context_build_on_thread();

// The shell's permission check, for a page from the application's own assets only: its own
// commands pass; "plugin:…" commands only when listed for that window.
bool page_may_call(const AppContext& ctx, std::string_view window_label, bool own_assets,
                   std::string_view command);

// The policy sent with one HTML page: the context's policy with the shell's script hashes (and the
// page's own) admitted as script sources beside the page's origin.
std::string page_security_policy(const AppContext& ctx, const AssetTable& assets, std::string_view path);

}  // namespace orvane
