// Runs a fuzz target's entry point over files and folders of inputs (the kept corpus and the test
// fixtures it was seeded from), so `make test` catches a target that crashes on any of them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replay_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Named before it runs, so a crash's report follows the input that caused it.
    std::fprintf(stderr, "input %s\n", path.c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path root(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(root)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else if (std::filesystem::exists(root)) {
            files.push_back(root);
        } else {
            std::fprintf(stderr, "no such input: %s\n", root.c_str());
            ok = false;
        }
        for (const auto& file : files) {
            ok = replay_file(file) && ok;
            ++count;
        }
    }
    std::fprintf(stderr, "replayed %zu inputs\n", count);
    if (count == 0) return 1;  // a corpus that went missing is a failure, not a pass
    return ok ? 0 : 1;
}
