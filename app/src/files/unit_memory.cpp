#include "files/unit_memory.hpp"

#include "disk/file_io.hpp"
#include "forms/forms_value.hpp"
#include "protocol/utf8.hpp"
#include "state/sessions.hpp"
#include "state/white_space.hpp"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSerialKey = "last_selected_serial";

// The file as UTF-8 text, or none.
std::optional<std::string> utf8_file_read(const fs::path& path) {
    auto bytes = file_read_bytes(path, kSettingsFileCap);
    if (!bytes) return std::nullopt;
    if (utf8_check(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size())))
        return std::nullopt;
    return std::move(*bytes);
}

// The selected unit's serial when it is a raw-HID unit with a serial.
std::optional<std::string> selected_usb_serial(const AppStateInner& s) {
    if (!s.selected_id || !s.selected_id->starts_with(kUsbIdPrefix)) return std::nullopt;
    if (!s.serial || s.serial->empty()) return std::nullopt;
    return *s.serial;
}

// A names file that did not read whole goes aside before anything writes it, and the names that
// read are written anew so the next start finds them. The user hears of it once.
std::expected<void, AppError> devices_file_set_aside(AppStateInner& s) {
    if (!s.devices_broken || !s.devices_path) return {};
    auto kept = file_set_aside(*s.devices_path);
    if (!kept) return std::unexpected(AppError(app_error::File{FileOp::Write, *s.devices_path, kept.error()}));
    s.devices_broken = false;
    s.watch_notices.push(WatchNotice{std::string(kNamesBrokenNotice), path_file_label(*kept), {}});
    if (!s.device_names.empty()) (void)file_write_atomic(*s.devices_path, devices_text(s.device_names));
    return {};
}

void remember(AppStateInner& s, std::string serial) {
    s.last_selected_serial = std::move(serial);
    if (s.session_path) session_file_save(*s.session_path, Session{s.last_selected_serial});
}

}  // namespace

std::string session_text(const Session& session) {
    if (!session.last_selected_serial) return {};
    return std::string(kSerialKey) + " = " + forms::toml_string_text(*session.last_selected_serial) + "\n";
}

std::optional<Session> session_text_parse(std::string_view text) {
    auto root = forms::toml_parse(text);
    if (!root || !root->is_table()) return std::nullopt;
    Session session;
    if (const auto* serial = root->find(kSerialKey)) {
        if (serial->kind() != forms::TomlValue::Kind::string) return std::nullopt;
        session.last_selected_serial = serial->as_string();
    }
    return session;
}

std::optional<Session> session_file_load(const fs::path& path) {
    auto text = utf8_file_read(path);
    if (!text) return std::nullopt;
    return session_text_parse(*text);
}

void session_file_save(const fs::path& path, const Session& session) {
    // A torn write would only lose the memory, but the side file costs nothing and keeps the old one.
    (void)file_write_atomic(path, session_text(session));
}

void session_serial_remember_first(AppStateInner& s) {
    if (s.watch_gone_serial) return;
    auto serial = selected_usb_serial(s);
    if (!serial || s.last_selected_serial) return;
    remember(s, std::move(*serial));
}

void session_serial_remember(AppStateInner& s) {
    s.watch_gone_serial.reset();
    auto serial = selected_usb_serial(s);
    if (!serial || s.last_selected_serial == serial) return;
    remember(s, std::move(*serial));
}

std::string devices_text(const std::map<std::string, std::string>& names) {
    std::string text;
    for (const auto& [serial, name] : names)
        text += forms::toml_key_text(serial) + " = " + forms::toml_string_text(name) + "\n";
    return text;
}

DeviceNamesRead devices_text_read(std::string_view bytes) {
    DeviceNamesRead read;
    // An entry is a string value at the top level; anything else makes the file not whole.
    auto take = [&](const forms::TomlValue& root) {
        for (const auto& entry : root.as_table()) {
            if (entry.value.kind() == forms::TomlValue::Kind::string) read.names[entry.key] = entry.value.as_string();
            else read.whole = false;
        }
    };
    const auto text = file_text_decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (text) {
        if (auto root = forms::toml_parse(*text); root && root->is_table()) {
            take(*root);
            return read;
        }
    }
    // The program writes one entry a line, so the lines that read alone are the entries that survived.
    read.whole = false;
    const std::string_view lines = text ? std::string_view(*text) : bytes;
    std::size_t at = 0;
    while (at < lines.size()) {
        std::size_t end = lines.find('\n', at);
        if (end == std::string_view::npos) end = lines.size();
        const std::string_view line = lines.substr(at, end - at);
        at = end + 1;
        if (!utf8_check(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))) {
            if (auto root = forms::toml_parse(line); root && root->is_table()) take(*root);
        }
    }
    return read;
}

void devices_file_load(AppStateInner& s) {
    if (!s.devices_path) return;
    auto bytes = file_read_bytes(*s.devices_path, kSettingsFileCap);
    if (bytes) {
        DeviceNamesRead read = devices_text_read(*bytes);
        s.device_names = std::move(read.names);
        if (read.whole) return;
    } else if (!file_unreadable_set_aside(bytes.error())) {
        return;
    }
    s.devices_broken = true;
    (void)devices_file_set_aside(s);
}

std::expected<void, AppError> device_name_store(AppStateInner& s, std::string_view serial, std::string_view name) {
    std::map<std::string, std::string> names = s.device_names;
    const std::string_view trimmed = text_trim_white(name);
    if (trimmed.empty()) names.erase(std::string(serial));
    else names[std::string(serial)] = std::string(trimmed);
    if (s.devices_path) {
        if (auto aside = devices_file_set_aside(s); !aside) return aside;
        if (auto written = file_write_atomic(*s.devices_path, devices_text(names)); !written) return written;
    }
    s.device_names = std::move(names);
    return {};
}

}  // namespace orvane
