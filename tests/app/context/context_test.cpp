/*
 * Checks the application context, the permissions decided from it, and the embedded page files
 * served with it. The tests build a context and hand it to the permission check or to the response
 * builder. The asset tests go the other way and compare the embedded table with the page build on
 * disk or with the signatures of the file formats. They need the page to be built first, and stop
 * early if it is not.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "context/asset_table.hpp"
#include "shell/page_assets.hpp"

namespace orvane {
namespace {

TEST(AppContext, WindowMainAndPolicy) {
    // The context is tested before it is dereferenced, and c below refers into it, so built has to
    // stay alive for the whole test.
    auto built = app_context_build_on_thread();
    ASSERT_TRUE(built);
    const AppContext& c = *built;
    EXPECT_EQ(c.product_name, "ORVANE Yarro");
    EXPECT_EQ(c.version_text, "1.2.3");
    EXPECT_EQ(c.identifier, "com.brisel-ware.orvane-yarro");
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.main_window();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "ORVANE Yarro");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1180, 780));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900, 560));
    EXPECT_TRUE(w.resizable && w.decorated && w.visible && !w.fullscreen && !w.maximized && !w.centered);
    // The policy has no script-src of its own. The page response appends one with the hashes of
    // the inline scripts, as the last test checks.
    EXPECT_EQ(c.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' "
              "https://release.brisel-ware.com https://www.brisel-ware.com");
    EXPECT_EQ(c.updater.endpoints, std::vector<std::string>{"https://www.brisel-ware.com/orvane/app/update.json"});
    EXPECT_EQ(c.updater.install_mode, "passive");
    EXPECT_FALSE(c.updater_enabled()) << "a blank release key means no updater";
    EXPECT_EQ(c.package.name, "orvane-app");
    EXPECT_EQ(c.package.description, "KZRW-0002 ORVANE configuration application");
    // An assertion, because the next check indexes the first manifest.
    ASSERT_EQ(c.manifests.size(), 1u);
    EXPECT_EQ(c.manifests[0].default_set,
              (std::vector<std::string>{"allow-state", "allow-firmware-trusted", "allow-update-install",
                                        "allow-restart"}));
    EXPECT_EQ(c.page_permissions.at(0).plugin_commands.size(), 97u);
}

TEST(AppContext, DefaultIconIsADarkRoundedSquare) {
    const auto c = app_context_build();
    const auto& px = c.default_window_icon;
    // 1024 bytes are 16 rows of 16 pixels with 4 bytes each. A byte lies at (row * 16 + column) *
    // 4 + channel, and channel 3 is alpha.
    EXPECT_EQ(px.size(), 1024u);
    EXPECT_EQ(px[3], 0) << "corner is transparent";
    // Row 1, column 0 gives (16 + 0) * 4 + 3, which is byte 67.
    EXPECT_EQ(px[(1 * 16 + 0) * 4 + 3], 128) << "next to the corner is half transparent";
    // Row 1, column 2 starts at byte 72 and is already fully opaque, two pixels in from the edge.
    const std::uint8_t* dark = &px[(1 * 16 + 2) * 4];
    EXPECT_EQ((std::array<int, 4>{dark[0], dark[1], dark[2], dark[3]}), (std::array<int, 4>{0x11, 0x12, 0x14, 255}));
}

struct PermissionCase {
    const char* window;
    bool own_assets;
    const char* command;
    bool allowed;
};

TEST(PagePermissions, OwnCommandsPassPluginCommandsOnlyWhenListed) {
    const auto c = app_context_build();
    // Every allowed row has the window main and own_assets set, and changing either of them turns
    // plugin:dialog|open into a refusal. Names are matched exactly: the last row differs from an
    // allowed one by a trailing space and is refused, so nothing may trim the command first.
    const PermissionCase cases[] = {
        {"main", true, "config_get", true},
        {"main", false, "config_get", false},
        {"main", true, "plugin:dialog|open", true},
        {"main", true, "plugin:dialog|message", false},
        {"main", true, "plugin:dialog|save", false},
        {"main", true, "plugin:event|listen", true},
        {"main", true, "plugin:event|unlisten", true},
        {"main", true, "plugin:orvane-release|update_install", true},
        {"main", true, "plugin:orvane-release|restart", true},
        {"main", true, "plugin:window-state|save_window_state", false},
        {"main", true, "plugin:window|inner_size", true},
        {"main", false, "plugin:dialog|open", false},
        {"other", true, "plugin:dialog|open", false},
        {"main", true, "plugin:dialog|open ", false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(page_may_call(c, k.window, k.own_assets, k.command), k.allowed) << k.window << " " << k.command;
}

// Binary mode keeps line ends and zero bytes as they are on disk, which the byte comparison needs.
// A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(AssetTable, HoldsEveryFileOfThePageBuildByteForByte) {
    const std::filesystem::path dist = std::filesystem::path(ORVANE_SOURCE_DIR) / "dist";
    // Stops here because the directory iterator throws on a missing directory.
    ASSERT_TRUE(std::filesystem::is_directory(dist)) << "build the page first";
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        // The key is the path below dist with forward slashes on any platform and a leading slash,
        // so dist/assets/a.js becomes /assets/a.js.
        const std::string key = "/" + std::filesystem::relative(e.path(), dist).generic_string();
        auto bytes = asset_lookup(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), read_file(e.path())) << key;
        ++files;
    }
    // The build adds the firmware image it carries for the unit, unless the page build has it.
    const bool page_has_image = std::filesystem::exists(dist / "firmware" / "ORVANE-firmware-1.4.1.uf2");
    // The loop finds files missing from the table, and this count finds entries in the table that
    // have no file. With 10 files and no image among them the table must hold 11 paths.
    EXPECT_EQ(AssetTable::embedded().paths().size(), files + (page_has_image ? 0 : 1));
    // Both are near misses of /index.html: one differs in case, the other lacks the leading slash.
    EXPECT_FALSE(asset_lookup("/INDEX.HTML")) << "lookups are exact and case-sensitive";
    EXPECT_FALSE(asset_lookup("index.html"));
}

// Every file of the page is served as what its bytes are, judged by the formats' own signatures:
// a new kind of file without a type of its own, or a type given to the wrong files, fails here.
TEST(AssetTable, EveryFileOfThePageIsServedAsWhatItIs) {
    // Plain text formats have no signature, so the check is that no zero byte occurs.
    auto text = [](std::string_view b) { return b.find('\0') == std::string_view::npos; };
    // Signatures with zero bytes carry an explicit length. Without it the view would end at the
    // first zero byte, become empty, and match whatever file it is tried on.
    const std::map<std::string_view, std::function<bool(std::string_view)>> signatures = {
        {"text/html; charset=utf-8",
         [](std::string_view b) { return b.starts_with("<!doctype html>") || b.starts_with("<!DOCTYPE html>"); }},
        {"text/javascript; charset=utf-8", text},
        {"text/css; charset=utf-8", text},
        {"text/plain; charset=utf-8", text},
        {"application/json", [](std::string_view b) { return nlohmann::json::accept(b); }},
        {"image/svg+xml", [](std::string_view b) { return b.find("<svg") != std::string_view::npos; }},
        {"image/png", [](std::string_view b) { return b.starts_with("\x89PNG\r\n\x1A\n"); }},
        {"image/x-icon", [](std::string_view b) { return b.starts_with(std::string_view("\0\0\1\0", 4)); }},
        {"font/woff2", [](std::string_view b) { return b.starts_with("wOF2"); }},
        {"application/wasm", [](std::string_view b) { return b.starts_with(std::string_view("\0asm", 4)); }},
        {"application/octet-stream", [](std::string_view b) { return b.starts_with("UF2\n"); }},
    };
    const auto paths = AssetTable::embedded().paths();
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(paths.empty()) << "build the page first";
    for (const std::string_view path : paths) {
        const auto bytes = asset_lookup(path);
        ASSERT_TRUE(bytes) << path;
        const std::string_view type = asset_content_type(path);
        const auto signature = signatures.find(type);
        ASSERT_NE(signature, signatures.end()) << path << " is served as " << type;
        const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        EXPECT_TRUE(signature->second(content)) << path << " is served as " << type;
    }
}

// The type goes by the last extension of the whole path, as written.
TEST(AssetTable, ContentTypeGoesByTheLastExtension) {
    // A dot in a directory name does not count, as /scripts.js/readme shows, and .jsx is not taken
    // for .js. Whatever has no known extension falls back to application/octet-stream.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/assets/a.json.js", "text/javascript; charset=utf-8"},
        {"/assets/a.js.json", "application/json"},
        {"/a.mjs", "text/javascript; charset=utf-8"},
        {"/scripts.js/readme", "application/octet-stream"},
        {"/noextension", "application/octet-stream"},
        {"/a.jsx", "application/octet-stream"},
        {"/firmware.uf2", "application/octet-stream"},
        {"/", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(asset_content_type(path), type) << path;
}

TEST(PageAssets, HtmlCarriesTheDoorScriptsAndAPolicyAdmittingExactlyThem) {
    // sodium_init answers 0 the first time and 1 when it was already done, so both are accepted
    // and a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    const auto c = app_context_build();
    const auto& assets = AssetTable::embedded();
    auto common = assets.shell_script("// orvane-shell-bridge: common");
    auto http = assets.shell_script("// orvane-shell-bridge: http");
    ASSERT_TRUE(common && http);
    auto r = page_asset_response(c, assets, "/", {*common, *http});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<script>" + std::string(*common) + "</script>"), std::string::npos);
    EXPECT_NE(r.body.find("<div id=\"app\"></div>"), std::string::npos);
    ASSERT_TRUE(r.security_policy);
    EXPECT_TRUE(r.security_policy->starts_with(c.content_security_policy + "; script-src 'self' 'sha256-"));
    EXPECT_EQ(assets.script_hashes().size(), 3u);
    for (auto script : {*common, *http}) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        // A browser hashes the exact text between the script tags, so the digest is taken over the
        // same bytes that were found in the body above. One added space or line end would make the
        // browser refuse the script.
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
        char b64[64];
        sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        const std::string source = "'sha256-" + std::string(b64) + "'";
        // The 32 digest bytes become 44 base64 characters. With 8 characters in front and the
        // closing quote that makes 53.
        EXPECT_EQ(source.size(), 53u);
        EXPECT_NE(r.security_policy->find(source), std::string::npos);
    }

    // Despite its name, js holds the answer for an image, which carries no policy because it is
    // not HTML.
    auto js = page_asset_response(c, assets, "/favicon.svg", {});
    EXPECT_EQ(js.content_type, "image/svg+xml");
    EXPECT_FALSE(js.security_policy);
    EXPECT_EQ(page_asset_response(c, assets, "/missing.js", {}).status, 404);
}

}  // namespace
}  // namespace orvane
