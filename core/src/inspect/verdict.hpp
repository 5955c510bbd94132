#pragma once
// The program's own judgement of an inspection record: the checks with their reasons, the
// comparison with the verdict the page claimed, the skipped steps and the warning lines.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/record.hpp"

namespace orvane {

// Ordered from good to bad: the worse of two is the larger.
enum class InspectionVerdict : std::uint8_t { Pass = 0, Incomplete = 1, Fail = 2 };

std::string_view inspection_verdict_text(InspectionVerdict v);  // "pass", "incomplete", "fail"
// Exactly "pass" or "fail"; any other text (the empty one, "Pass") is incomplete.
InspectionVerdict inspection_verdict_from_text(std::string_view text);
inline InspectionVerdict inspection_verdict_worse(InspectionVerdict a, InspectionVerdict b) { return a < b ? b : a; }

struct InspectionChecks {
    InspectionVerdict verdict = InspectionVerdict::Pass;
    std::vector<std::string> reasons;  // in the order of the checks

    bool operator==(const InspectionChecks&) const = default;
};

InspectionChecks inspection_record_checks(std::span<const StepResult> steps, const KeyResult& keys,
                                          std::span<const ControlResult> controls, std::uint8_t fader_count,
                                          std::uint8_t pot_count);

// Sets verdict, pass, verdict_mismatch, verdict_reasons, skipped_steps and warnings in place. The
// counts are the unit's known faders and pots (0 and 0 when unknown, which turns the sweep check off).
void inspection_record_finalize(InspectionRecord& record, std::uint8_t fader_count, std::uint8_t pot_count);

std::vector<std::string> control_warning_lines(std::span<const ControlResult> controls);
// The control lines, then one line per bouncing key.
std::vector<std::string> inspection_warning_lines(const InspectionRecord& record);
std::vector<std::string> inspection_skipped_step_ids(std::span<const StepResult> steps);

}  // namespace orvane
