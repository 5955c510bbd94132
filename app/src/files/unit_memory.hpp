#pragma once
// What the program remembers about units between runs, in two small TOML files of the data folder:
// "yarro-session.toml" holds the serial of the unit the user worked with last, "devices.toml" the
// names the user gave to units. A missing file counts as empty; a session file that cannot be read
// too, silently (it only holds a serial the program writes anew). Names that read are kept from a
// names file that is partly broken.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "state/app_state.hpp"

namespace orvane {

inline constexpr std::string_view kSessionFileName = "yarro-session.toml";
inline constexpr std::string_view kDevicesFileName = "devices.toml";
// The kind of the USB watch's notice that the names file was set aside; its name is the file kept.
inline constexpr std::string_view kNamesBrokenNotice = "names_broken";

struct Session {
    std::optional<std::string> last_selected_serial;
    bool operator==(const Session&) const = default;
};

// The text of the session file: `last_selected_serial = "…"` on one line, or nothing.
std::string session_text(const Session& session);
// The session in a text; none when the text is not TOML, or the key is not a string.
std::optional<Session> session_text_parse(std::string_view text);

// Reads the session file; any failure gives none.
std::optional<Session> session_file_load(const std::filesystem::path& path);
// Writes the session file (creating its folder); every failure is ignored.
void session_file_save(const std::filesystem::path& path, const Session& session);

// Remembers the selected raw-HID unit's serial when nothing is remembered yet (and the USB watch
// has no note of a unit that left).
void session_serial_remember_first(AppStateInner& s);
// Remembers the selected raw-HID unit's serial after the user or the program chose it.
void session_serial_remember(AppStateInner& s);

// The text of the names file: one `serial = "name"` line per unit, by serial.
std::string devices_text(const std::map<std::string, std::string>& names);
// The names in the bytes of a names file: every `serial = "name"` entry that reads, also from a file
// that is half written or holds something else. `whole` tells whether nothing else was in it.
struct DeviceNamesRead {
    std::map<std::string, std::string> names;
    bool whole = true;
};
DeviceNamesRead devices_text_read(std::string_view bytes);
// Fills `device_names` from the names file. A file that did not read whole, or could not be read
// at all (too large, not a regular file), is set aside under a ".broken" name before anything writes it, the names that read are written anew, and the user is
// told once (a "names_broken" notice of the USB watch).
void devices_file_load(AppStateInner& s);

// The file step of renaming a unit: the trimmed name is stored (an empty one removes the entry) in
// the whole names file, and only once it is written does the program show it.
std::expected<void, AppError> device_name_store(AppStateInner& s, std::string_view serial, std::string_view name);

}  // namespace orvane
