#pragma once
// The page's commands for one preset and for all presets of the selected unit: saved and loaded as
// files and text together with their OSC bindings, copied to the other units, made from the
// built-in templates. They change the working configuration only; nothing talks to the unit.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/config_view.hpp"
#include "errors.hpp"
#include "presets/preset_file.hpp"
#include "state/app_state.hpp"

namespace orvane {

// Slot numbers: 0 counts as 1, anything above 8 as 8.
std::uint8_t preset_slot_clamp(std::uint8_t n);

// The text of a file of preset n with, when asked and a mapping is loaded, the bindings that act in
// it. NotConnected without a working configuration. Under the state lock.
std::expected<std::string, AppError> preset_file_text_build(AppStateInner& s, std::uint8_t n, bool with_osc);

// A preset-file text read: TOML (byte-order marks skipped), the preset migrations, the record.
// Failures are the Toml error with the reader's text.
std::expected<PresetFileWithNotices, AppError> preset_file_parse(std::string_view text);

// Merges a file's bindings into the mapping of every session and saves the mapping; a slot moves a
// single preset's bindings there. Sets the page's notice when bindings were kept back or the
// mapping could not be saved. Answers the number taken over. Under the state lock.
std::size_t mapping_bindings_merge(AppStateInner& s, std::vector<Binding> bindings, std::optional<std::uint8_t> slot);

// The command bodies.
std::expected<void, AppError> preset_save_file(AppState& state, std::uint8_t n, const std::string& path, bool with_osc);
std::expected<std::string, AppError> preset_save_text(AppState& state, std::uint8_t n, bool with_osc);
std::expected<ConfigState, AppError> preset_load_file(AppState& state, std::uint8_t n, const std::string& path);
std::expected<ConfigState, AppError> preset_load_text(AppState& state, std::uint8_t n, std::string_view text,
                                                      std::string_view name);
std::expected<void, AppError> presets_save_file(AppState& state, const std::string& path, bool with_device,
                                                bool with_osc);
std::expected<ConfigState, AppError> presets_load_file(AppState& state, const std::string& path);
// Whether a file (by its chosen path) or a text (named by `path`) would load as `kind`: "preset"
// (one preset into a slot), "presets" (the first slots) or "configuration" (the whole one). The
// same reading and refusals as the load, and nothing changes: the page asks it before asking to
// throw edits away, so that a file the load would refuse costs the user nothing.
std::expected<void, AppError> load_check(AppState& state, const std::string& kind, const std::optional<std::string>& path,
                                        const std::optional<std::string>& text);
std::expected<std::uint64_t, AppError> preset_apply_all(AppState& state, std::uint8_t n);
std::expected<ConfigState, AppError> preset_library_load(AppState& state, std::uint8_t n, const std::string& id);

}  // namespace orvane
