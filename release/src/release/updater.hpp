#pragma once
// The application's updater (platform interface): built with the release key, it checks the update
// list, downloads the offered program with a callback per received chunk, and puts it in place.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::release {

// What the update list offers: its version, the signature text of the program, and where to get it.
struct UpdateOffer {
    std::string version;
    std::string signature;
    std::string url;
};

struct NoUpdate {};

using UpdateCheck = std::variant<NoUpdate, UpdateOffer>;

// Called once per received chunk: its length, and the length the server announced (none when it
// announced none).
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
public:
    virtual ~Updater() = default;
    // Failures carry a display text.
    virtual std::expected<UpdateCheck, std::string> check() = 0;
    virtual std::expected<std::vector<std::uint8_t>, std::string> download(const UpdateOffer& offer,
                                                                           const ChunkCallback& on_chunk) = 0;
    virtual std::expected<void, std::string> install(std::span<const std::uint8_t> bytes) = 0;
};

// Builds an updater for a release key (the updater's public key), or fails with a display text.
using UpdaterFactory = std::function<std::expected<std::unique_ptr<Updater>, std::string>(std::string_view key)>;

}  // namespace orvane::release
