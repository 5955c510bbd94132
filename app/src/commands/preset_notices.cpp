/*
 * Sorts, moves and removes notices by the "preset[i]." at the start of their paths, which is the
 * only link between a notice and its preset. Functions taking a list by plain reference change it
 * in place, while the others return a new list. At the end, a text is inspected for being a preset
 * file before it is read as a whole configuration.
 */
#include "commands/preset_notices.hpp"

#include <algorithm>

namespace orvane {

namespace {

namespace texts {
constexpr std::string_view kIsPresetCode = "settings_is_preset";
constexpr std::string_view kIsPresetMessage = "This is a preset file. Load it with Preset, under Files.";
constexpr std::string_view kIsPresetsCode = "settings_is_presets";
constexpr std::string_view kIsPresetsMessage = "This is a presets file. Load it with All presets, under Files.";
// Stops before the index, so it matches the path of any preset.
constexpr std::string_view kNoPresetPrefix = "preset[";
}  // namespace texts

bool belongs(const ValidationIssue& issue, const std::string& prefix) { return issue.path.starts_with(prefix); }

}  // namespace

// The closing bracket and dot matter: index 1 gives "preset[1]." and so does not match
// "preset[10].".
std::string preset_notice_prefix(std::size_t i) { return "preset[" + std::to_string(i) + "]."; }

Notices issues_for_preset_collect(const Notices& list, std::size_t i) {
    const std::string prefix = preset_notice_prefix(i);
    Notices out;
    std::copy_if(list.begin(), list.end(), std::back_inserter(out), [&](const auto& n) { return belongs(n, prefix); });
    return out;
}

void notices_drop_preset(Notices& list, std::size_t i) {
    const std::string prefix = preset_notice_prefix(i);
    std::erase_if(list, [&](const auto& n) { return belongs(n, prefix); });
}

void notices_add_preset(Notices& list, const Notices& notices, std::size_t i) {
    const std::string prefix = preset_notice_prefix(i);
    std::copy_if(notices.begin(), notices.end(), std::back_inserter(list),
                 [&](const auto& n) { return belongs(n, prefix); });
}

Notices issues_rename_preset(const Notices& notices, std::size_t from, std::size_t to) {
    const std::string old_prefix = preset_notice_prefix(from);
    const std::string new_prefix = preset_notice_prefix(to);
    Notices out;
    for (const auto& n : notices) {
        if (!belongs(n, old_prefix)) continue;
        ValidationIssue moved = n;
        // Only the prefix is exchanged: from 0 to 2, "preset[0].name" becomes "preset[2].name".
        moved.path = new_prefix + n.path.substr(old_prefix.size());
        out.push_back(std::move(moved));
    }
    return out;
}

void notices_keep_other_presets(Notices& list, std::size_t i) {
    const std::string prefix = preset_notice_prefix(i);
    // For index 2, "preset[0].name" stays, while "preset[2].name" and a path outside the presets
    // go.
    std::erase_if(list, [&](const auto& n) { return !n.path.starts_with(texts::kNoPresetPrefix) || belongs(n, prefix); });
}

std::expected<ConfigWithNotices, AppError> config_text_parse_checked(std::string_view text) {
    const PresetFileInspection inspection = preset_file_inspect(text);
    if (inspection.is_preset_file) {
        // Any count other than 1, including 0, gets the presets-file message.
        const bool single = inspection.presets == 1;
        AppError e = app_error_coded(std::string(single ? texts::kIsPresetCode : texts::kIsPresetsCode),
                                     std::string(single ? texts::kIsPresetMessage : texts::kIsPresetsMessage));
        return std::unexpected(app_error_param_number(std::move(e), "count", inspection.presets));
    }
    auto read = config_from_toml_text(text);
    if (!read) return std::unexpected(app_error_config(std::move(read.error())));
    return std::move(*read);
}

}  // namespace orvane
