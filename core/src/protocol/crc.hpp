#pragma once
// The IEEE CRC-32 that guards every bulk transfer (configuration, preview, firmware image).
#include <cstdint>
#include <string_view>

#include "protocol/bytes.hpp"

namespace orvane {

std::uint32_t protocol_crc32(ByteView bytes);
inline std::uint32_t protocol_crc32(std::string_view text) { return protocol_crc32(as_bytes(text)); }

}  // namespace orvane
