#pragma once
// Which paths the page may have the program read, write or show: a file is read only when the user
// chose it in the program's open dialog, written only when the user chose it in the save dialog (or
// loaded it as the OSC mapping), must be a .toml or .json file, and is shown in the file manager
// only when the program wrote it in this run. The tables live in the shared state and are used
// under the state lock; they only grow and are never stored.
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "state/app_state.hpp"

namespace orvane {

using ChosenFiles = std::map<std::filesystem::path, std::set<FileAccess>>;
using WrittenFiles = std::set<std::filesystem::path>;

// The coded errors of the checks (empty params, no detail).
AppError file_type_error();
AppError file_not_chosen_error(std::optional<std::string> detail = std::nullopt);
AppError reveal_refused_error();
AppError file_missing_error();

// The extension of the last component must be "toml" or "json", in any ASCII case: "file_type".
std::expected<void, AppError> file_extension_check(const std::filesystem::path& path);

// A dialog's answer: a save choice without an extension gets ".toml"; the extension is checked; the
// path must be absolute ("file_not_chosen"); then it is entered with its access. Answers the path
// the page passes back.
std::expected<std::filesystem::path, AppError> file_choice_accept(ChosenFiles& chosen, std::filesystem::path path,
                                                                  FileAccess access);

// A path from the page for reading (Open) or writing (Save): "file_type" or "file_not_chosen".
std::expected<std::filesystem::path, AppError> file_chosen_check(const ChosenFiles& chosen,
                                                                 const std::filesystem::path& path, FileAccess access);

// A file the program loaded for the user (an OSC mapping): it may be saved in place and shown.
void file_known_insert(ChosenFiles& chosen, WrittenFiles& written, const std::filesystem::path& path);

// A path the page wants shown: one the program wrote in this run ("reveal_refused") that still
// exists ("file_missing").
std::expected<std::filesystem::path, AppError> reveal_path_check(const WrittenFiles& written,
                                                                 const std::filesystem::path& path);

// Control characters (U+0000 to U+001F, U+007F to U+009F) and < > : " / \ | ? * become "-";
// everything else is kept.
std::string file_name_sanitize(std::string_view text);

}  // namespace orvane
