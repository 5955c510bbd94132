#include "inspect/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/side_file.hpp"
#include "common/text_format.hpp"
#include "common/unique_fd.hpp"
#include "inspect/texts.hpp"
#include "inspect/verdict.hpp"
#include "protocol/utf8.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace inspect_texts;

constexpr std::size_t kReadChunk = 1u << 20;
// A log line longer than this is no record of ours: it is skipped without being held whole. The
// writer refuses a record longer than this, so every line it writes is read.
constexpr std::size_t kMaxLineBytes = kInspectionLineCap;

InspectionFileError errno_error(const fs::path& path, int code = errno) {
    return InspectionFileError{std::error_code(code, std::generic_category()), path, {}};
}

// A FIFO or a device in place of a log would make a read wait or never end.
std::expected<struct stat, InspectionFileError> regular_file_check(int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_error(path));
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_error(path, EISDIR));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(InspectionFileError{std::error_code(EINVAL, std::generic_category()), path,
                                                   std::string(kNotRegularFile)});
    return st;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A log opened for appending: its length before, whether this open created it, and whether its
// last line lacks its line feed (an earlier write cut short).
struct AppendTarget {
    UniqueFd fd;
    fs::path path;
    off_t before = 0;
    bool created = false;
    bool cut_short = false;
};

// What stands at a log's name, not following a link: nothing (none), a regular file (its
// length), or the reason the name is not written.
std::expected<std::optional<std::uint64_t>, InspectionFileError> append_name_check(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(errno_error(path));
    }
    // A link is not a regular file either: nothing is written through it.
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_error(path, EISDIR));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(InspectionFileError{std::error_code(EINVAL, std::generic_category()), path,
                                                   std::string(kNotRegularFile)});
    return static_cast<std::uint64_t>(st.st_size);
}

// Opens a log for appending, creating it when missing. Never through a link (O_NOFOLLOW), never
// waiting on a FIFO (O_NONBLOCK), and only a regular file is taken.
std::expected<AppendTarget, InspectionFileError> append_open(const fs::path& path) {
    auto there = append_name_check(path);
    if (!there) return std::unexpected(std::move(there.error()));
    AppendTarget t{UniqueFd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                             0644)),
                   path};
    if (!t.fd.ok()) {
        const int code = errno;
        // A link that appeared after the check: the same refusal.
        if (code == ELOOP)
            if (auto again = append_name_check(path); !again) return std::unexpected(std::move(again.error()));
        return std::unexpected(errno_error(path, code));
    }
    auto st = regular_file_check(t.fd.get(), path);
    if (!st) return std::unexpected(std::move(st.error()));
    t.before = st->st_size;
    t.created = !there->has_value();
    if (t.before > 0) {
        char last = '\n';
        if (::pread(t.fd.get(), &last, 1, t.before - 1) == 1 && last != '\n') t.cut_short = true;
    }
    return t;
}

// Appends `text` as whole lines, `header` first when the file is empty; a last line cut short
// gets its line feed first, so the new line never joins a broken one. On failure the file is cut
// back to its length before, so no half line stays behind.
std::expected<void, InspectionFileError> append_write(AppendTarget& t, std::string_view header, std::string_view text) {
    std::string out;
    if (t.before == 0) out.append(header);
    else if (t.cut_short) out.push_back('\n');
    out.append(text);
    if (!write_all(t.fd.get(), out) || ::fsync(t.fd.get()) != 0) {
        const int code = errno;
        (void)::ftruncate(t.fd.get(), t.before);
        return std::unexpected(errno_error(t.path, code));
    }
    return {};
}

// Takes back what append_write added: the file as it was, and gone when this save created it.
void append_undo(AppendTarget& t) {
    (void)::ftruncate(t.fd.get(), t.before);
    (void)::fsync(t.fd.get());
    if (t.created) (void)::unlink(t.path.c_str());
}

// Decodes one UTF-8 character at `i` (the text is valid UTF-8); gives it and moves `i` past it.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    const int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    char32_t c = b0 & (0x3F >> (len - 1));
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

// The Unicode white space characters.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The line without its trailing white space (empty when it holds nothing else).
std::string_view trim_end_white(std::string_view line) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < line.size();) {
        const char32_t c = next_char(line, i);
        if (!is_white(c)) end = i;
    }
    return line.substr(0, end);
}

}  // namespace

std::string InspectionFileError::text() const { return detail.empty() ? code.message() : detail; }

fs::path inspection_dir_path(const fs::path& base) { return base / kFolderName; }

fs::path inspection_dir_resolve(const std::optional<fs::path>& fixed, const std::optional<fs::path>& data_dir) {
    if (fixed) return *fixed;
    if (data_dir) return inspection_dir_path(*data_dir);
    return fs::path(kFolderName);
}

std::uint64_t inspection_epoch_ms(std::chrono::system_clock::time_point t) {
    const auto since = t.time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string csv_field_escape(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string inspection_hardware_revision_text(std::uint8_t revision) {
    if (revision == 0) return "proto";
    return text_format("v{}.{}", revision / 10, revision % 10);
}

std::string inspection_csv_row(const InspectionRecord& r) {
    std::size_t controls_ok = 0;
    std::vector<std::string> failed_controls;
    for (const ControlResult& c : r.controls) {
        if (c.verdict.pass) ++controls_ok;
        else failed_controls.push_back(text_format("{}{}", c.kind == 0 ? "F" : "P", c.index));
    }
    std::vector<std::string> failed_steps;
    for (const StepResult& s : r.steps)
        if (!s.pass && !s.skipped) failed_steps.push_back(s.id);
    const std::vector<std::string> warning_lines = inspection_warning_lines(r);

    const std::string fields[] = {
        r.serial,
        r.finished_at,
        std::to_string(r.seconds),
        std::string(inspection_verdict_text(inspection_verdict_from_text(r.verdict))),
        r.pass ? "pass" : "fail",
        r.verdict_mismatch ? "mismatch" : "",
        r.firmware,
        inspection_hardware_revision_text(r.hardware_revision),
        r.transport,
        r.simulated ? "true" : "false",
        std::to_string(r.keys.pressed.size()),
        text_join(r.keys.missing, " "),
        text_join(r.keys.chatter, " "),
        std::to_string(controls_ok),
        text_join(failed_controls, " "),
        std::to_string(warning_lines.size()),
        text_join(warning_lines, "; "),
        text_join(failed_steps, " "),
        text_join(r.skipped_steps, " "),
        r.notes,
    };
    std::string row;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i) row += ',';
        row += csv_field_escape(fields[i]);
    }
    return row;
}

std::optional<InspectionRecord> inspection_record_from_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Bytes that are not UTF-8 make the line no record (rather than the whole log unreadable).
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    if (utf8_check(bytes)) return std::nullopt;
    line = trim_end_white(line);
    if (line.empty()) return std::nullopt;
    auto record = inspection_record_from_text(line);
    if (!record) return std::nullopt;
    return std::move(*record);
}

InspectionLogFile::~InspectionLogFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::shared_ptr<const InspectionLogFile>, InspectionFileError> inspection_log_open(const fs::path& folder) {
    const fs::path path = folder / kJsonFileName;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::shared_ptr<const InspectionLogFile>();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) return std::unexpected(errno_error(path));
    auto checked = regular_file_check(fd.get(), path);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const auto size = static_cast<std::uintmax_t>(checked->st_size);
    if (size > kInspectionLogCap)
        return std::unexpected(InspectionFileError{std::error_code(EFBIG, std::generic_category()), path,
                                                   text_format(kLogTooLarge, kInspectionLogCap >> 20)});
    return std::make_shared<const InspectionLogFile>(fd.release(), size, path);
}

namespace {

// Whether a log line may hold a record of the serial whose JSON string body is `escaped`. A line
// without "\u" or "\/" can write that serial only as `escaped` (the other escapes have one form),
// so a line with neither and without `escaped` holds another serial and need not be parsed.
bool line_may_hold(std::string_view line, std::string_view escaped) {
    if (line.find(escaped) != std::string_view::npos) return true;
    for (std::size_t i = line.find('\\'); i != std::string_view::npos && i + 1 < line.size();
         i = line.find('\\', i + 2))
        if (line[i + 1] == 'u' || line[i + 1] == '/') return true;
    return false;
}

}  // namespace

std::expected<std::vector<InspectionRecord>, InspectionFileError> inspection_log_read(
    const InspectionLogFile& log, std::optional<std::string_view> serial, std::stop_token stop) {
    std::vector<InspectionRecord> records;
    bool cut = false;
    std::string escaped;
    if (serial) {
        escaped = nlohmann::json(*serial).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        escaped = escaped.substr(1, escaped.size() - 2);
    }
    const auto take = [&](std::string_view line) {
        if (cut || (cut = stop.stop_requested())) return;
        if (serial && !line_may_hold(line, escaped)) return;
        auto r = inspection_record_from_line(line);
        if (r && (!serial || r->serial == *serial)) records.push_back(std::move(*r));
    };

    // Lines are taken where they were read; only a line cut by the end of a read moves to the front.
    std::string buffer(std::min<std::uint64_t>(kReadChunk, std::max<std::uint64_t>(log.size(), 1)), '\0');
    std::size_t filled = 0;
    std::uint64_t offset = 0;
    bool overlong = false;  // in a line too long to be a record: skipped up to its line feed
    while (offset < log.size()) {
        if (cut || stop.stop_requested()) return std::unexpected(errno_error(log.path(), ECANCELED));
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - filled, log.size() - offset));
        const ssize_t n = ::pread(log.fd(), buffer.data() + filled, want, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(log.path()));
        }
        if (n == 0) break;  // cut shorter since it was opened
        offset += static_cast<std::uint64_t>(n);
        filled += static_cast<std::size_t>(n);
        const std::string_view held(buffer.data(), filled);
        std::size_t begin = 0;
        for (std::size_t nl = held.find('\n'); nl != std::string_view::npos; nl = held.find('\n', begin)) {
            if (!overlong) take(held.substr(begin, nl - begin));
            overlong = false;
            begin = nl + 1;
        }
        const std::size_t rest = filled - begin;
        if (overlong || rest > kMaxLineBytes) {
            overlong = true;
            filled = 0;
            continue;
        }
        if (begin > 0 && rest > 0) std::memmove(buffer.data(), buffer.data() + begin, rest);
        filled = rest;
        if (filled == buffer.size()) buffer.resize(std::min(buffer.size() * 2, kMaxLineBytes + 1));
    }
    if (filled > 0 && !overlong) take(std::string_view(buffer.data(), filled));
    if (cut) return std::unexpected(errno_error(log.path(), ECANCELED));
    return records;
}

std::expected<std::vector<InspectionRecord>, InspectionFileError> inspection_records_read(const fs::path& folder,
                                                                                          std::stop_token stop) {
    auto log = inspection_log_open(folder);
    if (!log) return std::unexpected(std::move(log.error()));
    if (!*log) return std::vector<InspectionRecord>{};
    return inspection_log_read(**log, std::nullopt, std::move(stop));
}

std::expected<std::vector<InspectionRecord>, InspectionFileError> inspection_history_read(const fs::path& folder,
                                                                                          std::string_view serial) {
    auto log = inspection_log_open(folder);
    if (!log) return std::unexpected(std::move(log.error()));
    if (!*log) return std::vector<InspectionRecord>{};
    return inspection_log_read(**log, serial);
}

std::uint64_t inspection_attempt_count(std::span<const InspectionRecord> records, std::string_view serial) {
    std::uint64_t n = 0;
    for (const InspectionRecord& r : records)
        if (r.serial == serial) ++n;
    return n;
}

namespace {

std::optional<InspectionTally::Stamp> log_stamp(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return InspectionTally::Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                  static_cast<std::uint64_t>(st.st_size),
                                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Reads the whole log once and makes the tally describe it.
std::expected<void, InspectionFileError> tally_recount(const fs::path& folder, InspectionTally& tally,
                                                       std::stop_token stop) {
    tally.stamp.reset();
    tally.per_serial.clear();
    const fs::path path = folder / kJsonFileName;
    const auto before = log_stamp(path);
    auto records = inspection_records_read(folder, std::move(stop));
    if (!records) return std::unexpected(std::move(records.error()));
    for (const InspectionRecord& r : *records) ++tally.per_serial[r.serial];
    // A log that changed while it was read is counted again next time.
    if (before && before == log_stamp(path)) tally.stamp = before;
    return {};
}

}  // namespace

std::expected<std::uint64_t, InspectionFileError> inspection_attempts_count(const fs::path& folder,
                                                                             InspectionTally& tally,
                                                                             std::string_view serial,
                                                                             std::stop_token stop) {
    const auto now = log_stamp(folder / kJsonFileName);
    if (!now) {
        tally.stamp.reset();
        tally.per_serial.clear();
        return 0;
    }
    if (tally.stamp != now)
        if (auto counted = tally_recount(folder, tally, std::move(stop)); !counted)
            return std::unexpected(std::move(counted.error()));
    const auto it = tally.per_serial.find(serial);
    return it == tally.per_serial.end() ? 0 : it->second;
}

namespace {

// The CSV's rows, or none when it cannot be read as a regular file of at most the log's cap (its
// append then reports why).
std::optional<std::uint64_t> csv_rows_count(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) return errno == ENOENT ? std::optional<std::uint64_t>(0) : std::nullopt;
    auto st = regular_file_check(fd.get(), path);
    if (!st || static_cast<std::uintmax_t>(st->st_size) > kInspectionLogCap) return std::nullopt;
    std::string text(static_cast<std::size_t>(st->st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return inspection_csv_rows(text);
}

// Writes the CSV anew from the records: a side file beside it, flushed, renamed over it.
std::expected<void, InspectionFileError> csv_rewrite(const fs::path& path, const std::vector<InspectionRecord>& records) {
    std::string text = std::string(kCsvHeader) + "\n";
    for (const InspectionRecord& r : records) text += inspection_csv_row(r) + "\n";
    // A side file of its own; a folder or a link at another name is left as it stands.
    const SideFile made = side_file_create(path, 0644);
    const fs::path& side = made.path;
    if (made.fd < 0) return std::unexpected(errno_error(path));
    UniqueFd fd(made.fd);
    if (!write_all(fd.get(), text) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
        const int code = errno;
        (void)::unlink(side.c_str());
        return std::unexpected(errno_error(side, code));
    }
    if (::rename(side.c_str(), path.c_str()) != 0) {
        const int code = errno;
        (void)::unlink(side.c_str());
        return std::unexpected(errno_error(path, code));
    }
    return {};
}

// Makes the tally describe the log and the CSV hold a row per record of it. A log that cannot be
// read is left to the append to report; the tally then counts after the append.
std::expected<bool, InspectionFileError> csv_agree(const fs::path& json_path, const fs::path& csv_path,
                                                   InspectionTally& tally, const std::stop_token& stop) {
    tally.stamp.reset();
    tally.csv_stamp.reset();
    tally.per_serial.clear();
    const auto before = log_stamp(json_path);
    std::vector<InspectionRecord> records;
    if (before) {
        auto read = inspection_records_read(json_path.parent_path(), stop);
        // Cut short: nothing is written, the save ends here.
        if (!read && read.error().code == std::errc::operation_canceled) return std::unexpected(std::move(read.error()));
        if (!read) return false;
        records = std::move(*read);
    }
    const auto rows = csv_rows_count(csv_path);
    if (!rows) return false;
    if (stop.stop_requested()) return std::unexpected(errno_error(csv_path, ECANCELED));
    if (*rows != (records.empty() && *rows == 0 ? 0 : records.size() + 1))
        if (auto w = csv_rewrite(csv_path, records); !w) return std::unexpected(std::move(w.error()));
    for (const InspectionRecord& r : records) ++tally.per_serial[r.serial];
    if (before != log_stamp(json_path)) {
        tally.per_serial.clear();  // it changed while read: counted again after the append
        return false;
    }
    tally.stamp = before;
    tally.csv_stamp = log_stamp(csv_path);
    return true;
}

}  // namespace

std::uint64_t inspection_csv_rows(std::string_view text) {
    std::uint64_t rows = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        else if (c == '\n' && !quoted) ++rows;
    }
    if (!text.empty() && (text.back() != '\n' || quoted)) ++rows;
    return rows;
}

namespace {

InspectionFileError refusal_error(InspectionRefusal refusal, const fs::path& path, std::string detail) {
    return InspectionFileError{std::error_code(EINVAL, std::generic_category()), path, std::move(detail), refusal};
}

// Whether a log of `size` bytes takes one more line of `line` bytes (and a line feed, and one
// more for a last line cut short) within the cap the reader reads.
bool log_takes(std::uint64_t size, std::size_t line) { return size + line + 2 <= kInspectionLogCap; }

}  // namespace

std::expected<InspectionSaveResult, InspectionFileError> inspection_record_append(
    const fs::path& folder, InspectionRecord record, InspectionTally& tally, std::chrono::system_clock::time_point now,
    std::stop_token stop) {
    if (record.verdict.empty()) inspection_record_finalize(record, 0, 0);
    if (record.saved_at_ms == 0) record.saved_at_ms = inspection_epoch_ms(now);
    const fs::path json_path = folder / kJsonFileName;
    const fs::path csv_path = folder / kCsvFileName;
    // A record is only answered as saved when the reader takes its line back: checked before
    // anything is written.
    const std::string line = inspection_json_text(record);
    if (line.size() > kInspectionLineCap)
        return std::unexpected(refusal_error(InspectionRefusal::RecordTooLong, json_path,
                                             text_format(kRecordTooLong, line.size(), kInspectionLineCap >> 20)));
    if (!inspection_record_from_line(line)) {
        auto back = inspection_record_from_text(line);
        return std::unexpected(refusal_error(InspectionRefusal::RecordUnreadable, json_path,
                                             text_format(kRecordUnreadable, back ? std::string(kNotUtf8) : back.error())));
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(InspectionFileError{ec, folder, {}});
    // Neither name is written through a link or as anything but a regular file; both are looked
    // at before anything (the CSV's rewrite included) is written.
    const auto json_there = append_name_check(json_path);
    if (!json_there) return std::unexpected(std::move(json_there.error()));
    if (*json_there && !log_takes(**json_there, line.size()))
        return std::unexpected(refusal_error(InspectionRefusal::LogFull, json_path,
                                             text_format(kLogFull, kInspectionLogCap >> 20)));
    if (auto csv_there = append_name_check(csv_path); !csv_there) return std::unexpected(std::move(csv_there.error()));
    // The tally goes on from both files as it left them; otherwise they are counted (and the CSV
    // made to follow the log) first.
    bool counted = tally.stamp && tally.csv_stamp && tally.stamp == log_stamp(json_path) &&
                   tally.csv_stamp == log_stamp(csv_path);
    if (!counted) {
        auto agreed = csv_agree(json_path, csv_path, tally, stop);
        if (!agreed) return std::unexpected(std::move(agreed.error()));
        counted = *agreed;
    }
    // The last moment a save may give way: past it both lines are written whatever comes.
    if (stop.stop_requested()) return std::unexpected(errno_error(json_path, ECANCELED));
    // Both files open before either is written: a CSV that cannot be written keeps the record out
    // of the log too, so a refused save is never stored.
    auto json = append_open(json_path);
    if (!json) {
        tally.stamp.reset();
        return std::unexpected(std::move(json.error()));
    }
    if (!log_takes(static_cast<std::uint64_t>(json->before), line.size())) {
        append_undo(*json);
        tally.stamp.reset();
        return std::unexpected(refusal_error(InspectionRefusal::LogFull, json_path,
                                             text_format(kLogFull, kInspectionLogCap >> 20)));
    }
    auto csv = append_open(csv_path);
    if (!csv) {
        append_undo(*json);
        tally.stamp.reset();
        return std::unexpected(std::move(csv.error()));
    }
    if (auto w = append_write(*json, {}, line + "\n"); !w) {
        append_undo(*json);
        append_undo(*csv);
        tally.stamp.reset();
        return std::unexpected(std::move(w.error()));
    }
    const std::string header = std::string(kCsvHeader) + "\n";
    if (auto w = append_write(*csv, header, inspection_csv_row(record) + "\n"); !w) {
        append_undo(*csv);
        append_undo(*json);
        tally.stamp.reset();
        return std::unexpected(std::move(w.error()));
    }
    json->fd.close();
    csv->fd.close();
    // Both lines are stored: the save stands even when the log cannot be read back to count.
    std::uint64_t attempt = 0;
    if (counted) {
        attempt = ++tally.per_serial[record.serial];
        tally.stamp = log_stamp(json_path);
        tally.csv_stamp = log_stamp(csv_path);
    } else {
        tally.stamp.reset();
        if (auto n = inspection_attempts_count(folder, tally, record.serial)) attempt = *n;
        tally.csv_stamp.reset();
    }
    return InspectionSaveResult{json_path.string(),
                                csv_path.string(),
                                std::max<std::uint64_t>(attempt, 1),
                                record.verdict,
                                record.verdict_mismatch,
                                record.warnings.size()};
}

std::expected<InspectionSaveResult, InspectionFileError> inspection_record_append(
    const fs::path& folder, InspectionRecord record, std::chrono::system_clock::time_point now) {
    InspectionTally tally;
    return inspection_record_append(folder, std::move(record), tally, now);
}

}  // namespace orvane
