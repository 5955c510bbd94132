#pragma once
// The RP2040 boot loader's drive: a small FAT volume labelled "RPI-RP2" that holds "INFO_UF2.TXT";
// a UF2 image written onto it is flashed by the boot loader. On Linux the drive is found among the
// mounted file systems; the places searched are given as DriveSearchRoots so tests can use a
// temporary folder as the drive.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "protocol/bytes.hpp"
#include "state/app_state.hpp"

namespace orvane {

inline constexpr std::string_view kBootselLabel = "RPI-RP2";
inline constexpr std::string_view kBootselMarkerFile = "INFO_UF2.TXT";
inline constexpr std::string_view kDefaultImageName = "firmware.uf2";

// The machine's places: "/Volumes/RPI-RP2", then "/media/$USER/RPI-RP2" and "/run/media/$USER/RPI-RP2"
// when USER is set, then the FAT file systems of /proc/self/mounts (labels from /dev/disk/by-label).
DriveSearchRoots drive_roots_system();

// The first place that is the boot loader's drive. A fixed folder counts when it holds a regular
// file INFO_UF2.TXT; a mounted FAT file system also needs the label "RPI-RP2" (its mount folder's
// name in any ASCII case, or its by-label link) or an INFO_UF2.TXT that names the board "RPI-RP2".
std::optional<std::filesystem::path> bootsel_drive_find(const DriveSearchRoots& roots);

// The last component of an image's name, split at "/" and "\" with trailing separators ignored;
// none for an empty name, a bare root, "." or "..".
std::optional<std::string> image_name_last_component(std::string_view name);

// The file name an image gets on the drive: the last component ("firmware.uf2" when there is none),
// with the characters a file name cannot hold replaced. Never a path: it has no separator and is
// neither "." nor "..".
std::string drive_file_name(std::string_view image_name);

// Writes the whole image into drive/file_name, creating or replacing it (a plain write: the boot
// loader takes the blocks as they come). Answers the target path, or the failure with it.
struct DriveCopyFailure {
    std::filesystem::path target;
    SystemFailure failure;
};
std::expected<std::filesystem::path, DriveCopyFailure> drive_image_write(const std::filesystem::path& drive,
                                                                        std::string_view file_name, ByteView image);

}  // namespace orvane
