/*
 * Helpers for tests that put exact bytes on disk, read them back, and compare a folder's names or
 * an error's code.
 */
#pragma once
// Real files in a fresh temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/temp_folder.hpp"
#include "errors.hpp"

namespace orvane::testing {

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    // An ofstream creates a file but not its folders, so those come first.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no set order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string code_of(const AppError& e) { return app_error_to_payload(e).code; }

struct FilesTest : ::testing::Test {
    TempFolder dir{"orvane-files-"};
};

}  // namespace orvane::testing
