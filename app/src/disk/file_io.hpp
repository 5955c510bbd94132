#pragma once
// Writing and reading files on the user's disk. A written file is either the old one or the whole
// new one, also across a crash or a power cut: the bytes go to a side file beside the target, which
// is flushed to disk and then renamed over the target. Text is read
// strictly: UTF-8 with or without its byte-order mark, or UTF-16 in either byte order with its mark.
// Each write has a side file of its own (common/side_file.hpp); a write through a link writes the
// file the link points to and keeps the link.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/side_file.hpp"
#include "errors.hpp"

namespace orvane {

inline constexpr std::string_view kBrokenSuffix = ".broken";

// Who may read a written file: everyone the folder lets in (the usual mode, less the umask), or the
// user alone (files that hold a passcode).
enum class FileMode : std::uint8_t { Shared, Private };

// Creates a side file of its own beside `target` for writing (see side_file_create): fd -1 with
// errno set when none could be made.
SideFile file_side_create(const std::filesystem::path& target, FileMode mode);

// The failure a write refused by write_target_resolve reports: a loop of links, a folder, or
// something that is not a regular file at the name.
SystemFailure write_refusal_failure(WriteTargetRefusal refusal);

// Creates the missing parent folders, writes the bytes to a side file of its own, flushes it,
// renames it over the target and flushes the folder. A target that is a link stays one: what it
// points to is written. A failure leaves the target as it was and no side file: File with op
// Create (the parent folder's path) or op Write (the target's path).
std::expected<void, AppError> file_write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                                FileMode mode = FileMode::Shared);
std::expected<void, AppError> file_write_atomic(const std::filesystem::path& target, std::string_view text,
                                                FileMode mode = FileMode::Shared);

// The first name free for setting an unreadable file aside: ".broken" appended, then ".broken-2",
// ".broken-3" and so on. Only chooses the name.
std::filesystem::path file_keep_broken(const std::filesystem::path& path);
// Moves an unreadable file to that name (nothing is copied or lost); answers where it went, or the
// system failure that kept it in place.
std::expected<std::filesystem::path, SystemFailure> file_set_aside(const std::filesystem::path& path);

// Whether a stored file that could not be read goes aside before its name is written: whatever
// stands at the name (too large, a FIFO or a device, not text, not its syntax) except nothing at
// all, or a folder, which nothing is ever written over (nor a read cut short at exit).
bool file_unreadable_set_aside(const SystemFailure& read_failure);
bool file_unreadable_set_aside(const AppError& read_error);

// How much the program reads of a file, by its kind: the settings kept in the data folder (the
// TOML reader refuses longer text anyway), the user's lists, and files the user chose to open.
inline constexpr std::size_t kSettingsFileCap = 4u << 20;
inline constexpr std::size_t kListFileCap = 64u << 20;
inline constexpr std::size_t kChosenFileCap = 64u << 20;

// The failure texts of a file that is not read: a FIFO, a device or a folder (reading could wait
// for ever or never end), or one larger than its kind allows.
inline constexpr std::string_view kNotRegularFileText = "not a regular file";
inline constexpr std::string_view kFileTooLargeText = "larger than {} MiB";

// The whole file as text: File with op Read, or NotText.
std::expected<std::string, AppError> file_read_text(const std::filesystem::path& path, std::size_t cap);

// The text (UTF-8) of the bytes, or none when they are not text in a supported encoding.
std::optional<std::string> file_text_decode(std::span<const std::uint8_t> bytes);

// The whole file's bytes, or the system failure. Only a regular file is read (a link is followed),
// and only up to `cap` bytes: anything else fails with the texts above. A read whose work is cut
// (disk/work_cut.hpp) stops between chunks with ECANCELED.
std::expected<std::string, SystemFailure> file_read_bytes(const std::filesystem::path& path, std::size_t cap);

}  // namespace orvane
