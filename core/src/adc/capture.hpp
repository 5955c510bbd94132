#pragma once
// Gathering a raw ADC capture from the unit (ADC_CAPTURE 0x24): the accumulator that takes the
// unit's blocks and follows its restarts, and the capture run that asks for them under a 5 s
// deadline on the caller's clock.
//
// For the command body: the run never holds the caller's lock across a wait. Either call
// adc_capture_collect with an AdcUnitAccess (it takes the lock for each request through it and
// sleeps on the clock with the lock released), or drive the steps yourself:
//   start = adc_capture_start(link, count)            // under the lock
//   job = adc_capture_job_new(*start, clock)          // the deadline is 5 s from here
//   loop: turn = adc_capture_turn(link, job, clock)   // under the lock, once per request
//         complete -> break; else sleep turn->wait with the lock released
//   report = adc_capture_report(job)                  // outside the lock
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "adc/analysis.hpp"
#include "common/clock.hpp"
#include "device/link.hpp"
#include "device/panel.hpp"

namespace orvane {

// ---- The accumulator ----

struct AdcCapture {
    std::vector<std::uint16_t> words;  // gathered so far; their number is the capture's position
    std::uint16_t requested = 0;
    std::uint8_t capture_id = 0;       // the unit's id of the capture being gathered
};

struct AdcProgress {
    enum class Kind : std::uint8_t { Progress, Empty, Complete };
    Kind kind = Kind::Progress;
    std::uint16_t count = 0;  // words held

    bool operator==(const AdcProgress&) const = default;
};

// Room for the requested words is reserved at once; appending never re-allocates.
AdcCapture adc_capture_new(std::uint16_t requested);
// Adds one block. A block of another capture id means the unit restarted: everything held is
// dropped (and the block too unless it starts at 0). A block of the same id that does not start
// where the words end is ignored. The error is "the capture stopped at {} of {} conversions" for
// a block that says the unit stopped before the count was reached.
std::expected<AdcProgress, std::string> adc_capture_add_block(AdcCapture& capture, const AdcBlock& block);

// ---- The capture run ----

// The unit's answer to the start request.
struct AdcCaptureStart {
    std::uint16_t total = 0;    // words the capture delivers (not necessarily the count asked)
    std::uint32_t conv_ns = 0;  // time of one conversion
    std::uint8_t inputs = 0;    // inputs scanned in turn (as reported; the analysis takes 0 as 1)

    bool operator==(const AdcCaptureStart&) const = default;
};

struct AdcCaptureJob {
    AdcCaptureStart start;
    AdcCapture capture;
    TimePoint deadline{};
};

struct AdcTurn {
    bool complete = false;
    Duration wait{};  // the pause before the next turn, with the lock released

    bool operator==(const AdcTurn&) const = default;
};

inline constexpr Duration kAdcCaptureLimit = std::chrono::seconds(5);
inline constexpr Duration kAdcPauseAfterWords = std::chrono::microseconds(100);
inline constexpr Duration kAdcPauseAfterEmpty = std::chrono::milliseconds(5);

// ADC_CAPTURE [0, count]; an answer under 8 bytes is TooShort (0x24).
std::expected<AdcCaptureStart, DeviceError> adc_capture_start(DeviceLink& link, std::uint16_t count);
AdcCaptureJob adc_capture_job_new(const AdcCaptureStart& start, const Clock& clock);
// One request. Past the deadline: sends the stop [2] (its answer ignored) and fails with Timeout.
// Else reads from the current position [1, offset]: OutOfRange drops the words and reads again
// from 0 after 0.1 ms; another failure ends the run; an early stop of the unit is the Other error
// "the capture stopped at {} of {} conversions". The pause is 0.1 ms after words, 5 ms after an
// empty block.
std::expected<AdcTurn, DeviceError> adc_capture_turn(DeviceLink& link, AdcCaptureJob& job, const Clock& clock);
// The analysis of a complete capture; the capture id it ended with becomes `restarts`.
AdcReport adc_capture_report(const AdcCaptureJob& job);

// The caller's hold on the unit for one request: runs `use` with the link under the caller's lock
// and answers true, or answers false without running it when the unit the capture began on is no
// longer there (not attached, or another unit selected).
class AdcUnitAccess {
public:
    virtual ~AdcUnitAccess() = default;
    virtual bool with_link(const std::function<void(DeviceLink&)>& use) = 0;
};

struct AdcCaptureFailure {
    bool not_connected = false;  // the unit went away or another was selected
    DeviceError device;          // otherwise: what the unit or the link answered

    bool operator==(const AdcCaptureFailure&) const = default;
};

// The whole capture: start, turns with their pauses (the lock released), then the analysis outside
// the lock.
std::expected<AdcReport, AdcCaptureFailure> adc_capture_collect(AdcUnitAccess& unit, Clock& clock,
                                                                std::uint16_t count);

}  // namespace orvane
