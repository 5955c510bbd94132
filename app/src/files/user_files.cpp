/*
 * Checks and moves text between the disk, the user's chosen files and the page's stored lists. A
 * chosen path is checked against the state's chosen files under the lock, and the read or write
 * follows after the lock is released. Lists take another route: a key becomes a path in the data
 * folder, and user_list_read decides whether the file is returned, counted as absent, moved aside
 * as broken or left in place as unreadable. A successful write to a chosen target is entered in
 * written_files, which takes the lock a second time. save_name_suggest stands apart and works on a
 * name without touching state or disk.
 */
#include "files/user_files.hpp"

#include <array>
#include <cctype>
#include <system_error>

#include "common/text_format.hpp"
#include "disk/work_cut.hpp"
#include "files/file_checks.hpp"
#include "forms/forms_value.hpp"

namespace orvane {

namespace fs = std::filesystem;

namespace {

namespace texts {
constexpr std::string_view kNotAList = "`{}` is not a list Yarro keeps";
constexpr std::string_view kNoDataFolder = "Yarro has no folder for its own files";
constexpr std::string_view kBrokenCode = "library_broken";
constexpr std::string_view kBrokenMessage = "This list could not be read and was kept as {}. It starts empty.";
constexpr std::string_view kUnreadableCode = "library_unreadable";
constexpr std::string_view kUnreadableMessage = "Yarro could not read this list. Nothing is written to it.";
constexpr std::string_view kReasonNotText = "not text in UTF-8 or UTF-16";
constexpr std::string_view kReasonNotList = "not a list";
constexpr std::string_view kBrokenDetail = "{}: {}";
constexpr std::string_view kNotSetAsideDetail = "{}: {}; could not set it aside: {}";
}  // namespace texts

// A stored list is read whole and bounded: nothing the page keeps comes near these.
constexpr forms::TextLimits kListLimits{64u << 20, 256};

// Names Windows keeps for devices, whatever extension follows them: 4 plain ones, 9 COM ports and
// 9 LPT ports make the 22. They are stored in upper case because reserved_name raises just the
// other side of the comparison.
constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Compares the whole stem, so "con" matches and "console" does not. The length test comes first
// and keeps the index into the stem within range.
bool reserved_name(std::string_view stem) {
    for (auto name : kReservedNames) {
        if (name.size() != stem.size()) continue;
        bool same = true;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which bytes above 127 would be where char is signed.
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(stem[i])) == name[i];
        if (same) return true;
    }
    return false;
}

// Empty text counts as blank, which lets user_list_read treat a file of zero bytes as a list with
// nothing in it.
bool blank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

// The message and the "file" parameter carry the name the file was kept under, while the detail
// carries the original path and the reason.
AppError list_broken(std::string_view key, const fs::path& path, const fs::path& kept, std::string_view reason) {
    const std::string file = path_file_label(kept);
    AppError e = app_error::Coded{std::string(texts::kBrokenCode),
                                  text_fill(texts::kBrokenMessage, {file}),
                                  {{"list", std::string(key)}, {"file", file}},
                                  text_fill(texts::kBrokenDetail, {path_display(path), std::string(reason)})};
    return e;
}

AppError list_unreadable(std::string_view key, std::string detail) {
    return app_error_param_list(
        app_error_coded(std::string(texts::kUnreadableCode), std::string(texts::kUnreadableMessage), std::move(detail)),
        key);
}

// Sets the list aside under the first free ".broken" name and reports it.
AppError list_set_aside(std::string_view key, const fs::path& path, std::string_view reason) {
    // The outcome decides the error code: a file that was moved is reported as library_broken, and
    // one that could not be moved as library_unreadable with both the first reason and the failure
    // of the move in its detail.
    auto kept = file_set_aside(path);
    if (!kept) {
        return list_unreadable(key, text_fill(texts::kNotSetAsideDetail,
                                              {path_display(path), std::string(reason), system_failure_text(kept.error())}));
    }
    return list_broken(key, path, *kept, reason);
}

}  // namespace

std::expected<fs::path, AppError> user_file_check(AppState& state, const fs::path& path, FileAccess access) {
    auto s = state.lock();
    return file_chosen_check(s->chosen_files, path, access);
}

// Returns the path as the check answered it, so the caller goes on with the same path that was
// read. The cap is handed on to file_read_text, whose failure is returned unchanged.
std::expected<std::pair<fs::path, std::string>, AppError> user_file_read(AppState& state, const fs::path& path,
                                                                        std::size_t cap) {
    auto checked = user_file_check(state, path, FileAccess::Open);
    if (!checked) return std::unexpected(checked.error());
    auto text = file_read_text(*checked, cap);
    if (!text) return std::unexpected(text.error());
    return std::pair{std::move(*checked), std::move(*text)};
}

std::expected<void, AppError> user_file_write(AppState& state, const fs::path& target, std::string_view bytes,
                                              FileMode mode) {
    // The target is noted after the write has succeeded, so a failed write leaves written_files as
    // it was.
    if (auto written = file_write_atomic(target, bytes, mode); !written) return written;
    auto s = state.lock();
    s->written_files.insert(target);
    return {};
}

std::expected<std::string, AppError> text_file_read(AppState& state, const std::string& path) {
    auto read = user_file_read(state, fs::path(path));
    if (!read) return std::unexpected(read.error());
    return std::move(read->second);
}

std::expected<void, AppError> text_file_write(AppState& state, const std::string& path, std::string_view text) {
    fs::path target;
    {
        // This block ends the lock before user_file_write, which writes to disk first and then
        // takes the lock for itself.
        auto s = state.lock();
        auto ok = file_chosen_check(s->chosen_files, fs::path(path), FileAccess::Save);
        if (!ok) return std::unexpected(ok.error());
        target = std::move(*ok);
    }
    return user_file_write(state, target, text);
}

// The set has no dot and no slash, so a key cannot climb out of the library folder or bring its
// own extension. Upper case is refused too, so no two keys differ by case alone. The length is
// counted in bytes: 32 passes, 33 does not.
bool user_list_key_valid(std::string_view key) {
    if (key.empty() || key.size() > kListKeyMaxBytes) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

std::expected<fs::path, AppError> user_list_path(AppState& state, std::string_view key) {
    // The key is judged before the state is read. The refused text is echoed through text_echo
    // because it comes from the caller and may hold anything.
    if (!user_list_key_valid(key)) return std::unexpected(app_error_failed(text_fill(texts::kNotAList, {text_echo(key)})));
    std::optional<fs::path> data_dir;
    {
        auto s = state.lock();
        // The folder is copied out so that the path can be built after the lock is gone. A key
        // "my-list" then gives "library/my-list.json" below it.
        data_dir = s->data_dir;
    }
    if (!data_dir) return std::unexpected(app_error_failed(std::string(texts::kNoDataFolder)));
    return *data_dir / std::string(kLibraryFolder) / (std::string(key) + ".json");
}

std::expected<std::optional<std::string>, AppError> user_data_get(AppState& state, std::string_view key) {
    auto path = user_list_path(state, key);
    if (!path) return std::unexpected(path.error());
    return user_list_read(*path, key);
}

std::expected<std::optional<std::string>, AppError> user_list_read(const fs::path& list_path, std::string_view key) {
    const auto* path = &list_path;
    std::error_code ec;
    const auto st = fs::status(*path, ec);
    // A list that was never stored has no file. That is an ordinary answer, given as an empty
    // optional and not as an error.
    if (ec || !fs::exists(st)) return std::optional<std::string>{};

    auto text = file_read_text(*path, kListFileCap);
    // A read cut short at exit says nothing of the list: it stays where it is.
    if (work_cut_asked()) return std::unexpected(app_error_cut_short());
    if (!text) {
        // The kind of read failure decides what happens to the file: text in an unknown encoding
        // is moved aside, and so are the file failures that file_unreadable_set_aside names. The
        // remaining failures leave the file where it is.
        if (std::holds_alternative<app_error::NotText>(text.error()))
            return std::unexpected(list_set_aside(key, *path, texts::kReasonNotText));
        // Too large, or a FIFO or a device at its name: it goes aside like a list that does not read.
        if (const auto* file = std::get_if<app_error::File>(&text.error()); file && file_unreadable_set_aside(file->failure))
            return std::unexpected(list_set_aside(key, *path, system_failure_text(file->failure)));
        return std::unexpected(list_unreadable(key, app_error_fmt(text.error())));
    }
    auto parsed = forms::json_parse(*text, kListLimits, work_cut());
    // Asked again after parsing, because the parser is given the same cut signal and a parse
    // stopped by it would look like a broken list. Without this check a good file would be moved
    // aside at exit.
    if (work_cut_asked()) return std::unexpected(app_error_cut_short());
    if (parsed && parsed->is_array()) return std::optional<std::string>(std::move(*text));
    // Blank text is not valid JSON, so it has failed the parse by now. A file holding just a
    // newline therefore answers as no list and is not moved aside.
    if (blank(*text)) return std::optional<std::string>{};
    // Two cases arrive here: JSON that parsed but is not an array, such as {"a":1}, and text that
    // did not parse, which brings the parser's own message.
    const std::string reason = parsed ? std::string(texts::kReasonNotList) : parsed.error().message;
    return std::unexpected(list_set_aside(key, *path, reason));
}

// The value is not parsed here. Text that is neither blank nor a JSON array is accepted now and
// moved aside by the next user_list_read.
std::expected<void, AppError> user_data_set(AppState& state, std::string_view key, std::string_view value) {
    auto path = user_list_path(state, key);
    if (!path) return std::unexpected(path.error());
    return file_write_atomic(*path, value);
}

std::string save_name_suggest(std::string_view name) {
    std::string_view stem = name;
    std::string extension = "toml";
    // The last dot splits the name, so "lead.v2.toml" gives the stem "lead.v2" and the extension
    // "toml". A dot in first place does not count as the start of an extension.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
        const std::string_view after = name.substr(dot + 1);
        bool plain = true;
        // An ending with a space or a sign in it is part of the name, not an extension: "take 1.
        // slow mix" stays whole and gets "toml".
        for (char c : after) plain = plain && ascii_alnum(c);
        if (plain) {
            stem = name.substr(0, dot);
            extension = std::string(after);
        }
    }
    std::string cleaned = file_name_sanitize(stem);
    // Trimming follows the sanitiser because that puts "-" in place of separators, and those would
    // otherwise remain at the ends.
    auto trimmed_char = [](char c) { return c == ' ' || c == '.' || c == '-'; };
    std::size_t begin = 0;
    std::size_t end = cleaned.size();
    while (begin < end && trimmed_char(cleaned[begin])) ++begin;
    while (end > begin && trimmed_char(cleaned[end - 1])) --end;
    cleaned = cleaned.substr(begin, end - begin);
    // A stem made up of trimmed characters alone leaves nothing, so a fixed name stands in. A
    // device name gets a suffix, which turns "con.toml" into "con-preset.toml".
    if (cleaned.empty()) cleaned = "preset";
    else if (reserved_name(cleaned)) cleaned += "-preset";
    return cleaned + "." + extension;
}

}  // namespace orvane
