/*
 * Keeps the page's compressed files in a table sorted by path and finds them by binary search.
 * asset_lookup ties the parts together: it takes the stream from the embedded table and passes it
 * to asset_decompress. The table also hands out the shell's scripts and their hashes, which the
 * page's security policy needs. Paths, streams and scripts are borrowed, not copied, so their
 * memory must outlive the table.
 */
#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace orvane {

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const ShellScript> scripts)
    : scripts_(scripts) {
    // Entries with a null or empty path are dropped, so the sort and the searches can read each
    // path without a check.
    for (const auto& e : entries)
        if (e.path && *e.path) entries_.push_back(e);
    // strcmp and string_view both compare bytes as unsigned values, so this order fits the
    // lower_bound in stream().
    std::sort(entries_.begin(), entries_.end(),
              [](const AssetEntry& a, const AssetEntry& b) { return std::strcmp(a.path, b.path) < 0; });
}

const AssetTable& AssetTable::embedded() {
    // Built on the first call and shared afterwards; the language guarantees a single
    // initialisation even when threads call at once.
    static const AssetTable table(embedded_asset_entries(), embedded_shell_scripts());
    return table;
}

std::optional<std::span<const unsigned char>> AssetTable::stream(std::string_view path) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
    // lower_bound gives the first path not less than the one sought, which may be a different one,
    // hence the second comparison.
    if (it == entries_.end() || std::string_view(it->path) != path) return std::nullopt;
    return it->stream;
}

std::vector<std::string_view> AssetTable::paths() const {
    std::vector<std::string_view> out;
    for (const auto& e : entries_) out.emplace_back(e.path);
    return out;
}

std::vector<std::string_view> AssetTable::script_hashes() const {
    std::vector<std::string_view> out;
    // Scripts with an empty hash are left out, as they have no source expression to add to the
    // policy.
    for (const auto& s : scripts_)
        if (*s.hash) out.emplace_back(s.hash);
    return out;
}

std::vector<std::string_view> AssetTable::page_hashes(std::string_view) const { return {}; }

std::optional<std::string_view> AssetTable::shell_script(std::string_view marker) const {
    for (const auto& s : scripts_)
        if (std::string_view(s.text).starts_with(marker)) return std::string_view(s.text);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> asset_decompress(std::span<const unsigned char> stream) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::vector<std::uint8_t> out;
    size_t avail_in = stream.size();
    const uint8_t* next_in = stream.data();
    // This starting value only lets the loop run its first round.
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buf[65536];
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Only the part of the buffer the decoder filled is appended. next_in and avail_in keep
        // their place between rounds.
        out.insert(out.end(), buf, next_out);
    }
    BrotliDecoderDestroyInstance(st);
    // A stream that ends too early leaves the loop asking for more input and is refused like a
    // corrupt one; partial output is not returned.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> asset_lookup(std::string_view path) {
    auto s = AssetTable::embedded().stream(path);
    if (!s) return std::nullopt;
    return asset_decompress(*s);
}

std::string_view asset_content_type(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".uf2", "application/octet-stream"},
        {".ico", "image/x-icon"},
    };
    // The comparison is case-sensitive, so "/a.PNG" gets the general type at the end.
    for (const auto& [ext, type] : types)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

}  // namespace orvane
