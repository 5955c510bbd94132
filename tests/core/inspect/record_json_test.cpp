// The one JSON form of the inspection records: compact writing in declared order with nulls,
// reading in any order with unknown keys skipped, duplicates and missing keys refused, the array
// form, integer widths, and the trace warnings' tagged form.
#include <gtest/gtest.h>

#include "inspect/record.hpp"
#include "inspect/texts.hpp"
#include "record_samples.hpp"

namespace orvane {
namespace {

using testing::sample_record;

// Gives the reader's message, or "no failure" when the text reads as a record, so a text accepted
// by mistake fails as a plain string comparison that shows what was expected.
std::string read_failure(std::string_view text) {
    auto r = inspection_record_from_text(text);
    return r ? std::string("no failure") : r.error();
}

// Reading a draft has two stages, parsing the text and then taking the fields from the value. The
// message of whichever stage refuses first comes back, so a case need not know which one it was.
std::string draft_failure(std::string_view text) {
    auto v = inspection_json_parse(text);
    if (!v) return v.error();
    auto r = record_draft_from_json(*v);
    return r ? std::string("no failure") : r.error();
}

TEST(InspectionRecordJson, WritesCompactInDeclaredOrderWithNulls) {
    InspectionRecord r = sample_record("A1");
    // The sample sets usb_cc to 2; clearing it makes the writer show that an absent value is
    // written as null and not left out.
    r.usb_cc.reset();
    // The newline, quotes and tab must come out escaped, while the ü stays as its own UTF-8 bytes.
    r.notes = "line one\nline \"two\", tab\there ü";
    const std::string text = inspection_json_text(r);
    // The notes hold a real newline, so this passes only if the writer both escapes it and adds no
    // line breaks of its own.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // This stands for "no space after a colon" only as long as no string value in the sample holds
    // a colon followed by a space; the times hold colons but no spaces.
    EXPECT_EQ(text.find(": "), std::string::npos);
    // The prefix pins key order and number forms up to the first step. The remaining steps, the
    // keys and the controls are left to the round trip below.
    EXPECT_TRUE(text.starts_with(
        R"({"serial":"A1","model":"ORVANE","firmware":"1.4.2","hardware_revision":12,"protocol_version":3,)"
        R"("transport":"simulator","simulated":true,"started_at":"2025-03-01T10:00:00+01:00",)"
        R"("finished_at":"2025-03-01T10:05:00+01:00","seconds":300,"usb_cc":null,"led_budget_ma":1500,)"
        R"("pass":false,"verdict":"","claimed_verdict":"pass","verdict_mismatch":false,"verdict_reasons":[],)"
        R"("skipped_steps":[],"warnings":[],"steps":[{"id":"identity","pass":true,"skipped":false,"seconds":3,"detail":"ok"})"))
        << text;
    EXPECT_TRUE(text.ends_with(R"("notes":"line one\nline \"two\", tab\there ü","saved_at_ms":0})")) << text;
    // Reading back must give an equal record, which also shows that null returns as an empty
    // optional and that the escapes undo exactly.
    auto back = inspection_record_from_text(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
}

TEST(InspectionRecordJson, VerdictAndWarningForms) {
    // The verdict is filled by hand and not computed from a trace, so its figures need not agree:
    // it passes with a jitter of 0 and still lists a jitter warning. Only the written form matters
    // here.
    TraceVerdict v;
    v.samples = 2;
    v.max = 4095;
    v.span = 4095;
    v.reached_low = v.reached_high = true;
    v.max_step = 4095;
    v.jumps = 1;
    v.raw_max = 4095;
    v.pass = true;
    v.warnings = {TraceWarning::jump(4095), TraceWarning::jitter(70), TraceWarning::reversed(),
                  TraceWarning::short_travel(10), TraceWarning::end_not_reached(true), TraceWarning::detent_off(300),
                  TraceWarning::no_detent()};
    const std::string text = forms::to_json_text(ControlResult{1, 2, v});
    // Each warning is an object tagged by its code, and the name of its second key depends on that
    // code: step, spread, span, low or off. The codes reversed and no_detent carry nothing more.
    // The unset raw_center and detent_off are written as null.
    EXPECT_EQ(text,
              R"({"kind":1,"index":2,"verdict":{"samples":2,"min":0,"max":4095,"span":4095,"reached_low":true,)"
              R"("reached_high":true,"max_step":4095,"jumps":1,"jitter":0,"reversals":0,"reversed":false,"raw_min":0,)"
              R"("raw_max":4095,"raw_center":null,"detent_off":null,"pass":true,"warnings":[{"code":"jump","step":4095},)"
              R"({"code":"jitter","spread":70},{"code":"reversed"},{"code":"short_travel","span":10},)"
              R"({"code":"end_not_reached","low":true},{"code":"detent_off","off":300},{"code":"no_detent"}]}})");
    auto back = forms::from_json<ControlResult>(nlohmann::json::parse(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (ControlResult{1, 2, v}));
}

TEST(InspectionRecordJson, WarningReadingFailures) {
    // The second text is a part the message must contain; an empty one means the reading must
    // succeed. 65536 is one past the largest 16-bit step, and the last case shows that an extra
    // key is tolerated.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"step":3})", "missing field `code`"},
        {R"({"code":"wobble"})", "unknown variant `wobble`"},
        {R"({"code":"jump"})", "missing field `step`"},
        {R"({"code":"end_not_reached"})", "missing field `low`"},
        {R"({"code":"jump","step":65536})", "65536"},
        {R"({"code":"reversed","extra":1})", ""},
    };
    for (const auto& [text, part] : cases) {
        auto r = forms::from_json<TraceWarning>(nlohmann::json::parse(text));
        if (part.empty()) {
            EXPECT_TRUE(r) << text;
        } else {
            // The assertion has to stop the test here, since the next line takes the error of a
            // result that would otherwise hold a value.
            ASSERT_FALSE(r) << text;
            EXPECT_NE(r.error().message.find(part), std::string::npos) << r.error().message;
        }
    }
}

TEST(InspectionRecordJson, ReadingOptionalAndUnknownKeys) {
    // A line without any of the keys that may be absent, with an unknown key and in another order.
    const std::string text =
        R"({"notes":"n","saved_at_ms":5,"serial":"S","model":"M","firmware":"1.0.0","hardware_revision":0,)"
        R"("protocol_version":1,"transport":"raw hid","simulated":false,"started_at":"a","finished_at":"b",)"
        R"("seconds":1,"pass":true,"steps":[],"keys":{"pressed":[],"released":[],"missing":[],"chatter":[],"extra":1},)"
        R"("controls":[],"future_key":{"x":[1,2]}})";
    auto r = inspection_record_from_text(text);
    // Unknown keys are passed over at both depths, "extra" inside keys and "future_key" at the
    // top, whose nested value has to be skipped whole.
    ASSERT_TRUE(r) << r.error();
    // An absent optional reads as empty, while absent texts, flags and lists take their empty or
    // false defaults.
    EXPECT_EQ(r->usb_cc, std::nullopt);
    EXPECT_EQ(r->led_budget_ma, std::nullopt);
    EXPECT_EQ(r->verdict, "");
    EXPECT_EQ(r->claimed_verdict, "");
    EXPECT_FALSE(r->verdict_mismatch);
    EXPECT_TRUE(r->verdict_reasons.empty() && r->skipped_steps.empty() && r->warnings.empty());
    EXPECT_EQ(r->saved_at_ms, 5u);
}

TEST(InspectionRecordJson, ReadingFailures) {
    const std::string good = inspection_json_text(sample_record("A1"));
    // Removes one key from the written sample. The ordered JSON type keeps the other keys in their
    // written order, so the missing key is the only difference from a text that reads well.
    auto without = [&](std::string_view key) {
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(good);
        j.erase(std::string(key));
        return j.dump();
    };
    EXPECT_EQ(read_failure(without("notes")), "missing field `notes`");
    EXPECT_EQ(read_failure(without("saved_at_ms")), "missing field `saved_at_ms`");
    EXPECT_EQ(read_failure(without("pass")), "missing field `pass`");
    std::string twice = good;
    // Position 1 is just after the opening brace, so the added serial is read first and the
    // record's own becomes the duplicate.
    twice.insert(1, R"("serial":"B2",)");
    EXPECT_EQ(read_failure(twice), "duplicate field `serial`");
    std::string nested_twice = good;
    // The 13 characters replaced are exactly "detail":"ok" with its quotes. The first match lies
    // in the first step, which then holds two ids, so duplicates are refused in nested objects
    // too.
    nested_twice.replace(nested_twice.find(R"("detail":"ok")"), 13, R"("detail":"ok","id":"x")");
    EXPECT_EQ(read_failure(nested_twice), "duplicate field `id`");
    std::string wide = good;
    // The 22 characters are the key, the colon and 12. The new value 256 is one past what 8 bits
    // hold, and the message must name that width.
    wide.replace(wide.find(R"("hardware_revision":12)"), 22, R"("hardware_revision":256)");
    EXPECT_NE(read_failure(wide).find("u8"), std::string::npos);
    // A hundred opening brackets that never close must end in an error; its wording is left open.
    std::string deep(100, '[');
    EXPECT_NE(read_failure(deep), "no failure");
}

TEST(InspectionRecordJson, DraftReading) {
    // The key page_extra is unknown to the draft and must not stop the reading.
    const std::string good =
        R"({"started_at":"s","finished_at":"f","seconds":12,"verdict":"pass","steps":[{"id":"keys","pass":true,)"
        R"("skipped":false,"seconds":2,"detail":"all keys"}],"notes":"","page_extra":true})";
    auto v = inspection_json_parse(good);
    ASSERT_TRUE(v);
    auto d = record_draft_from_json(*v);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->seconds, 12u);
    ASSERT_EQ(d->steps.size(), 1u);
    EXPECT_EQ(d->steps[0].detail, "all keys");
    // The array form, and its failures naming the record.
    auto arr = inspection_json_parse(R"(["s","f",12,"fail",[["keys",false,true,0,""]],"note"])");
    ASSERT_TRUE(arr);
    auto from_array = record_draft_from_json(*arr);
    ASSERT_TRUE(from_array) << from_array.error();
    // Without keys the position decides: in a step the third element is skipped, here true after a
    // false pass.
    EXPECT_TRUE(from_array->steps[0].skipped);
    // An array must hold all its elements. Three of six are refused in the name of the draft, and
    // two of five inside steps in the name of the step.
    EXPECT_NE(draft_failure(R"(["s","f",12])").find("struct RecordDraft with 6 elements"), std::string::npos);
    EXPECT_NE(draft_failure(R"(["s","f",12,"pass",[["keys",true]],""])").find("struct StepResult with 5 elements"),
              std::string::npos);
    // Each part is searched for within the message, not compared with the whole. Negative,
    // fractional negative and quoted seconds all end in the same expectation.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"started_at":"s","finished_at":"f","seconds":-1,"verdict":"","steps":[],"notes":""})",
         "invalid value: integer `-1`, expected a non-negative number of seconds"},
        {R"({"started_at":"s","finished_at":"f","seconds":-0.5,"verdict":"","steps":[],"notes":""})",
         "expected a non-negative number of seconds"},
        {R"({"started_at":"s","finished_at":"f","seconds":"1","verdict":"","steps":[],"notes":""})",
         "invalid type: string \"1\", expected a non-negative number of seconds"},
        {R"({"started_at":"s","finished_at":"f","seconds":1,"verdict":"","steps":"none","notes":""})", "a sequence"},
        {R"({"started_at":"s","finished_at":"f","seconds":1,"verdict":"","steps":[]})", "missing field `notes`"},
        {R"({"started_at":"s","started_at":"t","finished_at":"f","seconds":1,"verdict":"","steps":[],"notes":""})",
         "duplicate field `started_at`"},
    };
    for (const auto& [text, part] : cases) EXPECT_NE(draft_failure(text).find(part), std::string::npos) << text;
}

TEST(InspectionRecordJson, DraftSecondsTakeAnyNonNegativeNumber) {
    struct Case {
        const char* seconds;
        double read;
        std::uint32_t kept;  // the record's whole seconds
    };
    // The draft keeps the number as given, and the record rounds it to the nearest whole second:
    // 1.5 becomes 2 and 12.25 becomes 12. 4294967296 is one past the largest 32-bit value and is
    // held at that maximum instead of wrapping to 0.
    const Case cases[] = {
        {"0", 0, 0},
        {"1.5", 1.5, 2},
        {"12.25", 12.25, 12},
        {"4294967296", 4294967296.0, UINT32_MAX},
        {"1e12", 1e12, UINT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The seconds are spliced in as text so that the parser meets the exact spelling, such as
        // 1e12.
        auto v = inspection_json_parse(std::string(R"({"started_at":"s","finished_at":"f","seconds":)") + c.seconds +
                                       R"(,"verdict":"pass","steps":[],"notes":""})");
        ASSERT_TRUE(v) << v.error();
        auto d = record_draft_from_json(*v);
        ASSERT_TRUE(d) << d.error();
        // Exact comparison is sound, as a double holds each of these values without rounding.
        EXPECT_EQ(d->seconds, c.read);
        const InspectionRecord r = inspection_record_new(*d, DeviceIdentity{}, ConnectionInfo{}, DeviceStatus{}, {}, {});
        EXPECT_EQ(r.seconds, c.kept);
    }
}

TEST(InspectionRecordJson, RecordFromDraftAndUnit) {
    RecordDraft draft{"s", "f", 42, "pass", {{"keys", true, false, 4, "d"}}, "notes"};
    DeviceIdentity id{3, "1.4.2", 12, "SER-1", "ORVANE"};
    DeviceStatus status;
    status.usb_cc = 2;
    KeyResult keys{{"fn:1"}, {"fn:1"}, {}, {}};
    const InspectionRecord r = inspection_record_new(draft, id, ConnectionInfo{"raw hid", "p", "/dev/x", false}, status,
                                                     keys, {ControlResult{}});
    EXPECT_EQ(r.serial, "SER-1");
    EXPECT_EQ(r.firmware, "1.4.2");
    EXPECT_EQ(r.hardware_revision, 12);
    EXPECT_EQ(r.transport, "raw hid");
    EXPECT_FALSE(r.simulated);
    EXPECT_EQ(r.usb_cc, 2);
    // The status was given only a usb_cc, so the budget stays empty in the record.
    EXPECT_EQ(r.led_budget_ma, std::nullopt);
    // The draft's verdict is kept only as a claim. The record's own verdict stays empty, and the
    // save time 0, when a record is merely built.
    EXPECT_EQ(r.claimed_verdict, "pass");
    EXPECT_EQ(r.verdict, "");
    EXPECT_EQ(r.saved_at_ms, 0u);
    EXPECT_EQ(r.keys, keys);
    EXPECT_EQ(r.controls.size(), 1u);
    EXPECT_EQ(r.steps, draft.steps);
}

TEST(InspectionRecordJson, SaveResultForm) {
    // The result is filled by position, so a change in the order of its fields has to be followed
    // here as well as in the expected text.
    EXPECT_EQ(forms::to_json_text(InspectionSaveResult{"/d/inspections.jsonl", "/d/inspections.csv", 2, "fail", true, 3}),
              R"({"json_path":"/d/inspections.jsonl","csv_path":"/d/inspections.csv","attempt":2,"verdict":"fail",)"
              R"("mismatch":true,"warnings":3})");
}

}  // namespace
}  // namespace orvane
