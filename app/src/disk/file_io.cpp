/*
 * Writes files so that a reader finds either the old or the new content, and reads them with a
 * size cap and strict decoding. A write resolves the target, fills and flushes a side file,
 * renames it over the target and then flushes the folder; that order is what makes it survive a
 * power cut. A read goes from file_read_bytes through file_text_decode, which turns marked UTF-8
 * or UTF-16 and plain UTF-8 into unmarked UTF-8. Other functions move a broken file aside under a
 * free name and decide which read failures call for that.
 */
#include "disk/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/text_format.hpp"
#include "disk/work_cut.hpp"
#include "protocol/utf8.hpp"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    // A copy would close the same descriptor a second time, perhaps after its number has been
    // given to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the failure of the close (a delayed write error shows here).
    int close_now() {
        const int fd = fd_;
        // Cleared before the close, so the destructor does not close again, even when this close
        // fails.
        fd_ = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_;
};

// Writes the side file whole and flushes it; answers the errno of the first failure, 0 on success.
int side_file_write(int side_fd, std::span<const std::uint8_t> bytes) {
    // Takes ownership of side_fd, which is closed on each way out. The caller must not close it.
    Descriptor fd(side_fd);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than offered. If 4 of 10 are taken, the next round offers
        // the remaining 6 from offset 4.
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename, or a power cut could leave the new name
    // on an incomplete file.
    if (::fsync(fd.get()) != 0) return errno;
    if (fd.close_now() != 0) return errno;
    return 0;
}

// After a rename the folder's entry is flushed too, so the new name survives a power cut.
void folder_flush(const fs::path& folder) {
    // A bare file name has an empty parent path, which here means the current folder.
    Descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The result is dropped because the rename has already taken effect by now.
    if (fd.get() >= 0) (void)::fsync(fd.get());
}

bool utf8_valid(std::span<const std::uint8_t> bytes) { return !utf8_check(bytes).has_value(); }

// Expects a code point up to 0x10FFFF that is not a surrogate; utf16_decode passes no others.
// U+20AC, for example, takes the third branch and becomes E2 82 AC.
void utf8_append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Strict UTF-16 of an even number of bytes after the mark.
std::optional<std::string> utf16_decode(std::span<const std::uint8_t> bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    auto unit = [&](std::size_t i) -> char16_t {
        const auto a = bytes[2 * i];
        const auto b = bytes[2 * i + 1];
        // The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
        return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    const std::size_t units = bytes.size() / 2;
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs a low one right after it. At the end of the input, or before
            // any other unit, the whole text is refused.
            if (i + 1 >= units) return std::nullopt;
            const char16_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half supplies ten bits. D83D DE00 gives 0x3D << 10 = 0xF400, joined with 0x200
            // to 0xF600, and adding 0x10000 makes U+1F600.
            utf8_append(out, 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (low - 0xDC00)));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            utf8_append(out, u);
        }
    }
    return out;
}

}  // namespace

SystemFailure write_refusal_failure(WriteTargetRefusal refusal) {
    switch (refusal) {
        case WriteTargetRefusal::LinkLoop: return system_failure_from_errno(ELOOP);
        case WriteTargetRefusal::Folder: return system_failure_from_errno(EISDIR);
        case WriteTargetRefusal::NotRegular: break;
    }
    return system_failure_of_kind(FailureKind::NotRegular, std::string(kNotRegularFileText));
}

SideFile file_side_create(const fs::path& target, FileMode mode) {
    return side_file_create(target, mode == FileMode::Private ? 0600 : 0666);
}

std::expected<void, AppError> file_write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes,
                                                FileMode mode) {
    // Through a link, what it points to is replaced; the link stays as it is. A name whose links
    // lead round, or that comes to a folder or to anything but a regular file, is refused first.
    const auto resolved = write_target_resolve(target);
    // Errors name the path the caller gave, not the one reached through links.
    if (!resolved) return std::unexpected(app_error_file(FileOp::Write, target, write_refusal_failure(resolved.error())));
    const fs::path& written = *resolved;
    const fs::path parent = written.parent_path();
    // Missing parent folders are created first, since the side file is made before anything else
    // is written. An empty parent needs no creation.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(app_error_file(FileOp::Create, parent, system_failure_from(ec)));
    }
    // Made for the resolved path, not the link. rename cannot cross file systems, so the side file
    // has to lie on the same one as the file it replaces.
    const SideFile side = file_side_create(written, mode);
    if (side.fd < 0) return std::unexpected(app_error_file(FileOp::Write, target, system_failure_from_errno(errno)));
    // Removes the side file so a failed write leaves none behind. The error code arrives by value,
    // so unlink cannot change it through errno.
    auto fail = [&](int code) -> std::expected<void, AppError> {
        (void)::unlink(side.path.c_str());
        return std::unexpected(app_error_file(FileOp::Write, target, system_failure_from_errno(code)));
    };
    if (const int code = side_file_write(side.fd, bytes); code != 0) return fail(code);
    // The replacement happens in one step. Until it succeeds, the old file keeps its content.
    if (::rename(side.path.c_str(), written.c_str()) != 0) return fail(errno);
    folder_flush(parent);
    return {};
}

std::expected<void, AppError> file_write_atomic(const fs::path& target, std::string_view text, FileMode mode) {
    return file_write_atomic(
        target, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

fs::path file_keep_broken(const fs::path& path) {
    // Tries the name with the suffix alone, then with "-2", "-3" and so on appended.
    for (std::uint64_t n = 1;; ++n) {
        fs::path candidate = path;
        candidate += std::string(kBrokenSuffix);
        if (n >= 2) candidate += "-" + std::to_string(n);
        std::error_code ec;
        // Links are not followed, so a dangling link also counts as a taken name.
        const auto st = fs::symlink_status(candidate, ec);
        // An error ends the search as well; otherwise a folder that cannot be examined would keep
        // the loop running forever. The rename in file_set_aside then reports the problem.
        if (ec || !fs::exists(st)) return candidate;
    }
}

std::expected<fs::path, SystemFailure> file_set_aside(const fs::path& path) {
    fs::path kept = file_keep_broken(path);
    if (::rename(path.c_str(), kept.c_str()) != 0) return std::unexpected(system_failure_from_errno(errno));
    return kept;
}

bool file_unreadable_set_aside(const SystemFailure& read_failure) {
    const FailureKind kind = failure_kind(read_failure);
    // A read cut short at exit says nothing of the file.
    return kind != FailureKind::NotFound && kind != FailureKind::IsFolder && kind != FailureKind::CutShort;
}

bool file_unreadable_set_aside(const AppError& read_error) {
    // Errors other than File, such as NotText, concern content that was read but could not be
    // used, so the file is set aside.
    if (const auto* file = std::get_if<app_error::File>(&read_error)) return file_unreadable_set_aside(file->failure);
    return true;
}

std::expected<std::string, SystemFailure> file_read_bytes(const fs::path& path, std::size_t cap) {
    // Not blocking: opening a FIFO would otherwise wait for a writer.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(system_failure_from_errno(errno));
    struct stat st {};
    // Asks the open descriptor rather than the path, so the checks apply to the very file being
    // read.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_failure_from_errno(errno));
    // Opening a folder for reading succeeds on POSIX systems, so it must be ruled out here.
    if (S_ISDIR(st.st_mode)) return std::unexpected(system_failure_from_errno(EISDIR));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(system_failure_of_kind(FailureKind::Other, std::string(kNotRegularFileText)));
    const auto too_large = [cap] {
        // Rounds the cap up to whole MiB for the message: a cap of 1500000 bytes is shown as 2.
        return system_failure_of_kind(FailureKind::Other, text_format(kFileTooLargeText, (cap + (1u << 20) - 1) >> 20));
    };
    // Refuses an oversized file before reading any of it. A file of exactly cap bytes is accepted.
    if (static_cast<std::uintmax_t>(st.st_size) > cap) return std::unexpected(too_large());
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        // At exit a long read gives way to the writes waiting for it.
        if (work_cut_asked()) return std::unexpected(system_failure_from_errno(ECANCELED));
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_failure_from_errno(errno));
        }
        if (n == 0) break;
        // A file that grows while it is read stops at its cap too.
        if (bytes.size() + static_cast<std::size_t>(n) > cap) return std::unexpected(too_large());
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::expected<std::string, AppError> file_read_text(const fs::path& path, std::size_t cap) {
    auto bytes = file_read_bytes(path, cap);
    if (!bytes) return std::unexpected(app_error_file(FileOp::Read, path, std::move(bytes.error())));
    auto text = file_text_decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!text) return std::unexpected(AppError(app_error::NotText{path}));
    return std::move(*text);
}

std::optional<std::string> file_text_decode(std::span<const std::uint8_t> bytes) {
    // The UTF-8 mark is checked and removed, so callers never see it at the start of the text.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        const auto rest = bytes.subspan(3);
        if (!utf8_valid(rest)) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(rest.data()), rest.size());
    }
    // These marks must be tested before the plain case, because FF and FE cannot occur in UTF-8.
    // UTF-16 without a mark is not recognised as such.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16_decode(bytes.subspan(2), false);
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16_decode(bytes.subspan(2), true);
    if (!utf8_valid(bytes)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace orvane
