/*
 * Copies an old settings folder into a side folder and then either renames that into place whole
 * or moves its entries one by one into a data folder that already exists. Each step reports
 * failure as an error code, and nothing is placed by the copy itself, so a caller must place or
 * merge only after the copy returned no error. Files and folders are flushed before the step that
 * makes them visible under the new name, and both ways of placing refuse to overwrite.
 */
#include "app/settings_migrate.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/unique_fd.hpp"
#include "errors.hpp"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSideMark = ".carry-over-";
constexpr std::size_t kSideRandom = 6;  // mkdtemp's six letters or digits

// The default argument reads errno at the call, so errno_code() must come straight after the
// failed system call. In a return statement it is evaluated before the UniqueFd destructors run,
// so their close cannot change the code.
std::error_code errno_code(int code = errno) { return std::error_code(code, std::generic_category()); }

// Flushing a file does not make its name in the folder durable; that takes an fsync on the folder
// itself.
std::error_code folder_flush(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) return errno_code();
    return {};
}

// One regular file copied into a new file, flushed; never through a link at either end.
std::error_code file_copy(const fs::path& from, const fs::path& to, mode_t mode) {
    // O_NOFOLLOW makes a link at the last part of the path fail, and O_NONBLOCK keeps the open
    // from hanging should the name have become a pipe since the caller's lstat.
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) return errno_code();
    // O_EXCL makes an existing target an error instead of overwriting it. The mask keeps the
    // permission bits of st_mode and drops the file type; the umask still applies.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
    if (out.get() < 0) return errno_code();
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_code();
        if (n == 0) break;
        // write may take fewer bytes than asked, so the rest is sent again from where it stopped:
        // with n = 100 and a first write of 60, the next one sends 40 from offset 60.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno_code();
            done += w;
        }
    }
    if (::fsync(out.get()) != 0) return errno_code();
    // Closing by hand brings out an error that the destructor would have no way to return.
    if (out.close() != 0) return errno_code();
    return {};
}

// Joins several lambdas into one visitor; std::visit then fails to compile if an alternative of
// the variant has no handler.
template <class... T>
struct Overloaded : T... {
    using T::operator()...;
};

}  // namespace

std::optional<fs::path> carry_over_due(const fs::path& parent, std::string_view identifier,
                                       std::string_view old_identifier) {
    if (identifier == old_identifier) return std::nullopt;
    std::error_code ec;
    // Anything at the new name, a link included, means the settings are already in place.
    [[maybe_unused]] const fs::file_status there = fs::symlink_status(parent / identifier, ec);
    // symlink_status sets ec when the name does not exist, so a clear ec means that something
    // stands there.
    if (!ec) return std::nullopt;
    const fs::path old_dir = parent / old_identifier;
    if (!fs::is_directory(old_dir, ec)) return std::nullopt;
    return old_dir;
}

std::expected<fs::path, std::error_code> carry_over_side_make(const fs::path& parent, std::string_view identifier) {
    std::string name = (parent / ("." + std::string(identifier) + std::string(kSideMark))).string();
    name.append(kSideRandom, 'X');
    // mkdtemp writes its random characters over the six X in name's own buffer and creates the
    // folder with access for the owner only. It never reuses an existing folder.
    if (!::mkdtemp(name.data())) return std::unexpected(errno_code());
    return fs::path(name);
}

bool carry_over_side_name(std::string_view name, std::string_view identifier) {
    const std::string prefix = "." + std::string(identifier) + std::string(kSideMark);
    // For the identifier "app" the prefix ".app.carry-over-" has 16 characters, so only names of
    // exactly 22 can match, and the last six must be ASCII letters or digits.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kSideRandom) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::error_code folder_copy_recursive(const fs::path& from, const fs::path& to, std::span<const std::string_view> skip) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return ec;
    fs::directory_iterator it(from, ec);
    if (ec) return ec;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return ec;
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
        const fs::path target = to / entry.path().filename();
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) return errno_code();
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            // skip is not handed down, so a skipped name is still copied when it appears in a
            // subfolder.
            if (auto e = folder_copy_recursive(entry.path(), target)) return e;
            continue;
        }
        // Sockets, pipes and devices (a running instance's socket, say) hold no settings and
        // cannot be copied as files.
        if (!S_ISREG(st.st_mode)) continue;
        if (auto e = file_copy(entry.path(), target, st.st_mode)) return e;
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so without
    // this check a half-read folder would pass as a complete copy.
    if (ec) return ec;
    return folder_flush(to);
}

std::error_code carry_over_place(const fs::path& side, const fs::path& new_dir) {
    if (::renameat2(AT_FDCWD, side.c_str(), AT_FDCWD, new_dir.c_str(), RENAME_NOREPLACE) != 0) {
        const int code = errno;
        // An occupied target may be reported as ENOTEMPTY too; both become EEXIST, so the caller
        // has one code to test for.
        return errno_code(code == ENOTEMPTY ? EEXIST : code);
    }
    (void)folder_flush(new_dir.parent_path());
    // The rename has taken effect by now, so a failed flush of the parent does not turn the result
    // into a failure.
    return {};
}

std::error_code carry_over_merge(const fs::path& side, const fs::path& data_dir, std::span<const std::string_view> skip) {
    std::error_code ec;
    fs::directory_iterator it(side, ec);
    if (ec) return ec;
    bool moved = false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return ec;
        const std::string name = it->path().filename().string();
        if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
        const fs::path target = data_dir / it->path().filename();
        struct stat from {}, there {};
        if (::lstat(it->path().c_str(), &from) != 0) return errno_code();
        if (::lstat(target.c_str(), &there) != 0) {
            if (errno != ENOENT) return errno_code();
            if (::renameat2(AT_FDCWD, it->path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
                // Written meanwhile by no one else (the data folder's lock is held): a real fault.
                if (errno != EEXIST) return errno_code();
            }
            // Only entries moved directly into this folder count; a nested merge flushes its own
            // folder. If the side holds lists/a and lists/b and the data folder has lists/a, only
            // b moves and only lists is flushed.
            moved = true;
            continue;
        }
        // A folder in both (the lists, the bench log) takes what it lacks; a file in both is the
        // newer one's.
        if (S_ISDIR(from.st_mode) && S_ISDIR(there.st_mode))
            if (auto e = carry_over_merge(it->path(), target)) return e;
    }
    if (ec) return ec;
    return moved ? folder_flush(data_dir) : std::error_code{};
}

void carry_over_report(const MigrationOutcome& outcome, std::ostream& err) {
    std::visit(Overloaded{
                   [](const MigrationNothingDone&) {},
                   [&](const MigrationCopied& c) {
                       err << "settings copied from " << path_display(c.old_dir) << " to " << path_display(c.new_dir)
                           << '\n';
                   },
                   [&](const MigrationFailed& f) {
                       err << "settings could not be copied from the old folder: "
                           << system_failure_text(system_failure_from(f.error)) << '\n';
                   },
               },
               outcome);
    err.flush();
}

}  // namespace orvane
