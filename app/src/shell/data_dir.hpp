#pragma once
// The application's data folder: $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>
// (the counterpart of the roaming application-data folder).
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane {

std::optional<std::filesystem::path> data_dir_locate(std::string_view identifier);

}  // namespace orvane
