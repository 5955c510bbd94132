#pragma once
// The application's data folder: $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>
// (the counterpart of the roaming application-data folder).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_migrate.hpp"
#include "common/clock.hpp"
#include "shell/single_instance.hpp"

namespace orvane {

std::optional<std::filesystem::path> data_dir_locate(std::string_view identifier);

// The data folder as this start took it: its instance lock (or what holds it), and what became of
// the carry-over of the old identifier's settings.
struct DataFolderTaken {
    SingleInstance guard;
    MigrationOutcome carried = MigrationNothingDone{};
};

// Takes the data folder for this program before anything touches it. When it does not exist yet
// and the old identifier's folder does, the old settings are carried over first: copied into a
// side folder of this start's own, held under its own instance lock, and renamed into place only
// when the copy is whole, so this start then holds the new folder's lock (a start that finds
// another's copy in place first drops its own). Otherwise, or after a carry-over that failed, the
// folder's instance lock is taken as single_instance_acquire does. The first instance also removes
// the side folders of carry-overs that were stopped midway (their lock held by nobody), marks the
// folder when its carry-over failed, and carries over again when an earlier start marked it. Fails with
// a text when the folder or its lock cannot be made (a folder that cannot be written) or the
// program holding it neither answers nor ends.
std::expected<DataFolderTaken, std::string> data_folder_take(const std::filesystem::path& data_dir,
                                                             std::string_view identifier,
                                                             std::string_view old_identifier, Clock& clock);

// The side files (common/side_file.hpp) of the files the program keeps in the data folder: its
// settings, the window's state, the session, every list of the library, and the inspections CSV's
// rewrite. Only one program uses a data folder at a time, so at start none of them is in use.
std::vector<std::filesystem::path> data_dir_side_files(const std::filesystem::path& data_dir);

// Removes the side files a write stopped midway (a crash, a kill) left in the data folder, before
// anything is written there: only the names above, each removed as it stands (a link itself, never
// what it points to); a folder at such a name stays, for the write to report. Answers what went.
std::vector<std::filesystem::path> data_dir_side_files_remove(const std::filesystem::path& data_dir);

}  // namespace orvane
