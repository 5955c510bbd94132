#pragma once
// Every text of the bench inspection that reaches the page or a log file, in one place. The texts
// written into records are lower-case clauses without a full stop.
#include <string_view>

namespace orvane::inspect_texts {

// Trace warnings.
inline constexpr std::string_view kJump = "jumped {} counts between samples";
inline constexpr std::string_view kJitter = "wandered {} counts at rest";
inline constexpr std::string_view kReversed = "the low end reads above the high end";
inline constexpr std::string_view kShortTravel = "only {} counts of travel were seen";
inline constexpr std::string_view kEndNotReached = "the {} end was never reached";
inline constexpr std::string_view kDetentOff = "the centre sits {} counts off the midpoint";
inline constexpr std::string_view kNoDetent = "the centre was not marked";

// Reasons of the record checks.
inline constexpr std::string_view kStepNotInRecord = "the {} step is not in the record";
inline constexpr std::string_view kStepSkipped = "the {} step was skipped";
inline constexpr std::string_view kStepFault = "the {} step was marked a fault";
inline constexpr std::string_view kKeysUnanswered = "the keys step passed with {} keys unanswered";
inline constexpr std::string_view kKeysBounced = "keys that bounced: {}";
inline constexpr std::string_view kNotAllSwept = "the {} step passed with {} of {} swept";
inline constexpr std::string_view kControlFailed = "{} {} did not pass";
inline constexpr std::string_view kWindowDiffers = "the window called it {} and the record reads {}";

// Warning lines.
inline constexpr std::string_view kControlWarningLine = "{} {}: {}";
inline constexpr std::string_view kKeyChatterLine = "key {}: more edges than a finger makes";

// Reading records.
inline constexpr std::string_view kDuplicateField = "duplicate field `{}`";
inline constexpr std::string_view kSecondsExpecting = "a non-negative number of seconds";

// The log files.
inline constexpr std::string_view kFolderName = "inspections";
inline constexpr std::string_view kJsonFileName = "inspections.jsonl";
// Why the log is not read.
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kLogTooLarge = "larger than {} MiB";
// Why a save is refused with nothing written.
inline constexpr std::string_view kRecordTooLong = "the record's line of {} bytes is longer than the {} MiB the log reads";
inline constexpr std::string_view kLogFull = "the log would grow past the {} MiB it is read up to";
inline constexpr std::string_view kRecordUnreadable = "the record's line would not read back: {}";
inline constexpr std::string_view kNotUtf8 = "not UTF-8";
inline constexpr std::string_view kCsvFileName = "inspections.csv";
inline constexpr std::string_view kCsvHeader =
    "serial,finished_at,seconds,verdict,pass,mismatch,firmware,hw_rev,transport,simulated,keys_ok,keys_missing,"
    "keys_chatter,controls_ok,controls_failed,warning_count,warnings,failed_steps,skipped_steps,notes";

}  // namespace orvane::inspect_texts
