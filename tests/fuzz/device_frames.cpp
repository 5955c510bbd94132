// Reports from the unit: the frame reader, the event decoder and the text fields of answers. A frame
// that reads is written and read again to the same frame.
#include "device/events.hpp"
#include "fuzz/fuzz.hpp"
#include "protocol/frame.hpp"

using namespace orvane;

ORVANE_FUZZ_TARGET {
    const auto bytes = fuzz::bytes_of(data, size);
    (void)device_event_to_json(device_event_decode(bytes));
    if (size >= 2) (void)frame_text_field_read(bytes.subspan(2), data[0] % 64, data[1] % 64);

    auto frame = frame_from_report(bytes);
    if (!frame) {
        (void)frame_error_text(frame.error());
        return 0;
    }
    (void)device_event_name(device_event_decode(frame->payload));
    auto report = frame_to_report(*frame);
    if (!report) return 0;  // an answer's status byte has no place in a request report
    auto again = frame_from_report(std::span<const std::uint8_t>(*report).subspan(1));
    fuzz::check(again && *again == *frame, "a frame does not survive its report");
    return 0;
}
