/*
 * Turns descriptions of blocks into the bytes of a UF2 file. A test takes a Uf2Block, whose
 * defaults suit a valid image, changes the field it wants wrong, and passes a list to uf2_blocks,
 * which writes the blocks one after another in list order. uf2_firmware_image uses the same path
 * to cut a longer run of data into blocks.
 */
#pragma once
// Builds UF2 images for tests (any test program may include it as "core/protocol/uf2_image_builder.hpp").
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/bytes.hpp"
#include "protocol/uf2.hpp"

namespace orvane::testing {

struct Uf2Block {
    std::uint32_t address = 0x10000000;
    Bytes data;
    std::uint32_t flags = kUf2FlagFamilyPresent;
    std::uint32_t family = kUf2FamilyRp2040;
    // Setting this lets the header state a size that differs from the data actually stored.
    std::optional<std::uint32_t> payload_size;  // defaults to data.size()
    std::uint32_t magic_end = kUf2MagicEnd;
};

inline Uf2Block uf2_block(std::uint32_t address, Bytes data) {
    Uf2Block b;
    b.address = address;
    b.data = std::move(data);
    return b;
}

// Writes the low byte first, as UF2 requires. There is no bounds check: at + 4 must not exceed the
// size of b.
inline void put_u32_at(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline Bytes uf2_blocks(const std::vector<Uf2Block>& blocks) {
    Bytes image;
    std::uint32_t number = 0;
    for (const Uf2Block& blk : blocks) {
        Bytes b(kUf2BlockSize, 0);
        put_u32_at(b, 0, kUf2MagicStart0);
        put_u32_at(b, 4, kUf2MagicStart1);
        put_u32_at(b, 8, blk.flags);
        put_u32_at(b, 12, blk.address);
        put_u32_at(b, 16, blk.payload_size.value_or(static_cast<std::uint32_t>(blk.data.size())));
        // Numbers follow the list, not the addresses, so blocks can be put out of address order on
        // purpose.
        put_u32_at(b, 20, number++);
        put_u32_at(b, 24, static_cast<std::uint32_t>(blocks.size()));
        put_u32_at(b, 28, blk.family);
        // Data fills bytes 32 to 507. The limit of 476 keeps it off the end magic at 508, but the
        // size field still states the uncut length.
        for (std::size_t i = 0; i < blk.data.size() && i < 476; ++i) b[32 + i] = blk.data[i];
        put_u32_at(b, 508, blk.magic_end);
        image.insert(image.end(), b.begin(), b.end());
    }
    return image;
}

// A plausible firmware image: `size` bytes of data carrying the model code, in 256-byte blocks
// from the start of the flash.
inline Bytes uf2_firmware_image(std::size_t size = 2048, std::string_view model = kUnitModelCode) {
    Bytes data(size);
    // The filler differs from byte to byte and wraps at 256: byte 40 is 280 - 256 = 24.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // Offset 300 puts the code 44 bytes into the second block. It is cut off where the data ends,
    // so a size of 300 or less carries none of it.
    for (std::size_t i = 0; i < model.size() && 300 + i < size; ++i) data[300 + i] = static_cast<std::uint8_t>(model[i]);
    std::vector<Uf2Block> blocks;
    for (std::size_t at = 0; at < size; at += 256) {
        Uf2Block blk;
        blk.address = static_cast<std::uint32_t>(0x10000000 + at);
        // The last block may be shorter: 600 bytes give blocks of 256, 256 and 88.
        blk.data.assign(data.begin() + at, data.begin() + std::min(size, at + 256));
        blocks.push_back(blk);
    }
    return uf2_blocks(blocks);
}

}  // namespace orvane::testing
