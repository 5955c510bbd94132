/*
 * Verifies Ed25519 signatures in minisign's text format with libsodium. minisign_verify parses the
 * key and the signature, compares their key ids, checks the signature over the data and then the
 * global signature over the trusted comment, and returns that comment. Key and signature may each
 * come as minisign text or as base64 of the whole text, which file_text settles before the lines
 * are read. The first failure ends the work with a message naming it.
 */
#include "release/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace orvane::release {

namespace {

// A key file is two short lines; a signature file four, its trusted comment at most about 1 KiB.
constexpr std::size_t kMaxKeyText = 1024;
constexpr std::size_t kMaxSignatureText = 8192;

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space belongs to the prefix: the signed comment starts after it.
constexpr std::string_view kTrusted = "trusted comment: ";

constexpr std::size_t kAlgBytes = 2, kKeyIdBytes = 8;
constexpr std::size_t kKeyBytes = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSigBytes = crypto_sign_BYTES;

struct PublicKey {
    std::array<std::uint8_t, kKeyIdBytes> id{};
    std::array<std::uint8_t, kKeyBytes> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, kKeyIdBytes> key_id{};
    std::array<std::uint8_t, kSigBytes> sig{};
    std::string trusted_comment;
    std::array<std::uint8_t, kSigBytes> global_sig{};
};

bool sodium_ready() {
    // sodium_init gives 0 on the first start and 1 when the library was already started, so only a
    // negative result is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard base64 with padding; `ignore` names characters skipped between the digits.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, const char* ignore) {
    // An upper bound, cut to the real length at the end: 56 characters reserve 56 / 4 * 3 + 3 = 45
    // bytes for the 42 of a key line.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // When given an end pointer, libsodium stops at the first character it cannot use and still
    // reports success. This comparison is what refuses trailing text.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

std::string_view trim_ws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Lines split at line feeds, each without a trailing carriage return.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The lines are views into the caller's text, which must outlive them. A final line feed adds
    // no empty line: "a\n" gives one line, "a\n\n" two.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The text as given when it holds `marker`, else its base64 decoding.
std::expected<std::string, std::string> file_text(std::string_view text, std::string_view marker,
                                                  std::size_t cap, std::string_view what, std::string_view kind) {
    if (text.size() > cap) return std::unexpected(std::string(what) + " is too long");
    if (text.find(marker) != std::string_view::npos) return std::string(text);
    auto bytes = base64_decode(trim_ws(text), " \t\r\n");
    if (!bytes) return std::unexpected(std::string(what) + " is neither minisign text nor base64");
    std::string decoded(bytes->begin(), bytes->end());
    if (decoded.find(marker) == std::string::npos)
        return std::unexpected(std::string(what) + " is not a minisign " + std::string(kind));
    return decoded;
}

std::expected<PublicKey, std::string> parse_key(std::string_view key_text) {
    // The marker stands in the file's comment line, so that line is required. A bare key line is
    // valid base64, but its 42 bytes do not contain the marker and it is refused.
    auto text = file_text(key_text, "minisign public key", kMaxKeyText, "the public key", "public key");
    if (!text) return std::unexpected(text.error());
    std::optional<std::string_view> key_line;
    for (auto line : split_lines(*text)) {
        line = trim_ws(line);
        if (line.empty() || line.starts_with(kUntrusted)) continue;
        // The first line that is neither blank nor a comment is the key; later lines are ignored.
        key_line = line;
        break;
    }
    if (!key_line) return std::unexpected(std::string("the public key has no key line"));
    auto raw = base64_decode(*key_line, nullptr);
    if (!raw || raw->size() != kAlgBytes + kKeyIdBytes + kKeyBytes)
        return std::unexpected(std::string("the public key line is not a minisign key"));
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("the public key is not an Ed25519 key"));
    PublicKey k;
    std::memcpy(k.id.data(), raw->data() + kAlgBytes, kKeyIdBytes);
    std::memcpy(k.key.data(), raw->data() + kAlgBytes + kKeyIdBytes, kKeyBytes);
    return k;
}

std::expected<Signature, std::string> parse_signature(std::string_view signature_text) {
    // "untrusted comment:" contains this marker too, so a match only shows that the text is not
    // base64. The layout is tested below.
    auto text = file_text(signature_text, "trusted comment:", kMaxSignatureText, "the signature", "signature");
    if (!text) return std::unexpected(text.error());
    auto lines = split_lines(*text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Exactly four lines must remain once blank ones at the end are dropped: comment, signature,
    // trusted comment, global signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::unexpected(std::string("the signature is not laid out as a minisign signature"));

    auto sig = base64_decode(lines[1], nullptr);
    if (!sig || sig->size() != kAlgBytes + kKeyIdBytes + kSigBytes)
        return std::unexpected(std::string("the signature line is not a minisign signature"));
    Signature s;
    // "Ed" means the data itself was signed, "ED" that its hash was. minisign_verify picks its
    // check by this flag.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.prehashed = false;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.prehashed = true;
    else return std::unexpected(std::string("the signature uses an unknown algorithm"));
    std::memcpy(s.key_id.data(), sig->data() + kAlgBytes, kKeyIdBytes);
    std::memcpy(s.sig.data(), sig->data() + kAlgBytes + kKeyIdBytes, kSigBytes);

    // Kept without trimming, because the global signature covers these exact bytes and a lost
    // space at the end would make it fail.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3], nullptr);
    if (!global || global->size() != kSigBytes)
        return std::unexpected(std::string("the global signature line is not a signature"));
    std::memcpy(s.global_sig.data(), global->data(), kSigBytes);
    return s;
}

}  // namespace

std::expected<std::string, std::string> minisign_verify(std::string_view key_text, std::span<const std::uint8_t> data,
                                                        std::string_view signature_text) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
    auto key = parse_key(key_text);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_signature(signature_text);
    if (!sig) return std::unexpected(sig.error());
    // The id is just a label and proves nothing. Comparing it first gives a clearer message than a
    // failed signature would.
    if (sig->key_id != key->id) return std::unexpected(std::string("the signature was made with another key"));

    int ok;
    if (sig->prehashed) {
        // The signer signed the 64-byte BLAKE2b hash, so the full length is needed here; a shorter
        // hash would not match.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(sig->sig.data(), hash.data(), hash.size(), key->key.data());
    } else {
        ok = crypto_sign_verify_detached(sig->sig.data(), data.data(), data.size(), key->key.data());
    }
    // Despite its name, ok holds 0 when the signature matches.
    if (ok != 0) return std::unexpected(std::string("the signature does not match the data"));

    // The global signature binds the trusted comment to this signature.
    std::vector<std::uint8_t> global(sig->sig.begin(), sig->sig.end());
    // The signed message is the 64 raw signature bytes followed directly by the comment, without
    // its prefix or a line end.
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_sig.data(), global.data(), global.size(), key->key.data()) != 0)
        return std::unexpected(std::string("the trusted comment does not match its signature"));
    // Reached only after both signatures matched, so the caller never sees a comment from a failed
    // check.
    return std::move(sig->trusted_comment);
}

std::expected<std::string, std::string> MinisignVerifier::verify(std::string_view key_text,
                                                                 std::span<const std::uint8_t> data,
                                                                 std::string_view signature_text) const {
    return minisign_verify(key_text, data, signature_text);
}

}  // namespace orvane::release
