#pragma once
// The user's own files: reading a file the user chose in the open dialog, writing one chosen in the
// save dialog (the target then counts as written by the program and may be shown), the page's
// lists kept as JSON files in the data folder's "library" folder, and the file name the save dialog
// proposes. None of them holds the state lock while the disk is used.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "disk/file_io.hpp"
#include "files/file_checks.hpp"
#include "errors.hpp"
#include "state/app_state.hpp"

namespace orvane {

inline constexpr std::string_view kLibraryFolder = "library";
inline constexpr std::size_t kListKeyMaxBytes = 32;
// The largest file the page hands over when it takes files through the browser: the text
// readers read no more than this, and a firmware image of the unit (2 MiB of flash, so at most
// 4 MiB as UF2) is no larger.
inline constexpr std::size_t kPageFileMaxBytes = 4u << 20;

// The path as the user chose it for `access`, checked under the state lock.
std::expected<std::filesystem::path, AppError> user_file_check(AppState& state, const std::filesystem::path& path,
                                                               FileAccess access);
// Checks the path for reading under the state lock, then reads at most `cap` bytes of it as text
// without the lock. Answers the checked path and the text.
std::expected<std::pair<std::filesystem::path, std::string>, AppError> user_file_read(
    AppState& state, const std::filesystem::path& path, std::size_t cap = kChosenFileCap);

// Writes a target the caller checked for saving, without the state lock; on success enters it
// into the files the program wrote.
std::expected<void, AppError> user_file_write(AppState& state, const std::filesystem::path& target,
                                              std::string_view bytes, FileMode mode = FileMode::Shared);

// The commands on chosen text files.
std::expected<std::string, AppError> text_file_read(AppState& state, const std::string& path);
std::expected<void, AppError> text_file_write(AppState& state, const std::string& path, std::string_view text);

// Whether a key names a list: 1 to 32 of a-z, 0-9 and "-". A key becomes a file name, so nothing
// else gets near the disk.
bool user_list_key_valid(std::string_view key);
// The list's file: <data folder>/library/<key>.json, or Failed.
std::expected<std::filesystem::path, AppError> user_list_path(AppState& state, std::string_view key);

// The list's text; none when there is no list (or it is empty). A list that is not text or not a
// JSON array, larger than its cap, not a regular file or not readable at all is set aside under a
// ".broken" name and reported once ("library_broken"); a folder at its name, or a list that cannot
// be set aside, stays where it is ("library_unreadable").
std::expected<std::optional<std::string>, AppError> user_data_get(AppState& state, std::string_view key);
// The same for the list's file as user_list_path gave it.
std::expected<std::optional<std::string>, AppError> user_list_read(const std::filesystem::path& path,
                                                                   std::string_view key);
// Stores any text as the list.
std::expected<void, AppError> user_data_set(AppState& state, std::string_view key, std::string_view value);

// The file name the save dialog proposes for a name the page gives.
std::string save_name_suggest(std::string_view name);

}  // namespace orvane
