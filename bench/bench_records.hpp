/*
 * Fills one passing inspection record with fixed values, where only the serial and the save time
 * depend on the number n.
 */
#pragma once
// One record of the bench's inspection log, numbered, as the history benchmarks write them.
#include <string>
#include <string_view>

#include "inspect/record.hpp"
#include "inspect/texts.hpp"

namespace orvane {

inline InspectionRecord bench_record(std::size_t n) {
    InspectionRecord r;
    // Serials repeat every 40 records: n = 0 and n = 40 both end in 10000, so a long log holds
    // several records per serial.
    r.serial = "E6613852836" + std::to_string(10000 + n % 40);
    r.model = "ORVANE";
    r.firmware = "1.4.2";
    r.hardware_revision = 12;
    r.protocol_version = 3;
    r.transport = "usb";
    r.started_at = "2025-03-01T10:00:00+01:00";
    r.finished_at = "2025-03-01T10:05:00+01:00";
    r.seconds = 300;
    r.usb_cc = 2;
    r.led_budget_ma = 1500;
    r.pass = true;
    r.verdict = r.claimed_verdict = "pass";
    for (std::string_view id : kInspectionStepIds) r.steps.push_back({std::string(id), true, false, 30, "ok"});
    for (int row = 1; row <= 4; ++row)
        for (int col = 1; col <= 6; ++col) {
            r.keys.pressed.push_back("pad:" + std::to_string(row) + ":" + std::to_string(col));
            r.keys.released.push_back(r.keys.pressed.back());
        }
    for (std::uint8_t i = 1; i <= 8; ++i) {
        ControlResult c;
        // Two kinds of four controls, each indexed from 1: i = 6 gives kind 1, index 2.
        c.kind = i <= 4 ? 0 : 1;
        c.index = static_cast<std::uint8_t>(i <= 4 ? i : i - 4);
        r.controls.push_back(c);
    }
    r.notes = "bench 2, lid fine";
    // One millisecond apart, so records that share a serial still differ.
    r.saved_at_ms = 1'741'000'000'000 + n;
    return r;
}

}  // namespace orvane
