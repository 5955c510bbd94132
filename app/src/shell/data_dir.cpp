#include "shell/data_dir.hpp"

#include <cstdlib>

namespace orvane {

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

}  // namespace orvane
