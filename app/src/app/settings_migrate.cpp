#include "app/settings_migrate.hpp"

namespace orvane {

namespace fs = std::filesystem;

fs::path migration_temp_name(std::string_view identifier) {
    return fs::path("." + std::string(identifier) + ".migrating");
}

std::error_code folder_copy_recursive(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return ec;
    fs::directory_iterator it(from, ec);
    if (ec) return ec;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return ec;
        const fs::directory_entry& entry = *it;
        const fs::path target = to / entry.path().filename();
        const fs::file_status status = entry.symlink_status(ec);
        if (ec) return ec;
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            if (auto e = folder_copy_recursive(entry.path(), target)) return e;
            continue;
        }
        // Sockets, pipes and devices (a running instance's socket, say) hold no settings and
        // cannot be copied as files.
        if (!fs::is_regular_file(status)) continue;
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec) return ec;
    }
    return ec;
}

MigrationOutcome settings_migrate(const fs::path& parent, std::string_view identifier,
                                  std::string_view old_identifier) {
    if (identifier == old_identifier) return MigrationNothingDone{};
    const fs::path new_dir = parent / identifier;
    std::error_code ec;
    // Anything at the new name, a link included, means the settings are already in place.
    [[maybe_unused]] const fs::file_status there = fs::symlink_status(new_dir, ec);
    if (!ec) return MigrationNothingDone{};
    const fs::path old_dir = parent / old_identifier;
    if (!fs::is_directory(old_dir, ec)) return MigrationNothingDone{};

    const fs::path temp = parent / migration_temp_name(identifier);
    ec.clear();
    if (fs::exists(fs::symlink_status(temp, ec))) {
        fs::remove_all(temp, ec);
        if (ec) return MigrationFailed{ec};
    }
    if (auto e = folder_copy_recursive(old_dir, temp)) {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        return MigrationFailed{e};
    }
    fs::rename(temp, new_dir, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        return MigrationFailed{ec};
    }
    return MigrationCopied{old_dir, new_dir};
}

}  // namespace orvane
