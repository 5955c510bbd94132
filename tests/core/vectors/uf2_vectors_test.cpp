// The shared UF2 block cases (tests/vectors/uf2_blocks.json), checked against the program's block
// check. The page's tests build the same images and check the same answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "protocol/uf2.hpp"

namespace orvane {
namespace {

// Builds a UF2 image in memory for each JSON case and expects uf2_blocks_check to give the case's
// blocks_valid answer. image_of writes every block's header and end magic first, then the text,
// and applies the case's damage last, so later steps can overwrite what earlier ones laid down.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    // Low byte first, whatever the host's own order: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The image a case describes, built as the page's test fixture builds it.
Bytes image_of(const nlohmann::json& c) {
    const auto blocks = c.at("blocks").get<std::size_t>();
    const auto payload = c.at("payload").get<std::size_t>();
    Bytes b(blocks * kUf2BlockSize, 0);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t o = i * kUf2BlockSize;
        put_u32(b, o, kUf2MagicStart0);
        put_u32(b, o + 4, kUf2MagicStart1);
        put_u32(b, o + 8, kUf2FlagFamilyPresent);
        put_u32(b, o + 12, static_cast<std::uint32_t>(kFirmwareFlashStart + i * 256));
        put_u32(b, o + 16, static_cast<std::uint32_t>(payload));
        put_u32(b, o + 20, static_cast<std::uint32_t>(i));
        put_u32(b, o + 24, static_cast<std::uint32_t>(blocks));
        put_u32(b, o + 28, kUf2FamilyRp2040);
        put_u32(b, o + 508, kUf2MagicEnd);
    }
    const auto text = c.at("text").get<std::string>();
    const auto at = c.at("at").get<std::size_t>();
    for (std::size_t k = 0; k < text.size(); ++k) {
        const std::size_t pos = at + k;
        // The position counts payload bytes only, so long text skips over headers: with a payload
        // of 256, position 260 lands at 512 + 32 + 4 = 548. A case with text needs a non-zero
        // payload.
        b[(pos / payload) * kUf2BlockSize + 32 + pos % payload] = static_cast<std::uint8_t>(text[k]);
    }
    // The offset counts from the start of the whole image, headers included, and must lie inside
    // it as it is before any resizing.
    if (c.contains("spoil")) b[c.at("spoil").get<std::size_t>()] ^= 0xFF;
    if (c.contains("length")) b.resize(c.at("length").get<std::size_t>());
    return b;
}

TEST(SharedVectors, Uf2Blocks) {
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/vectors/uf2_blocks.json");
    ASSERT_TRUE(in);
    const auto v = nlohmann::json::parse(in);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(v.at("cases").empty());
    for (const auto& c : v.at("cases")) {
        const Bytes image = image_of(c);
        EXPECT_EQ(uf2_blocks_check(image), c.at("blocks_valid").get<bool>()) << c.at("name").get<std::string>();
    }
}

}  // namespace
}  // namespace orvane
