/*
 * Decides whether a UF2 file may count as firmware for this unit, returning no value when it
 * passes and the reason when it does not. Block structure is checked first, then the family and
 * flash range of each block, and last the joined contents are searched for the unit's model code.
 */
#include "protocol/uf2.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "protocol/texts.hpp"

namespace orvane {

bool uf2_blocks_check(ByteView image) {
    // Whole blocks only, so the fixed offsets read below stay inside each block.
    if (image.empty() || image.size() % kUf2BlockSize != 0) return false;
    for (std::size_t at = 0; at < image.size(); at += kUf2BlockSize) {
        const ByteView block = image.subspan(at, kUf2BlockSize);
        if (le_u32(block, 0) != kUf2MagicStart0 || le_u32(block, 4) != kUf2MagicStart1 ||
            le_u32(block, 508) != kUf2MagicEnd) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> uf2_image_check(ByteView image) {
    if (!uf2_blocks_check(image)) return std::string(protocol_texts::kUf2NotUf2);

    struct Piece {
        std::uint64_t address;
        ByteView data;
    };
    std::vector<Piece> kept;
    for (std::size_t at = 0; at < image.size(); at += kUf2BlockSize) {
        const ByteView block = image.subspan(at, kUf2BlockSize);
        const std::uint32_t flags = le_u32(block, 8);
        // Blocks flagged as not meant for main flash skip the family and range checks and stay out
        // of the search.
        if (flags & kUf2FlagNotMainFlash) continue;
        if (!(flags & kUf2FlagFamilyPresent) || le_u32(block, 28) != kUf2FamilyRp2040) {
            return std::string(protocol_texts::kUf2NotRp2040);
        }
        // 64-bit sums: an address near the top of the 32-bit range must not wrap into the window.
        const std::uint64_t address = le_u32(block, 12);
        const std::uint64_t size = le_u32(block, 16);
        // The end is exclusive: a block finishing exactly at kFirmwareFlashEnd passes. The size
        // limit also protects the subspan below.
        if (address < kFirmwareFlashStart || size > kUf2MaxPayload || address + size > kFirmwareFlashEnd) {
            return std::string(protocol_texts::kUf2OutsideFlash);
        }
        kept.push_back({address, block.subspan(32, static_cast<std::size_t>(size))});
    }
    // Address order lets a model code split across two adjoining blocks be found even when the
    // file stores them out of order.
    std::stable_sort(kept.begin(), kept.end(), [](const Piece& a, const Piece& b) { return a.address < b.address; });

    std::string joined;
    for (const Piece& p : kept) joined.append(reinterpret_cast<const char*>(p.data.data()), p.data.size());
    if (joined.find(kUnitModelCode) == std::string::npos) return std::string(protocol_texts::kUf2NotOrvane);
    return std::nullopt;
}

}  // namespace orvane
