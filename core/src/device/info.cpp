/*
 * Reads the unit's identity, capabilities and status by sending a command and decoding the payload
 * that comes back. The read functions share one helper that sends the request and passes an Ok
 * answer to the matching parser. Each parser checks the minimum length before it touches a byte,
 * and fields beyond that minimum are read only when the answer is long enough.
 */
#include "device/info.hpp"

#include "protocol/commands.hpp"

namespace orvane {

DeviceCapabilities device_capabilities_fallback() {
    DeviceCapabilities c;
    c.faders = 4;
    c.pots = 4;
    c.keys = 24;
    c.leds = 24;
    c.presets = 8;
    c.oled_width = 128;
    c.oled_height = 64;
    c.oled_softkeys = 2;
    c.adc_max = 4095;
    c.config_max_bytes = 0x1FF00;
    c.flags = 0;
    c.fw_max_bytes = 0;
    return c;
}

std::expected<DeviceIdentity, DeviceError> device_identity_parse(ByteView a) {
    // The model field starts at 22 and takes 16 bytes, so 38 is the least that holds both texts; a
    // text that cannot be read becomes empty.
    if (a.size() < 38) return std::unexpected(DeviceError::too_short(cmd::GET_IDENTITY));
    DeviceIdentity id;
    id.protocol_version = a[0];
    id.firmware = std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
    id.hardware_revision = a[4];
    id.serial = frame_text_field_read(a, 6, 16).value_or("");
    id.model = frame_text_field_read(a, 22, 16).value_or("");
    return id;
}

std::expected<DeviceCapabilities, DeviceError> device_capabilities_parse(ByteView a) {
    if (a.size() < 16) return std::unexpected(DeviceError::too_short(cmd::GET_CAPABILITIES));
    DeviceCapabilities c;
    c.faders = a[0];
    c.pots = a[1];
    c.keys = a[2];
    c.leds = a[3];
    c.presets = a[4];
    c.oled_width = a[5];
    c.oled_height = a[6];
    c.oled_softkeys = a[7];
    c.adc_max = le_u16(a, 8);
    c.flags = le_u32(a, 12);
    // A limit such as 0x1FF00 does not fit the 16-bit field at 10, so the flag points to the
    // 32-bit field at 20 instead. With the flag set but under 24 bytes, the limit is 0.
    if (c.flags & kCapConfigSize32) {
        c.config_max_bytes = a.size() >= 24 ? le_u32(a, 20) : 0;
    } else {
        c.config_max_bytes = le_u16(a, 10);
    }
    c.fw_max_bytes = a.size() >= 20 ? le_u32(a, 16) : 0;
    return c;
}

std::expected<DeviceStatus, DeviceError> device_status_parse(ByteView a) {
    if (a.size() < 16) return std::unexpected(DeviceError::too_short(cmd::GET_STATUS));
    DeviceStatus s;
    s.active_preset = a[0];
    // Codes above 3 must not get through, since device_state_name indexes a table of four names
    // unchecked.
    s.state = a[1] <= 3 ? static_cast<DeviceState>(a[1]) : DeviceState::Idle;
    s.lock_owner = (a[2] == 1 || a[2] == 2) ? static_cast<LockOwner>(a[2]) : LockOwner::None;
    s.config_crc32 = le_u32(a, 4);
    s.config_len = le_u32(a, 8);
    s.uptime_ms = le_u32(a, 12);
    if (a.size() > 16) s.usb_cc = a[16];
    // Needs bytes 17 and 18, so an 18-byte answer sets usb_cc only.
    if (a.size() >= 19) s.led_budget_ma = le_u16(a, 17);
    return s;
}

namespace {

template <typename Parse>
auto query(DeviceLink& link, std::uint8_t command, Parse parse) -> decltype(parse(ByteView{})) {
    auto answer = device_request(link, command, {});
    if (!answer) return std::unexpected(std::move(answer.error()));
    return parse(answer->payload);
}

}  // namespace

std::expected<DeviceIdentity, DeviceError> device_identity_read(DeviceLink& link) {
    return query(link, cmd::GET_IDENTITY, device_identity_parse);
}

std::expected<DeviceCapabilities, DeviceError> device_capabilities_read(DeviceLink& link) {
    return query(link, cmd::GET_CAPABILITIES, device_capabilities_parse);
}

std::expected<DeviceStatus, DeviceError> device_status_read(DeviceLink& link) {
    return query(link, cmd::GET_STATUS, device_status_parse);
}

}  // namespace orvane
