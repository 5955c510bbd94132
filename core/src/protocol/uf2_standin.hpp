#pragma once
// The stand-in firmware image: what a build carries when it was given no real image of the unit's
// firmware. It has the size and layout of the real image (908 blocks of 256 bytes, RP2040 family,
// contiguous from the start of the flash), the model code and a version text, so it passes the UF2
// check and the simulators take it; a marker text lets the program refuse to write it to a real
// unit. Header-only: the build tool that writes the image includes it without linking the core.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "protocol/bytes.hpp"
#include "protocol/uf2.hpp"

namespace orvane {

inline constexpr std::uint32_t kStandinBlocks = 908;
inline constexpr std::uint32_t kStandinBlockPayload = 256;
inline constexpr std::string_view kStandinMarker = "ORVANE-YARRO-STAND-IN-IMAGE";

// Block n writes 256 bytes at the start of the flash plus 256 * n; the first block's payload holds
// the marker, the model code and the version text, each followed by a NUL byte.
inline Bytes uf2_standin_build(std::string_view version) {
    Bytes data(static_cast<std::size_t>(kStandinBlocks) * kStandinBlockPayload, 0xFF);
    std::size_t at = 0;
    for (std::string_view text : {kStandinMarker, kUnitModelCode, version}) {
        std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
        at += text.size();
        data[at++] = 0;
    }
    Bytes image;
    image.reserve(static_cast<std::size_t>(kStandinBlocks) * kUf2BlockSize);
    for (std::uint32_t n = 0; n < kStandinBlocks; ++n) {
        const std::size_t start = image.size();
        put_u32(image, kUf2MagicStart0);
        put_u32(image, kUf2MagicStart1);
        put_u32(image, kUf2FlagFamilyPresent);
        put_u32(image, static_cast<std::uint32_t>(kFirmwareFlashStart) + n * kStandinBlockPayload);
        put_u32(image, kStandinBlockPayload);
        put_u32(image, n);
        put_u32(image, kStandinBlocks);
        put_u32(image, kUf2FamilyRp2040);
        const auto from = data.begin() + static_cast<std::ptrdiff_t>(n) * kStandinBlockPayload;
        image.insert(image.end(), from, from + kStandinBlockPayload);
        image.resize(start + kUf2BlockSize - 4, 0);
        put_u32(image, kUf2MagicEnd);
    }
    return image;
}

// Whether a UF2 image is this build's stand-in: its first block's payload begins with the marker.
inline bool uf2_is_standin(ByteView image) {
    constexpr std::size_t kPayloadAt = 32;
    if (image.size() < kUf2BlockSize) return false;
    const ByteView payload = image.subspan(kPayloadAt, kStandinMarker.size());
    return std::equal(payload.begin(), payload.end(), kStandinMarker.begin(), kStandinMarker.end(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

}  // namespace orvane
