/*
 * Computes the transfer checksum with zlib in one call, from zlib's own start value.
 */
#include "protocol/crc.hpp"

#include <zlib.h>

namespace orvane {

std::uint32_t protocol_crc32(ByteView bytes) {
    const uLong start = crc32_z(0L, Z_NULL, 0);
    return static_cast<std::uint32_t>(crc32_z(start, bytes.data(), bytes.size()));
}

}  // namespace orvane
