/*
 * Feeds built images to the firmware checks, where uf2_image_check returns nothing for a good
 * image and otherwise the text of the first problem. Blocks are checked in file order for format,
 * family and address range; the payloads are then joined in address order and searched for the
 * model code. The images come from the block builder, mostly as a good block with one field
 * changed.
 */
#include "protocol/uf2.hpp"

#include <gtest/gtest.h>

#include "core/protocol/uf2_image_builder.hpp"

namespace orvane {
namespace {

using testing::Uf2Block;
using testing::uf2_blocks;

Bytes model_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Uf2, AGeneratedImagePasses) {
    const Bytes image = testing::uf2_firmware_image();
    EXPECT_TRUE(uf2_blocks_check(image));
    EXPECT_EQ(uf2_image_check(image), std::nullopt);
}

TEST(Uf2, EachDefectFailsWithItsText) {
    const std::string not_uf2 = "not a UF2 image";
    const std::string not_rp2040 = "not an image for the RP2040";
    const std::string outside = "writes outside the firmware's part of the flash";
    const std::string not_orvane = "not ORVANE firmware";
    const Bytes model = model_bytes("KZRW-0002");

    auto one = [&](Uf2Block b) { return uf2_blocks({b}); };
    // Passes as it stands apart from the changes below, so each copy shows the effect of its own
    // change.
    Uf2Block good = testing::uf2_block(0x10000000, model);

    Uf2Block bad_end = good;
    bad_end.magic_end = 0;
    Uf2Block skipped = good;
    // A block marked as not for main flash is left out of the search too. With no other block
    // there is no model code, hence "not ORVANE firmware" and not an address error.
    skipped.flags = kUf2FlagFamilyPresent | kUf2FlagNotMainFlash;
    Uf2Block no_family_flag = good;
    // The family number is still right here; without the flag that declares it, it does not count.
    no_family_flag.flags = 0;
    Uf2Block other_family = good;
    other_family.family = 0xADA52840;
    Uf2Block in_ram = good;
    in_ram.address = 0x20000000;
    Uf2Block below = good;
    below.address = 0x0FFFFFFF;
    Uf2Block huge_payload = good;
    // The block stores nine bytes, so it is the stated size alone, one over the 476 a block can
    // hold, that fails.
    huge_payload.payload_size = 477;
    // 0x10F9FF00 + 256 = 0x10FA0000, exactly the end of the window, which is allowed. The model
    // code is copied in so that the position alone decides, and a stated size of 257 crosses the
    // end.
    Uf2Block at_top_ok = testing::uf2_block(0x10F9FF00, Bytes(256, 0));
    std::copy(model.begin(), model.end(), at_top_ok.data.begin());
    Uf2Block at_top_over = at_top_ok;
    at_top_over.payload_size = 257;
    Uf2Block wraps = good;  // address + size wraps to a small number in 32 bits
    // 0xFFFFFF00 + 0x100 is 0 in 32 bits, which would look like an end below the window's limit.
    wraps.address = 0xFFFFFF00;
    wraps.payload_size = 0x100;
    Uf2Block no_model = testing::uf2_block(0x10000000, model_bytes("KZRW-0003"));

    Bytes text_1000(1000, 0);
    Bytes magic_only_start = one(good);
    magic_only_start[0] ^= 1;

    struct Case {
        const char* name;
        Bytes image;
        std::optional<std::string> expected;
    };
    // Two faulty blocks show the order: the RAM address comes first in the file, so its text wins
    // over the missing family flag.
    const Case cases[] = {
        {"empty file", {}, not_uf2},
        {"1000 bytes", text_1000, not_uf2},
        {"wrong final magic", one(bad_end), not_uf2},
        {"wrong first magic", magic_only_start, not_uf2},
        {"only a skipped block", one(skipped), not_orvane},
        {"family flag clear", one(no_family_flag), not_rp2040},
        {"another family", one(other_family), not_rp2040},
        {"target in RAM", one(in_ram), outside},
        {"target below the flash", one(below), outside},
        {"payload over 476", one(huge_payload), outside},
        {"ends exactly at the window's end", one(at_top_ok), std::nullopt},
        {"ends one byte past the window", one(at_top_over), outside},
        {"address arithmetic does not wrap", one(wraps), outside},
        {"model code missing", one(no_model), not_orvane},
        {"stops at the first failing block", uf2_blocks({in_ram, no_family_flag}), outside},
        {"a skipped block is not checked", uf2_blocks({[&] { Uf2Block s = in_ram; s.flags = 1; return s; }(), good}),
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(uf2_image_check(c.image), c.expected) << c.name;
}

// Payloads are joined end to end even though the addresses leave a gap: twelve bytes at 0x10000000
// are followed directly by those at 0x10000100, giving "prefix KZRW-0002 and more".
TEST(Uf2, ModelCodeMayStraddleBlocksAfterSorting) {
    Uf2Block upper = testing::uf2_block(0x10000100, model_bytes("0002 and more"));
    Uf2Block lower = testing::uf2_block(0x10000000, model_bytes("prefix KZRW-"));
    EXPECT_EQ(uf2_image_check(uf2_blocks({upper, lower})), std::nullopt);
    // In file order the code would not be found: the sort is what joins it.
    Uf2Block upper_first = testing::uf2_block(0x10000000, model_bytes("0002 and more"));
    Uf2Block lower_second = testing::uf2_block(0x10000100, model_bytes("prefix KZRW-"));
    // Here address order gives "0002 and moreprefix KZRW-", in which the code does not appear.
    EXPECT_EQ(uf2_image_check(uf2_blocks({upper_first, lower_second})), "not ORVANE firmware");
}

TEST(Uf2, OnlyThePayloadBytesOfABlockCount) {
    Uf2Block b = testing::uf2_block(0x10000000, model_bytes("xxKZRW-0002"));
    // Only "xxKZR" is counted, although the block holds the full code.
    b.payload_size = 5;  // the code lies past the counted bytes
    EXPECT_EQ(uf2_image_check(uf2_blocks({b})), "not ORVANE firmware");
}

}  // namespace
}  // namespace orvane
