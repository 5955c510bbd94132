#pragma once
// The plugin "orvane-release": whether this program can update itself, whether a firmware entry of
// the maker's release list is signed with the release key, and installing a signed update of the
// program with progress reports. It keeps no state between calls; the key is fixed at build time.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "release/minisign.hpp"
#include "release/updater.hpp"

namespace orvane::release {

inline constexpr std::string_view kPluginName = "orvane-release";

// The failure texts of `update_install`, shown by the page as the reason of a failed update.
namespace texts {
inline constexpr std::string_view kNoKey = "This Yarro cannot update itself.";
inline constexpr std::string_view kNoUpdate = "No update is available.";
inline constexpr std::string_view kCheckFailed = "The update list could not be read: {}";
inline constexpr std::string_view kOtherVersion = "The update list offers {} instead of {}.";
inline constexpr std::string_view kDownloadFailed = "The download did not finish: {}";
inline constexpr std::string_view kNotSigned = "The download is not signed by brisel-ware.";
inline constexpr std::string_view kNotOffered = "The download is not the release it was offered as.";
inline constexpr std::string_view kInstallFailed = "The update could not be put in place: {}";
inline constexpr std::string_view kNoUpdater = "This Yarro has no updater.";
}  // namespace texts

// A release key that is empty or only white space means "no key".
bool release_key_present(std::string_view key);

// The exact text whose signature the maker publishes for one firmware entry.
std::string firmware_list_text(std::string_view version, std::string_view file, std::string_view sha256);

// Whether the signature is a valid signature of the entry's list text under the key. Never fails:
// no key, no signature, or any fault of either answers false.
bool firmware_list_verify(const SignatureVerifier& verifier, std::string_view key, std::string_view version,
                          std::string_view file, std::string_view sha256,
                          const std::optional<std::string>& signature);

// Checks a downloaded program: its signature under the key, and that the trusted comment's "file:"
// field names the release of `version` ("ORVANE-Yarro-{version}-…"). Fails with the page's text.
std::expected<void, std::string> release_download_verify(const SignatureVerifier& verifier, std::string_view key,
                                                         std::span<const std::uint8_t> bytes,
                                                         std::string_view signature, std::string_view version);

// One message of an update's progress channel.
using ProgressSink = std::function<void(const nlohmann::ordered_json& message)>;

class ReleasePlugin {
public:
    // `updaters` is empty when no updater is registered (no key).
    ReleasePlugin(std::string key, UpdaterFactory updaters,
                  std::shared_ptr<const SignatureVerifier> verifier = std::make_shared<MinisignVerifier>());

    bool has_key() const { return release_key_present(key_); }
    // {"updatesItself": boolean}; contacts no server.
    nlohmann::ordered_json state() const;
    bool firmware_trusted(std::string_view version, std::string_view file, std::string_view sha256,
                          const std::optional<std::string>& signature) const;
    // Checks, downloads, verifies and puts the update of `version` in place. Progress messages go to
    // `on_progress` in order: zero or more "progress", then one "installing" once the download
    // was accepted. Fails with the page's text; nothing is put in place on any failure.
    std::expected<void, std::string> update_install(std::string_view version, const ProgressSink& on_progress) const;

private:
    std::string key_;
    UpdaterFactory updaters_;
    std::shared_ptr<const SignatureVerifier> verifier_;
};

}  // namespace orvane::release
