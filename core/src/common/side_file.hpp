#pragma once
// The side file a write goes to before it is renamed over its target. Each write has one of its
// own, "<target>.partial-" and six letters or digits, created new: two writers of one file (two
// threads, two programs) never write, rename or remove each other's, and nothing that stands at a
// name (a link, a FIFO, another writer's file) is opened or removed.
#include <expected>
#include <filesystem>
#include <string_view>

namespace orvane {

inline constexpr std::string_view kSideFileMark = ".partial";

struct SideFile {
    int fd = -1;  // -1: none could be made, errno set
    std::filesystem::path path;
};

// Creates a new side file beside `target` for writing, with `permissions` (less the umask).
SideFile side_file_create(const std::filesystem::path& target, unsigned permissions);

// Whether `name` is the name of a side file of the file named `target_name`: the names above, and
// the one name earlier versions used ("<target>.partial").
bool side_file_name_of(std::string_view name, std::string_view target_name);

// Why a write of a name is refused before anything is written: its links lead round in a loop (or
// further than the system follows links), or what the name comes to is a folder, or something else
// that is not a regular file (a FIFO, a device, a socket), which a rename would replace.
enum class WriteTargetRefusal { LinkLoop, Folder, NotRegular };

// The file a write of `path` replaces: the file a link at `path` points to (links followed to the
// last, also one whose target does not exist yet), else `path` itself. A save through a link
// writes what it points to and keeps the link; a name that is refused keeps what stands there.
std::expected<std::filesystem::path, WriteTargetRefusal> write_target_resolve(const std::filesystem::path& path);

}  // namespace orvane
