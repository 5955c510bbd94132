#pragma once
// Checks of a UF2 firmware image before it goes to a unit.
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>

#include "protocol/bytes.hpp"

namespace orvane {

inline constexpr std::size_t kUf2BlockSize = 512;
inline constexpr std::uint32_t kUf2MagicStart0 = 0x0A324655;
inline constexpr std::uint32_t kUf2MagicStart1 = 0x9E5D5157;
inline constexpr std::uint32_t kUf2MagicEnd = 0x0AB16F30;
inline constexpr std::uint32_t kUf2FlagNotMainFlash = 0x00000001;
inline constexpr std::uint32_t kUf2FlagFamilyPresent = 0x00002000;
inline constexpr std::uint32_t kUf2FamilyRp2040 = 0xE48BFF56;
inline constexpr std::uint32_t kUf2MaxPayload = 476;
// The firmware's part of the flash: [start, end).
inline constexpr std::uint64_t kFirmwareFlashStart = 0x10000000;
inline constexpr std::uint64_t kFirmwareFlashEnd = 0x10FA0000;
// Every firmware image of this unit carries its model code somewhere in its data.
inline constexpr std::string_view kUnitModelCode = "KZRW-0002";

// Not empty, whole 512-byte blocks, each with the three magic numbers.
bool uf2_blocks_check(ByteView image);

// None when the image passes, else the text to show.
std::optional<std::string> uf2_image_check(ByteView image);

}  // namespace orvane
