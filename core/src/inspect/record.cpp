/*
 * Turns JSON into inspection types and builds a fresh record from a finished draft. Text passes a
 * size limit, then a parse that watches nesting and repeated keys, and the resulting value goes
 * through the codecs, where the first error ends the read. Failures come back as
 * `std::unexpected`, with the codec errors reduced to their message at the outer functions. No
 * state is kept between calls.
 */
#include "inspect/record.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "common/text_format.hpp"
#include "inspect/texts.hpp"

namespace orvane {

// `code` is read first because it decides which other key is required: a Jump needs `step` as a
// 16-bit number, while NoDetent needs nothing more. Keys that the variant does not use are not
// looked at.
forms::Read<TraceWarning> forms::Codec<TraceWarning>::read(const nlohmann::json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(describe(v), struct_expecting("TraceWarning")));
    const auto code_it = v.find("code");
    if (code_it == v.end()) return std::unexpected(missing_field("code"));
    auto code = Codec<TraceWarningCode>::read(*code_it);
    if (!code) return std::unexpected(std::move(code.error()));

    // The variant's own field, read with its width.
    auto u16_field = [&](std::string_view key) -> Read<std::uint16_t> {
        const auto it = v.find(key);
        if (it == v.end()) return std::unexpected(missing_field(key));
        return Codec<std::uint16_t>::read(*it);
    };
    TraceWarning w;
    w.code = *code;
    std::string_view key;
    switch (*code) {
        case TraceWarningCode::Jump: key = "step"; break;
        case TraceWarningCode::Jitter: key = "spread"; break;
        case TraceWarningCode::ShortTravel: key = "span"; break;
        case TraceWarningCode::DetentOff: key = "off"; break;
        // The one variant carrying a bool, so it returns here and leaves `value` as constructed.
        case TraceWarningCode::EndNotReached: {
            const auto it = v.find("low");
            if (it == v.end()) return std::unexpected(missing_field("low"));
            auto low = Codec<bool>::read(*it);
            if (!low) return std::unexpected(std::move(low.error()));
            w.low = *low;
            return w;
        }
        case TraceWarningCode::Reversed:
        case TraceWarningCode::NoDetent: return w;
    }
    // Each case that gets this far has set `key`; a new code with a 16-bit field must do so too.
    auto value = u16_field(key);
    if (!value) return std::unexpected(std::move(value.error()));
    w.value = *value;
    return w;
}

forms::Read<double> SecondsCodec::read(const nlohmann::json& v) {
    auto n = forms::number_from_json(v, inspect_texts::kSecondsExpecting);
    if (!n) return n;
    // NaN compares false with 0, so the sign test alone would let it through.
    if (!std::isfinite(*n) || *n < 0)
        return std::unexpected(forms::invalid_value(forms::describe(v), inspect_texts::kSecondsExpecting));
    return *n;
}

// The draft's verdict is stored only as `claimed_verdict`. The record's own verdict and
// `saved_at_ms` are left as constructed, for inspection_record_append to settle at the save.
InspectionRecord inspection_record_new(const RecordDraft& draft, const DeviceIdentity& identity,
                                       const ConnectionInfo& connection, const DeviceStatus& status, KeyResult keys,
                                       std::vector<ControlResult> controls) {
    InspectionRecord r;
    r.serial = identity.serial;
    r.model = identity.model;
    r.firmware = identity.firmware;
    r.hardware_revision = identity.hardware_revision;
    r.protocol_version = identity.protocol_version;
    r.transport = connection.transport;
    r.simulated = connection.simulated;
    r.started_at = draft.started_at;
    r.finished_at = draft.finished_at;
    // Rounds halves up, so 12.5 gives 13, and caps at 4294967295 because converting a larger
    // double to 32 bits is undefined.
    r.seconds = static_cast<std::uint32_t>(std::min(std::round(draft.seconds), double{UINT32_MAX}));
    r.usb_cc = status.usb_cc;
    r.led_budget_ma = status.led_budget_ma;
    r.claimed_verdict = draft.verdict;
    r.steps = draft.steps;
    r.keys = std::move(keys);
    r.controls = std::move(controls);
    r.notes = draft.notes;
    return r;
}

namespace {

constexpr int kMaxDepth = 64;

// Thrown from the parser callback to stop at the first refusal.
struct ParseRefusal {
    std::string message;
};

template <class T>
std::expected<T, std::string> read_as(const nlohmann::json& v) {
    auto r = forms::from_json<T>(v);
    if (!r) return std::unexpected(std::move(r.error().message));
    return std::move(*r);
}

}  // namespace

std::expected<nlohmann::json, std::string> inspection_json_parse(std::string_view text) {
    // Checked before parsing, so an oversized text costs no parse; one of exactly the cap is
    // accepted.
    if (text.size() > kInspectionLineCap) return std::unexpected(text_format("text of {} bytes is over the limit", text.size()));
    // One set of keys per object being read, innermost last.
    std::vector<std::set<std::string, std::less<>>> open_objects;
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        // The outermost bracket reports depth 0, so the 65th nested one reports 64 and passes, and
        // the 66th is refused.
        if (depth > kMaxDepth) throw ParseRefusal{"the text is nested too deeply"};
        switch (event) {
            case E::object_start: open_objects.emplace_back(); break;
            case E::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case E::key:
                // The parser would otherwise quietly keep just one of two equal keys. Names are
                // compared within one object: {"a":1,"a":2} is refused, {"a":{"b":1},"b":2} is
                // not.
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                    throw ParseRefusal{text_format(inspect_texts::kDuplicateField, parsed.get<std::string>())};
                break;
            default: break;
        }
        // Returning false would merely drop the value and carry on, hence the throw for a refusal.
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), watch);
    } catch (const ParseRefusal& r) {
        return std::unexpected(r.message);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<RecordDraft, std::string> record_draft_from_json(const nlohmann::json& v) { return read_as<RecordDraft>(v); }

// Repeated keys can no longer be seen in a parsed value, so that check holds only for values from
// inspection_json_parse.
std::expected<InspectionRecord, std::string> inspection_record_from_json(const nlohmann::json& v) {
    return read_as<InspectionRecord>(v);
}

std::expected<InspectionRecord, std::string> inspection_record_from_text(std::string_view text) {
    auto v = inspection_json_parse(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return inspection_record_from_json(*v);
}

}  // namespace orvane
