#pragma once
// The inspection folder and its two append-only logs: `inspections.jsonl` (one record per line)
// and `inspections.csv` (a header, then one row per record). Lines end with a single line feed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <vector>

#include "inspect/record.hpp"

namespace orvane {

// Why a save was refused before anything was written, when it was not the system's failure: a
// record whose line the reader would not take (longer than kInspectionLineCap, or not read back
// as the record), or a log that would grow past kInspectionLogCap, which the reader refuses whole.
enum class InspectionRefusal : std::uint8_t { None, RecordTooLong, RecordUnreadable, LogFull };

// A failure of the system while reading or writing the logs, or a save refused.
struct InspectionFileError {
    std::error_code code;
    std::filesystem::path path;  // the file or folder concerned
    std::string detail;          // what was wrong when the system reported nothing
    InspectionRefusal refusal = InspectionRefusal::None;

    std::string text() const;  // the detail, else the system's message
    bool operator==(const InspectionFileError&) const = default;
};

// The base folder joined with "inspections".
std::filesystem::path inspection_dir_path(const std::filesystem::path& base);
// The folder the commands use: the one fixed at setup, else the data folder's "inspections", else
// the relative folder "inspections".
std::filesystem::path inspection_dir_resolve(const std::optional<std::filesystem::path>& fixed,
                                             const std::optional<std::filesystem::path>& data_dir);

// The largest log read: about half a million records.
inline constexpr std::uintmax_t kInspectionLogCap = 512u << 20;

// The records per serial of one state of `inspections.jsonl`, kept between saves so that a save
// counts its attempt without reading the whole log again. It describes the log while the file is
// the one counted (same file, size and change time); otherwise the log is read once more.
struct InspectionTally {
    struct Stamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t changed_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> stamp;  // none: nothing counted yet
    std::map<std::string, std::uint64_t, std::less<>> per_serial;
    // The CSV as last found holding a row per record of the log (none: not checked since).
    std::optional<Stamp> csv_stamp;
};

// The records of `serial` in the log: from the tally while it describes the log, else counted by
// reading the log (and the tally then describes it). A missing log holds none.
// A count asked to stop (`stop`) ends with ECANCELED between lines.
std::expected<std::uint64_t, InspectionFileError> inspection_attempts_count(const std::filesystem::path& folder,
                                                                             InspectionTally& tally,
                                                                             std::string_view serial,
                                                                             std::stop_token stop = {});

// Stores one record: finalises it first when its verdict is empty (no expected counts), stamps
// `saved_at_ms` when it is 0, creates the folder, appends the JSON line, then the CSV row (with
// the header when the CSV is missing or empty), and counts this serial's records in the log (with
// the tally: the one added to what it counted when it still described the log).
// A save answered is a record read back: a record whose line the reader would not take, or one
// that would take the log past its cap, is refused before anything is written. Both files are
// opened, never through a link and only as regular files, before either is written, and a failed
// CSV row cuts the JSON line back off: a refused save leaves neither line behind.
// The JSON lines are the record and the CSV follows them: when the tally does not describe both
// files (first save of a run, a change from outside), the CSV's rows are counted, and a CSV that
// does not hold one row per record of the log (a save cut short between the two files) is
// written anew from the log's records before the new record goes in. The cost of that grows with
// the log: callers run it beside anything that must answer at once. Asked to stop (`stop`) while
// it reads or before it writes, it ends with ECANCELED and has written nothing.
std::expected<InspectionSaveResult, InspectionFileError> inspection_record_append(
    const std::filesystem::path& folder, InspectionRecord record, InspectionTally& tally,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(), std::stop_token stop = {});
std::expected<InspectionSaveResult, InspectionFileError> inspection_record_append(
    const std::filesystem::path& folder, InspectionRecord record,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());


// `inspections.jsonl` as it stood when opened: a read of it gives the records it held then,
// whatever is appended meanwhile, so it may run long after (and beside) the call that opened it.
class InspectionLogFile {
public:
    InspectionLogFile(int fd, std::uint64_t size, std::filesystem::path path)
        : fd_(fd), size_(size), path_(std::move(path)) {}
    ~InspectionLogFile();
    InspectionLogFile(const InspectionLogFile&) = delete;
    InspectionLogFile& operator=(const InspectionLogFile&) = delete;
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_;
    std::uint64_t size_;
    std::filesystem::path path_;
};

// Opens the log of the folder under the checks of inspection_records_read; none when it is missing.
std::expected<std::shared_ptr<const InspectionLogFile>, InspectionFileError> inspection_log_open(
    const std::filesystem::path& folder);
// The records of the opened log in file order, only those of `serial` when one is given (a line
// that cannot hold that serial is passed over before it is parsed). One pass over the file; a line
// is parsed where it was read. Asked to stop (`stop`), it ends with ECANCELED between lines.
std::expected<std::vector<InspectionRecord>, InspectionFileError> inspection_log_read(
    const InspectionLogFile& log, std::optional<std::string_view> serial = std::nullopt, std::stop_token stop = {});

// Every record of `inspections.jsonl` in file order; none when the file is missing. Only a regular
// file of at most kInspectionLogCap bytes is read (a link is followed). Blank lines and
// lines that are not a record (broken JSON, bytes that are not UTF-8, a missing key, longer than
// kInspectionLineCap) are skipped; only a failure to open or read the file fails.
std::expected<std::vector<InspectionRecord>, InspectionFileError> inspection_records_read(
    const std::filesystem::path& folder, std::stop_token stop = {});
// The records whose serial equals `serial` byte for byte.
std::expected<std::vector<InspectionRecord>, InspectionFileError> inspection_history_read(
    const std::filesystem::path& folder, std::string_view serial);
std::uint64_t inspection_attempt_count(std::span<const InspectionRecord> records, std::string_view serial);

// One log line read as a record; none for anything that is not one.
std::optional<InspectionRecord> inspection_record_from_line(std::string_view line);

// The rows of a CSV text, its header included: line feeds outside double quotes, plus a last row
// cut short before its line feed.
std::uint64_t inspection_csv_rows(std::string_view text);

// The CSV row of a record (20 fields, without the line feed).
std::string inspection_csv_row(const InspectionRecord& record);
// A field with a comma, double quote, carriage return or line feed in double quotes, its quotes
// doubled; any other field as it is.
std::string csv_field_escape(std::string_view text);
// "proto" for 0, else "v" with the tenths: 12 gives "v1.2".
std::string inspection_hardware_revision_text(std::uint8_t revision);

// Milliseconds since 1970-01-01 00:00 UTC, 0 for a time before that.
std::uint64_t inspection_epoch_ms(std::chrono::system_clock::time_point t);

}  // namespace orvane
