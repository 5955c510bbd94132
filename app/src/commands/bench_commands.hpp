#pragma once
// The commands of the bench and of the unit's own measurements: the inspection run (begin, key
// tally, control traces, marks, records and their history, end), moving the controls of a
// simulated unit, the unit's calibration capture with the read-back of a saved calibration, the raw
// ADC capture with its noise analysis, and the OSC traffic statistics.
//
// Locks: the conversations that open or close a capture on the unit (`calibration_start`,
// `calibration_stop`, `inspect_controls_open`, `inspect_controls_close`) take the device-I/O lock
// first and hold it to the end; every other command here holds the state lock alone, device
// requests included, except `adc_capture`, which takes the state lock once per request and waits
// between requests with it released.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records/config.hpp"
#include "config/rules/validation_issue.hpp"
#include "device/panel.hpp"
#include "errors.hpp"
#include "inspect/record.hpp"
#include "state/app_state.hpp"

namespace orvane {

// ---- Inspection ----

// {version, capabilities, status, description, led_budget, limits, keys, control_events, previous,
// dir}; `keys` is the key view of the new run.
std::expected<Json, AppError> inspect_begin(AppState& state);
// The key view after the unit's pending events were drained into the run.
std::expected<Json, AppError> inspect_keys(AppState& state);
std::expected<void, AppError> inspect_controls_open(AppState& state, std::uint8_t target, std::uint8_t mask);
// {snapshot, controls, travelled}.
std::expected<Json, AppError> inspect_controls_poll(AppState& state);
// {point, marked, values}.
std::expected<Json, AppError> inspect_controls_mark(AppState& state, std::uint8_t point);
// The unit's result byte of the stop. Checks the unit and the run before it sends anything.
std::expected<std::uint8_t, AppError> inspect_controls_close(AppState& state, bool save);
std::expected<void, AppError> inspect_place(AppState& state, std::uint8_t target, std::uint8_t index,
                                            std::uint16_t raw);
std::expected<void, AppError> simulate_control(AppState& state, std::uint8_t kind, std::uint8_t index,
                                               std::uint16_t value);
// Never fails: whatever the unit answers, the run is dropped and the lights are the unit's again.
void inspect_end(AppState& state, bool save_calibration);
// {json_path, csv_path, attempt, verdict, mismatch, warnings}.
std::expected<Json, AppError> inspect_save(AppState& state, const RecordDraft& draft);
std::string inspect_dir_get(AppState& state);
// The records of the log (of one serial when given), newest first.
std::expected<Json, AppError> inspect_history(AppState& state, const std::optional<std::string>& serial);

// ---- Calibration and ADC capture ----

std::expected<void, AppError> calibration_start(AppState& state, std::uint8_t target, std::uint8_t mask);
// {target, mask, samples_ok, marked, raw, observed_min, observed_max}.
std::expected<Json, AppError> calibration_poll(AppState& state);
// The unit's result byte of the stop; with `save` the unit's configuration is read back and its
// calibration adopted by the session the stop was sent to.
std::expected<std::uint8_t, AppError> calibration_stop(AppState& state, bool save);
// Takes a calibration just read from the unit into the session with that id: a session without a
// working copy takes the whole configuration and its notices, one with edits only the fader and pot
// calibration lists; the configuration becomes its stored copy. False when no such session exists.
bool calibration_adopt(AppStateInner& s, std::string_view id, const Config& read,
                       std::vector<ValidationIssue> notices);
// After a stop that saved: reads the unit's configuration back and adopts its calibration into
// the session with that id (not whichever unit is selected by then). Called without the state lock.
std::expected<void, AppError> calibration_read_back(AppState& state, const std::string& id);
Json calibration_poll_to_json(const CalibrationPoll& poll);
// The noise analysis of a raw capture of `count` conversions (0: the unit's own number).
std::expected<Json, AppError> adc_capture(AppState& state, std::uint16_t count);

// ---- OSC traffic statistics ----

// {units, rebinds, seconds} at the state's clock.
Json osc_stats(AppState& state);
void osc_stats_reset(AppState& state);

// The refusals of a transport that cannot move controls.
inline constexpr std::string_view kPlaceRefusedText =
    "Controls can only be placed on a simulator; move the real ones.";
inline constexpr std::string_view kSimulateRefusedText =
    "Controls can only be simulated on the simulator; move the real ones.";

}  // namespace orvane
