// The firmware commands: start an update from a UF2 file or from image bytes the page holds, and
// read the status record of the running or last update.
#include "commands/command_groups.hpp"
#include "dispatch/command_table.hpp"
#include "files/file_order.hpp"
#include "firmware/firmware_status.hpp"
#include "firmware/firmware_update.hpp"

namespace orvane {

// "hid" or "bootsel"; anything else is refused before the body runs.
template <>
struct ArgReader<FirmwareMethod> {
    static std::expected<FirmwareMethod, std::string> read(const nlohmann::json& v) {
        if (!v.is_string()) return std::unexpected("invalid type: " + describe_json_value(v) + ", expected enum Method");
        const std::string text = v.get<std::string>();
        if (auto method = firmware_method_parse(text)) return *method;
        return std::unexpected("unknown variant `" + text + "`, expected `hid` or `bootsel`");
    }
};

void register_firmware_commands(CommandTable& table) {
    using Text = std::string;
    using ByteList = std::vector<std::uint8_t>;
    table.add(touching(command(
        RunMode::Now, "firmware_start",
        [](AppState& s, Text path, FirmwareMethod method) { return nothing(firmware_start_file(s, path, method)); },
        state_param, key<Text>("path"), key<FirmwareMethod>("method")), path_argument_file("firmware_start", "path")));
    table.add(command(
        RunMode::Now, "firmware_start_image",
        [](AppState& s, Text name, ByteList image, FirmwareMethod method) {
            return nothing(firmware_start_bytes(s, name, std::move(image), method));
        },
        state_param, key<Text>("name"), key<ByteList>("image"), key<FirmwareMethod>("method")));
    // An image checked as an update would check it before it starts, and nothing started.
    // The file may be tens of MiB: read and judged beside the command thread, in call order on it.
    table.add(reading(command(
        RunMode::Now, "firmware_check",
        [](Text path) -> std::expected<BesideRead<CommandResult>, AppError> {
            return BesideRead<CommandResult>{[path = std::move(path)] { return nothing(firmware_check_file(path)); }};
        },
        key<Text>("path")),
        path_argument_file("firmware_check", "path")));
    table.add(command(
        RunMode::Now, "firmware_check_image",
        [](Text name, ByteList image) { return nothing(firmware_image_check(image, firmware_image_name(name))); },
        key<Text>("name"), key<ByteList>("image")));
    table.add(command(
        RunMode::Now, "firmware_status",
        [](AppState& s) -> CommandResult {
            FirmwareStatus copy = s.lock()->firmware;
            return firmware_status_to_json(copy);
        },
        state_param));
}

}  // namespace orvane
