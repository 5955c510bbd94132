#pragma once
// Who the unit is, what it has and accepts, and what it is doing now.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "device/link.hpp"

namespace orvane {

struct DeviceIdentity {
    std::uint8_t protocol_version = 0;
    std::string firmware;  // "major.minor.patch"
    std::uint8_t hardware_revision = 0;
    std::string serial;
    std::string model;

    bool operator==(const DeviceIdentity&) const = default;
};

// Flag bits of DeviceCapabilities::flags read by the host.
inline constexpr std::uint32_t kCapConfigSize32 = 0x100;     // config_max_bytes comes in 32 bits
inline constexpr std::uint32_t kCapLiveLedFrames = 0x2000;   // takes LED_FRAME and LED_BRIGHTNESS
inline constexpr std::uint32_t kCapPresetSelect = 0x4000;    // takes PRESET_SELECT

struct DeviceCapabilities {
    std::uint8_t faders = 0;
    std::uint8_t pots = 0;
    std::uint8_t keys = 0;
    std::uint8_t leds = 0;
    std::uint8_t presets = 0;
    std::uint8_t oled_width = 0;
    std::uint8_t oled_height = 0;
    std::uint8_t oled_softkeys = 0;
    std::uint16_t adc_max = 0;
    std::uint32_t config_max_bytes = 0;
    std::uint32_t flags = 0;
    std::uint32_t fw_max_bytes = 0;

    bool operator==(const DeviceCapabilities&) const = default;
};

// The limits assumed for a unit that never reported its own.
DeviceCapabilities device_capabilities_fallback();

enum class DeviceState : std::uint8_t { Idle = 0, ConfigRead = 1, ConfigWrite = 2, Calibrating = 3 };
enum class LockOwner : std::uint8_t { None = 0, Hid = 1, Msc = 2 };

inline constexpr std::array<std::string_view, 4> kDeviceStateNames = {"Idle", "ConfigRead", "ConfigWrite",
                                                                      "Calibrating"};
inline constexpr std::array<std::string_view, 3> kLockOwnerNames = {"None", "Hid", "Msc"};

inline std::string_view device_state_name(DeviceState s) { return kDeviceStateNames[static_cast<std::size_t>(s)]; }
inline std::string_view lock_owner_name(LockOwner o) { return kLockOwnerNames[static_cast<std::size_t>(o)]; }

struct DeviceStatus {
    std::uint8_t active_preset = 0;
    DeviceState state = DeviceState::Idle;
    LockOwner lock_owner = LockOwner::None;
    std::uint32_t config_crc32 = 0;
    std::uint32_t config_len = 0;
    std::uint32_t uptime_ms = 0;
    std::optional<std::uint8_t> usb_cc;
    std::optional<std::uint16_t> led_budget_ma;

    bool operator==(const DeviceStatus&) const = default;
};

// Readers of the answers (unknown state or owner codes read as Idle and None; longer answers
// are accepted and their extra bytes ignored).
std::expected<DeviceIdentity, DeviceError> device_identity_parse(ByteView answer);
std::expected<DeviceCapabilities, DeviceError> device_capabilities_parse(ByteView answer);
std::expected<DeviceStatus, DeviceError> device_status_parse(ByteView answer);

std::expected<DeviceIdentity, DeviceError> device_identity_read(DeviceLink& link);
std::expected<DeviceCapabilities, DeviceError> device_capabilities_read(DeviceLink& link);
std::expected<DeviceStatus, DeviceError> device_status_read(DeviceLink& link);

}  // namespace orvane
