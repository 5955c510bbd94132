#pragma once
// The chunked transfers of the unit's configuration text: reading it, writing it (with the
// unit's optional question to the user), and uploading a live preview. Each transfer is a plain
// record plus one operation per step, so the caller can release its locks between steps.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "device/link.hpp"

namespace orvane {

// Texts longer than this are not sent as a live preview.
inline constexpr std::size_t kPreviewMaxBytes = 0x18000;

struct ConfigReadTransfer {
    Bytes received;
    std::uint32_t length = 0;  // announced by the unit
    std::uint32_t crc = 0;     // announced by the unit
};

std::expected<ConfigReadTransfer, DeviceError> config_read_begin(DeviceLink& link);
// True when all announced bytes are in (no request is sent then).
std::expected<bool, DeviceError> config_read_chunk(DeviceLink& link, ConfigReadTransfer& transfer);
// The text, checked against the announced CRC-32 and for UTF-8; extra bytes are dropped.
std::expected<std::string, DeviceError> config_read_finish(ConfigReadTransfer transfer);

struct ConfigWriteTransfer {
    std::string text;
    std::optional<TimePoint> last_poll;  // set while the unit asks the user
    std::size_t offset = 0;              // the next byte to send
    std::uint32_t crc = 0;
};

// Sends CONFIG_WRITE_BEGIN with the text's length and CRC-32 (a refusal sends no abort).
std::expected<ConfigWriteTransfer, DeviceError> config_write_begin(DeviceLink& link, std::string_view text);
// One step: a chunk, the commit, or a confirmation poll (at most every 100 ms; an early call
// sleeps 10 ms and sends nothing). None: call again. A flag: stored; true when the unit will
// re-enumerate on USB. A failed chunk or commit is followed by CONFIG_ABORT with length and CRC.
std::expected<std::optional<bool>, DeviceError> config_write_step(DeviceLink& link, ConfigWriteTransfer& transfer,
                                                                  Clock& clock);
// CONFIG_ABORT with the length and CRC-32 of the abandoned text; every result is ignored.
void config_write_abort(DeviceLink& link, std::uint32_t length, std::uint32_t crc);

// The answer of CONFIRM.
struct ConfirmState {
    std::uint8_t state = 0;  // 1 waiting, 2 approved, 3 cancelled, 4 timed out, 5 withdrawn
    std::uint8_t action = 0;
    std::uint16_t remaining_ms = 0;
    std::uint8_t result = 0;  // after approval: the status code of the deferred operation
    bool reenumerating = false;

    bool operator==(const ConfirmState&) const = default;
};

inline constexpr std::uint8_t kConfirmWaiting = 1;
inline constexpr std::uint8_t kConfirmApproved = 2;
inline constexpr std::uint8_t kConfirmTimedOut = 4;

// Paces the polls of a question on the unit: true (and last_poll moved to now) when 100 ms have
// passed since the last poll; otherwise sleeps 10 ms and gives false.
bool confirm_poll_due(TimePoint& last_poll, Clock& clock);

// Polls the question on the unit, or withdraws it.
std::expected<ConfirmState, DeviceError> device_confirm(DeviceLink& link, bool withdraw);

struct PreviewUpload {
    bool begun = false;
    std::size_t offset = 0;
    std::string text;
    std::size_t same_prefix = 0;  // leading bytes equal to the text sent last time
    std::size_t same_suffix = 0;  // trailing bytes equal to the text sent last time
    bool with_preset = false;
    std::uint8_t preset = 0;
    bool applied = false;
};

// Plans an upload that reuses what the unit already holds of the text sent last.
PreviewUpload preview_diff_build(std::string_view text, std::optional<std::string_view> previous, bool with_preset,
                                 std::uint8_t preset);
// One request of the upload; true once PREVIEW_APPLY was accepted. A refusal while parts are
// reused restarts the upload as a full one (the step then succeeds with false).
std::expected<bool, DeviceError> preview_upload_step(DeviceLink& link, PreviewUpload& upload);
// Bytes of the text that go over the wire.
std::size_t preview_upload_sent_bytes(const PreviewUpload& upload);

}  // namespace orvane
