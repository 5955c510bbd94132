#pragma once
// The failure of a command (AppError), its one-line text, and the record the page receives for it
// (ErrorPayload). The translation is a pure function of the error: it never reads the state and
// never fails. Every code, sentence and parameter key lives in errors.cpp, in one table per area.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/text/text.hpp"
#include "config/rules/validate.hpp"
#include "device/error.hpp"

namespace orvane {

using Json = nlohmann::ordered_json;

struct ErrorPayload {
    std::string code;
    std::string message;
    std::map<std::string, std::string> params;  // ascending byte order
    std::optional<std::string> detail;

    bool operator==(const ErrorPayload&) const = default;
};

// The reply of the command door: members in the order code, detail, message, params.
Json error_payload_to_json(const ErrorPayload& p);

// What a file operation was doing when it failed.
enum class FileOp : std::uint8_t { Read, Write, Create };
std::string_view file_op_word(FileOp op);  // "read", "write", "create"

// The kind of a system failure as the file codes tell them apart.
enum class FailureKind : std::uint8_t {
    NotFound,
    AccessDenied,
    IsFolder,
    ReadOnly,
    DiskFull,
    InvalidData,
    LinkLoop,    // links that lead round in a loop
    NotRegular,  // a write refused: a FIFO, a device or a socket stands at the name
    CutShort,    // a read the program cut short as it was closing
    Other
};

// A failure reported by the system: an error number (errno) when it has one, else a kind and a
// text of its own (a decoder that found invalid data, for example).
struct SystemFailure {
    std::optional<int> os_code;
    FailureKind kind = FailureKind::Other;
    std::string text;

    bool operator==(const SystemFailure&) const = default;
};

SystemFailure system_failure_from_errno(int code);
// A std::error_code of the generic or system category reads as its errno; any other category keeps
// its message as the failure's own text.
SystemFailure system_failure_from(const std::error_code& ec);
SystemFailure system_failure_of_kind(FailureKind kind, std::string text);

// ENOENT/ENOTDIR not found; EACCES/EPERM denied; EISDIR folder; EROFS read-only; ENOSPC/EDQUOT
// disk full; ELOOP a loop of links; ECANCELED cut short; every other number other. A failure without a number keeps its own kind.
FailureKind failure_kind(const SystemFailure& failure);
// The system's sentence for the number followed by " (os error N)", or the failure's own text.
std::string system_failure_text(const SystemFailure& failure);

// The cases of a failure of the MIDI ports.
enum class MidiFailure : std::uint8_t { Init, NoInputPort, NoOutputPort, Connect, Message };

namespace app_error {
struct NotConnected {
    bool operator==(const NotConnected&) const = default;
};
struct NoSuchDevice {
    std::string id;
    bool operator==(const NoSuchDevice&) const = default;
};
struct Device {
    DeviceError error;
    bool operator==(const Device&) const = default;
};
struct Config {
    ConfigError error;
    bool operator==(const Config&) const = default;
};
// A failure of the MIDI ports: its case, the port name for the two "no port" cases (else the
// failure's own text), and the failure's display text as the MIDI area writes it.
struct Midi {
    MidiFailure kind = MidiFailure::Init;
    std::string value;
    std::string display;
    bool operator==(const Midi&) const = default;
};
// A failure of the OSC bridge; the record uses only its display text.
struct Osc {
    std::string display;
    bool operator==(const Osc&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
struct File {
    FileOp op = FileOp::Read;
    std::filesystem::path path;
    SystemFailure failure;
    bool operator==(const File&) const = default;
};
// A file whose bytes are neither UTF-8 nor UTF-16.
struct NotText {
    std::filesystem::path path;
    bool operator==(const NotText&) const = default;
};
// A failure of reading settings text; the text is what counts.
struct Toml {
    std::string text;
    bool operator==(const Toml&) const = default;
};
// A failure of writing settings text.
struct SettingsUnwritable {
    std::string text;
    bool operator==(const SettingsUnwritable&) const = default;
};
// A validation report whose error list is not empty.
struct Invalid {
    ValidationReport report;
    bool operator==(const Invalid&) const = default;
};
struct NoInspection {
    bool operator==(const NoInspection&) const = default;
};
struct SelectionMoved {
    bool operator==(const SelectionMoved&) const = default;
};
// An error that carries its own code, message, parameters (in the order added) and detail.
struct Coded {
    std::string code;
    std::string message;
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> detail;
    bool operator==(const Coded&) const = default;
};
}  // namespace app_error

using AppError = std::variant<app_error::NotConnected, app_error::NoSuchDevice, app_error::Device, app_error::Config,
                              app_error::Midi, app_error::Osc, app_error::Failed, app_error::File, app_error::NotText,
                              app_error::Toml, app_error::SettingsUnwritable, app_error::Invalid,
                              app_error::NoInspection, app_error::SelectionMoved, app_error::Coded>;

// Builders for the common cases.
inline AppError app_error_not_connected() { return app_error::NotConnected{}; }
inline AppError app_error_device(DeviceError e) { return app_error::Device{std::move(e)}; }
inline AppError app_error_config(ConfigError e) { return app_error::Config{std::move(e)}; }
inline AppError app_error_failed(std::string text) { return app_error::Failed{std::move(text)}; }
inline AppError app_error_file(FileOp op, std::filesystem::path path, SystemFailure failure) {
    return app_error::File{op, std::move(path), std::move(failure)};
}
inline AppError app_error_coded(std::string code, std::string message, std::optional<std::string> detail = {}) {
    return app_error::Coded{std::move(code), std::move(message), {}, std::move(detail)};
}

// Settings the page sent that cannot be taken (a text holding a NUL): the code of unreadable
// settings text, in words that name no file, the reason as the detail.
AppError app_error_config_sent(ConfigError e);
// A settings text the page sent that cannot be read: a mistake at a line keeps its own code and
// words; a text that cannot be read at all (a NUL, too large) is refused as above.
AppError app_error_config_text_sent(ConfigError e);

// A whole working copy sent on a revision that is no longer the program's (another page edited
// meanwhile): code "config_outdated"; nothing is changed.
AppError app_error_config_outdated();
// The same for the OSC mapping: code "mapping_outdated"; nothing is changed.
AppError app_error_mapping_outdated();

// A command the program cut short as it was closing (a read that would have held an accepted write
// past the exit's deadline, or a save whose count of the log could not end in time): code
// "cut_short"; nothing of it was written.
AppError app_error_cut_short();

// A unit address that cannot be read (`connect` to "socket:" and an address): code "bad_address",
// the reader's reason in the message, the address as given in the params.
AppError app_error_bad_address(std::string_view address, std::string reason);

// A failure of reading a mapping text: its whole text, with the line "in `a.b`" naming the key
// path added when the path is known, so a value of the wrong kind is told apart from a syntax error.
AppError app_error_mapping_text(std::string message, const std::vector<std::string>& key_path);

// The one-line display text of an error.
std::string app_error_fmt(const AppError& e);

// The record for the page.
ErrorPayload app_error_to_payload(const AppError& e);

// The record as a JSON object: code, message, params, detail (null when absent).
Json app_error_serialize(const AppError& e);

// Reads a failure text of the settings reader: sets the code, message and detail of `payload` and
// adds its parameters to `payload.params`.
void toml_error_to_payload(std::string_view text, ErrorPayload& payload);

// The word in backquotes right after the first occurrence of `marker`, or none.
std::optional<std::string> error_text_quoted_after(std::string_view text, std::string_view marker);

// Whether a transport failure's text says that another program holds the unit.
bool open_error_is_in_use(std::string_view text);

// The file name of a path as text, or the whole path when it has none; bytes that are not UTF-8
// become U+FFFD.
std::string path_file_label(const std::filesystem::path& path);
// The whole path as text, bytes that are not UTF-8 replaced.
std::string path_display(const std::filesystem::path& path);

// A Coded error gains the parameter `list` = list_key, or `key` = number in decimal; every other
// error passes through unchanged.
AppError app_error_param_list(AppError e, std::string_view list_key);
AppError app_error_param_number(AppError e, std::string_view key, std::uint64_t number);

}  // namespace orvane
