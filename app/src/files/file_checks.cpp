/*
 * Decides which paths sent by the page are acted on, and replaces unwanted characters in a text. A
 * dialog's answer enters the table through file_choice_accept, and file_chosen_check later looks
 * the same path up there, so a path passes only after it was entered. Showing a file consults the
 * separate set of written files instead. Nothing here takes a lock, so the caller must hold it
 * around each call that uses the tables.
 */
#include "files/file_checks.hpp"

#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

namespace {

namespace texts {
constexpr std::string_view kFileTypeCode = "file_type";
constexpr std::string_view kFileTypeMessage = "Yarro reads and writes .toml and .json files here.";
constexpr std::string_view kNotChosenCode = "file_not_chosen";
constexpr std::string_view kNotChosenMessage = "Choose the file again.";
constexpr std::string_view kRevealRefusedCode = "reveal_refused";
constexpr std::string_view kRevealRefusedMessage = "Yarro shows only the files it wrote.";
constexpr std::string_view kFileMissingCode = "file_missing";
constexpr std::string_view kFileMissingMessage = "The file is not there any more.";
}  // namespace texts

// Folds only A to Z, so the locale plays no part and bytes above 0x7F must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

AppError file_type_error() { return app_error_coded(std::string(texts::kFileTypeCode), std::string(texts::kFileTypeMessage)); }
AppError file_not_chosen_error(std::optional<std::string> detail) {
    return app_error_coded(std::string(texts::kNotChosenCode), std::string(texts::kNotChosenMessage), std::move(detail));
}
AppError reveal_refused_error() {
    return app_error_coded(std::string(texts::kRevealRefusedCode), std::string(texts::kRevealRefusedMessage));
}
AppError file_missing_error() {
    return app_error_coded(std::string(texts::kFileMissingCode), std::string(texts::kFileMissingMessage));
}

std::expected<void, AppError> file_extension_check(const fs::path& path) {
    // extension() of the last component: a leading dot starts no extension; "name." gives ".".
    const std::string ext = path.filename().extension().string();
    // Five is the dot plus four letters: "map.TOML" passes, "a.toml.bak" fails on ".bak", and a
    // bare ".toml" fails because its extension is empty.
    if (ext.size() == 5 && (ascii_iequal(std::string_view(ext).substr(1), "toml") ||
                            ascii_iequal(std::string_view(ext).substr(1), "json")))
        return {};
    return std::unexpected(file_type_error());
}

std::expected<fs::path, AppError> file_choice_accept(ChosenFiles& chosen, fs::path path, FileAccess access) {
    // Runs before the check, so "preset" becomes "preset.toml" and passes, while "preset.txt"
    // stays as it is and is refused. The completed path is the one entered and returned.
    if (access == FileAccess::Save && !path.filename().empty() && !path.filename().has_extension())
        path.replace_extension("toml");
    if (auto ok = file_extension_check(path); !ok) return std::unexpected(ok.error());
    if (!path.is_absolute()) return std::unexpected(file_not_chosen_error());
    // Reached only after both checks; accesses add up, so a file opened and later saved holds
    // both.
    chosen[path].insert(access);
    return path;
}

std::expected<fs::path, AppError> file_chosen_check(const ChosenFiles& chosen, const fs::path& path,
                                                    FileAccess access) {
    if (auto ok = file_extension_check(path); !ok) return std::unexpected(ok.error());
    const auto it = chosen.find(path);
    // The access must match too: a path entered only for Open is refused for Save. Paths compare
    // as written, without resolving "." or links.
    if (it == chosen.end() || !it->second.contains(access)) return std::unexpected(file_not_chosen_error());
    return path;
}

// Grants Save alone; reading the path through file_chosen_check still needs an Open choice.
void file_known_insert(ChosenFiles& chosen, WrittenFiles& written, const fs::path& path) {
    chosen[path].insert(FileAccess::Save);
    written.insert(path);
}

std::expected<fs::path, AppError> reveal_path_check(const WrittenFiles& written, const fs::path& path) {
    if (path.is_absolute() && !written.empty() && written.contains(path)) {
        std::error_code ec;
        // The error_code form reports failure without throwing. It follows links, so a dangling
        // link counts as missing, as does a path whose status cannot be read.
        const auto st = fs::status(path, ec);
        if (ec || !fs::exists(st)) return std::unexpected(file_missing_error());
        return path;
    }
    return std::unexpected(reveal_refused_error());
}

std::string file_name_sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Unsigned, because a negative char from a UTF-8 byte would count as below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out.push_back('-');
            ++i;
            continue;
        }
        // U+0085 is C2 85 and becomes a single "-"; U+00A0 is C2 A0, outside the range, and is
        // copied byte by byte.
        if (c == 0xC2 && i + 1 < text.size()) {  // U+0080 to U+009F: C2 80 .. C2 9F
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out.push_back('-');
                i += 2;
                continue;
            }
        }
        switch (c) {
            case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
                out.push_back('-');
                break;
            default:
                out.push_back(static_cast<char>(c));
        }
        ++i;
    }
    return out;
}

}  // namespace orvane
