/*
 * Builds a filled-in record in which only the serial varies; verdict, notes, controls and save
 * time keep their defaults for the caller to set.
 */
#pragma once
// A complete record of a unit for the record, file and CSV tests.
#include <string>

#include "inspect/record.hpp"

namespace orvane::testing {

inline InspectionRecord sample_record(std::string serial) {
    InspectionRecord r;
    r.serial = std::move(serial);
    r.model = "ORVANE";
    r.firmware = "1.4.2";
    r.hardware_revision = 12;
    r.protocol_version = 3;
    r.transport = "simulator";
    r.simulated = true;
    r.started_at = "2025-03-01T10:00:00+01:00";
    r.finished_at = "2025-03-01T10:05:00+01:00";
    r.seconds = 300;
    r.usb_cc = 2;
    r.led_budget_ma = 1500;
    r.claimed_verdict = "pass";
    // Every known step passes, so a test that needs a failed or skipped one must edit the list.
    for (std::string_view id : kInspectionStepIds) r.steps.push_back({std::string(id), true, false, 3, "ok"});
    r.keys.pressed = {"fn:1", "pad:1:1"};
    r.keys.released = {"fn:1", "pad:1:1"};
    return r;
}

}  // namespace orvane::testing
