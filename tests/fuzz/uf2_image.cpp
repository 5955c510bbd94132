// Firmware images: the checks run on a UF2 file before it is offered to the unit.
#include "fuzz/fuzz.hpp"
#include "protocol/uf2.hpp"

using namespace orvane;

ORVANE_FUZZ_TARGET {
    const auto image = fuzz::bytes_of(data, size);
    const bool blocks = uf2_blocks_check(image);
    const auto verdict = uf2_image_check(image);
    // An image whose blocks fail is never accepted as a whole.
    if (!blocks) fuzz::check(verdict.has_value(), "an image with bad blocks passes the image check");
    return 0;
}
