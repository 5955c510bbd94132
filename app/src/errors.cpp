/*
 * Turns an AppError into a display sentence and into the record of code, message, params and
 * detail that goes out as JSON. The main path is app_error_serialize, which calls
 * app_error_to_payload; that takes the display text from app_error_fmt and then picks a row of the
 * codes table, with device, configuration, MIDI, file and TOML errors refined by their own
 * helpers. Where a lower layer hands over only text, the cause is found by searching for known
 * phrases, so the order of the searches decides the result. The functions at the end build errors
 * that already carry their code, and add params to them. Nothing here keeps mutable state between
 * calls.
 */
#include "errors.hpp"

#include <cerrno>
#include <charconv>

#include "common/text_format.hpp"
#include "protocol/status.hpp"
#include "protocol/utf8.hpp"

namespace orvane {

namespace {

// Merges one lambda per alternative into a single visitor for std::visit. The visitors below have
// no catch-all, so a new AppError alternative does not compile until both app_error_fmt and
// app_error_to_payload handle it.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

// The codes and sentences of the error record. The page shows its own text for a code where it has
// one, so these are part of the command interface: change none of them.
namespace codes {
// Display texts of the variants.
constexpr std::string_view kNotConnectedText = "Not connected to a device";
constexpr std::string_view kNoSuchDeviceText = "No device `{}` is connected";
// Filled with the operation word, the path and the system's text, as in "Cannot read /a/b.toml: "
// followed by the reason.
constexpr std::string_view kFileText = "Cannot {} {}: {}";
constexpr std::string_view kNotTextText = "{} is not text in UTF-8 or UTF-16";
constexpr std::string_view kInvalidText = "The configuration has {} error(s); fix them before writing";
constexpr std::string_view kNoInspectionText = "No inspection is running; start one first";
constexpr std::string_view kSelectionMovedText = "Another device was selected; nothing was changed";
constexpr std::string_view kOsErrorSuffix = "{} (os error {})";

// An empty message marks a row that is used through as_display, where the display text becomes the
// message. A message with {} has to go through text_fill first, because fixed copies it as it
// stands.
struct Row {
    std::string_view code;
    std::string_view message;
};

constexpr Row kNotConnected{"not_connected", ""};
constexpr Row kNoSuchDevice{"no_such_device", "That unit is not connected any more."};
constexpr Row kDeviceNotFound{"device_not_found", "No ORVANE found on USB."};
constexpr Row kDeviceInUse{"device_in_use", "Another app has this unit open. Close it there and Yarro takes it up."};
constexpr Row kDeviceDenied{"device_denied", "This computer does not let Yarro open the unit."};
constexpr Row kDeviceLost{"device_lost", "Lost contact with the unit. Plug it in again."};
constexpr Row kDeviceTimeout{"device_timeout", "The unit did not answer. Check the cable and try again."};
constexpr Row kDeviceGarbled{"device_garbled", "The settings arrived damaged. Try again."};
constexpr Row kDeviceBusy{"device_busy", "The unit is busy with another transfer. Try again in a moment."};
constexpr Row kDeviceRefusedLine{"device_refused_line", "The unit refused the settings at line {}."};
constexpr Row kDeviceRefused{"device_refused", "The unit refused the settings."};
constexpr Row kDeviceFlash{"device_flash", "The unit could not save. Try again; if it keeps failing, restart the unit."};
constexpr Row kDeviceOutOfRange{"device_out_of_range", "The unit refused a value as out of range."};
constexpr Row kDeviceUnexpected{"device_unexpected", "The unit gave an answer Yarro did not expect. Try again."};
constexpr Row kDeviceNotConfirmed{"device_not_confirmed", ""};
constexpr Row kFailed{"failed", ""};
constexpr Row kFileNewer{"file_newer", "This file is from a newer Yarro (schema {}). Update Yarro to load it."};
constexpr Row kFileNotSettings{"file_not_settings", "This is not an ORVANE settings file: it has no schema_version."};
constexpr Row kOsc{"osc", ""};
// Shares its code with the next row. This one serves NotText, which fills in the file's label; the
// next serves a failed read with InvalidData, whose sentence has no placeholder.
constexpr Row kFileNotTextNamed{"file_not_text", "{} is not a text file Yarro can read."};
constexpr Row kFileNotText{"file_not_text", "The file is not a text file Yarro can read."};
constexpr Row kSettingsUnwritable{"settings_unwritable", "Yarro could not write these settings out."};
constexpr Row kInvalid{"invalid", ""};
constexpr Row kNoInspection{"no_inspection", ""};
constexpr Row kSelectionMoved{"selection_moved", ""};
constexpr Row kFileMissing{"file_missing", "The file is not there any more."};
constexpr Row kFileReadDenied{"file_read_denied", "Yarro is not allowed to read this file."};
constexpr Row kFileUnreadable{"file_unreadable", "The file could not be read."};
constexpr Row kFileIsFolder{"file_is_folder", "That is a folder, not a file."};
constexpr Row kFileWriteDenied{"file_write_denied", "Yarro is not allowed to write there. Choose another folder."};
constexpr Row kDiskFull{"disk_full", "The disk is full."};
constexpr Row kFileUnwritable{"file_unwritable", "The file could not be written."};
constexpr Row kFileLinkLoop{"file_link_loop", "The links at this name lead round in a loop. Nothing was written or read."};
constexpr Row kFileNotRegular{"file_not_regular",
                              "Something that is not a file (a pipe, a device or a socket) stands at this name. Nothing "
                              "was written."};
constexpr Row kCutShort{"cut_short", "Yarro was closing, and this was cut short before it was done."};
constexpr Row kMidiUnavailable{"midi_unavailable", "MIDI could not be started on this computer."};
constexpr Row kMidiInputMissing{"midi_input_missing", "The MIDI input {} is not there any more."};
constexpr Row kMidiOutputMissing{"midi_output_missing", "The MIDI output {} is not there any more."};
constexpr Row kMidiBusy{"midi_busy", "The MIDI port could not be opened. Another app may be holding it."};
constexpr Row kMidiMessage{"midi_message", ""};
constexpr Row kTomlUnknownKey{"toml_unknown_key", "The file has a setting Yarro does not know: {}."};
constexpr Row kTomlMissing{"toml_missing", "The file is missing {}."};
constexpr Row kTomlWrongValue{"toml_wrong_value", "{} has a value Yarro cannot use."};
constexpr Row kTomlSyntax{"toml_syntax", "The file has a mistake at line {}, column {}."};
constexpr Row kTomlUnreadable{"toml_unreadable", "The file could not be read as settings."};
// The same refusal of settings the page sent, where no file is involved.
constexpr Row kSettingsSentUnreadable{"toml_unreadable", "These settings hold a text Yarro cannot keep."};
constexpr Row kBadAddress{"bad_address", "That is not a simulator address: {}."};
constexpr Row kConfigOutdated{"config_outdated",
                              "The settings changed since this edit was made (another window edited them); nothing was "
                              "changed."};
constexpr Row kMappingOutdated{"mapping_outdated",
                               "The OSC mapping changed since this edit was made (another window edited it); nothing "
                               "was changed."};
}  // namespace codes

// A row whose message is its fixed sentence, with the display text as detail.
ErrorPayload fixed(const codes::Row& row, std::string detail) {
    // The row's views are copied into owned strings and params start empty; callers add theirs to
    // the returned payload.
    return ErrorPayload{std::string(row.code), std::string(row.message), {}, std::move(detail)};
}
// A row whose message is the display text itself.
ErrorPayload as_display(const codes::Row& row, std::string display) {
    // The detail stays empty, since it would only repeat the message.
    return ErrorPayload{std::string(row.code), std::move(display), {}, std::nullopt};
}

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale
// and multi-byte UTF-8 sequences survive.
std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Compares case exactly. A caller that wants to ignore case lowers the text first and must then
// list its words in lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// Returns the run of digits at the very start, empty when the first character is not a digit. The
// view points into the caller's text and lives no longer than it.
std::string_view digits_at(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return text.substr(0, n);
}

// The range from \t to \r also takes in newline, vertical tab and form feed. Text that is all
// whitespace comes back empty.
std::string trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || (text[end - 1] >= '\t' && text[end - 1] <= '\r'))) --end;
    return std::string(text.substr(0, end));
}

// The line number a unit names when it refuses settings: the digits after the first "line ",
// as an unsigned 32-bit number.
std::optional<std::uint32_t> refused_line(std::string_view status_text) {
    const auto at = status_text.find("line ");
    if (at == std::string_view::npos) return std::nullopt;
    // Skips the five characters of "line ".
    const auto digits = digits_at(status_text.substr(at + 5));
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number above 4294967295 makes from_chars report an error. The caller then falls back to
    // the refusal without a line instead of showing a wrong one.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Takes the display text as d, which becomes the detail in most cases. Transport and Validation
// errors are told apart further by the device's own text in e.text, not by d.
ErrorPayload device_payload(const DeviceError& e, std::string d) {
    using K = DeviceErrorKind;
    switch (e.kind) {
        case K::NotFound: return ErrorPayload{std::string(codes::kDeviceNotFound.code),
                                              std::string(codes::kDeviceNotFound.message), {}, std::nullopt};
        case K::Transport: {
            // Tested before the permission phrases, so a text that holds phrases of both groups is
            // reported as in use. A text that matches neither counts as a lost connection.
            if (open_error_is_in_use(e.text)) return fixed(codes::kDeviceInUse, std::move(d));
            const auto lower = to_lower_ascii(e.text);
            if (contains_any(lower, {"permission denied", "access is denied", "e00002e2"}))
                return fixed(codes::kDeviceDenied, std::move(d));
            return fixed(codes::kDeviceLost, std::move(d));
        }
        case K::Timeout: return fixed(codes::kDeviceTimeout, std::move(d));
        case K::Status:
            // Each branch of this inner switch returns, so control cannot run on into Malformed. A
            // status value that is not listed ends in the default.
            switch (static_cast<ReplyStatus>(e.status)) {
                case ReplyStatus::CrcMismatch: return fixed(codes::kDeviceGarbled, std::move(d));
                case ReplyStatus::Busy: return fixed(codes::kDeviceBusy, std::move(d));
                case ReplyStatus::Validation: {
                    // With a readable number the line goes both into the sentence and into params,
                    // so the page can word its own text; for 12 the params hold "line": "12".
                    if (auto line = refused_line(e.text)) {
                        const auto n = std::to_string(*line);
                        ErrorPayload p{std::string(codes::kDeviceRefusedLine.code),
                                       text_fill(codes::kDeviceRefusedLine.message, {n}), {}, std::move(d)};
                        p.params["line"] = n;
                        return p;
                    }
                    return fixed(codes::kDeviceRefused, std::move(d));
                }
                case ReplyStatus::FlashError: return fixed(codes::kDeviceFlash, std::move(d));
                case ReplyStatus::OutOfRange: return fixed(codes::kDeviceOutOfRange, std::move(d));
                default: return fixed(codes::kDeviceUnexpected, std::move(d));
            }
        case K::Malformed:
        case K::WrongReply:
        case K::TooShort: return fixed(codes::kDeviceUnexpected, std::move(d));
        // Uses the error's raw text, whereas Confirm below shows the formatted display text.
        case K::Other: return as_display(codes::kFailed, e.text);
        case K::Confirm: return as_display(codes::kDeviceNotConfirmed, std::move(d));
    }
    // Reached only when kind holds a value outside the listed enumerators; it keeps the function
    // from ending without a result.
    return fixed(codes::kDeviceUnexpected, std::move(d));
}

ErrorPayload toml_payload(std::string_view text) {
    ErrorPayload p;
    toml_error_to_payload(text, p);
    return p;
}

// A parse error is classified from its raw message, and its detail is that message trimmed, not d.
// A missing version carries no detail at all.
ErrorPayload config_payload(const ConfigError& e, std::string d) {
    switch (e.kind) {
        case ConfigErrorKind::Parse: return toml_payload(e.message);
        case ConfigErrorKind::Serialize: return fixed(codes::kSettingsUnwritable, std::move(d));
        case ConfigErrorKind::UnsupportedVersion: {
            const auto found = std::to_string(e.found);
            // The found version appears in the message and, as a decimal string, in
            // params["found"].
            ErrorPayload p{std::string(codes::kFileNewer.code), text_fill(codes::kFileNewer.message, {found}), {},
                           std::move(d)};
            p.params["found"] = found;
            return p;
        }
        case ConfigErrorKind::MissingVersion:
            return ErrorPayload{std::string(codes::kFileNotSettings.code),
                                std::string(codes::kFileNotSettings.message), {}, std::nullopt};
    }
    return fixed(codes::kSettingsUnwritable, std::move(d));
}

// A missing port is named in both the message and params["port"] and has no detail. For the other
// kinds the display text is kept, as detail or, for Message, as the message itself.
ErrorPayload midi_payload(const app_error::Midi& m, std::string d) {
    switch (m.kind) {
        case MidiFailure::Init: return fixed(codes::kMidiUnavailable, std::move(d));
        case MidiFailure::NoInputPort:
        case MidiFailure::NoOutputPort: {
            // The enclosing case admits just the two port kinds, so anything that is not
            // NoInputPort here is NoOutputPort.
            const auto& row = m.kind == MidiFailure::NoInputPort ? codes::kMidiInputMissing : codes::kMidiOutputMissing;
            ErrorPayload p{std::string(row.code), text_fill(row.message, {m.value}), {}, std::nullopt};
            p.params["port"] = m.value;
            return p;
        }
        case MidiFailure::Connect: return fixed(codes::kMidiBusy, std::move(d));
        case MidiFailure::Message: return as_display(codes::kMidiMessage, std::move(d));
    }
    return fixed(codes::kMidiUnavailable, std::move(d));
}

// Picks the row by cause and by direction. Create counts as writing, because only Read sets the
// flag. NotFound therefore gives file_missing for a read but file_unwritable for a write or
// create, where a missing file is no news and the target could not be made.
const codes::Row& file_row(FileOp op, FailureKind kind) {
    const bool read = op == FileOp::Read;
    switch (kind) {
        case FailureKind::NotFound: return read ? codes::kFileMissing : codes::kFileUnwritable;
        case FailureKind::AccessDenied: return read ? codes::kFileReadDenied : codes::kFileWriteDenied;
        case FailureKind::IsFolder: return codes::kFileIsFolder;
        case FailureKind::ReadOnly: return codes::kFileWriteDenied;
        case FailureKind::InvalidData: return read ? codes::kFileNotText : codes::kFileUnwritable;
        case FailureKind::DiskFull: return codes::kDiskFull;
        case FailureKind::LinkLoop: return codes::kFileLinkLoop;
        case FailureKind::NotRegular: return read ? codes::kFileUnreadable : codes::kFileNotRegular;
        case FailureKind::CutShort: return codes::kCutShort;
        // Leaves the switch for the general row of the direction. There is no default, which lets
        // a compiler warn when a new FailureKind is not handled.
        case FailureKind::Other: break;
    }
    return read ? codes::kFileUnreadable : codes::kFileUnwritable;
}

// A path is a run of bytes that need not be valid UTF-8, while the text goes into JSON strings, so
// it is converted with loss.
std::string text_of_path(const std::string& bytes) { return utf8_lossy(bytes); }

}  // namespace

// Writes the same four fields as app_error_serialize but assigns them in another order, which
// shows in the text if Json keeps insertion order. The params field is an object even when empty,
// and an absent detail is written as null.
Json error_payload_to_json(const ErrorPayload& p) {
    Json params = Json::object();
    for (const auto& [k, v] : p.params) params[k] = v;
    Json out = Json::object();
    out["code"] = p.code;
    out["detail"] = p.detail ? Json(*p.detail) : Json(nullptr);
    out["message"] = p.message;
    out["params"] = std::move(params);
    return out;
}

std::string_view file_op_word(FileOp op) {
    switch (op) {
        case FileOp::Read: return "read";
        case FileOp::Write: return "write";
        case FileOp::Create: return "create";
    }
    return "read";
}

// The kind given here is a placeholder: failure_kind works from the code whenever there is one.
SystemFailure system_failure_from_errno(int code) { return SystemFailure{code, FailureKind::Other, {}}; }

SystemFailure system_failure_from(const std::error_code& ec) {
    // Only these two categories hold numbers that can be read as system codes. An error of another
    // category keeps its message and no number, since its value could coincide with an unrelated
    // errno.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return system_failure_from_errno(ec.value());
    return SystemFailure{std::nullopt, FailureKind::Other, ec.message()};
}

// For causes that have no errno of their own. Without a code, failure_kind returns this kind and
// system_failure_text returns this text unchanged.
SystemFailure system_failure_of_kind(FailureKind kind, std::string text) {
    return SystemFailure{std::nullopt, kind, std::move(text)};
}

// The system code wins over the stored kind. No code maps to InvalidData or NotRegular, so those
// two come only from failures without a code.
FailureKind failure_kind(const SystemFailure& f) {
    if (!f.os_code) return f.kind;
    switch (*f.os_code) {
        case ENOENT:
        // ENOTDIR means that a part of the path which should be a folder is not one, so nothing
        // can exist at that name either.
        case ENOTDIR: return FailureKind::NotFound;
        case EACCES:
        case EPERM: return FailureKind::AccessDenied;
        case EISDIR: return FailureKind::IsFolder;
        case EROFS: return FailureKind::ReadOnly;
        case ENOSPC:
        // A used-up quota stops a write just as a full disk does, and shares its sentence.
        case EDQUOT: return FailureKind::DiskFull;
        case ELOOP: return FailureKind::LinkLoop;
        // A cancelled operation gets the same cut_short code that app_error_cut_short gives.
        case ECANCELED: return FailureKind::CutShort;
        default: return FailureKind::Other;
    }
}

// With a code, the text is the system's message and the number: on Linux, code 2 gives "No such
// file or directory (os error 2)".
std::string system_failure_text(const SystemFailure& f) {
    if (!f.os_code) return f.text;
    return text_format(codes::kOsErrorSuffix, std::system_category().message(*f.os_code), *f.os_code);
}

std::string path_display(const std::filesystem::path& path) { return text_of_path(path.native()); }

// Gives the last component, "b.toml" for /a/b.toml. A path that ends in a separator, such as /a/,
// has an empty filename and is shown whole.
std::string path_file_label(const std::filesystem::path& path) {
    const auto name = path.filename();
    return name.empty() ? path_display(path) : text_of_path(name.native());
}

// The display text on its own, without code or params. app_error_to_payload starts from it, so a
// change of wording here also changes the detail, and the message of the errors that go through
// as_display.
std::string app_error_fmt(const AppError& e) {
    return std::visit(
        Overload{
            [](const app_error::NotConnected&) { return std::string(codes::kNotConnectedText); },
            [](const app_error::NoSuchDevice& d) { return text_fill(codes::kNoSuchDeviceText, {d.id}); },
            [](const app_error::Device& d) { return device_error_text(d.error); },
            [](const app_error::Config& c) { return config_error_fmt(c.error); },
            [](const app_error::Midi& m) { return m.display; },
            [](const app_error::Osc& o) { return o.display; },
            [](const app_error::Failed& f) { return f.text; },
            [](const app_error::File& f) {
                return text_fill(codes::kFileText,
                                 {file_op_word(f.op), path_display(f.path), system_failure_text(f.failure)});
            },
            [](const app_error::NotText& n) { return text_fill(codes::kNotTextText, {path_display(n.path)}); },
            [](const app_error::Toml& t) { return t.text; },
            [](const app_error::SettingsUnwritable& s) { return s.text; },
            [](const app_error::Invalid& i) {
                // Counts the report's errors only; the same count goes into params["count"] in
                // app_error_to_payload.
                return text_fill(codes::kInvalidText, {std::to_string(i.report.errors.size())});
            },
            [](const app_error::NoInspection&) { return std::string(codes::kNoInspectionText); },
            [](const app_error::SelectionMoved&) { return std::string(codes::kSelectionMovedText); },
            [](const app_error::Coded& c) { return c.message; },
        },
        e);
}

// Chooses the row and fills params. The lambdas move from d, which is sound because std::visit
// calls exactly one of them.
ErrorPayload app_error_to_payload(const AppError& e) {
    std::string d = app_error_fmt(e);
    return std::visit(
        Overload{
            [&](const app_error::NotConnected&) { return as_display(codes::kNotConnected, std::move(d)); },
            [&](const app_error::NoSuchDevice&) { return fixed(codes::kNoSuchDevice, std::move(d)); },
            [&](const app_error::Device& x) { return device_payload(x.error, std::move(d)); },
            [&](const app_error::Config& x) { return config_payload(x.error, std::move(d)); },
            [&](const app_error::Midi& x) { return midi_payload(x, std::move(d)); },
            [&](const app_error::Osc&) { return as_display(codes::kOsc, std::move(d)); },
            [&](const app_error::Failed&) { return as_display(codes::kFailed, std::move(d)); },
            [&](const app_error::File& x) {
                // The display text with the full path goes to the detail, while params["name"]
                // gets just the short label.
                ErrorPayload p = fixed(file_row(x.op, failure_kind(x.failure)), std::move(d));
                p.params["name"] = path_file_label(x.path);
                return p;
            },
            [&](const app_error::NotText& x) {
                const auto label = path_file_label(x.path);
                ErrorPayload p{std::string(codes::kFileNotTextNamed.code),
                               text_fill(codes::kFileNotTextNamed.message, {label}), {}, std::move(d)};
                p.params["name"] = label;
                return p;
            },
            [&](const app_error::Toml& x) { return toml_payload(x.text); },
            [&](const app_error::SettingsUnwritable&) { return fixed(codes::kSettingsUnwritable, std::move(d)); },
            [&](const app_error::Invalid& x) {
                ErrorPayload p = as_display(codes::kInvalid, std::move(d));
                p.params["count"] = std::to_string(x.report.errors.size());
                return p;
            },
            [&](const app_error::NoInspection&) { return as_display(codes::kNoInspection, std::move(d)); },
            [&](const app_error::SelectionMoved&) { return as_display(codes::kSelectionMoved, std::move(d)); },
            [&](const app_error::Coded& c) {
                ErrorPayload p{c.code, c.message, {}, c.detail};
                // The error's params are a list and may name a key twice. Assigning in order lets
                // the last one win.
                for (const auto& [k, v] : c.params) p.params[k] = v;
                return p;
            },
        },
        e);
}

// Gives the same code and sentence for any kind of ConfigError, with the error's raw message as
// detail.
AppError app_error_config_sent(ConfigError e) {
    return app_error::Coded{std::string(codes::kSettingsSentUnreadable.code),
                            std::string(codes::kSettingsSentUnreadable.message), {}, std::move(e.message)};
}

AppError app_error_config_text_sent(ConfigError e) {
    // The payload is worked out while e is still whole, because e may be moved into the result on
    // the next line.
    ErrorPayload p = config_payload(e, config_error_fmt(e));
    // Only the catch-all code needs the sentence that mentions no file. Any other outcome, such as
    // a syntax mistake with line and column, goes back as a plain Config error and is classified
    // again when it is serialized.
    if (p.code != codes::kTomlUnreadable.code) return app_error::Config{std::move(e)};
    return app_error::Coded{std::move(p.code), std::string(codes::kSettingsSentUnreadable.message), {},
                            std::move(p.detail)};
}

AppError app_error_config_outdated() {
    return app_error::Coded{std::string(codes::kConfigOutdated.code), std::string(codes::kConfigOutdated.message), {}, {}};
}

AppError app_error_mapping_outdated() {
    return app_error::Coded{std::string(codes::kMappingOutdated.code), std::string(codes::kMappingOutdated.message), {}, {}};
}

AppError app_error_cut_short() {
    return app_error_coded(std::string(codes::kCutShort.code), std::string(codes::kCutShort.message));
}

// The sentence is filled with the reason, and the address itself goes into params only. Braced
// initializers run from left to right, so the reason is read for the message before it is moved
// into the detail.
AppError app_error_bad_address(std::string_view address, std::string reason) {
    return app_error::Coded{std::string(codes::kBadAddress.code), text_fill(codes::kBadAddress.message, {reason}),
                            {{"address", std::string(address)}}, std::move(reason)};
}

// Adds the place of the error in the form toml_error_to_payload looks for. The message "bad\n"
// with the keys a and b becomes "bad\nin `a.b`\n", from which "a.b" is read back as the table.
AppError app_error_mapping_text(std::string message, const std::vector<std::string>& key_path) {
    if (key_path.empty()) return app_error::Toml{std::move(message)};
    std::string path;
    for (const auto& key : key_path) path += (path.empty() ? "" : ".") + key;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return app_error::Toml{text_format("{}\nin `{}`\n", message, path)};
}

// Numbers in params were turned into decimal strings earlier, so the page receives "12" and not
// 12. An absent detail becomes null, which keeps the set of keys the same for all errors.
Json app_error_serialize(const AppError& e) {
    const ErrorPayload p = app_error_to_payload(e);
    Json params = Json::object();
    for (const auto& [k, v] : p.params) params[k] = v;
    Json out = Json::object();
    out["code"] = p.code;
    out["message"] = p.message;
    out["params"] = std::move(params);
    out["detail"] = p.detail ? Json(*p.detail) : Json(nullptr);
    return out;
}

// Looks at the first occurrence of the marker only, and the backquote must follow it at once. With
// the marker "missing field ", the text "missing field `port`" gives "port". An empty pair of
// backquotes gives an empty string, which is not the same as no result.
std::optional<std::string> error_text_quoted_after(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const auto rest = text.substr(at + marker.size());
    if (rest.empty() || rest.front() != '`') return std::nullopt;
    const auto close = rest.find('`', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(1, close - 1));
}

// The text is lowered before the search, so the phrases here have to stay in lower case.
bool open_error_is_in_use(std::string_view text) {
    return contains_any(to_lower_ascii(text), {"exclusive access", "e00002c5", "sharing violation", "resource busy"});
}

// Sets the detail in all cases, then takes the first match in this order: unknown key, missing
// key, wrong value, syntax position, general refusal. Params are added to p and not cleared, so p
// should come in without any.
void toml_error_to_payload(std::string_view text, ErrorPayload& p) {
    p.detail = trim_end(text);
    // The table named by an "in `…`" part. It is read from the text as given, before any of the
    // cases is chosen, since two of them use it.
    const auto table = error_text_quoted_after(text, "in ");
    auto set = [&](const codes::Row& row, std::string message) {
        p.code = std::string(row.code);
        p.message = std::move(message);
    };
    if (auto k = error_text_quoted_after(text, "unknown field ")) {
        // With the table "osc" and the field "rate" the key is "osc.rate"; without a table it is
        // "rate" alone.
        const std::string key = table ? *table + "." + *k : *k;
        p.params["key"] = key;
        set(codes::kTomlUnknownKey, text_fill(codes::kTomlUnknownKey.message, {key}));
        return;
    }
    if (auto k = error_text_quoted_after(text, "missing field ")) {
        // Names the bare field here, without the table in front.
        p.params["key"] = *k;
        set(codes::kTomlMissing, text_fill(codes::kTomlMissing.message, {*k}));
        return;
    }
    // These phrases do not name the key, so the case applies only when the table is known.
    // Otherwise the text goes on to the position search.
    if (table && contains_any(text, {"invalid type", "invalid value", "unknown variant"})) {
        p.params["key"] = *table;
        set(codes::kTomlWrongValue, text_fill(codes::kTomlWrongValue.message, {*table}));
        return;
    }
    if (const auto at = text.find("at line "); at != std::string_view::npos) {
        const auto after = text.substr(at + 8);
        const auto line = digits_at(after);
        std::string_view column;
        if (const auto c = after.find("column "); c != std::string_view::npos) {
            auto segment = after.substr(c + 7);
            if (const auto next = segment.find("column "); next != std::string_view::npos) segment = segment.substr(0, next);
            column = digits_at(segment);
        }
        // Both numbers are needed for the sentence; with only one, the general refusal below is
        // used. They stay text and are never converted, so their length does not matter.
        if (!line.empty() && !column.empty()) {
            p.params["line"] = std::string(line);
            p.params["column"] = std::string(column);
            set(codes::kTomlSyntax, text_fill(codes::kTomlSyntax.message, {line, column}));
            return;
        }
    }
    set(codes::kTomlUnreadable, std::string(codes::kTomlUnreadable.message));
}

// Adds to a Coded error only; any other alternative comes back unchanged, because it has no list
// of params to extend.
AppError app_error_param_list(AppError e, std::string_view list_key) {
    if (auto* c = std::get_if<app_error::Coded>(&e)) c->params.emplace_back("list", std::string(list_key));
    return e;
}

// Works as app_error_param_list does, with the caller's own key and the number as decimal text.
// Reusing a key that is already present replaces its value once the payload is built.
AppError app_error_param_number(AppError e, std::string_view key, std::uint64_t number) {
    if (auto* c = std::get_if<app_error::Coded>(&e)) c->params.emplace_back(std::string(key), std::to_string(number));
    return e;
}

}  // namespace orvane
