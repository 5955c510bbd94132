#pragma once
// The updater on Linux. Check: fetch the update list (a small JSON document, see the README) from
// the first endpoint that answers; an offer is made only when it names a newer version with an
// entry for this build. Download: the program file, in memory, with a size cap. Install: the
// verified program replaces the running one by an atomic rename in its own folder.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "release/updater.hpp"

namespace orvane::release {

// The key of this build in the update list's "platforms": "linux-" and the processor ("x86_64",
// "aarch64", …).
std::string linux_platform_key();

struct LinuxUpdaterOptions {
    std::vector<std::string> endpoints;
    std::string current_version;          // "MAJOR.MINOR.PATCH" of the running program
    std::filesystem::path program;        // the file an update replaces
    std::string platform = linux_platform_key();
    bool allow_plain_http = false;        // only for a loopback server in tests
    std::size_t max_list_bytes = 64 * 1024;
    std::uint64_t max_download_bytes = 512ull * 1024 * 1024;
    long max_redirects = 5;
    long connect_timeout_s = 20;
    long stall_timeout_s = 60;            // a transfer slower than 1 byte/s for this long fails
};

std::expected<std::unique_ptr<Updater>, std::string> linux_updater_build(std::string_view key,
                                                                         LinuxUpdaterOptions options);

// Reads an update list: no update when its version is not newer than `current` or it has no entry
// for `platform`; failures name what is wrong with it.
std::expected<UpdateCheck, std::string> update_list_read(std::string_view text, std::string_view current,
                                                         std::string_view platform);

// Puts `bytes` in place of `program`: written beside it under a fresh name, flushed, given the old
// program's permission bits, and renamed over it. Fails with the reason; nothing is left behind.
std::expected<void, std::string> program_replace(const std::filesystem::path& program,
                                                 std::span<const std::uint8_t> bytes);

}  // namespace orvane::release
