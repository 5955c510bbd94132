// The built-in simulator's handling of requests: the input is cut into 64-byte reports, each read as
// a frame and handed to the simulated unit in turn, as the page's commands would reach it.
#include <algorithm>

#include "common/clock.hpp"
#include "device/simulator/simulator.hpp"
#include "fuzz/fuzz.hpp"
#include "protocol/frame.hpp"

using namespace orvane;

ORVANE_FUZZ_TARGET {
    ManualClock clock;
    auto unit = simulator_new("FUZZ0001", clock);
    for (std::size_t at = 0; at + kReportSize <= size; at += kReportSize) {
        auto frame = frame_from_report(fuzz::bytes_of(data + at, kReportSize));
        if (!frame) continue;
        (void)unit->transport_request(*frame);
        for (int i = 0; i < 64 && unit->transport_next_event(); ++i) {
        }
        clock.advance(std::chrono::milliseconds(5));
    }
    (void)unit->transport_take_midi();
    (void)unit->transport_panel_view();
    return 0;
}
