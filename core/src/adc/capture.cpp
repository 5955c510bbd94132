/*
 * Runs one ADC capture as start, repeated reads and a final analysis. The start answer sets how
 * many words the job expects; each turn then asks for the block at the current position and hands
 * it to the accumulator, whose verdict becomes either the end of the run or a pause before the
 * next turn. The number of words held doubles as the read offset, so dropping the words is what
 * restarts the reading. The collecting loop takes the link anew for each request and sleeps
 * between them.
 */
#include "adc/capture.hpp"

#include <algorithm>

#include "common/text_format.hpp"
#include "device/texts.hpp"
#include "protocol/bytes.hpp"
#include "protocol/commands.hpp"
#include "protocol/status.hpp"

namespace orvane {
namespace {

constexpr std::uint8_t kStart = 0;
constexpr std::uint8_t kRead = 1;
constexpr std::uint8_t kStop = 2;
constexpr std::size_t kStartAnswerBytes = 8;

// Keeps the words at or below the requested count. With 100 requested, 96 held and a block of 8,
// room is 4 and only the first 4 are taken. The min keeps the unsigned subtraction from wrapping.
void append_words(AdcCapture& c, const std::vector<std::uint16_t>& words) {
    // Only what fits: the outcome equals appending all and cutting to the count, without growing.
    const std::size_t room = c.requested - std::min<std::size_t>(c.requested, c.words.size());
    const std::size_t take = std::min(room, words.size());
    c.words.insert(c.words.end(), words.begin(), words.begin() + static_cast<std::ptrdiff_t>(take));
}

}  // namespace

AdcCapture adc_capture_new(std::uint16_t requested) {
    AdcCapture c;
    c.requested = requested;
    c.words.reserve(requested);
    return c;
}

std::expected<AdcProgress, std::string> adc_capture_add_block(AdcCapture& c, const AdcBlock& block) {
    using Kind = AdcProgress::Kind;
    // A new capture starts with id 0, so a first block with another id takes the restart branch,
    // which then has nothing to drop.
    if (block.capture_id == c.capture_id) {
        if (block.offset == c.words.size()) append_words(c, block.samples);
    } else {
        // The unit restarted its capture: what was gathered belongs to the old one.
        c.capture_id = block.capture_id;
        c.words.clear();
        if (block.offset != 0) return AdcProgress{Kind::Progress, 0};
        append_words(c, block.samples);
    }
    // The cast loses nothing, since the words never outnumber the 16-bit requested count.
    const auto held = static_cast<std::uint16_t>(c.words.size());
    // Tested before the running flag, so a unit that stops as it delivers the last words counts as
    // complete, not as stopped early.
    if (held >= c.requested) return AdcProgress{Kind::Complete, held};
    if (!block.running) return std::unexpected(text_format(device_texts::kCaptureStopped, block.done, block.total));
    return AdcProgress{block.samples.empty() ? Kind::Empty : Kind::Progress, held};
}

std::expected<AdcCaptureStart, DeviceError> adc_capture_start(DeviceLink& link, std::uint16_t count) {
    Bytes payload{kStart};
    put_u16(payload, count);
    auto answer = device_request(link, cmd::ADC_CAPTURE, std::move(payload));
    if (!answer) return std::unexpected(std::move(answer.error()));
    const Bytes& a = answer->payload;
    // Must come before the reads below, which reach index 6: total in bytes 0 to 1, conv_ns in 2
    // to 5, inputs in 6.
    if (a.size() < kStartAnswerBytes) return std::unexpected(DeviceError::too_short(cmd::ADC_CAPTURE));
    return AdcCaptureStart{le_u16(a, 0), le_u32(a, 2), a[6]};
}

AdcCaptureJob adc_capture_job_new(const AdcCaptureStart& start, const Clock& clock) {
    return AdcCaptureJob{start, adc_capture_new(start.total), clock.now() + kAdcCaptureLimit};
}

// The deadline is tested only on entry, so a request begun just before it may still finish after
// it.
std::expected<AdcTurn, DeviceError> adc_capture_turn(DeviceLink& link, AdcCaptureJob& job, const Clock& clock) {
    if (clock.now() > job.deadline) {
        (void)device_request(link, cmd::ADC_CAPTURE, {kStop});
        return std::unexpected(DeviceError::timeout());
    }
    Bytes payload{kRead};
    put_u16(payload, static_cast<std::uint16_t>(job.capture.words.size()));
    auto answer = device_request(link, cmd::ADC_CAPTURE, std::move(payload));
    if (!answer) {
        // Only this status is recoverable. The job's deadline stays as it was, so a unit that
        // keeps answering so still ends in a timeout.
        if (!answer.error().is_status(status_code(ReplyStatus::OutOfRange))) return std::unexpected(std::move(answer.error()));
        // The unit no longer holds our place: gather again from the start.
        job.capture.words.clear();
        return AdcTurn{false, kAdcPauseAfterWords};
    }
    auto block = adc_block_parse(answer->payload);
    if (!block) return std::unexpected(std::move(block.error()));
    auto progress = adc_capture_add_block(job.capture, *block);
    if (!progress) return std::unexpected(DeviceError::other(std::move(progress.error())));
    switch (progress->kind) {
        case AdcProgress::Kind::Complete: return AdcTurn{true, {}};
        case AdcProgress::Kind::Empty: return AdcTurn{false, kAdcPauseAfterEmpty};
        case AdcProgress::Kind::Progress: break;
    }
    return AdcTurn{false, kAdcPauseAfterWords};
}

AdcReport adc_capture_report(const AdcCaptureJob& job) {
    return adc_stream_analyse(job.capture.words, job.start.conv_ns, job.start.inputs, job.capture.capture_id);
}

std::expected<AdcReport, AdcCaptureFailure> adc_capture_collect(AdcUnitAccess& unit, Clock& clock,
                                                                std::uint16_t count) {
    // Filled from inside the callback; it is still empty when with_link answers false, so that
    // result is tested before anything is dereferenced.
    std::optional<std::expected<AdcCaptureStart, DeviceError>> start;
    if (!unit.with_link([&](DeviceLink& link) { start = adc_capture_start(link, count); }))
        return std::unexpected(AdcCaptureFailure{true, {}});
    if (!*start) return std::unexpected(AdcCaptureFailure{false, std::move(start->error())});

    AdcCaptureJob job = adc_capture_job_new(**start, clock);
    for (;;) {
        std::optional<std::expected<AdcTurn, DeviceError>> turn;
        if (!unit.with_link([&](DeviceLink& link) { turn = adc_capture_turn(link, job, clock); }))
            return std::unexpected(AdcCaptureFailure{true, {}});
        if (!*turn) return std::unexpected(AdcCaptureFailure{false, std::move(turn->error())});
        if ((*turn)->complete) break;
        // Stands outside with_link so that others can use the unit during the pause.
        clock.sleep_for((*turn)->wait);
    }
    return adc_capture_report(job);
}

}  // namespace orvane
