#pragma once
// One conversation with one unit: the transport, the sequence counter and the lost mark, and
// the request layer that numbers requests and turns answers into results or errors.
// A link has no lock: every call runs under the owner's lock, which also orders the numbers.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "device/error.hpp"
#include "device/transport.hpp"
#include "protocol/frame.hpp"

namespace orvane {

// The last PREVIEW_APPLY timings, in microseconds.
struct PreviewApplyTiming {
    std::uint32_t check_us = 0;
    std::uint32_t parse_validate_us = 0;
    std::uint32_t apply_us = 0;

    bool operator==(const PreviewApplyTiming&) const = default;
};

struct DeviceLink {
    explicit DeviceLink(std::unique_ptr<DeviceTransport> t) : transport(std::move(t)) {}

    std::optional<PreviewApplyTiming> preview_apply_timing;
    std::unique_ptr<DeviceTransport> transport;
    bool lost = false;      // a Transport failure happened; sticky
    std::uint8_t seq = 0;   // the number of the last request
};

// Short: the transport's time-out with retries. Long: one try of 5 s (begin of a read or write,
// commit, and a saving CAL_STOP).
enum class RequestForm : std::uint8_t { Short, Long };

// Advances and returns the sequence number: 1..254, then 0; never 255.
std::uint8_t device_link_next_seq(DeviceLink& link);

// Any answer to the command, whatever its status.
std::expected<Frame, DeviceError> device_request_raw(DeviceLink& link, std::uint8_t cmd, Bytes payload,
                                                     RequestForm form = RequestForm::Short);

// The answer only when its status is Ok; any other status is a Status error.
std::expected<Frame, DeviceError> device_request(DeviceLink& link, std::uint8_t cmd, Bytes payload,
                                                 RequestForm form = RequestForm::Short);

struct PendingAnswer {
    Frame answer;
    bool pending = false;  // the unit asks the user on its right button first
};

// For the commands that may wait for the user (CONFIG_COMMIT, REBOOT): Ok or Pending.
std::expected<PendingAnswer, DeviceError> device_request_pending(DeviceLink& link, std::uint8_t cmd, Bytes payload,
                                                                 RequestForm form = RequestForm::Short);

// The Status error for a status code of an answer to `cmd` (codes above 11 count as 1).
DeviceError device_status_error(std::uint8_t status, std::uint8_t cmd, ByteView payload);

}  // namespace orvane
