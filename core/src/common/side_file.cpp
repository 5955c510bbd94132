#include "common/side_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string>

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSideLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSideNameLength = 6;
// Names taken by others are skipped; past this many the folder is full of them.
constexpr int kSideNameAttempts = 100;
// Links followed before a chain counts as a loop (as the system counts).
constexpr int kLinkHops = 40;

std::string side_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random([] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^ static_cast<std::uint64_t>(::getpid());
    }());
    std::uint64_t bits = random() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    std::string out;
    for (std::size_t i = 0; i < kSideNameLength; ++i) {
        out.push_back(kSideLetters[bits % kSideLetters.size()]);
        bits /= kSideLetters.size();
    }
    return out;
}

}  // namespace

SideFile side_file_create(const fs::path& target, unsigned permissions) {
    for (int attempt = 0; attempt < kSideNameAttempts; ++attempt) {
        fs::path side = target;
        side += std::string(kSideFileMark) + "-" + side_suffix();
        // O_EXCL with O_CREAT opens nothing that stands at the name, a link included.
        const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                              static_cast<mode_t>(permissions));
        if (fd >= 0) return {fd, std::move(side)};
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

bool side_file_name_of(std::string_view name, std::string_view target_name) {
    if (!name.starts_with(target_name)) return false;
    name.remove_prefix(target_name.size());
    if (!name.starts_with(kSideFileMark)) return false;
    name.remove_prefix(kSideFileMark.size());
    if (name.empty()) return true;
    if (name.size() != kSideNameLength + 1 || name.front() != '-') return false;
    for (char c : name.substr(1))
        if (kSideLetters.find(c) == std::string_view::npos) return false;
    return true;
}

std::expected<fs::path, WriteTargetRefusal> write_target_resolve(const fs::path& path) {
    fs::path at = path;
    for (int hop = 0; hop <= kLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            // A folder on the way that is a link in a loop (or the system's own limit) is a loop
            // too; nothing there yet is a new file, and anything else the write itself reports.
            if (errno == ELOOP) return std::unexpected(WriteTargetRefusal::LinkLoop);
            return at;
        }
        if (S_ISREG(st.st_mode)) return at;
        if (S_ISDIR(st.st_mode)) return std::unexpected(WriteTargetRefusal::Folder);
        if (!S_ISLNK(st.st_mode)) return std::unexpected(WriteTargetRefusal::NotRegular);
        std::error_code ec;
        const fs::path to = fs::read_symlink(at, ec);
        if (ec || to.empty()) return at;
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    return std::unexpected(WriteTargetRefusal::LinkLoop);
}

}  // namespace orvane
