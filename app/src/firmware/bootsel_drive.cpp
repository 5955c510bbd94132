/*
 * Finds the mounted boot loader drive and writes an image onto it. The search tries fixed folders
 * first and then the FAT entries of the mount table, where the marker file alone is not enough and
 * a label or the marker's text must agree. The places come in as DriveSearchRoots, so the search
 * itself holds no state and can be repeated while waiting for the drive to come or go. An image's
 * name passes through image_name_last_component and drive_file_name before drive_image_write joins
 * it to the drive's folder.
 */
#include "firmware/bootsel_drive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "files/file_checks.hpp"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The mount table and INFO_UF2.TXT are small; anything larger is not what we look for.
constexpr std::size_t kMountTableCap = 1u << 20;
// A longer file is not refused: read_capped returns its first 4096 bytes and the board's name is
// looked for in those.
constexpr std::size_t kInfoFileCap = 4096;

// A file that cannot be opened and an empty one both give an empty string, so callers need no
// separate error path. The buffer starts at the full cap and is cut to what was read, which also
// suits files under /proc that report no size.
std::string read_capped(const fs::path& path, std::size_t cap) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string out(cap, '\0');
    in.read(out.data(), static_cast<std::streamsize>(cap));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The form of std::equal with both ends given also compares lengths, so a name that merely
    // begins with the label does not match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The error code overload turns a missing folder or a failed lookup into false instead of an
// exception, which matters while a drive is appearing or vanishing.
bool marker_present(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / kBootselMarkerFile, ec);
}

bool info_names_board(const fs::path& folder) {
    const std::string info = read_capped(folder / kBootselMarkerFile, kInfoFileCap);
    return info.find(kBootselLabel) != std::string::npos;
}

// The kernel writes space, tab, newline and backslash in mount table fields as \ooo.
std::string mount_field_decode(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three more characters must follow the backslash. "\040" gives 0*64 + 4*8 + 0 = 32, a
        // space; a backslash without three octal digits after it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

struct MountEntry {
    std::string device;
    fs::path folder;
    std::string type;
};

// Takes the first three fields of a line. "/dev/sdb1 /mnt/my\040disk vfat rw 0 0" gives the device
// "/dev/sdb1", the folder "/mnt/my disk" and the type "vfat". Fields are split before they are
// decoded, or the space in the folder would split it in two.
std::vector<MountEntry> mount_table_read(const fs::path& path) {
    std::vector<MountEntry> out;
    const std::string text = read_capped(path, kMountTableCap);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        std::vector<std::string_view> fields;
        std::size_t f = 0;
        while (f < line.size() && fields.size() < 3) {
            // With no further space, find answers npos, the largest value, so the minimum is the
            // end of the line. Runs of spaces give empty pieces, which are passed over.
            const std::size_t stop = std::min(line.find(' ', f), line.size());
            if (stop > f) fields.push_back(line.substr(f, stop - f));
            f = stop + 1;
        }
        if (fields.size() < 3) continue;
        out.push_back({mount_field_decode(fields[0]), fs::path(mount_field_decode(fields[1])), std::string(fields[2])});
    }
    return out;
}

bool fat_type(std::string_view type) { return type == "vfat" || type == "msdos" || type == "exfat"; }

// Both sides are resolved to their real paths before they are compared, because the label entry is
// a link to the device and the mount table may itself name the device through a link.
bool labelled_by_link(const fs::path& by_label, const std::string& device) {
    if (by_label.empty() || device.empty()) return false;
    std::error_code ec;
    const fs::path link = by_label / kBootselLabel;
    if (!fs::exists(link, ec)) return false;
    const fs::path target = fs::canonical(link, ec);
    if (ec) return false;
    const fs::path dev = fs::canonical(device, ec);
    return !ec && dev == target;
}

}  // namespace

DriveSearchRoots drive_roots_system() {
    DriveSearchRoots roots;
    roots.folders.push_back(fs::path("/Volumes") / kBootselLabel);
    if (const char* user = std::getenv("USER")) {
        roots.folders.push_back(fs::path("/media") / user / kBootselLabel);
        roots.folders.push_back(fs::path("/run/media") / user / kBootselLabel);
    }
    roots.mount_table = "/proc/self/mounts";
    roots.by_label = "/dev/disk/by-label";
    return roots;
}

std::optional<fs::path> bootsel_drive_find(const DriveSearchRoots& roots) {
    // These folders already end in the drive's label, so the marker file is all that is asked of
    // them. Their order decides when more than one matches.
    for (const fs::path& folder : roots.folders)
        if (marker_present(folder)) return folder;
    if (roots.mount_table.empty()) return std::nullopt;
    for (const MountEntry& m : mount_table_read(roots.mount_table)) {
        // The type is tested first, so folders on other kinds of file system are not touched.
        if (!fat_type(m.type) || !marker_present(m.folder)) continue;
        const bool labelled = equal_ignoring_ascii_case(m.folder.filename().string(), kBootselLabel) ||
                              labelled_by_link(roots.by_label, m.device);
        if (labelled || info_names_board(m.folder)) return m.folder;
    }
    return std::nullopt;
}

// Both kinds of separator count on every system: "a/b\fw.uf2/" gives "fw.uf2". A name made of
// separators alone is emptied by the loop and gives none.
std::optional<std::string> image_name_last_component(std::string_view name) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    const std::size_t cut = name.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return std::string(last);
}

std::string drive_file_name(std::string_view image_name) {
    // The sanitiser turns every separator into "-"; "." and ".." never reach it.
    return file_name_sanitize(image_name_last_component(image_name).value_or(std::string(kDefaultImageName)));
}

std::expected<fs::path, DriveCopyFailure> drive_image_write(const fs::path& drive, std::string_view file_name,
                                                           ByteView image) {
    // Joining just builds a value here. A file name starting with "/" would replace the drive's
    // folder altogether, which the test below stops before a file is opened.
    const fs::path target = drive / std::string(file_name);
    // Only a plain name inside the drive's folder, never a path that leads elsewhere.
    if (file_name.empty() || file_name == "." || file_name == ".." || file_name.find('/') != std::string_view::npos) {
        return std::unexpected(DriveCopyFailure{target, system_failure_from_errno(EINVAL)});
    }
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(DriveCopyFailure{target, system_failure_from_errno(errno)});
    std::size_t done = 0;
    while (done < image.size()) {
        // A write may take fewer bytes than offered, so the loop goes on from what was accepted. A
        // call interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because close may overwrite it. The part already written stays
            // on the drive.
            const int e = errno;
            ::close(fd);
            return std::unexpected(DriveCopyFailure{target, system_failure_from_errno(e)});
        }
        done += static_cast<std::size_t>(n);
    }
    // Some write errors are not reported until close, so its result counts as part of the write.
    if (::close(fd) != 0) return std::unexpected(DriveCopyFailure{target, system_failure_from_errno(errno)});
    return target;
}

}  // namespace orvane
