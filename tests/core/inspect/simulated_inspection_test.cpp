// A whole inspection of the built-in simulator through the core alone, in the order the commands
// take: identity, capabilities and status; the run; every key pressed and released; the faders
// swept end to end under the unit's calibration capture and marked; the record built, finalised
// and stored in a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "device/events.hpp"
#include "device/info.hpp"
#include "device/panel.hpp"
#include "device/simulator/simulator.hpp"
#include "inspect/log.hpp"
#include "inspect/run.hpp"
#include "inspect/verdict.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// What device_events_drain does for the tally: every queued event report, decoded, as one batch.
std::vector<DeviceEvent> drain(DeviceLink& link) {
    std::vector<DeviceEvent> batch;
    while (auto report = link.transport->transport_next_event()) batch.push_back(device_event_decode(report->payload));
    return batch;
}

TEST(SimulatedInspection, KeysFadersAndRecord) {
    ManualClock clock;
    DeviceLink link(simulator_new(std::string(kSimFirstSerial), clock));
    const ConnectionInfo info = link.transport->transport_describe();
    auto identity = device_identity_read(link);
    auto caps = device_capabilities_read(link);
    auto status = device_status_read(link);
    ASSERT_TRUE(identity && caps && status);
    auto subscribed = device_events_subscribe(link, true);
    ASSERT_TRUE(subscribed);
    EXPECT_TRUE(*subscribed);

    InspectionRun run = inspection_run_new(caps->adc_max, caps->oled_softkeys);
    ASSERT_EQ(run.expected.size(), 24u + caps->oled_softkeys);

    // Keys: each pressed and released once, drained in a few batches as the page's polls would.
    for (std::uint8_t i = 0; i < 24; ++i) {
        ASSERT_TRUE(link.transport->transport_simulate_control(2, i, 1));
        ASSERT_TRUE(link.transport->transport_simulate_control(2, i, 0));
        if (i % 8 == 7) inspection_key_tally_update(run, drain(link));
    }
    EXPECT_FALSE(inspection_key_tally_view(run).complete);
    for (std::uint8_t s = 0; s < caps->oled_softkeys; ++s) {
        ASSERT_TRUE(link.transport->transport_simulate_control(3, s, 1));
        ASSERT_TRUE(link.transport->transport_simulate_control(3, s, 0));
    }
    inspection_key_tally_update(run, drain(link));
    const KeyTallyView keys = inspection_key_tally_view(run);
    EXPECT_TRUE(keys.complete);
    EXPECT_TRUE(keys.chatter.empty());
    EXPECT_TRUE(keys.held.empty());

    // Faders: the capture opened, each placed from one end to the other, polled at every step.
    ASSERT_TRUE(calibration_capture_start(link, 0, 0x0F));
    inspection_controls_opened(run, 0, 0x0F, inspection_control_count(*caps, 0));
    ASSERT_EQ(run.traces.size(), 4u);
    auto place_all = [&](std::uint16_t raw) {
        for (std::uint8_t f = 1; f <= 4; ++f) ASSERT_TRUE(link.transport->transport_place_control(0, f, raw));
    };
    for (int v = 0; v <= 4095; v += 200) {
        place_all(static_cast<std::uint16_t>(v));
        auto poll = calibration_capture_poll(link);
        ASSERT_TRUE(poll);
        inspection_poll_append(run, *poll);
        EXPECT_EQ(inspection_travelled(run, 0), v >= 3840) << v;  // the high end counts from 4095 - 255
    }
    place_all(4095);
    auto last = calibration_capture_poll(link);
    ASSERT_TRUE(last);
    inspection_poll_append(run, *last);
    EXPECT_TRUE(inspection_travelled(run, 0));
    for (const std::uint8_t point : {0, 2}) {
        place_all(point == 0 ? 10 : 4090);
        auto mark = calibration_capture_mark(link, point);
        ASSERT_TRUE(mark);
        inspection_controls_mark_apply(run, run.controls_target, mark->values, point);
    }
    auto stopped = calibration_capture_stop(link, false);
    ASSERT_TRUE(stopped);
    inspection_controls_closed(run);

    const auto controls = inspection_control_results(run);
    ASSERT_EQ(controls.size(), 4u);
    for (const ControlResult& c : controls) {
        EXPECT_TRUE(c.verdict.pass) << int(c.index);
        EXPECT_EQ(c.verdict.raw_min, 10);
        EXPECT_EQ(c.verdict.raw_max, 4090);
        EXPECT_EQ(c.verdict.reversals, 0u);
    }

    // The record: the page's draft with the pots step skipped, judged against the unit's counts.
    RecordDraft draft{"2025-03-01T10:00:00+01:00", "2025-03-01T10:04:00+01:00", 240, "incomplete", {}, "bench 2"};
    for (std::string_view id : kInspectionStepIds)
        draft.steps.push_back({std::string(id), id != "pots", id == "pots", 10, ""});
    InspectionRecord record =
        inspection_record_new(draft, *identity, info, *status, inspection_key_result(run), controls);
    inspection_record_finalize(record, caps->faders, caps->pots);
    EXPECT_EQ(record.verdict, "incomplete");
    EXPECT_FALSE(record.verdict_mismatch);
    EXPECT_EQ(record.verdict_reasons, std::vector<std::string>{"the pots step was skipped"});

    const fs::path dir = fs::temp_directory_path() / ("orvane-simulated-inspection-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto saved = inspection_record_append(dir, record);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(saved->attempt, 1u);
    EXPECT_EQ(saved->verdict, "incomplete");
    auto history = inspection_history_read(dir, identity->serial);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->front().transport, "simulator");
    EXPECT_TRUE(history->front().simulated);
    EXPECT_EQ(history->front().keys.pressed.size(), run.expected.size());
    EXPECT_GT(history->front().saved_at_ms, 0u);
    std::ifstream csv(dir / "inspections.csv");
    std::stringstream text;
    text << csv.rdbuf();
    EXPECT_NE(text.str().find("\n" + identity->serial + ","), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane
