#pragma once
// What the program remembers about units between runs, in two small TOML files of the data folder:
// "yarro-session.toml" holds the serial of the unit the user worked with last, "devices.toml" the
// names the user gave to units. A file that is missing or cannot be read counts as empty, silently.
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
// The names in a text; none when it is not TOML or any value is not a string.
std::optional<std::map<std::string, std::string>> devices_text_parse(std::string_view text);
// Fills `device_names` from the names file when it can be read whole.
void devices_file_load(AppStateInner& s);

// The file step of renaming a unit: the trimmed name is stored (an empty one removes the entry) in
// the whole names file, and only once it is written does the program show it.
std::expected<void, AppError> device_name_store(AppStateInner& s, std::string_view serial, std::string_view name);

}  // namespace orvane
