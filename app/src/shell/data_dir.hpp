#pragma once
// The application's data folder: $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>
// (the counterpart of the roaming application-data folder).
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane {

std::optional<std::filesystem::path> data_dir_locate(std::string_view identifier);

// The side files (common/side_file.hpp) of the files the program keeps in the data folder: its
// settings, the window's state, the session, every list of the library, and the inspections CSV's
// rewrite. Only one program uses a data folder at a time, so at start none of them is in use.
std::vector<std::filesystem::path> data_dir_side_files(const std::filesystem::path& data_dir);

// Removes the side files a write stopped midway (a crash, a kill) left in the data folder, before
// anything is written there: only the names above, each removed as it stands (a link itself, never
// what it points to); a folder at such a name stays, for the write to report. Answers what went.
std::vector<std::filesystem::path> data_dir_side_files_remove(const std::filesystem::path& data_dir);

}  // namespace orvane
