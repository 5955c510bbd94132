/*
 * Names the command bytes that travel in the first byte of each report. The values are the wire
 * format shared with the unit, so renumbering one breaks the exchange with units that expect the
 * old value. Related commands mostly share their high hex digit.
 */
#pragma once
// The command bytes of the unit's protocol.
#include <cstddef>
#include <cstdint>

#include "protocol/bytes.hpp"

namespace orvane::cmd {

inline constexpr std::uint8_t GET_IDENTITY = 0x01;
inline constexpr std::uint8_t GET_CAPABILITIES = 0x02;
inline constexpr std::uint8_t GET_STATUS = 0x03;
inline constexpr std::uint8_t CONFIG_READ_BEGIN = 0x10;
inline constexpr std::uint8_t CONFIG_READ_CHUNK = 0x11;
inline constexpr std::uint8_t CONFIG_WRITE_BEGIN = 0x12;
inline constexpr std::uint8_t CONFIG_WRITE_CHUNK = 0x13;
inline constexpr std::uint8_t CONFIG_COMMIT = 0x14;
inline constexpr std::uint8_t CONFIG_ABORT = 0x15;
// Preview continues the configuration row at 0x16, so 0x1A is the next unused value in this row.
inline constexpr std::uint8_t PREVIEW_BEGIN = 0x16;
inline constexpr std::uint8_t PREVIEW_CHUNK = 0x17;
inline constexpr std::uint8_t PREVIEW_APPLY = 0x18;
inline constexpr std::uint8_t PREVIEW_END = 0x19;
inline constexpr std::uint8_t CAL_START = 0x20;
inline constexpr std::uint8_t CAL_POLL = 0x21;
inline constexpr std::uint8_t CAL_STOP = 0x22;
inline constexpr std::uint8_t CAL_MARK = 0x23;
inline constexpr std::uint8_t ADC_CAPTURE = 0x24;
// 0x25 has no name here, so values in this row cannot be derived by counting on from the one
// before.
inline constexpr std::uint8_t PRESET_SELECT = 0x26;
inline constexpr std::uint8_t LED_SET = 0x30;
inline constexpr std::uint8_t LED_PAGE = 0x31;
inline constexpr std::uint8_t LED_RELEASE = 0x32;
inline constexpr std::uint8_t LED_FRAME = 0x33;
inline constexpr std::uint8_t LED_BRIGHTNESS = 0x34;
inline constexpr std::uint8_t OLED_TEXT = 0x40;
inline constexpr std::uint8_t OLED_SOFTKEY = 0x41;
inline constexpr std::uint8_t OLED_RELEASE = 0x42;
inline constexpr std::uint8_t OLED_BITMAP = 0x43;
inline constexpr std::uint8_t REBOOT = 0x50;
inline constexpr std::uint8_t CONFIRM = 0x51;
// Event reports carry sequence number 255, which requests do not use, so they can be told apart
// from answers.
inline constexpr std::uint8_t EVENT = 0x60;
inline constexpr std::uint8_t FW_BEGIN = 0x70;
inline constexpr std::uint8_t FW_CHUNK = 0x71;
inline constexpr std::uint8_t FW_COMMIT = 0x72;
inline constexpr std::uint8_t FW_ABORT = 0x73;
inline constexpr std::uint8_t FW_STATUS = 0x74;
// Shares its high digit with the firmware commands without being one of them; its payload can also
// carry the event subscription.
inline constexpr std::uint8_t PING = 0x7F;

}  // namespace orvane::cmd

namespace orvane {

// Most text or image bytes one transfer chunk carries (config, preview, firmware).
inline constexpr std::size_t kChunkBytes = 55;

// The PING payload of the event subscription: "EV" and mask 3 (on) or 0 (off).
Bytes events_payload_build(bool on);

}  // namespace orvane
