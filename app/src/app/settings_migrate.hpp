#pragma once
// Carrying the settings over from an install under the old application identifier: on the first
// start under the new identifier, the old data folder is copied beside it through a temporary
// folder ".<identifier>.migrating" and then renamed into place, so an interrupted copy never looks
// like a finished one. The old folder is left as it was.
#include <filesystem>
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

// The temporary folder's name for an identifier: ".<identifier>.migrating".
std::filesystem::path migration_temp_name(std::string_view identifier);

// Copies <parent>/<old_identifier> to <parent>/<identifier> when the new folder does not exist yet
// and the old one is a folder. A leftover temporary folder of an interrupted copy is removed first.
MigrationOutcome settings_migrate(const std::filesystem::path& parent, std::string_view identifier,
                                  std::string_view old_identifier);

// Copies a folder tree of folders and files; symbolic links are skipped (never followed), so the
// copy cannot reach outside the old folder, and so are sockets, pipes and devices. The first
// failure ends the copy.
std::error_code folder_copy_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvane
