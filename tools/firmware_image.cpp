// Build-time helper: writes the firmware image the program carries for the page. Given a real image
// of the unit's firmware it copies that; without one it writes the stand-in image.
//
//   firmware_image OUT.uf2 VERSION [REAL_IMAGE.uf2]
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "protocol/uf2_standin.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: firmware_image OUT.uf2 VERSION [REAL_IMAGE.uf2]\n";
        return 2;
    }
    const fs::path out_path = argv[1];
    std::string image;
    if (argc == 4 && argv[3][0] != '\0') {
        if (!fs::is_regular_file(argv[3])) {
            std::cerr << "firmware_image: " << argv[3] << " is not a file\n";
            return 1;
        }
        image = read_file(argv[3]);
    } else {
        const orvane::Bytes standin = orvane::uf2_standin_build(argv[2]);
        image.assign(standin.begin(), standin.end());
    }
    // Only rewrite when the content changed, so the asset table is not packed again for nothing.
    if (fs::exists(out_path) && read_file(out_path) == image) return 0;
    fs::create_directories(out_path.parent_path());
    std::ofstream out(out_path, std::ios::binary);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    return out ? 0 : 1;
}
