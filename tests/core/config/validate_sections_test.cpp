// The rules of the sections and the rules that span every preset.
#include <gtest/gtest.h>

#include <variant>

#include "config/rules/colour.hpp"
#include "config/rules/keystroke.hpp"

#include "validate_cases.hpp"

namespace orvane::testing {
namespace {

// The comparison is with an empty report, so a stray warning fails this test just as an error
// would.
TEST(ValidateSections, CleanConfigurationsGiveNothing) {
    EXPECT_EQ(config_validate_entry(clean_config()), ValidationReport{});
    EXPECT_EQ(config_validate_entry(config_default()), ValidationReport{});
}

TEST(ValidateSections, E01) {
    run_cases({
        {"schema 2 hides everything else",
         [](Config& c) {
             // An unsupported schema ends validation early. The empty name, the 5000 mA budget and
             // the three presets would each raise a finding of their own under schema 1, but the
             // report must hold E01 alone.
             c.schema_version = 2;
             c.device.name = "";
             c.led.current_budget_ma = 5000;
             c.preset.resize(3);
         },
         {issue("E01", "schema_version", "schema_version 2 is not supported (expected 1)")}},
        {"schema 0",
         [](Config& c) { c.schema_version = 0; },
         {issue("E01", "schema_version", "schema_version 0 is not supported (expected 1)")}},
    });
}

// Length is counted in characters, not bytes, and is judged apart from printability. Fifteen
// letters plus a two-byte accented letter make 16 characters in 17 bytes, so that name fails on
// printability alone; with sixteen letters it is 17 characters and gives both findings, length
// first. Several bad characters still give one finding.
TEST(ValidateSections, E04Device) {
    const auto length = issue("E04", "device.name", "device.name must be 1 to 16 characters");
    const auto printable = issue("E04", "device.name", "device.name must be printable ASCII");
    run_cases({
        {"empty name", [](Config& c) { c.device.name = ""; }, {length}},
        {"16 characters pass", [](Config& c) { c.device.name = "abcdefghijklmnop"; }, {}},
        {"17 characters", [](Config& c) { c.device.name = "abcdefghijklmnopq"; }, {length}},
        {"16 characters, 17 bytes", [](Config& c) { c.device.name = "abcdefghijklmno\xC3\xA9"; }, {printable}},
        {"17 characters with an accent", [](Config& c) { c.device.name = "abcdefghijklmnop\xC3\xA9"; },
         {length, printable}},
        {"two control characters, one finding", [](Config& c) { c.device.name = "a\tb\x7F"; }, {printable}},
        {"midi channel 0", [](Config& c) { c.device.midi_channel = 0; },
         {issue("E04", "device.midi_channel", "device.midi_channel must be 1 to 16")}},
        {"midi channel 17", [](Config& c) { c.device.midi_channel = 17; },
         {issue("E04", "device.midi_channel", "device.midi_channel must be 1 to 16")}},
        {"active preset 9", [](Config& c) { c.device.active_preset = 9; },
         {issue("E04", "device.active_preset", "device.active_preset must be 1 to 8")}},
        {"active preset 0", [](Config& c) { c.device.active_preset = 0; },
         {issue("E04", "device.active_preset", "device.active_preset must be 1 to 8")}},
    });
}

TEST(ValidateSections, E04UsbName) {
    // All the name rules share this one message, so a case shows that a name is refused but not
    // which rule refused it.
    const auto bad = issue("E04", "usb.name",
                           "usb.name must be 6 to 24 characters starting with `ORVANE`, hold only [A-Za-z0-9 _.-], "
                           "not end with a space and not contain `TRS IN`");
    // The inner lambda captures the name by value because it runs after this helper has returned.
    // The longest accepted name below is `ORVANE_` (7) plus 17 letters, 24 bytes; one more letter
    // makes 25.
    auto named = [](std::string name) { return [name](Config& c) { c.usb.name = name; }; };
    run_cases({
        {"product name and 2", named("ORVANE 2"), {}},
        {"product name alone", named("ORVANE"), {}},
        {"24 bytes", named("ORVANE_abcdefghijklmnopq"), {}},
        {"25 bytes", named("ORVANE_abcdefghijklmnopqr"), {bad}},
        {"contains TRS IN", named("ORVANE TRS INPUT"), {bad}},
        {"trailing space", named("ORVANE "), {bad}},
        {"lower-case start", named("orvane 2"), {bad}},
        {"other character", named("ORVANE/2"), {bad}},
    });
}

// Each upper limit is tried one step beyond, and the host timeout also exactly on it. Brightness
// 101 gives a range error and nothing about idle, since raising brightness cannot put idle above
// it. For the budget only the lower bound of 100 is an E04; the upper bound is a rule of its own,
// E16.
TEST(ValidateSections, E04Led) {
    run_cases({
        {"brightness 101 is also above idle",
         [](Config& c) { c.led.brightness = 101; },
         {issue("E04", "led.brightness", "led.brightness must be 0 to 100")}},
        {"host timeout", [](Config& c) { c.led.host_timeout_ms = 60001; },
         {issue("E04", "led.host_timeout_ms", "led.host_timeout_ms must be 0 to 60000")}},
        {"host timeout 60000 passes", [](Config& c) { c.led.host_timeout_ms = 60000; }, {}},
        {"light channel", [](Config& c) { c.led.light_channel = 17; },
         {issue("E04", "led.light_channel", "led.light_channel must be 0 (off) to 16")}},
        {"feedback timeout", [](Config& c) { c.led.feedback_timeout_ms = 60001; },
         {issue("E04", "led.feedback_timeout_ms", "led.feedback_timeout_ms must be 0 to 60000")}},
        {"local press", [](Config& c) { c.led.local_press_ms = 5001; },
         {issue("E04", "led.local_press_ms", "led.local_press_ms must be 0 to 5000")}},
        {"budget 99", [](Config& c) { c.led.current_budget_ma = 99; },
         {issue("E04", "led.current_budget_ma", "led.current_budget_ma must be at least 100")}},
        {"budget 100 passes", [](Config& c) { c.led.current_budget_ma = 100; }, {}},
    });
}

TEST(ValidateSections, E15AndE16) {
    run_cases({
        {"idle above brightness",
         [](Config& c) {
             c.led.brightness = 50;
             // The value 120 breaks two independent rules: it is above the fixed limit of 100 and
             // above the brightness of 50. Both are reported on the same path, the range error
             // first. Being equal to the brightness is allowed, as the next case shows.
             c.led.idle_brightness = 120;
         },
         {issue("E04", "led.idle_brightness", "led.idle_brightness must be 0 to 100"),
          issue("E15", "led.idle_brightness", "idle_brightness 120 is above brightness 50")}},
        {"idle equal passes", [](Config& c) { c.led.idle_brightness = c.led.brightness; }, {}},
        {"budget 801", [](Config& c) { c.led.current_budget_ma = 801; },
         {issue("E16", "led.current_budget_ma", "current_budget_ma 801 is above the 800 mA budget")}},
        {"budget 800 passes", [](Config& c) { c.led.current_budget_ma = 800; }, {}},
    });
}

TEST(ValidateSections, PaletteE05E17E19) {
    auto palette = [](std::vector<std::uint8_t> indexes) {
        // Captured by value, since the vector passed to the helper is gone by the time the case
        // runs. The colour is a valid one, so the findings come from the indexes alone.
        return [indexes](Config& c) {
            for (auto i : indexes) c.led.palette.push_back(PaletteEntry{i, "#102030"});
        };
    };
    std::vector<std::uint8_t> sixty_five(65);
    // Gives indexes 0 to 64, all distinct and within 0 to 127, so 65 entries can break nothing but
    // the count limit of 64.
    for (std::size_t i = 0; i < sixty_five.size(); ++i) sixty_five[i] = static_cast<std::uint8_t>(i);
    // For 3, 3, 200, 3 the first 3 is accepted, the second and the fourth entry are duplicates of
    // it, and 200 is out of range. The wording stays "appears twice" even at the third 3. An index
    // out of range is not remembered, so a repeated 200 gives two range errors and no duplicate.
    // The bad colour takes its expected text from colour_parse, so a new wording there does not
    // break this case.
    run_cases({
        {"3, 3, 200, 3", palette({3, 3, 200, 3}),
         {issue("E05", "led.palette[1].index", "palette index 3 appears twice"),
          issue("E05", "led.palette[2].index", "palette index 200 is outside 0 to 127"),
          issue("E05", "led.palette[3].index", "palette index 3 appears twice")}},
        {"200 twice is not remembered", palette({200, 200}),
         {issue("E05", "led.palette[0].index", "palette index 200 is outside 0 to 127"),
          issue("E05", "led.palette[1].index", "palette index 200 is outside 0 to 127")}},
        {"64 entries pass", palette(std::vector<std::uint8_t>(sixty_five.begin(), sixty_five.end() - 1)), {}},
        {"65 entries", palette(sixty_five),
         {issue("E19", "led.palette", "65 palette entries; the device holds at most 64")}},
        {"bad colour",
         [](Config& c) { c.led.palette.push_back(PaletteEntry{5, "red"}); },
         {issue("E17", "led.palette[0].color", colour_parse("red").error())}},
    });
}

// Both ports share one range finding, which is filed under osc.send_port even when the receive
// port is the bad one. A host made of spaces counts as empty. The host limit is in bytes: 63 pass,
// 64 fail.
TEST(ValidateSections, E04OledOsc) {
    run_cases({
        {"oled channel", [](Config& c) { c.oled.midi_in_channel = 17; },
         {issue("E04", "oled.midi_in_channel", "oled.midi_in_channel must be 0 (every channel) to 16")}},
        {"dim after", [](Config& c) { c.oled.dim_after_s = 3601; },
         {issue("E04", "oled.dim_after_s", "oled.dim_after_s must be 0 to 3600")}},
        {"timeout", [](Config& c) { c.oled.timeout_s = 3601; },
         {issue("E04", "oled.timeout_s", "oled.timeout_s must be 0 to 3600")}},
        {"receive port 0", [](Config& c) { c.osc.recv_port = 0; },
         {issue("E04", "osc.send_port", "OSC ports must be 1 to 65535")}},
        {"rate 0", [](Config& c) { c.osc.send_rate_hz = 0; },
         {issue("E04", "osc.send_rate_hz", "osc.send_rate_hz must be 1 to 200")}},
        {"rate 201", [](Config& c) { c.osc.send_rate_hz = 201; },
         {issue("E04", "osc.send_rate_hz", "osc.send_rate_hz must be 1 to 200")}},
        {"host of spaces", [](Config& c) { c.osc.host = "   "; },
         {issue("E04", "osc.host", "osc.host must not be empty")}},
        {"host of 63 bytes", [](Config& c) { c.osc.host = std::string(63, 'h'); }, {}},
        {"host of 64 bytes", [](Config& c) { c.osc.host = std::string(64, 'h'); },
         {issue("E04", "osc.host", "osc.host must be at most 63 bytes")}},
    });
}

TEST(ValidateSections, E13AndE14) {
    const auto prefix = issue("E14", "osc.prefix",
                              "osc.prefix must be empty or start with `/`, hold only [A-Za-z0-9_-/], be at most 32 "
                              "characters and not end with `/`");
    // The lengths below include the leading slash, so 31 letters give the accepted 32 bytes and 32
    // letters give 33. A lone slash fails because it also ends with one; an empty prefix is the
    // way to have none.
    auto prefixed = [](std::string p) { return [p](Config& c) { c.osc.prefix = p; }; };
    run_cases({
        {"equal ports", [](Config& c) { c.osc.recv_port = c.osc.send_port; },
         {issue("E13", "osc.recv_port", "osc.send_port and osc.recv_port must differ")}},
        {"both ports 0",
         [](Config& c) {
             // Two zero ports are equal as well as out of range. The report lists E13 before E04,
             // and a single E04 covers both ports.
             c.osc.send_port = 0;
             c.osc.recv_port = 0;
         },
         {issue("E13", "osc.recv_port", "osc.send_port and osc.recv_port must differ"),
          issue("E04", "osc.send_port", "OSC ports must be 1 to 65535")}},
        {"empty prefix", prefixed(""), {}},
        {"a_b-c/d", prefixed("/a_b-c/d"), {}},
        {"slash alone", prefixed("/"), {prefix}},
        {"ends with slash", prefixed("/a/"), {prefix}},
        {"no leading slash", prefixed("a"), {prefix}},
        {"other character", prefixed("/a.b"), {prefix}},
        {"32 bytes", prefixed("/" + std::string(31, 'a')), {}},
        {"33 bytes", prefixed("/" + std::string(32, 'a')), {prefix}},
    });
}

TEST(ValidateSections, CalibrationE05E18E04W04) {
    auto fader = [](std::uint8_t index, std::uint16_t lo, std::uint16_t hi) {
        // The values are captured by copy, as the helper's parameters do not outlive its call.
        return [=](Config& c) { c.calibration.fader.push_back(FaderCalibration{index, lo, hi, 6}); };
    };
    // After the expected errors a case may list expected warnings and then the unit's limits. The
    // half-scale test is exact: twice 2047 is 4094, below 4095, so it warns, while twice 2048 is
    // 4096 and passes. Equal ends give E18 without the span warning, although their span is 0.
    // Index 5 fails on four faders and passes once the limits say six, so the range follows the
    // unit.
    run_cases({
        {"equal ends", fader(1, 100, 100),
         {issue("E18", "calibration.fader[0].raw_min", "raw_min must be below raw_max")}},
        {"above the ADC", fader(1, 0, 5000),
         {issue("E04", "calibration.fader[0].raw_max", "raw_max 5000 is above the device ADC full scale 4095")}},
        {"span under half", fader(1, 0, 2047), {},
         {issue("W04", "calibration.fader[0]",
                "calibrated span 2047 is under half of the ADC full scale 4095; the device will refuse to store it")}},
        {"span 2048 passes", fader(1, 0, 2048), {}},
        {"index 0", fader(0, 0, 4095), {issue("E05", "calibration.fader[0].index", "index must be 1 to 4")}},
        {"index 5", fader(5, 0, 4095), {issue("E05", "calibration.fader[0].index", "index must be 1 to 4")}},
        {"index 5 with six faders", fader(5, 0, 4095), {}, {}, ValidationLimits{4095, 6, 4, 8}},
        {"index twice",
         [](Config& c) {
             // The first use of an index is accepted and the repeat carries the error, hence the
             // path with [1].
             c.calibration.fader.push_back(FaderCalibration{2, 0, 4095, 6});
             c.calibration.fader.push_back(FaderCalibration{2, 0, 4095, 6});
         },
         {issue("E05", "calibration.fader[1].index", "fader index 2 appears twice")}},
        {"pot twice, detent, centre",
         [](Config& c) {
             // The first pot has no centre, which is allowed. The second breaks three rules at
             // once: index 3 again, detent 1025 above 1024, and centre 50 below raw_min 100. The
             // third sits on the edges, with its centre equal to raw_max and its detent at 1024,
             // and passes.
             c.calibration.pot.push_back(PotCalibration{3, 0, 4095, std::nullopt, 24});
             c.calibration.pot.push_back(PotCalibration{3, 100, 4000, 50, 1025});
             c.calibration.pot.push_back(PotCalibration{1, 100, 4000, 4000, 1024});
         },
         {issue("E05", "calibration.pot[1].index", "pot index 3 appears twice"),
          issue("E04", "calibration.pot[1].detent_width", "detent_width must be 0 to 1024"),
          issue("E04", "calibration.pot[1].raw_center", "raw_center must lie between raw_min and raw_max")}},
        {"pot with small ADC",
         [](Config& c) { c.calibration.pot.push_back(PotCalibration{1, 0, 1100, std::nullopt, 24}); },
         {issue("E04", "calibration.pot[0].raw_max", "raw_max 1100 is above the device ADC full scale 1023")}, {},
         ValidationLimits{1023, 4, 4, 8}},
    });
}

// The required count is the unit's preset limit, so four presets pass on a unit of four while
// three fail on the default of eight. An empty list is accepted, and no per-preset rule then has
// anything to report.
TEST(ValidateSections, E07) {
    run_cases({
        {"three presets", [](Config& c) { c.preset.resize(3); },
         {issue("E07", "preset", "3 presets written; write either 8 or none")}},
        {"no presets, no preset rule", [](Config& c) { c.preset.clear(); }, {}},
        {"four presets on a unit of four", [](Config& c) { c.preset.resize(4); }, {}, {},
         ValidationLimits{4095, 4, 4, 4}},
    });
}

TEST(ValidateSections, KeyTextsE04E12AndPool) {
    // Sets the text of key k in the first preset; both values are copied into the lambda.
    auto text = [](std::size_t k, std::string t) { return [=](Config& c) { key0(c, k).text = t; }; };
    run_cases({
        {"64 bytes pass", text(0, std::string(64, 'x')), {}},
        {"65 bytes", text(0, std::string(65, 'x')),
         {issue("E04", "preset[0].key[0].text", "text must be at most 64 printable ASCII bytes")}},
        {"a tab", text(3, "a\tb"),
         {issue("E04", "preset[0].key[3].text", "text must be at most 64 printable ASCII bytes")}},
        {"bad macro", [](Config& c) { c.preset[2].key[5].macro = "{wait 10001}"; },
         {issue("E12", "preset[2].key[5].macro", macro_check("{wait 10001}").error())}},
        {"sysex on a note key",
         [](Config& c) { key0(c, 1).sysex = "F0 80 F7"; },
         {issue("E04", "preset[0].key[1].sysex", "every byte between F0 and F7 must be 00 to 7F")}},
        {"pool of exactly 2048 bytes",
         [](Config& c) {
             // 32 texts of 64 bytes over the presets.
             for (std::size_t n = 0; n < 32; ++n) c.preset[n / 8].key[n % 8].text = std::string(64, 't');
         },
         {}},
        {"pool of 2049 bytes with a macro that fails",
         [](Config& c) {
             // The 31 texts take 31 * 64 = 1984 bytes. The macro adds 53 + 12 = 65, which makes
             // 2049, one over the pool. Its source text is therefore counted in full although the
             // macro itself is refused, and both errors appear.
             for (std::size_t n = 0; n < 31; ++n) c.preset[n / 8].key[n % 8].text = std::string(64, 't');
             c.preset[7].key[0].macro = std::string(53, 'm') + "{wait 10001}";
         },
         {issue("E12", "preset[7].key[0].macro", macro_check("{wait 10001}").error()),
          issue("E04", "preset", "text and SysEx together exceed the shared 2048-byte pool")}},
        {"a failing SysEx counts nothing",
         [](Config& c) {
             // These texts fill the pool to exactly 2048 bytes. If the refused SysEx added even
             // one byte, a pool error would follow the E04 on the key.
             for (std::size_t n = 0; n < 32; ++n) c.preset[n / 8].key[n % 8].text = std::string(64, 't');
             c.preset[7].key[0].sysex = "F0 80 F7";
         },
         {issue("E04", "preset[7].key[0].sysex", "every byte between F0 and F7 must be 00 to 7F")}},
        {"a good SysEx counts its bytes, not its text",
         [](Config& c) {
             // 1984 + 60 = 2044 bytes of text, and the SysEx adds its 4 decoded bytes to reach
             // 2048. Counting its 8 hex digits instead would give 2052 and fail.
             for (std::size_t n = 0; n < 31; ++n) c.preset[n / 8].key[n % 8].text = std::string(64, 't');
             c.preset[7].key[0].text = std::string(60, 't');
             c.preset[7].key[1].sysex = "F07F01F7";
         },
         {}},
        {"one byte more",
         [](Config& c) {
             // The same sum with one more letter: 1984 + 61 + 4 = 2049.
             for (std::size_t n = 0; n < 31; ++n) c.preset[n / 8].key[n % 8].text = std::string(64, 't');
             c.preset[7].key[0].text = std::string(61, 't');
             c.preset[7].key[1].sysex = "F07F01F7";
         },
         {issue("E04", "preset", "text and SysEx together exceed the shared 2048-byte pool")}},
    });
}

TEST(ValidateSections, E19ExtrasInTheFile) {
    // 32 keys of four note extras each: 128 pass; one more fails.
    auto extras = [](std::size_t total) {
        return [total](Config& c) {
            KeyExtra extra;
            extra.note = 1;
            // Four extras go to each key, sixteen keys to a preset, so 128 extras fill presets 0
            // and 1. For example n = 70 lands in preset 1 on key 17 % 16 = 1.
            for (std::size_t n = 0; n < total; ++n) c.preset[n / 64].key[(n / 4) % 16].extra.push_back(extra);
        };
    };
    // All the extras play the same note, so a filled preset also raises this warning. Each pad is
    // named once although it holds four of the extras, because a repeated path is not added again.
    auto w09 = [](std::size_t p) {
        return issue("W09", "preset[" + std::to_string(p) + "]",
                     "note 1 on channel 1 is played by pad:1:1, pad:1:2, pad:1:3, pad:1:4, pad:2:1, pad:2:2, pad:2:3, "
                     "pad:2:4, pad:3:1, pad:3:2, pad:3:3, pad:3:4, pad:4:1, pad:4:2, pad:4:3, pad:4:4");
    };
    run_cases({
        {"128 pass", extras(128), {}, {w09(0), w09(1)}},
        {"129 fail",
         [&](Config& c) {
             extras(128)(c);
             KeyExtra extra;
             // A different note, in a preset that has no other extras, so that the 129th message
             // breaks the total without adding a third warning. The limit counts the whole file,
             // hence the path `preset` without an index.
             extra.note = 2;
             c.preset[2].key[0].extra.push_back(extra);
         },
         {issue("E19", "preset", "129 additional messages in the file; the device holds at most 128")},
         {w09(0), w09(1)}},
    });
}

TEST(ValidateSysex, Table) {
    struct Row {
        std::string text;
        // Either the decoded bytes or the error text; the loop below picks its checks by which one
        // is held.
        std::variant<std::vector<std::uint8_t>, std::string> result;
    };
    // F0, thirty bytes of 0x11 and F7, which is what `F0`, sixty digits `1` and `F7` decode to.
    // With 62 digits the message is 31 + 2 = 33 bytes, one too many for the device.
    std::vector<std::uint8_t> thirty_two(32, 0x11);
    thirty_two.front() = 0xF0;
    thirty_two.back() = 0xF7;
    // The rows also fix which complaint wins. Text length comes before decoding: `F0F` has an odd
    // digit but is reported as too short. Four spaces pass the length check, decode to nothing and
    // fail on the missing F0 and F7. Digits may be in either case, and spaces or tabs may split
    // bytes but not leave half of one: `7F1` is refused.
    const std::vector<Row> rows = {
        {"F0 7F 01 F7", std::vector<std::uint8_t>{0xF0, 0x7F, 0x01, 0xF7}},
        {"F07F01F7", std::vector<std::uint8_t>{0xF0, 0x7F, 0x01, 0xF7}},
        {"  f0\t7f  01 f7 ", std::vector<std::uint8_t>{0xF0, 0x7F, 0x01, 0xF7}},
        {"F0 7F1 F7", std::string("`7F1` is not a whole number of hex bytes")},
        {"F0 80 F7", std::string("every byte between F0 and F7 must be 00 to 7F")},
        {"F0 G0 F7", std::string("sysex must be hex bytes")},
        {"F0F", std::string("sysex must be 4 to 96 bytes of text")},
        {std::string(97, '0'), std::string("sysex must be 4 to 96 bytes of text")},
        {"F07F", std::string("a SysEx message starts with F0 and ends with F7")},
        {"    ", std::string("a SysEx message starts with F0 and ends with F7")},
        {"F0" + std::string(60, '1') + "F7", thirty_two},
        {"F0" + std::string(62, '1') + "F7", std::string("the device holds at most 32 bytes; this is 33")},
    };
    for (const auto& row : rows) {
        // Names the row's text in a failure message, since the rows share the same assertions.
        SCOPED_TRACE(row.text);
        const auto got = sysex_parse(row.text);
        if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&row.result)) {
            // This must be an ASSERT, because the next line reads the value and would be undefined
            // without one. A failure here leaves the test, so later rows do not run.
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *bytes);
        } else {
            // Guards the read of error() in the same way, as it is valid only when there is no
            // value.
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), std::get<std::string>(row.result));
        }
    }
}

}  // namespace
}  // namespace orvane::testing
