#pragma once
// Carrying the settings over from an install under the old application identifier: on the first
// start under the new identifier, when the new data folder does not exist yet, the old data folder
// is copied into a side folder of the program's own beside it (".<identifier>.carry-over-" and six
// letters or digits, made new) and renamed into place only once the copy is whole and flushed, so an
// interrupted copy never looks like a finished one and the next start tries again. The start does
// this under the side folder's own instance lock (shell/data_dir.hpp): two programs starting at
// once each copy into their own, and the first to rename its copy into place wins. The old folder
// is left as it was. A copy that failed leaves a mark in the new folder (the program still runs on
// it), and the next start carries over again: what the old folder holds and the new one lacks joins
// it, and what was written since stays.
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>

namespace orvane {

struct MigrationNothingDone {
    bool operator==(const MigrationNothingDone&) const = default;
};
struct MigrationCopied {
    std::filesystem::path old_dir;
    std::filesystem::path new_dir;
    bool operator==(const MigrationCopied&) const = default;
};
struct MigrationFailed {
    std::error_code error;
    bool operator==(const MigrationFailed&) const = default;
};
using MigrationOutcome = std::variant<MigrationNothingDone, MigrationCopied, MigrationFailed>;

// The old folder to carry over into <parent>/<identifier>: when the identifiers differ, nothing
// stands at the new name (not even a link), and <parent>/<old_identifier> is a folder.
std::optional<std::filesystem::path> carry_over_due(const std::filesystem::path& parent, std::string_view identifier,
                                                    std::string_view old_identifier);

// Makes a new side folder for a carry-over into <parent>/<identifier>, of this start's own.
std::expected<std::filesystem::path, std::error_code> carry_over_side_make(const std::filesystem::path& parent,
                                                                           std::string_view identifier);
// Whether `name` names a side folder of a carry-over into the folder named `identifier`.
bool carry_over_side_name(std::string_view name, std::string_view identifier);

// Copies a folder tree of folders and files into `to` (made when missing): every file created new
// and flushed, each folder flushed once its entries are in. Symbolic links are skipped (never
// followed), so the copy cannot reach outside the old folder, and so are sockets, pipes and
// devices, and the names in `skip` at the top level. The first failure ends the copy.
std::error_code folder_copy_recursive(const std::filesystem::path& from, const std::filesystem::path& to,
                                      std::span<const std::string_view> skip = {});

// The mark, in the new data folder, of a carry-over still to be done.
inline constexpr std::string_view kCarryOverPendingFile = ".carry-over-pending";

// Moves into `data_dir` every entry of the complete copy `side` that `data_dir` lacks, into folders
// both have too; what stands in `data_dir` stays (it was written after the copy failed), and the
// names in `skip` at the top level stay behind. Flushes each folder it moved into.
std::error_code carry_over_merge(const std::filesystem::path& side, const std::filesystem::path& data_dir,
                                 std::span<const std::string_view> skip = {});

// Renames the complete copy `side` to `new_dir`, only when nothing stands there (EEXIST when
// something does: another start carried over first), and flushes their folder.
std::error_code carry_over_place(const std::filesystem::path& side, const std::filesystem::path& new_dir);

// The one line of a carry-over's outcome: "settings copied from OLD to NEW" or "settings could not
// be copied from the old folder: ERROR"; nothing when nothing was done.
void carry_over_report(const MigrationOutcome& outcome, std::ostream& err);

}  // namespace orvane
