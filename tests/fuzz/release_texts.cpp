// Texts the program gets from the release server: the update list (JSON) and minisign key and
// signature texts, as the signature of a firmware entry or of a downloaded program.
#include <sodium.h>

#include <array>
#include <string>

#include "fuzz/fuzz.hpp"
#include "release/linux_updater.hpp"
#include "release/minisign.hpp"
#include "release/release_plugin.hpp"

using namespace orvane;
using namespace orvane::release;

namespace {
// A fixed key made from a fixed seed, in the public-key file form, so fuzzed signatures meet a real key.
const std::string& fixed_key_text() {
    static const std::string text = [] {
        if (sodium_init() < 0) std::abort();
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
        std::string raw = "Ed";
        raw.append(8, '\x11');
        raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
        std::string b64(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        b64.resize(b64.size() - 1);
        return "untrusted comment: minisign public key 1111111111111111\n" + b64 + "\n";
    }();
    return text;
}
}  // namespace

ORVANE_FUZZ_TARGET {
    const std::string_view text = fuzz::text_of(data, size);

    for (std::string_view current : {"0.0.1", "1.2.3"}) {
        auto check = update_list_read(text, current, "linux-x86_64");
        if (check) {
            if (const auto* offer = std::get_if<UpdateOffer>(&*check)) {
                fuzz::check(!offer->url.empty() && !offer->signature.empty(), "an offer without url or signature");
            }
        }
    }

    const std::string_view payload = "ORVANE firmware list entry";
    (void)minisign_verify(fixed_key_text(), text_bytes(payload), text);
    // A real signature of the payload under the fixed key, so a fuzzed key text meets a real signature.
    static constexpr std::string_view kSignature =
        "untrusted comment: signature from minisign secret key\nRWQREREREREREQa+aDWU26NHjpGN5mf/ftDmYT87zmiY9gqMbaSxuLKCU2lHrB7bOEwSnz424meEHcUGefV5wrTmw2dumwSS8Qo=\ntrusted comment: timestamp:1760000000\tfile:ORVANE-Yarro-1.2.4-linux-x86_64\ng+hMMd2Y5KDt6PcIYW3A8DpAwydfThI4BcYXEIR12KPOOFrmY9127aSGnzZayd3PZqKcUxeQNvZi8d3pVuUECQ==\n";
    (void)minisign_verify(text, text_bytes(payload), kSignature);
    const MinisignVerifier verifier;
    (void)firmware_list_verify(verifier, fixed_key_text(), "1.4.3", "firmware/x.uf2", "00", std::string(text));
    (void)release_download_verify(verifier, fixed_key_text(), text_bytes(payload), text, "1.2.4");
    return 0;
}
