#pragma once
// The record an inspection leaves, the draft the page sends for it, and their one JSON form (for
// the page and for the log alike): compact, keys in declaration order, absent optional values as
// null. Reading takes keys in any order, skips keys it does not know, refuses a key given twice
// and a missing required key, and also takes a record as an array of its values in order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/info.hpp"
#include "device/transport.hpp"
#include "forms/forms.hpp"
#include "inspect/run.hpp"
#include "inspect/trace.hpp"

namespace orvane {

// ---- Field codecs of the record forms ----

// An optional value that is written as null when absent (not left out) and reads null or a
// missing key as absent.
template <class Inner>
struct NullableCodec {
    using value_type = std::optional<typename Inner::value_type>;
    static forms::Read<value_type> read(const nlohmann::json& v) {
        if (v.is_null()) return value_type{};
        auto r = Inner::read(v);
        if (!r) return std::unexpected(std::move(r.error()));
        return value_type(std::move(*r));
    }
    template <class J>
    static J to_json(const value_type& v) {
        return v ? Inner::template to_json<J>(*v) : J(nullptr);
    }
};
template <class T>
using Nullable = NullableCodec<forms::Codec<T>>;

// A length of time the page measured: any finite number from 0 on, fractions included.
struct SecondsCodec {
    using value_type = double;
    static forms::Read<double> read(const nlohmann::json& v);
    template <class J>
    static J to_json(double v) {
        return J(v);
    }
};

// {"code": "...", then the variant's one field if it has one}.
template <>
struct forms::Codec<TraceWarning> {
    using value_type = TraceWarning;
    static Read<TraceWarning> read(const nlohmann::json& v);
    template <class J>
    static J to_json(const TraceWarning& w) {
        J o = J::object();
        o["code"] = std::string(enum_text(w.code));
        switch (w.code) {
            case TraceWarningCode::Jump: o["step"] = w.value; break;
            case TraceWarningCode::Jitter: o["spread"] = w.value; break;
            case TraceWarningCode::ShortTravel: o["span"] = w.value; break;
            case TraceWarningCode::EndNotReached: o["low"] = w.low; break;
            case TraceWarningCode::DetentOff: o["off"] = w.value; break;
            case TraceWarningCode::Reversed:
            case TraceWarningCode::NoDetent: break;
        }
        return o;
    }
};

ORVANE_RECORD_OPEN(TraceVerdict,
    forms::field("samples", &TraceVerdict::samples).required(),
    forms::field("min", &TraceVerdict::min).required(),
    forms::field("max", &TraceVerdict::max).required(),
    forms::field("span", &TraceVerdict::span).required(),
    forms::field("reached_low", &TraceVerdict::reached_low).required(),
    forms::field("reached_high", &TraceVerdict::reached_high).required(),
    forms::field("max_step", &TraceVerdict::max_step).required(),
    forms::field("jumps", &TraceVerdict::jumps).required(),
    forms::field("jitter", &TraceVerdict::jitter).required(),
    forms::field("reversals", &TraceVerdict::reversals).required(),
    forms::field("reversed", &TraceVerdict::reversed).required(),
    forms::field("raw_min", &TraceVerdict::raw_min).required(),
    forms::field("raw_max", &TraceVerdict::raw_max).required(),
    forms::field<Nullable<std::uint16_t>>("raw_center", &TraceVerdict::raw_center),
    forms::field<Nullable<std::uint16_t>>("detent_off", &TraceVerdict::detent_off),
    forms::field("pass", &TraceVerdict::pass).required(),
    forms::field("warnings", &TraceVerdict::warnings).required());

ORVANE_RECORD_OPEN(ControlResult,
    forms::field("kind", &ControlResult::kind).required(),
    forms::field("index", &ControlResult::index).required(),
    forms::field("verdict", &ControlResult::verdict).required());

ORVANE_RECORD_OPEN(KeyResult,
    forms::field("pressed", &KeyResult::pressed).required(),
    forms::field("released", &KeyResult::released).required(),
    forms::field("missing", &KeyResult::missing).required(),
    forms::field("chatter", &KeyResult::chatter).required());

// ---- Records ----

// The step ids, in their fixed order.
inline constexpr std::string_view kInspectionStepIds[] = {"identity", "keys", "leds", "faders", "pots", "display"};

struct StepResult {
    std::string id;
    bool pass = false;
    bool skipped = false;
    std::uint32_t seconds = 0;
    std::string detail;

    bool operator==(const StepResult&) const = default;
};
ORVANE_RECORD_OPEN(StepResult,
    forms::field("id", &StepResult::id).required(),
    forms::field("pass", &StepResult::pass).required(),
    forms::field("skipped", &StepResult::skipped).required(),
    forms::field("seconds", &StepResult::seconds).required(),
    forms::field("detail", &StepResult::detail).required());

// What the page sends with `inspect_save`.
struct RecordDraft {
    std::string started_at;
    std::string finished_at;
    double seconds = 0;  // the record keeps it rounded to whole seconds
    std::string verdict;  // what the page showed; kept as the record's claimed verdict
    std::vector<StepResult> steps;
    std::string notes;

    bool operator==(const RecordDraft&) const = default;
};
ORVANE_RECORD_OPEN(RecordDraft,
    forms::field("started_at", &RecordDraft::started_at).required(),
    forms::field("finished_at", &RecordDraft::finished_at).required(),
    forms::field<SecondsCodec>("seconds", &RecordDraft::seconds).required(),
    forms::field("verdict", &RecordDraft::verdict).required(),
    forms::field("steps", &RecordDraft::steps).required(),
    forms::field("notes", &RecordDraft::notes).required());

struct InspectionRecord {
    std::string serial;
    std::string model;
    std::string firmware;
    std::uint8_t hardware_revision = 0;  // 0 a pre-production unit
    std::uint8_t protocol_version = 0;
    std::string transport;
    bool simulated = false;
    std::string started_at;
    std::string finished_at;
    std::uint32_t seconds = 0;
    std::optional<std::uint8_t> usb_cc;
    std::optional<std::uint16_t> led_budget_ma;
    bool pass = false;
    std::string verdict;
    std::string claimed_verdict;
    bool verdict_mismatch = false;
    std::vector<std::string> verdict_reasons;
    std::vector<std::string> skipped_steps;
    std::vector<std::string> warnings;
    std::vector<StepResult> steps;
    KeyResult keys;
    std::vector<ControlResult> controls;
    std::string notes;
    std::uint64_t saved_at_ms = 0;

    bool operator==(const InspectionRecord&) const = default;
};
ORVANE_RECORD_OPEN(InspectionRecord,
    forms::field("serial", &InspectionRecord::serial).required(),
    forms::field("model", &InspectionRecord::model).required(),
    forms::field("firmware", &InspectionRecord::firmware).required(),
    forms::field("hardware_revision", &InspectionRecord::hardware_revision).required(),
    forms::field("protocol_version", &InspectionRecord::protocol_version).required(),
    forms::field("transport", &InspectionRecord::transport).required(),
    forms::field("simulated", &InspectionRecord::simulated).required(),
    forms::field("started_at", &InspectionRecord::started_at).required(),
    forms::field("finished_at", &InspectionRecord::finished_at).required(),
    forms::field("seconds", &InspectionRecord::seconds).required(),
    forms::field<Nullable<std::uint8_t>>("usb_cc", &InspectionRecord::usb_cc),
    forms::field<Nullable<std::uint16_t>>("led_budget_ma", &InspectionRecord::led_budget_ma),
    forms::field("pass", &InspectionRecord::pass).required(),
    forms::field("verdict", &InspectionRecord::verdict),
    forms::field("claimed_verdict", &InspectionRecord::claimed_verdict),
    forms::field("verdict_mismatch", &InspectionRecord::verdict_mismatch),
    forms::field("verdict_reasons", &InspectionRecord::verdict_reasons),
    forms::field("skipped_steps", &InspectionRecord::skipped_steps),
    forms::field("warnings", &InspectionRecord::warnings),
    forms::field("steps", &InspectionRecord::steps).required(),
    forms::field("keys", &InspectionRecord::keys).required(),
    forms::field("controls", &InspectionRecord::controls).required(),
    forms::field("notes", &InspectionRecord::notes).required(),
    forms::field("saved_at_ms", &InspectionRecord::saved_at_ms).required());

// What `inspect_save` answers.
struct InspectionSaveResult {
    std::string json_path;
    std::string csv_path;
    std::uint64_t attempt = 1;  // records of this serial the log now holds
    std::string verdict;
    bool mismatch = false;
    std::uint64_t warnings = 0;

    bool operator==(const InspectionSaveResult&) const = default;
};
ORVANE_RECORD(InspectionSaveResult,
    forms::field("json_path", &InspectionSaveResult::json_path),
    forms::field("csv_path", &InspectionSaveResult::csv_path),
    forms::field("attempt", &InspectionSaveResult::attempt),
    forms::field("verdict", &InspectionSaveResult::verdict),
    forms::field("mismatch", &InspectionSaveResult::mismatch),
    forms::field("warnings", &InspectionSaveResult::warnings));

// A record before finalising: the unit's identity and status, the connection, the page's draft
// and the run's results; verdict fields empty and `saved_at_ms` 0.
InspectionRecord inspection_record_new(const RecordDraft& draft, const DeviceIdentity& identity,
                                       const ConnectionInfo& connection, const DeviceStatus& status, KeyResult keys,
                                       std::vector<ControlResult> controls);

// ---- JSON ----

// The longest record text read: a log line, and so a record written, is at most this long (its
// line feed not counted). The writer checks a record against it before anything is stored.
inline constexpr std::size_t kInspectionLineCap = 4u << 20;

// Parses JSON text, refusing a key given twice in one object ("duplicate field `{}`"), text over
// kInspectionLineCap and nesting deeper than 64.
std::expected<nlohmann::json, std::string> inspection_json_parse(std::string_view text);

std::expected<RecordDraft, std::string> record_draft_from_json(const nlohmann::json& v);
std::expected<InspectionRecord, std::string> inspection_record_from_json(const nlohmann::json& v);
// Text to record: the parse above and the record reader.
std::expected<InspectionRecord, std::string> inspection_record_from_text(std::string_view text);

// Compact JSON text of any record of this area.
template <class T>
std::string inspection_json_text(const T& record) {
    return forms::to_json_text(record);
}

}  // namespace orvane
