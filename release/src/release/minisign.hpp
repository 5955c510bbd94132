#pragma once
// Minisign signature checks on libsodium: Ed25519 over the data itself (the legacy "Ed" form) or
// over its BLAKE2b-512 hash (the prehashed "ED" form), the key id of the signature matched against
// the key's, and the global signature over the signature and its trusted comment.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvane::release {

// A signature check (platform interface). Answers the trusted comment of a valid signature, or
// why it is not valid.
class SignatureVerifier {
public:
    virtual ~SignatureVerifier() = default;
    virtual std::expected<std::string, std::string> verify(std::string_view key_text,
                                                           std::span<const std::uint8_t> data,
                                                           std::string_view signature_text) const = 0;
};

// The key text is taken as a minisign public-key file when it contains "minisign public key", else
// it is first decoded from base64; the signature text is taken as a minisign signature file when it
// contains "trusted comment:", else it is first decoded from base64.
class MinisignVerifier final : public SignatureVerifier {
public:
    std::expected<std::string, std::string> verify(std::string_view key_text, std::span<const std::uint8_t> data,
                                                   std::string_view signature_text) const override;
};

// The same check without the interface.
std::expected<std::string, std::string> minisign_verify(std::string_view key_text, std::span<const std::uint8_t> data,
                                                        std::string_view signature_text);

inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace orvane::release
