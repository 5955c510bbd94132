#pragma once
// A session's notices travel with their presets: a notice belongs to preset slot i + 1 when its
// path begins with "preset[i]." (paths count presets from 0). And the check that keeps preset and
// presets files out of the commands that load a whole configuration.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/rules/validation_issue.hpp"
#include "config/text/text.hpp"
#include "errors.hpp"

namespace orvane {

using Notices = std::vector<ValidationIssue>;

// "preset[i]." for the 0-based index i.
std::string preset_notice_prefix(std::size_t i);

// Copies of the notices of preset i, in order.
Notices issues_for_preset_collect(const Notices& list, std::size_t i);
// Removes the notices of preset i, keeping the order of the rest.
void notices_drop_preset(Notices& list, std::size_t i);
// Appends those of the given notices that belong to preset i.
void notices_add_preset(Notices& list, const Notices& notices, std::size_t i);
// The notices of preset `from`, moved to preset `to`; the others are dropped.
Notices issues_rename_preset(const Notices& notices, std::size_t from, std::size_t to);
// Keeps only the notices of the other presets: a written slot loses its own and those of no preset.
void notices_keep_other_presets(Notices& list, std::size_t i);

// A whole configuration text with its notices; a preset file ("settings_is_preset") or presets file
// ("settings_is_presets") is refused with the number of its presets.
std::expected<ConfigWithNotices, AppError> config_text_parse_checked(std::string_view text);

}  // namespace orvane
