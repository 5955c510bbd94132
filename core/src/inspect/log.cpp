#include "inspect/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text_format.hpp"
#include "inspect/texts.hpp"
#include "inspect/verdict.hpp"
#include "protocol/utf8.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace inspect_texts;

constexpr std::size_t kReadBuffer = 8 * 1024;
// A log line longer than this is no record of ours: it is skipped without being held whole.
constexpr std::size_t kMaxLineBytes = 4u << 20;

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

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now and reports the result (a delayed write error may show only here).
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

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

// Appends `text` as whole lines. A file whose last line lacks its line feed (an earlier write cut
// short) gets one first, so the new line never joins a broken one. On failure the file is cut back
// to its length before, so no half line stays behind. `header` goes first when the file is empty.
std::expected<void, InspectionFileError> append_lines(const fs::path& path, std::string_view header,
                                                      std::string_view text) {
    Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
    if (!fd.ok()) return std::unexpected(errno_error(path));
    auto st = regular_file_check(fd.get(), path);
    if (!st) return std::unexpected(std::move(st.error()));
    const off_t before = st->st_size;
    std::string out;
    if (before == 0) {
        out.append(header);
    } else {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, before - 1) == 1 && last != '\n') out.push_back('\n');
    }
    out.append(text);
    if (!write_all(fd.get(), out) || ::fsync(fd.get()) != 0) {
        const int code = errno;
        (void)::ftruncate(fd.get(), before);
        return std::unexpected(errno_error(path, code));
    }
    if (fd.close() != 0) return std::unexpected(errno_error(path));
    return {};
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

std::expected<std::vector<InspectionRecord>, InspectionFileError> inspection_records_read(const fs::path& folder) {
    const fs::path path = folder / kJsonFileName;
    std::vector<InspectionRecord> records;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return records;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) return std::unexpected(errno_error(path));
    auto checked = regular_file_check(fd.get(), path);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const auto too_large = [&] {
        return InspectionFileError{std::error_code(EFBIG, std::generic_category()), path,
                                   text_format(kLogTooLarge, kInspectionLogCap >> 20)};
    };
    if (static_cast<std::uintmax_t>(checked->st_size) > kInspectionLogCap) return std::unexpected(too_large());
    std::uintmax_t total = 0;

    std::string line;
    bool overlong = false;
    auto finish_line = [&] {
        if (!overlong) {
            if (auto r = inspection_record_from_line(line)) records.push_back(std::move(*r));
        }
        line.clear();
        overlong = false;
    };
    char buffer[kReadBuffer];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(path));
        }
        if (n == 0) break;
        total += static_cast<std::uintmax_t>(n);
        if (total > kInspectionLogCap) return std::unexpected(too_large());  // it grew while read
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const std::size_t nl = chunk.find('\n');
            const std::string_view part = chunk.substr(0, nl);
            if (!overlong) {
                if (line.size() + part.size() > kMaxLineBytes) {
                    overlong = true;
                    line.clear();
                } else {
                    line.append(part);
                }
            }
            if (nl == std::string_view::npos) break;
            finish_line();
            chunk.remove_prefix(nl + 1);
        }
    }
    if (!line.empty() || overlong) finish_line();
    return records;
}

std::expected<std::vector<InspectionRecord>, InspectionFileError> inspection_history_read(const fs::path& folder,
                                                                                          std::string_view serial) {
    auto all = inspection_records_read(folder);
    if (!all) return all;
    std::vector<InspectionRecord> out;
    for (InspectionRecord& r : *all)
        if (r.serial == serial) out.push_back(std::move(r));
    return out;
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
std::expected<void, InspectionFileError> tally_recount(const fs::path& folder, InspectionTally& tally) {
    tally.stamp.reset();
    tally.per_serial.clear();
    const fs::path path = folder / kJsonFileName;
    const auto before = log_stamp(path);
    auto records = inspection_records_read(folder);
    if (!records) return std::unexpected(std::move(records.error()));
    for (const InspectionRecord& r : *records) ++tally.per_serial[r.serial];
    // A log that changed while it was read is counted again next time.
    if (before && before == log_stamp(path)) tally.stamp = before;
    return {};
}

}  // namespace

std::expected<std::uint64_t, InspectionFileError> inspection_attempts_count(const fs::path& folder,
                                                                             InspectionTally& tally,
                                                                             std::string_view serial) {
    const auto now = log_stamp(folder / kJsonFileName);
    if (!now) {
        tally.stamp.reset();
        tally.per_serial.clear();
        return 0;
    }
    if (tally.stamp != now)
        if (auto counted = tally_recount(folder, tally); !counted) return std::unexpected(std::move(counted.error()));
    const auto it = tally.per_serial.find(serial);
    return it == tally.per_serial.end() ? 0 : it->second;
}

std::expected<InspectionSaveResult, InspectionFileError> inspection_record_append(
    const fs::path& folder, InspectionRecord record, InspectionTally& tally, std::chrono::system_clock::time_point now) {
    if (record.verdict.empty()) inspection_record_finalize(record, 0, 0);
    if (record.saved_at_ms == 0) record.saved_at_ms = inspection_epoch_ms(now);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(InspectionFileError{ec, folder, {}});
    const fs::path json_path = folder / kJsonFileName;
    const fs::path csv_path = folder / kCsvFileName;
    const auto before = log_stamp(json_path);
    // The tally goes on from the log as it was counted; any other log is counted after the append.
    const bool counted = before ? tally.stamp == before : true;
    if (!before) tally.per_serial.clear();
    if (auto w = append_lines(json_path, {}, inspection_json_text(record) + "\n"); !w) {
        tally.stamp.reset();
        return std::unexpected(std::move(w.error()));
    }
    const std::string header = std::string(kCsvHeader) + "\n";
    if (auto w = append_lines(csv_path, header, inspection_csv_row(record) + "\n"); !w)
        return std::unexpected(std::move(w.error()));
    // Both lines are stored: the save stands even when the log cannot be read back to count.
    std::uint64_t attempt = 0;
    if (counted && inspection_record_from_line(inspection_json_text(record))) {
        attempt = ++tally.per_serial[record.serial];
        tally.stamp = log_stamp(json_path);
    } else {
        tally.stamp.reset();
        if (auto n = inspection_attempts_count(folder, tally, record.serial)) attempt = *n;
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
