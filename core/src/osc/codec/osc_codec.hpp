#pragma once
// The OSC 1.0 binary form: big-endian numbers, strings and blobs padded to four bytes, type tags,
// bundles ("#bundle", time tag, size-prefixed elements). Decoding never trusts the input: every
// length is checked against what is left, and nesting of bundles and arrays is capped.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "osc/codec/osc_types.hpp"

namespace orvane {

// Deeper bundles or arrays are refused when decoding and encoding.
inline constexpr std::size_t kOscMaxNesting = 16;

// The bytes of one packet. Fails for an address that does not start with "/", a text holding a
// NUL character, nesting deeper than kOscMaxNesting, or a blob or packet over 2 GiB.
std::expected<std::vector<std::uint8_t>, std::string> osc_encode(const OscPacket& packet);
std::expected<std::vector<std::uint8_t>, std::string> osc_encode_message(const OscMessage& message);

// One packet from the front of the bytes; bytes after the end of a message are ignored. The error
// text says what was wrong and where.
std::expected<OscPacket, std::string> osc_decode(std::span<const std::uint8_t> bytes);
// The same into a packet kept by the caller, reusing the storage it holds from earlier packets (a
// receive loop decoding into one packet stops allocating). After a failure the packet holds some of
// the bytes' content and should not be used.
std::expected<void, std::string> osc_decode_into(std::span<const std::uint8_t> bytes, OscPacket& packet);

}  // namespace orvane
