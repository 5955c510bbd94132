#include "shell/data_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "app/app_setup.hpp"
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

std::vector<fs::path> data_dir_side_files(const fs::path& data_dir) {
    std::vector<fs::path> sides;
    for (const std::string_view name : {kMappingFileName, kDevicesFileName, kSessionFileName, kWindowStateFile})
        sides.push_back(file_partial_path(data_dir / std::string(name)));
    // A link in place of a folder within the data folder is not followed.
    const fs::path inspections = data_dir / std::string(kInspectionsFolder);
    if (real_folder(inspections)) sides.push_back(file_partial_path(inspections / std::string(inspect_texts::kCsvFileName)));
    // The lists are named by their keys: only a name a list of the page can have counts.
    const fs::path library = data_dir / std::string(kLibraryFolder);
    if (!real_folder(library)) return sides;
    const std::string suffix = ".json" + std::string(kPartialSuffix);
    std::error_code ec;
    for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        if (!user_list_key_valid(std::string_view(name).substr(0, name.size() - suffix.size()))) continue;
        sides.push_back(it->path());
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
