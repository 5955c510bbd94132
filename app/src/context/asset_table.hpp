#pragma once
// The page's files, carried inside the program as brotli streams and served to the web view from
// the page's own origin, so the page never reads a file of the computer and works offline.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct AssetEntry {
    const char* path;  // "/index.html", "/assets/index-….js"
    std::span<const unsigned char> stream;  // one complete brotli stream of the whole file
};

// An inline script the shell places in the page, with its CSP source expression ('sha256-…').
struct ShellScript {
    const char* text;
    const char* hash;
};

// Filled by the build from the page build and the shell's bridge scripts.
std::span<const AssetEntry> embedded_asset_entries();
std::span<const ShellScript> embedded_shell_scripts();

class AssetTable {
public:
    AssetTable(std::span<const AssetEntry> entries, std::span<const ShellScript> scripts);
    static const AssetTable& embedded();

    // The compressed stream stored under exactly this path (case-sensitive).
    std::optional<std::span<const unsigned char>> stream(std::string_view path) const;
    std::vector<std::string_view> paths() const;
    // Hashes of the shell's own inline scripts; admitted on every HTML page.
    std::vector<std::string_view> script_hashes() const;
    // Further hashes of one HTML page's own inline scripts and styles (none for ours).
    std::vector<std::string_view> page_hashes(std::string_view path) const;
    // The shell script whose text starts with the given marker comment, if any.
    std::optional<std::string_view> shell_script(std::string_view marker) const;

private:
    std::vector<AssetEntry> entries_;  // sorted by path
    std::span<const ShellScript> scripts_;
};

// The decompressed file stored under exactly this path in the embedded table.
std::optional<std::vector<std::uint8_t>> asset_lookup(std::string_view path);
std::optional<std::vector<std::uint8_t>> asset_decompress(std::span<const unsigned char> stream);

// A content type that suits the file, chosen by its extension.
std::string_view asset_content_type(std::string_view path);

}  // namespace orvane
