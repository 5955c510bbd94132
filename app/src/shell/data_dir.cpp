#include "shell/data_dir.hpp"

#include <fcntl.h>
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

namespace {

// The side folders of carry-overs into `data_dir` that nobody holds any more: a start stopped
// midway (a kill, a crash) left them. Removed under their own lock, taken first. Earlier versions
// copied through one fixed name, ".<identifier>.migrating": with the data folder in place, a copy
// there can never be put in place, so it goes too.
void carry_over_leftovers_remove(const fs::path& data_dir, std::string_view identifier) {
    std::error_code ec;
    const fs::path parent = data_dir.parent_path();
    if (const fs::path earlier = parent / ("." + std::string(identifier) + ".migrating"); real_folder(earlier))
        fs::remove_all(earlier, ec);
    ec.clear();
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        if (!carry_over_side_name(it->path().filename().string(), identifier) || !real_folder(it->path())) continue;
        const auto held = folder_lock_take_if_free(it->path());
        if (!held) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
        ::close(*held);
    }
}

// Marks the data folder for a carry-over still to be done: the copy failed, and the next start
// tries again. Made new and flushed; a mark that cannot be made leaves only the line said.
void carry_over_pending_mark(const fs::path& data_dir) {
    const fs::path mark = data_dir / std::string(kCarryOverPendingFile);
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
    if (const int dir = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

// A carry-over an earlier start left undone (its mark in the data folder, which this start holds):
// the old folder is copied again into a side folder of this start's own, what the data folder
// lacks is moved in, and the mark goes only then, so a copy stopped again is tried again once more.
MigrationOutcome carry_over_pending_resume(const fs::path& data_dir, std::string_view identifier,
                                           std::string_view old_identifier) {
    const fs::path mark = data_dir / std::string(kCarryOverPendingFile);
    struct stat st {};
    if (::lstat(mark.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return MigrationNothingDone{};
    const fs::path parent = data_dir.parent_path();
    const fs::path old_dir = parent / old_identifier;
    std::error_code ec;
    if (identifier == old_identifier || !fs::is_directory(old_dir, ec)) {
        // Nothing left to carry over.
        ::unlink(mark.c_str());
        return MigrationNothingDone{};
    }
    const auto side = carry_over_side_make(parent, identifier);
    if (!side) return MigrationFailed{side.error()};
    std::error_code failed;
    if (auto lock = single_instance_lock_new(*side); !lock) {
        failed = std::make_error_code(std::errc::resource_unavailable_try_again);
    } else {
        const std::string_view own[] = {kInstanceLockFile, kInstanceSocketFile, kCarryOverPendingFile};
        failed = folder_copy_recursive(old_dir, *side, own);
        if (!failed) failed = carry_over_merge(*side, data_dir, own);
    }
    std::error_code ignored;
    fs::remove_all(*side, ignored);
    if (failed) return MigrationFailed{failed};
    ::unlink(mark.c_str());
    if (const int dir = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return MigrationCopied{old_dir, data_dir};
}

}  // namespace

std::expected<DataFolderTaken, std::string> data_folder_take(const fs::path& data_dir, std::string_view identifier,
                                                             std::string_view old_identifier, Clock& clock) {
    MigrationOutcome carried = MigrationNothingDone{};
    const fs::path parent = data_dir.parent_path();
    const auto old_dir = !parent.empty() && parent != data_dir ? carry_over_due(parent, identifier, old_identifier)
                                                               : std::nullopt;
    if (old_dir) {
        // Into a side folder of this start's own, under its own lock: nobody else removes it, and
        // the rename puts it in place whole or not at all.
        const auto side = carry_over_side_make(parent, identifier);
        if (!side) {
            carried = MigrationFailed{side.error()};
        } else if (auto lock = single_instance_lock_new(*side); !lock) {
            std::error_code ignored;
            fs::remove_all(*side, ignored);
            carried = MigrationFailed{std::make_error_code(std::errc::resource_unavailable_try_again)};
        } else {
            const std::string_view own[] = {kInstanceLockFile, kInstanceSocketFile};
            std::error_code failed = folder_copy_recursive(*old_dir, *side, own);
            if (!failed) failed = carry_over_place(*side, data_dir);
            if (!failed) {
                carry_over_leftovers_remove(data_dir, identifier);
                return DataFolderTaken{std::move(*lock), MigrationCopied{*old_dir, data_dir}};
            }
            std::error_code ignored;
            fs::remove_all(*side, ignored);
            // Another start's copy was put in place first: this one's was not needed.
            std::error_code there;
            (void)fs::symlink_status(data_dir, there);
            if (failed != std::errc::file_exists && there) carried = MigrationFailed{failed};
        }
    }
    auto guard = single_instance_acquire(data_dir, clock);
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (guard->role() == SingleInstance::Role::primary) {
        carry_over_leftovers_remove(data_dir, identifier);
        if (std::holds_alternative<MigrationFailed>(carried)) carry_over_pending_mark(data_dir);
        else carried = carry_over_pending_resume(data_dir, identifier, old_identifier);
    }
    return DataFolderTaken{std::move(*guard), std::move(carried)};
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
