#include "shell/data_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <string>
#include <system_error>

#include "app/app_setup.hpp"
#include "common/side_file.hpp"
#include "disk/file_io.hpp"
#include "files/unit_memory.hpp"
#include "files/user_files.hpp"
#include "inspect/texts.hpp"
#include "shell/window_state.hpp"

namespace orvane {

namespace fs = std::filesystem;

std::optional<std::filesystem::path> data_dir_locate(std::string_view identifier) {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / identifier;
}

namespace {

// Whether `path` is a folder itself, not a link to one.
bool real_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace {

// The side files in `folder` of the files named `targets`.
void side_files_of(const fs::path& folder, std::span<const std::string_view> targets, std::vector<fs::path>& sides) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const std::string_view target : targets)
            if (side_file_name_of(name, target)) {
                sides.push_back(it->path());
                break;
            }
    }
}

}  // namespace

std::vector<fs::path> data_dir_side_files(const fs::path& data_dir) {
    std::vector<fs::path> sides;
    const std::string_view stored[] = {kMappingFileName, kDevicesFileName, kSessionFileName, kWindowStateFile};
    side_files_of(data_dir, stored, sides);
    // A link in place of a folder within the data folder is not followed.
    const fs::path inspections = data_dir / std::string(kInspectionsFolder);
    const std::string_view csv[] = {inspect_texts::kCsvFileName};
    if (real_folder(inspections)) side_files_of(inspections, csv, sides);
    // The lists are named by their keys: only a name a list of the page can have counts.
    const fs::path library = data_dir / std::string(kLibraryFolder);
    if (!real_folder(library)) return sides;
    std::error_code ec;
    for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto mark = name.rfind(".json" + std::string(kSideFileMark));
        if (mark == std::string::npos || mark == 0) continue;
        const std::string target = name.substr(0, mark + 5);
        if (!user_list_key_valid(std::string_view(target).substr(0, mark))) continue;
        if (side_file_name_of(name, target)) sides.push_back(it->path());
    }
    return sides;
}

std::vector<fs::path> data_dir_side_files_remove(const fs::path& data_dir) {
    std::vector<fs::path> removed;
    std::error_code ec;
    if (!fs::is_directory(data_dir, ec)) return removed;
    for (const fs::path& side : data_dir_side_files(data_dir)) {
        struct stat st {};
        if (::lstat(side.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlink(side.c_str()) == 0) removed.push_back(side);
    }
    return removed;
}

}  // namespace orvane
