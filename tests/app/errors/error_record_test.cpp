/*
 * Holds the translation from AppError to what the page receives: a code, a sentence, named
 * parameters and an optional detail. Most tests are tables: a row gives an error or the raw
 * material for one, a builder such as app_error_device, app_error_file or app_error_config wraps
 * it, and app_error_to_payload gives the fields to compare. The settings and mapping rows near the
 * end start from real reader failures, which ties the readers' wording to the phrases the
 * translation searches for. The last tests cover the text matching helpers, the JSON form and the
 * functions that add parameters. The tests share no state, so their order does not matter.
 */
#include "errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "config/text/text.hpp"
#include "osc/mapping/mapping_set.hpp"

namespace orvane {
namespace {

using Params = std::map<std::string, std::string>;

// A missing detail is std::nullopt, which is not equal to an empty string, so a row must say which
// of the two it means. Params is a std::map, so the order in which a row lists its parameters has
// no effect on the comparison.
struct Expect {
    std::string code;
    std::string message;
    Params params;
    std::optional<std::string> detail;
};

// Translates once and compares with EXPECT rather than ASSERT, so a failing row reports every
// field that differs. The failures point at the lines in this helper, which is why callers inside
// a loop set a SCOPED_TRACE first.
void expect_payload(const AppError& e, const Expect& x) {
    const ErrorPayload p = app_error_to_payload(e);
    EXPECT_EQ(p.code, x.code);
    EXPECT_EQ(p.message, x.message);
    EXPECT_EQ(p.params, x.params);
    EXPECT_EQ(p.detail, x.detail);
}

// --- the device table --------------------------------------------------------------------------

struct DeviceCase {
    const char* name;
    DeviceError error;
    const char* code;
    const char* message;  // empty: the display text
    Params params;
    // When true, the expected detail is the whole of device_error_text for the error, worked out
    // in the loop and not written in the row.
    bool has_detail;
};

DeviceError validation(std::string text) { return DeviceError::status_error(std::move(text), 6, 0x14); }

// Status codes 4, 5, 6, 7 and 8 each lead to codes of their own (garbled, busy, refused, out of
// range, flash). Codes 3 and 11 share device_unexpected with malformed, wrong and short replies. A
// new status code with its own sentence needs a row here.
TEST(ErrorRecord, DeviceFailuresGetTheirCodesSentencesAndDetail) {
    const DeviceCase cases[] = {
        {"not found", DeviceError::not_found(), "device_not_found", "No ORVANE found on USB.", {}, false},
        {"sharing violation in capitals", DeviceError::transport("SHARING VIOLATION (0x20)"), "device_in_use",
         "Another app has this unit open. Close it there and Yarro takes it up.", {}, true},
        {"in use wins over denied", DeviceError::transport("Access is denied; resource busy"), "device_in_use",
         "Another app has this unit open. Close it there and Yarro takes it up.", {}, true},
        {"exclusive access", DeviceError::transport("hidapi error: exclusive access"), "device_in_use",
         "Another app has this unit open. Close it there and Yarro takes it up.", {}, true},
        {"macOS denied code in capitals", DeviceError::transport("IOHIDDeviceOpen failed: 0xE00002E2"), "device_denied",
         "This computer does not let Yarro open the unit.", {}, true},
        {"permission denied", DeviceError::transport("hidapi error: Permission denied"), "device_denied",
         "This computer does not let Yarro open the unit.", {}, true},
        {"other transport failure", DeviceError::transport("broken pipe"), "device_lost",
         "Lost contact with the unit. Plug it in again.", {}, true},
        {"time-out", DeviceError::timeout(), "device_timeout",
         "The unit did not answer. Check the cable and try again.", {}, true},
        {"crc mismatch", DeviceError::status_error("CRC", 4, 0x14), "device_garbled",
         "The settings arrived damaged. Try again.", {}, true},
        {"busy", DeviceError::status_error("busy", 5, 0x12), "device_busy",
         "The unit is busy with another transfer. Try again in a moment.", {}, true},
        {"refused at a line with zeros", validation("validation failed (line 007, rule E04)"), "device_refused_line",
         "The unit refused the settings at line 7.", {{"line", "7"}}, true},
        {"largest line", validation("x (line 4294967295, rule E01)"), "device_refused_line",
         "The unit refused the settings at line 4294967295.", {{"line", "4294967295"}}, true},
        {"line too large", validation("x (line 4294967296, rule E01)"), "device_refused",
         "The unit refused the settings.", {}, true},
        {"line then a letter", validation("x (line x7)"), "device_refused", "The unit refused the settings.", {}, true},
        {"no line", validation("validation failed"), "device_refused", "The unit refused the settings.", {}, true},
        {"flash", DeviceError::status_error("flash", 8, 0x14), "device_flash",
         "The unit could not save. Try again; if it keeps failing, restart the unit.", {}, true},
        {"bad state", DeviceError::status_error("state", 3, 0x14), "device_unexpected",
         "The unit gave an answer Yarro did not expect. Try again.", {}, true},
        {"out of range", DeviceError::status_error("range", 7, 0x14), "device_out_of_range",
         "The unit refused a value as out of range.", {}, true},
        {"rate limited", DeviceError::status_error("rate", 11, 0x14), "device_unexpected",
         "The unit gave an answer Yarro did not expect. Try again.", {}, true},
        {"malformed", DeviceError::malformed(FrameError{FrameErrorKind::HeaderTooLong, 70}), "device_unexpected",
         "The unit gave an answer Yarro did not expect. Try again.", {}, true},
        {"wrong reply", DeviceError::wrong_reply(0x01, 0x02), "device_unexpected",
         "The unit gave an answer Yarro did not expect. Try again.", {}, true},
        {"too short", DeviceError::too_short(0x01), "device_unexpected",
         "The unit gave an answer Yarro did not expect. Try again.", {}, true},
        {"other", DeviceError::other("the unit went to sleep"), "failed", "the unit went to sleep", {}, false},
        {"confirmation cancelled", DeviceError::confirm(3), "device_not_confirmed", "Cancelled on ORVANE", {}, false},
        {"confirmation timed out", DeviceError::confirm(4), "device_not_confirmed", "No answer on ORVANE within 30 s",
         {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AppError e = app_error_device(c.error);
        // Taken from the DeviceError itself and not from the AppError, so the two checks below
        // show that wrapping the error loses none of its display text.
        const std::string d = device_error_text(c.error);
        // Rows without a detail expect std::nullopt. For "other" the sentence already is the text
        // the error was made with, so a detail would say the same thing twice.
        expect_payload(e, {c.code, c.message, c.params, c.has_detail ? std::optional(d) : std::nullopt});
        EXPECT_EQ(app_error_fmt(e), d);
    }
}

// --- every other variant -----------------------------------------------------------------------

ConfigError unsupported(std::int64_t found) {
    ConfigError e = ConfigError::of(ConfigErrorKind::UnsupportedVersion);
    // The version found is signed, so a negative one must keep its sign on the way out: -3 appears
    // as "-3" in the sentence, in the parameter found and in the detail.
    e.found = found;
    return e;
}

// Makes a report with n errors and one warning. With n = 3 the report has four entries and the
// count expected in the payload is "3", so counting all entries would fail the test.
ValidationReport report_with_errors(int n) {
    ValidationReport r;
    for (int i = 0; i < n; ++i) r.error("E04", "preset[0].name", "too long");
    r.warning("W01", "", "a warning does not count");
    return r;
}

// Covers the alternatives of AppError apart from device and file errors and TOML text, which have
// tables of their own. A new alternative needs a row here or there.
TEST(ErrorRecord, EveryVariantTranslates) {
    struct Case {
        const char* name;
        // AppError is a std::variant, so a row may give one of its alternatives directly, or the
        // result of a builder function.
        AppError error;
        Expect expect;
    };
    // A detail is expected where the sentence leaves something out. NotText shows just "bank.toml"
    // in the sentence and keeps the full path for the detail, and NoSuchDevice keeps the device id
    // there. A missing MIDI port is named in the sentence and in the parameter port, so it has no
    // detail. In the row with a repeated key, size is given as "1" and then as "9000", and the map
    // must end up holding "9000".
    const Case cases[] = {
        {"not connected", app_error::NotConnected{}, {"not_connected", "Not connected to a device", {}, std::nullopt}},
        {"no such device", app_error::NoSuchDevice{"usb:/dev/hidraw3"},
         {"no_such_device", "That unit is not connected any more.", {}, "No device `usb:/dev/hidraw3` is connected"}},
        {"settings unreadable by the writer", app_error_config(ConfigError::serialize("nested too deep")),
         {"settings_unwritable", "Yarro could not write these settings out.", {},
          "config.toml could not be serialised: nested too deep"}},
        {"newer file", app_error_config(unsupported(-3)),
         {"file_newer", "This file is from a newer Yarro (schema -3). Update Yarro to load it.", {{"found", "-3"}},
          "schema_version -3 is not supported (expected 1)"}},
        {"no schema version", app_error_config(ConfigError::of(ConfigErrorKind::MissingVersion)),
         {"file_not_settings", "This is not an ORVANE settings file: it has no schema_version.", {}, std::nullopt}},
        {"midi could not start", app_error::Midi{MidiFailure::Init, "no sequencer", "could not open MIDI: no sequencer"},
         {"midi_unavailable", "MIDI could not be started on this computer.", {}, "could not open MIDI: no sequencer"}},
        {"midi input gone", app_error::Midi{MidiFailure::NoInputPort, "Keys 1", "no MIDI input port named `Keys 1`"},
         {"midi_input_missing", "The MIDI input Keys 1 is not there any more.", {{"port", "Keys 1"}}, std::nullopt}},
        {"midi output gone", app_error::Midi{MidiFailure::NoOutputPort, "Synth", "no MIDI output port named `Synth`"},
         {"midi_output_missing", "The MIDI output Synth is not there any more.", {{"port", "Synth"}}, std::nullopt}},
        {"midi busy", app_error::Midi{MidiFailure::Connect, "held", "could not connect to the MIDI port: held"},
         {"midi_busy", "The MIDI port could not be opened. Another app may be holding it.", {},
          "could not connect to the MIDI port: held"}},
        {"midi message", app_error::Midi{MidiFailure::Message, "empty", "not a MIDI message the monitor sends: empty"},
         {"midi_message", "not a MIDI message the monitor sends: empty", {}, std::nullopt}},
        {"osc", app_error::Osc{"no destination is set"}, {"osc", "no destination is set", {}, std::nullopt}},
        {"failed", app_error_failed("A firmware update is already running"),
         {"failed", "A firmware update is already running", {}, std::nullopt}},
        {"not text", app_error::NotText{"/home/u/presets/bank.toml"},
         {"file_not_text", "bank.toml is not a text file Yarro can read.", {{"name", "bank.toml"}},
          "/home/u/presets/bank.toml is not text in UTF-8 or UTF-16"}},
        {"writer failure", app_error::SettingsUnwritable{"a value cannot be written"},
         {"settings_unwritable", "Yarro could not write these settings out.", {}, "a value cannot be written"}},
        {"invalid", app_error::Invalid{report_with_errors(3)},
         {"invalid", "The configuration has 3 error(s); fix them before writing", {{"count", "3"}}, std::nullopt}},
        {"no inspection", app_error::NoInspection{},
         {"no_inspection", "No inspection is running; start one first", {}, std::nullopt}},
        {"selection moved", app_error::SelectionMoved{},
         {"selection_moved", "Another device was selected; nothing was changed", {}, std::nullopt}},
        {"coded, a key given twice keeps the later value",
         app_error::Coded{"too_large", "The settings come to 9000 bytes.", {{"size", "1"}, {"max", "8"}, {"size", "9000"}},
                          std::nullopt},
         {"too_large", "The settings come to 9000 bytes.", {{"max", "8"}, {"size", "9000"}}, std::nullopt}},
        {"coded with detail", app_error_coded("reveal_failed", "The folder could not be shown.", "xdg-open: 3"),
         {"reveal_failed", "The folder could not be shown.", {}, "xdg-open: 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_payload(c.error, c.expect);
    }
}

// --- files -------------------------------------------------------------------------------------

TEST(ErrorRecord, FileFailuresByOperationAndKind) {
    // A row pairs an operation with a system failure because the same failure can need another
    // sentence when writing than when reading.
    struct Case {
        FileOp op;
        SystemFailure failure;
        const char* code;
        const char* message;
    };
    // The operation decides for some kinds: ENOENT is file_missing for Read but file_unwritable
    // for Write, and invalid data is file_not_text for Read but file_unwritable for Write. It
    // makes no difference for others: EISDIR, EROFS and a full disk give the same code in both
    // directions, so a read that fails with EROFS still gets file_write_denied. EIO has no
    // sentence of its own and falls to the general one for reading or writing.
    const Case cases[] = {
        {FileOp::Read, system_failure_from_errno(ENOENT), "file_missing", "The file is not there any more."},
        {FileOp::Read, system_failure_from_errno(ENOTDIR), "file_missing", "The file is not there any more."},
        {FileOp::Write, system_failure_from_errno(ENOENT), "file_unwritable", "The file could not be written."},
        {FileOp::Read, system_failure_from_errno(EACCES), "file_read_denied", "Yarro is not allowed to read this file."},
        {FileOp::Create, system_failure_from_errno(EPERM), "file_write_denied",
         "Yarro is not allowed to write there. Choose another folder."},
        {FileOp::Read, system_failure_from_errno(EISDIR), "file_is_folder", "That is a folder, not a file."},
        {FileOp::Write, system_failure_from_errno(EISDIR), "file_is_folder", "That is a folder, not a file."},
        {FileOp::Read, system_failure_from_errno(EROFS), "file_write_denied",
         "Yarro is not allowed to write there. Choose another folder."},
        {FileOp::Write, system_failure_from_errno(EROFS), "file_write_denied",
         "Yarro is not allowed to write there. Choose another folder."},
        {FileOp::Read, system_failure_from_errno(ENOSPC), "disk_full", "The disk is full."},
        {FileOp::Write, system_failure_from_errno(EDQUOT), "disk_full", "The disk is full."},
        {FileOp::Read, system_failure_of_kind(FailureKind::InvalidData, "stream did not contain valid UTF-8"),
         "file_not_text", "The file is not a text file Yarro can read."},
        {FileOp::Write, system_failure_of_kind(FailureKind::InvalidData, "bad data"), "file_unwritable",
         "The file could not be written."},
        {FileOp::Read, system_failure_from_errno(EIO), "file_unreadable", "The file could not be read."},
        {FileOp::Create, system_failure_from_errno(EIO), "file_unwritable", "The file could not be written."},
    };
    // The path is never opened, so it need not exist. The parameter name must hold its last part
    // alone, "desk.toml", while the detail holds the path in full.
    const std::filesystem::path path = "/home/u/settings/desk.toml";
    for (const auto& c : cases) {
        // Several rows share a code, so the system text is added to tell them apart in a failure
        // report.
        SCOPED_TRACE(std::string(c.code) + " " + system_failure_text(c.failure));
        const AppError e = app_error_file(c.op, path, c.failure);
        // Built from the same two helpers that supply the words, so this fixes how the sentence is
        // put together and not the word for each operation. One string must serve both as the
        // formatted error and as the payload's detail.
        const std::string detail = "Cannot " + std::string(file_op_word(c.op)) + " " + path.string() + ": " +
                                   system_failure_text(c.failure);
        EXPECT_EQ(app_error_fmt(e), detail);
        expect_payload(e, {c.code, c.message, {{"name", "desk.toml"}}, detail});
    }
}

// The expected numbers, 2 and 13, and their sentences are those of the C library on Linux, so the
// test is tied to that platform's wording.
TEST(ErrorRecord, SystemFailureTextNamesTheErrorNumber) {
    EXPECT_EQ(system_failure_text(system_failure_from_errno(ENOENT)), "No such file or directory (os error 2)");
    // std::make_error_code gives a code in the generic category, while the disk-full check below
    // uses the system category. Both must be recognised, since library calls can report either.
    EXPECT_EQ(system_failure_text(system_failure_from(std::make_error_code(std::errc::permission_denied))),
              "Permission denied (os error 13)");
    EXPECT_EQ(failure_kind(system_failure_from(std::error_code(ENOSPC, std::system_category()))), FailureKind::DiskFull);
    // A failure made from a kind has no error number, so its text is returned as given, without an
    // "(os error ...)" ending.
    EXPECT_EQ(system_failure_text(system_failure_of_kind(FailureKind::InvalidData, "odd UTF-16 length")),
              "odd UTF-16 length");
}

TEST(ErrorRecord, PathLabels) {
    EXPECT_EQ(path_file_label("/a/b/desk.toml"), "desk.toml");
    // The root has no file name part, and the label is then the whole path. An empty path gives an
    // empty label and no error.
    EXPECT_EQ(path_file_label("/"), "/");
    EXPECT_EQ(path_file_label(""), "");
    // Bytes that are not UTF-8 are shown with replacement characters.
    EXPECT_EQ(path_file_label(std::filesystem::path(std::string("/x/b\xFFr.toml"))), "b\xEF\xBF\xBDr.toml");
    // The byte 0xFF cannot occur in UTF-8. The parameter must carry the same replacement as the
    // label, the three bytes EF BF BD, so that JSON made from the payload stays valid text.
    const AppError e = app_error_file(FileOp::Read, std::string("/x/b\xFFr.toml"), system_failure_from_errno(ENOENT));
    EXPECT_EQ(app_error_to_payload(e).params.at("name"), "b\xEF\xBF\xBDr.toml");
}

// --- settings text -----------------------------------------------------------------------------

TEST(ErrorRecord, SettingsTextFailures) {
    // The rows use message texts written by hand, so they can hold shapes that are hard to get out
    // of a real parser.
    struct Case {
        const char* name;
        const char* text;
        const char* code;
        const char* message;
        Params params;
    };
    // An unknown key is joined to its table, `colour` in `device` giving device.colour, but for a
    // wrong value the path after "in" already ends with the key and is used alone. A line and
    // column are used when no key can be named, and they stay text: "007" is kept, unlike in a
    // device refusal, where it becomes "7". In "the main thing" the first "in " is the end of
    // "main", and no backquote follows it, so the real "in `device`" further on is not reached and
    // the text counts as unreadable.
    const Case cases[] = {
        {"unknown key in a table", "unknown field `colour`, expected one of `name`, `active_preset`\nin `device`\n",
         "toml_unknown_key", "The file has a setting Yarro does not know: device.colour.", {{"key", "device.colour"}}},
        {"unknown key at the root", "unknown field `colour`, expected `schema_version`\n", "toml_unknown_key",
         "The file has a setting Yarro does not know: colour.", {{"key", "colour"}}},
        {"missing key ignores the table", "missing field `colour`\nin `device`\n", "toml_missing",
         "The file is missing colour.", {{"key", "colour"}}},
        {"wrong value", "invalid type: string \"x\", expected u8\nin `device.active_preset`\n", "toml_wrong_value",
         "device.active_preset has a value Yarro cannot use.", {{"key", "device.active_preset"}}},
        {"unknown variant", "unknown variant `loud`, expected `linear`\nin `preset.fader.curve`\n", "toml_wrong_value",
         "preset.fader.curve has a value Yarro cannot use.", {{"key", "preset.fader.curve"}}},
        {"wrong value without a table but with a place",
         "TOML parse error at line 3, column 9\n  |\n3 | a = \"x\"\n  |         ^\ninvalid type: string, expected u8\n",
         "toml_syntax", "The file has a mistake at line 3, column 9.", {{"column", "9"}, {"line", "3"}}},
        {"leading zeros stay", "expected `=` at line 007, column 09", "toml_syntax",
         "The file has a mistake at line 007, column 09.", {{"column", "09"}, {"line", "007"}}},
        {"line without a column", "TOML parse error at line 3\nunexpected end", "toml_unreadable",
         "The file could not be read as settings.", {}},
        {"column after a second column word", "at line 4, column x column 5", "toml_unreadable",
         "The file could not be read as settings.", {}},
        {"marker at the end of a longer word",
         "invalid value: the main thing, expected a number\nin `device`\n", "toml_unreadable",
         "The file could not be read as settings.", {}},
        {"nothing recognisable", "something else went wrong", "toml_unreadable",
         "The file could not be read as settings.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The detail is the reader's text without the newlines and spaces at its end. Line breaks
        // inside the text stay, so an error of several lines keeps its shape.
        std::string trimmed = c.text;
        while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) trimmed.pop_back();
        expect_payload(app_error::Toml{c.text}, {c.code, c.message, c.params, trimmed});
        // A parse failure of configuration text reads the same way, on the reader's own text.
        expect_payload(app_error_config(ConfigError::parse(c.text)), {c.code, c.message, c.params, trimmed});
    }
}

// The settings and the mapping readers' own failures, as the page receives them.
TEST(ErrorRecord, SettingsAndMappingReaderFailuresKeepTheirKey) {
    // The flag picks the reader: true for a mapping, false for the device settings. The two report
    // failures with different types, so they are turned into an AppError in different ways.
    struct Case {
        bool mapping;
        const char* text;
        const char* code;
        Params params;
    };
    const Case cases[] = {
        {false, "schema_version = 1\n[device]\ncolour = 3\n", "toml_unknown_key", {{"key", "device.colour"}}},
        {false, "schema_version = 1\n[device]\nactive_preset = \"one\"\n", "toml_wrong_value", {{"key", "device.active_preset"}}},
        {false, "schema_version = 1\n[device\n", "toml_syntax", {{"column", "8"}, {"line", "2"}}},
        {true, "schema_version = 1\n[output]\nrate_hz = \"fast\"\n", "toml_wrong_value", {{"key", "output.rate_hz"}}},
        {true, "schema_version = 1\n[[target]]\nname = \"a\"\nport = 70000\n", "toml_wrong_value", {{"key", "target.port"}}},
        {true, "schema_version = 1\n[[feedback]]\naddress = \"/a\"\naction = \"blink\"\n", "toml_wrong_value",
         {{"key", "feedback.action"}}},
        {true, "schema_version = 1\n[receive]\nrate = 1\n", "toml_unknown_key", {{"key", "receive.rate"}}},
        {true, "schema_version = [\n", "toml_syntax", {{"column", "1"}, {"line", "2"}}},
        {true, "", "toml_missing", {{"key", "schema_version"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Filled by one of the two branches. If a reader accepts the text, ASSERT_FALSE leaves the
        // test before the value is read, so the dereference below has a value to work on.
        std::optional<AppError> error;
        if (c.mapping) {
            auto read = mapping_from_toml(c.text);
            ASSERT_FALSE(read);
            // The mapping reader gives its message and the path of the key separately, and both
            // are passed on. The settings reader's error goes over whole.
            error = app_error_mapping_text(read.error().message, read.error().key_path);
        } else {
            auto read = config_from_toml_text(c.text);
            ASSERT_FALSE(read);
            error = app_error_config(read.error());
        }
        const ErrorPayload p = app_error_to_payload(*error);
        // The sentence and the detail are not compared, since they follow from the code and the
        // reader's wording. The formatted error is printed on failure to show what the reader
        // said.
        EXPECT_EQ(p.code, c.code) << app_error_fmt(*error);
        EXPECT_EQ(p.params, c.params) << app_error_fmt(*error);
    }
}

TEST(ErrorRecord, QuotedWordAfterAMarker) {
    struct Case {
        const char* text;
        const char* marker;
        // An empty string means that a pair of backquotes with nothing between them was found,
        // std::nullopt that there was no quoted word. A caller must not treat the two alike.
        std::optional<std::string> word;
    };
    // The search does not go on after a first marker that fails: in "main x and in `y`" the first
    // "in " ends the word "main" and is followed by "x", so `y` is not found.
    const Case cases[] = {
        {"in `a.b`", "in ", "a.b"},
        {"x in `` y", "in ", ""},
        {"in a `b`", "in ", std::nullopt},              // no backquote right after the marker
        {"in `open", "in ", std::nullopt},              // no closing backquote
        {"main x and in `y`", "in ", std::nullopt},     // only the first occurrence counts
        {"no marker here", "missing field ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text_quoted_after(c.text, c.marker), c.word) << c.text;
}

// The texts mix capitals and small letters because the match must ignore case. "permission denied"
// must not match: device_error texts of that sort have to reach device_denied, with its different
// advice.
TEST(ErrorRecord, InUseTexts) {
    EXPECT_TRUE(open_error_is_in_use("Device or RESOURCE BUSY"));
    EXPECT_TRUE(open_error_is_in_use("kIOReturnExclusiveAccess e00002C5"));
    EXPECT_FALSE(open_error_is_in_use("permission denied"));
}

// --- the JSON form and the parameter helpers ---------------------------------------------------

TEST(ErrorRecord, SerialisedWithDetailAlwaysPresent) {
    // The comparison is on the dumped text, so it also fixes the key order code, message, params,
    // detail. A missing detail is written as null and not left out, so a reader of the JSON can
    // count on the key being there.
    EXPECT_EQ(app_error_serialize(app_error::NotConnected{}).dump(),
              R"({"code":"not_connected","message":"Not connected to a device","params":{},"detail":null})");
    // The count is written as the string "1", not as a number, because parameters are text
    // throughout.
    EXPECT_EQ(app_error_serialize(app_error::Invalid{report_with_errors(1)}).dump(),
              R"({"code":"invalid","message":"The configuration has 1 error(s); fix them before writing",)"
              R"("params":{"count":"1"},"detail":null})");
    // This form writes its keys in alphabetical order, unlike app_error_serialize above, so the
    // two texts cannot be swapped even though they carry the same fields.
    EXPECT_EQ(error_payload_to_json(app_error_to_payload(app_error::NoSuchDevice{"sim:2"})).dump(),
              R"({"code":"no_such_device","detail":"No device `sim:2` is connected",)"
              R"("message":"That unit is not connected any more.","params":{}})");
}

TEST(ErrorRecord, ParametersAddedOnlyToCodedErrors) {
    const AppError coded = app_error_coded("presets_file_count", "This file holds 9 presets.");
    // Each call returns a new error and leaves its argument as it was, so calls can be nested. The
    // list check below starts from coded again and expects the parameter list alone, which would
    // fail if count or max had been added to coded itself.
    const AppError both = app_error_param_number(app_error_param_number(coded, "count", 9), "max", 8);
    EXPECT_EQ(app_error_to_payload(both).params, (Params{{"count", "9"}, {"max", "8"}}));
    EXPECT_EQ(app_error_to_payload(app_error_param_list(coded, "recent")).params, (Params{{"list", "recent"}}));
    // An error that is not Coded has no place for extra parameters, so the helpers give it back
    // equal to what came in. Callers can therefore apply them without looking at the kind of error
    // first.
    const AppError other = app_error::NotConnected{};
    EXPECT_EQ(app_error_param_number(other, "count", 3), other);
    EXPECT_EQ(app_error_param_list(other, "recent"), other);
}

}  // namespace
}  // namespace orvane
