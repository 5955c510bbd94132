/*
 * Reads and writes one JSON object that maps each window's label to its state, and fits a
 * rectangle into the available work areas. Both the load and the save go through `read_file`,
 * which turns an unreadable file into null, so bad input means "nothing remembered" rather than an
 * error. A save merges the new entry with the entries it read, writes the whole text to a side
 * file, flushes it and renames it over the resolved target. Fitting a window is pure arithmetic on
 * the rectangles passed in and touches no file.
 */
#include "shell/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "disk/file_io.hpp"

namespace orvane {

namespace {

constexpr std::uintmax_t kMaxFileSize = 64 * 1024;
constexpr int kMaxDepth = 8;
// Also bounds the numbers accepted from the file, so the narrowing to int in `int_field` loses
// nothing.
constexpr int kMaxExtent = 1 << 20;  // no screen is a million pixels wide

// The whole file as JSON, or null when missing, too large or not JSON.
nlohmann::json read_file(const std::filesystem::path& file) {
    // The error code overload keeps a missing file from throwing; it sets `ec` and ends here as
    // null.
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxFileSize) return nullptr;
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file may have shrunk since its size was taken; without the cut, the text would end in
    // NUL bytes and not parse.
    text.resize(static_cast<std::size_t>(in.gcount()));
    try {
        // Throwing is what stops the parse at too deep a nesting; the catch below turns it into
        // the same null as any other bad file.
        auto depth_cap = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > kMaxDepth) throw std::runtime_error("too deep");
            return true;
        };
        // With exceptions off, a syntax error gives a discarded value instead of a throw, hence
        // the check that follows.
        auto doc = nlohmann::json::parse(text, depth_cap, false);
        return doc.is_discarded() ? nlohmann::json(nullptr) : doc;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A value out of range is dropped, not clamped: with lo 1, a width of 0 gives nothing. Fractions
// such as 800.5 and quoted numbers are refused too.
std::optional<int> int_field(const nlohmann::json& entry, const char* key, int lo, int hi) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v < lo || v > hi) return std::nullopt;
    return static_cast<int>(v);
}

bool bool_field(const nlohmann::json& entry, const char* key, bool fallback) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string errno_text(const char* what, const std::filesystem::path& p) {
    return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

// Shared area in pixels, 0 when the rectangles only touch. Edges are summed in 64 bits so that x +
// width cannot overflow an int. For x spans 0..800 and 700..1900, w is 800 - 700 = 100.
std::int64_t overlap(const ScreenRect& a, const ScreenRect& b) {
    const std::int64_t w = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
                           std::max(a.x, b.x);
    const std::int64_t h = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
                           std::max(a.y, b.y);
    // Both sides are tested before multiplying, since two negative gaps would give a positive
    // area.
    return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between the window's centre and the nearest point of the area.
std::int64_t distance2(const ScreenRect& win, const ScreenRect& area) {
    // For a window at x 2000 of width 400 and an area spanning 0..1920, cx is 2200 and nx 1920,
    // which adds 280 squared. The clamp needs an area whose size is not negative; the caller skips
    // the others.
    const std::int64_t cx = std::int64_t{win.x} + win.width / 2, cy = std::int64_t{win.y} + win.height / 2;
    const std::int64_t nx = std::clamp<std::int64_t>(cx, area.x, std::int64_t{area.x} + area.width);
    const std::int64_t ny = std::clamp<std::int64_t>(cy, area.y, std::int64_t{area.y} + area.height);
    return (cx - nx) * (cx - nx) + (cy - ny) * (cy - ny);
}

}  // namespace

std::optional<WindowState> window_state_load(const std::filesystem::path& file, std::string_view label) {
    const auto doc = read_file(file);
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(label);
    if (it == doc.end() || !it->is_object()) return std::nullopt;
    const auto& e = *it;
    WindowState s;
    auto w = int_field(e, "width", 1, kMaxExtent), h = int_field(e, "height", 1, kMaxExtent);
    // An entry without a usable size is rejected whole, while the fields after it are optional.
    if (!w || !h) return std::nullopt;
    s.width = *w;
    s.height = *h;
    auto x = int_field(e, "x", -kMaxExtent, kMaxExtent), y = int_field(e, "y", -kMaxExtent, kMaxExtent);
    // One coordinate alone is ignored, leaving `has_position` false.
    if (x && y) {
        s.has_position = true;
        s.x = *x;
        s.y = *y;
    }
    s.maximized = bool_field(e, "maximized", false);
    // Visible and decorated fall back to true, so an entry lacking them still gives an ordinary
    // window.
    s.visible = bool_field(e, "visible", true);
    s.decorated = bool_field(e, "decorated", true);
    s.fullscreen = bool_field(e, "fullscreen", false);
    return s;
}

std::expected<void, std::string> window_state_save(const std::filesystem::path& file, std::string_view label,
                                                   const WindowState& state) {
    // Starts empty, so an old file that reads as null contributes nothing, and entries that are
    // not objects are dropped. This window's entry is added last.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    // Keep what the file says of other windows.
    if (auto old = read_file(file); old.is_object())
        for (auto& [key, value] : old.items())
            if (key != label && value.is_object()) doc[key] = value;
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["width"] = state.width;
    e["height"] = state.height;
    // Leaving both keys out is how a later load learns that no position is known.
    if (state.has_position) {
        e["x"] = state.x;
        e["y"] = state.y;
    }
    e["maximized"] = state.maximized;
    e["visible"] = state.visible;
    e["decorated"] = state.decorated;
    e["fullscreen"] = state.fullscreen;
    doc[std::string(label)] = std::move(e);
    const std::string text = doc.dump(2) + "\n";

    const auto resolved = write_target_resolve(file);
    if (!resolved) return std::unexpected("could not write " + file.string() + ": " +
                                          system_failure_text(write_refusal_failure(resolved.error())));
    // The side file is created for, and renamed over, the resolved path rather than the one passed
    // in.
    const auto& target = *resolved;
    const SideFile side = file_side_create(target, FileMode::Shared);
    const auto& partial = side.path;
    if (side.fd < 0) return std::unexpected(errno_text("could not create", file));
    const int fd = side.fd;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal interrupted the call before any byte was written, so the same range is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, or the loop might never end. The message is built before the
        // clean-up because close and unlink can change errno.
        if (n <= 0) {
            auto err = errno_text("could not write", partial);
            ::close(fd);
            ::unlink(partial.c_str());
            return std::unexpected(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that a crash does not leave the final name on content that
    // never reached the disk.
    if (::fsync(fd) != 0) {
        auto err = errno_text("could not flush", partial);
        ::close(fd);
        ::unlink(partial.c_str());
        return std::unexpected(err);
    }
    ::close(fd);
    // The rename swaps the file in one step: a reader finds either the old text or the new, not a
    // part of it.
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        auto err = errno_text("could not replace", file);
        ::unlink(partial.c_str());
        return std::unexpected(err);
    }
    return {};
}

ScreenRect window_keep_on_screen(const ScreenRect& window, std::span<const ScreenRect> work_areas) {
    const ScreenRect* best = nullptr;
    std::int64_t best_overlap = 0;
    for (const auto& a : work_areas) {
        if (a.width <= 0 || a.height <= 0) continue;
        const auto o = overlap(window, a);
        // The first usable area is taken even with no overlap, and a tie keeps the earlier one.
        if (!best || o > best_overlap) {
            best = &a;
            best_overlap = o;
        }
    }
    if (best && best_overlap == 0) {
        // Outside every monitor: take the nearest.
        for (const auto& a : work_areas)
            if (a.width > 0 && a.height > 0 && distance2(window, a) < distance2(window, *best)) best = &a;
    }
    // Reached when the list is empty or holds only areas without a size.
    if (!best) return window;
    const ScreenRect& a = *best;
    ScreenRect r = window;
    // The size is settled first because the position limits below use the shrunken width and
    // height.
    r.width = std::min(a.width, window.width);
    r.height = std::min(a.height, window.height);
    // The min pulls the far edge in and the max then holds the near edge. With an area at 0 of
    // width 1920 and a window of width 400, x 1800 becomes 1520 and x -50 becomes 0.
    const std::int64_t x = std::max<std::int64_t>(a.x, std::min<std::int64_t>(window.x, std::int64_t{a.x} + a.width - r.width));
    const std::int64_t y = std::max<std::int64_t>(a.y, std::min<std::int64_t>(window.y, std::int64_t{a.y} + a.height - r.height));
    r.x = static_cast<int>(x);
    r.y = static_cast<int>(y);
    return r;
}

}  // namespace orvane
