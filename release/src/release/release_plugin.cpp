/*
 * Checks signatures against the release key and drives the program's own update. A firmware entry
 * is judged by rebuilding its signed text, a downloaded program by its bytes and then by the file
 * name in the trusted comment. An update passes through factory, check, download, verification and
 * install in that order, and the first failure ends it with a display text. The calls share only
 * the key, the updater factory and the verifier, all set in the constructor.
 */
#include "release/release_plugin.hpp"

#include "common/text_format.hpp"

namespace orvane::release {

namespace {

// A message the page cannot take is dropped; the update goes on.
void send(const ProgressSink& sink, const nlohmann::ordered_json& message) {
    if (!sink) return;
    try {
        sink(message);
    } catch (...) {
    }
}

}  // namespace

bool release_key_present(std::string_view key) {
    return key.find_first_not_of(" \t\r\n\f\v") != std::string_view::npos;
}

std::string firmware_list_text(std::string_view version, std::string_view file, std::string_view sha256) {
    // These bytes are what gets signed: a change to the wording, the field order or the final
    // newline makes signatures already published for entries fail.
    std::string text = "ORVANE firmware list 1\nversion ";
    text += version;
    text += "\nfile ";
    text += file;
    text += "\nsha256 ";
    text += sha256;
    text += "\n";
    return text;
}

bool firmware_list_verify(const SignatureVerifier& verifier, std::string_view key, std::string_view version,
                          std::string_view file, std::string_view sha256,
                          const std::optional<std::string>& signature) {
    // Returning here for an absent signature is also what allows the dereference below.
    if (!release_key_present(key) || !signature) return false;
    const std::string text = firmware_list_text(version, file, sha256);
    return verifier.verify(key, text_bytes(text), *signature).has_value();
}

std::expected<void, std::string> release_download_verify(const SignatureVerifier& verifier, std::string_view key,
                                                         std::span<const std::uint8_t> bytes,
                                                         std::string_view signature, std::string_view version) {
    auto comment = verifier.verify(key, bytes, signature);
    if (!comment) return std::unexpected(std::string(texts::kNotSigned));

    std::optional<std::string_view> file;
    std::string_view rest = *comment;
    // Walks the tab-separated fields and stops at the first "file:" one. In "timestamp:1\tfile:a"
    // the first pass drops 12 characters, tab included; the second finds no further tab, so its
    // field is the whole rest.
    while (!file) {
        const auto tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        if (field.size() > 4 && field.starts_with("file:")) file = field.substr(5);
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    // The closing dash ends the version: for 1.2 the prefix is "ORVANE-Yarro-1.2-", which a file
    // of 1.2.1 does not match. A validly signed program of such another release is therefore
    // refused.
    const std::string expected_prefix = "ORVANE-Yarro-" + std::string(version) + "-";
    if (!file || !file->starts_with(expected_prefix)) return std::unexpected(std::string(texts::kNotOffered));
    return {};
}

ReleasePlugin::ReleasePlugin(std::string key, UpdaterFactory updaters,
                             std::shared_ptr<const SignatureVerifier> verifier)
    : key_(std::move(key)), updaters_(std::move(updaters)), verifier_(std::move(verifier)) {}

nlohmann::ordered_json ReleasePlugin::state() const {
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    s["updatesItself"] = has_key();
    return s;
}

bool ReleasePlugin::firmware_trusted(std::string_view version, std::string_view file, std::string_view sha256,
                                     const std::optional<std::string>& signature) const {
    return firmware_list_verify(*verifier_, key_, version, file, sha256, signature);
}

std::expected<void, std::string> ReleasePlugin::update_install(std::string_view version,
                                                               const ProgressSink& on_progress) const {
    if (!has_key()) return std::unexpected(std::string(texts::kNoKey));
    if (!updaters_) return std::unexpected(std::string(texts::kNoUpdater));
    auto updater = updaters_(key_);
    if (!updater) return std::unexpected(updater.error());
    // A factory can succeed and still hand over a null pointer, which counts as having no updater.
    if (!*updater) return std::unexpected(std::string(texts::kNoUpdater));

    auto checked = (*updater)->check();
    if (!checked) return std::unexpected(text_format(texts::kCheckFailed, checked.error()));
    // The offer points into `checked`, which has to outlive the download and the signature check.
    const auto* offer = std::get_if<UpdateOffer>(&*checked);
    if (!offer) return std::unexpected(std::string(texts::kNoUpdate));
    if (offer->version != version) return std::unexpected(text_format(texts::kOtherVersion, offer->version, version));

    // Chunk lengths are summed, so chunks of 1000 and 500 bytes report 1000 and then 1500.
    std::uint64_t received = 0;
    auto bytes = (*updater)->download(*offer, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        received += chunk;
        nlohmann::ordered_json m = nlohmann::ordered_json::object();
        m["event"] = "progress";
        m["received"] = received;
        m["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
        send(on_progress, m);
    });
    if (!bytes) return std::unexpected(text_format(texts::kDownloadFailed, bytes.error()));

    // Nothing downloaded is written anywhere before both checks passed.
    if (auto ok = release_download_verify(*verifier_, key_, *bytes, offer->signature, version); !ok)
        return std::unexpected(ok.error());

    // Sent before the outcome is known: an install failure can still follow this message.
    send(on_progress, nlohmann::ordered_json{{"event", "installing"}});
    if (auto ok = (*updater)->install(*bytes); !ok) return std::unexpected(text_format(texts::kInstallFailed, ok.error()));
    return {};
}

}  // namespace orvane::release
