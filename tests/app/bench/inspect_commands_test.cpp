// A bench inspection through the dispatcher on the built-in simulator: begin, the key test with
// simulated presses, a fader sweep judged from its trace, marks, saving the record into the data
// folder's logs, history, and the order of the checks that keep a failing call from reaching the
// unit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/bench/bench_fixture.hpp"
#include "commands/bench_commands.hpp"
#include "inspect/log.hpp"
#include "inspect/run.hpp"
#include "inspect/texts.hpp"
#include "protocol/commands.hpp"
#include "support/special_files.hpp"

namespace orvane::testing {
namespace {

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every step passed, as the page sends it when the operator found nothing wrong.
nlohmann::json draft(const std::string& verdict, const std::string& notes = "") {
    nlohmann::json steps = nlohmann::json::array();
    for (const char* id : {"identity", "keys", "leds", "faders", "pots", "display"})
        steps.push_back({{"id", id}, {"pass", true}, {"skipped", false}, {"seconds", 3}, {"detail", ""}});
    return {{"started_at", "2026-12-17T09:40:00+00:00"},
            {"finished_at", "2026-12-17T09:44:10+00:00"},
            {"seconds", 250},
            {"verdict", verdict},
            {"steps", steps},
            {"notes", notes}};
}

class InspectCommands : public BenchTest {
protected:
    // Presses and releases every expected key once, the way the page's automatic step does.
    void press_every_key(const Json& expected) {
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ok("simulate_control", {{"kind", 2}, {"index", i}, {"value", 1}});
            ok("inspect_keys");
            ok("simulate_control", {{"kind", 2}, {"index", i}, {"value", 0}});
            ok("inspect_keys");
        }
    }

    // Places the given faders at raw positions and polls once; answers the poll report.
    Json place_and_poll(std::uint8_t kind, std::initializer_list<int> indexes, int raw) {
        for (int index : indexes) ok("inspect_place", {{"target", kind}, {"index", index}, {"raw", raw}});
        return ok("inspect_controls_poll");
    }

    // A sweep from the bottom to the top and back, a tenth of the scale per poll up and a little
    // less down (a way back that mirrors the way up would put a window "at rest" across the top).
    Json sweep(std::uint8_t kind, std::initializer_list<int> indexes) {
        for (int v = 10; v < 4095; v += 410) place_and_poll(kind, indexes, std::min(v, 4085));
        for (int v = 4085; v > 10; v -= 330) place_and_poll(kind, indexes, std::max(v, 10));
        return place_and_poll(kind, indexes, 10);
    }
};

TEST_F(InspectCommands, BeginReportsTheUnitTheLimitsAndAnEmptyKeyView) {
    const auto dir = use_data_folder();
    connect_sim();
    const Json begin = ok("inspect_begin");
    std::vector<std::string> members;
    for (const auto& [k, v] : begin.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"version", "capabilities", "status", "description", "led_budget",
                                                 "limits", "keys", "control_events", "previous", "dir"}));
    EXPECT_EQ(begin["limits"].dump(), R"({"adc_max":4095,"jump":1023,"jitter":63,"travel":2047,"edge":255,"detent":255})");
    const Json& expected = begin["keys"]["expected"];
    ASSERT_EQ(expected.size(), 26u);  // 24 panel keys and the two softkeys
    EXPECT_EQ(expected[0], "pad:1:1");
    EXPECT_EQ(expected[16], "fn:1");
    EXPECT_EQ(expected[20], "ch:1");
    EXPECT_EQ(expected[24], "softkey:1");
    EXPECT_EQ(expected[25], "softkey:2");
    EXPECT_EQ(begin["keys"]["missing"].size(), 26u);
    EXPECT_FALSE(begin["keys"]["complete"].get<bool>());
    EXPECT_TRUE(begin["control_events"].get<bool>());
    EXPECT_EQ(begin["previous"], 0);
    EXPECT_EQ(begin["dir"], dir.string());
    EXPECT_TRUE(begin["description"]["simulated"].get<bool>());
}

TEST_F(InspectCommands, EveryKeyPressedAndReleasedCompletesTheKeyTest) {
    use_data_folder();
    connect_sim();
    const Json begin = ok("inspect_begin");
    press_every_key(begin["keys"]["expected"]);
    const Json keys = ok("inspect_keys");
    EXPECT_TRUE(keys["complete"].get<bool>()) << keys.dump();
    EXPECT_EQ(keys["done"].size(), 26u);
    EXPECT_TRUE(keys["missing"].empty());
    EXPECT_TRUE(keys["chatter"].empty());
    EXPECT_TRUE(keys["held"].empty());
    EXPECT_EQ(keys["tally"]["softkey:2"].dump(), R"({"presses":1,"releases":1,"chatter":false,"down":false})");
}

TEST_F(InspectCommands, KeyTallyCountsBatchesAsTheyAreDrained) {
    connect_sim();
    ok("inspect_begin");
    // Two presses in one drained batch bounce; a key still down is held and missing.
    ok("simulate_control", {{"kind", 2}, {"index", 0}, {"value", 1}});
    ok("simulate_control", {{"kind", 2}, {"index", 0}, {"value", 0}});
    ok("simulate_control", {{"kind", 2}, {"index", 0}, {"value", 1}});
    ok("simulate_control", {{"kind", 2}, {"index", 5}, {"value", 1}});
    const Json keys = ok("inspect_keys");
    EXPECT_EQ(keys["chatter"], Json::array({"pad:1:1"}));
    EXPECT_EQ(keys["held"], Json::array({"pad:1:1", "pad:2:2"}));
    EXPECT_FALSE(keys["complete"].get<bool>());
    // poll_events drains as well (and hands the page every event drained so far), and its key
    // events count for the run.
    ok("simulate_control", {{"kind", 2}, {"index", 5}, {"value", 0}});
    const Json events = ok("poll_events");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.back()["index"], 5);
    EXPECT_EQ(events.back()["value"], 0);
    EXPECT_EQ(ok("inspect_keys")["tally"]["pad:2:2"]["releases"], 1);
}

TEST_F(InspectCommands, ASoftkeyCountsUnderItsNameWhicheverWayItIsMoved) {
    connect_sim();
    ok("inspect_begin");
    ok("simulate_control", {{"kind", 3}, {"index", 1}, {"value", 1}});  // softkey 2 as a softkey
    ok("simulate_control", {{"kind", 2}, {"index", 25}, {"value", 0}});  // and as key 25
    const Json keys = ok("inspect_keys");
    EXPECT_EQ(keys["done"], Json::array({"softkey:2"}));
}

TEST_F(InspectCommands, KeysPressedBeforeTheBeginDoNotCount) {
    connect_sim();
    ok("simulate_control", {{"kind", 2}, {"index", 3}, {"value", 1}});
    ok("simulate_control", {{"kind", 2}, {"index", 3}, {"value", 0}});
    ok("inspect_begin");
    EXPECT_TRUE(ok("inspect_keys")["tally"].empty());
}

TEST_F(InspectCommands, AFaderSweptEndToEndPassesItsTrace) {
    connect_sim();
    ok("inspect_begin");
    EXPECT_TRUE(ok("inspect_controls_open", {{"target", 0}, {"mask", 0b0101}}).is_null());
    const Json report = sweep(0, {1, 3});
    ASSERT_EQ(report["controls"].size(), 2u);  // bits 0 and 2: faders 1 and 3 only
    for (const Json& control : report["controls"]) {
        EXPECT_EQ(control["kind"], 0);
        const Json& v = control["verdict"];
        EXPECT_TRUE(v["pass"].get<bool>()) << v.dump();
        EXPECT_EQ(v["min"], 10);
        EXPECT_EQ(v["max"], 4085);
        EXPECT_TRUE(v["reached_low"].get<bool>());
        EXPECT_TRUE(v["reached_high"].get<bool>());
        EXPECT_EQ(v["reversals"], 1);
        EXPECT_TRUE(v["warnings"].empty()) << v.dump();
    }
    EXPECT_EQ(report["controls"][1]["index"], 3);
    EXPECT_TRUE(report["travelled"].get<bool>());
    EXPECT_EQ(report["snapshot"]["target"], 0);
    EXPECT_EQ(report["snapshot"]["mask"], 0b0101);
}

TEST_F(InspectCommands, AHalfSweepIsNotTravelledAndFailsItsTrace) {
    connect_sim();
    ok("inspect_begin");
    ok("inspect_controls_open", {{"target", 0}, {"mask", 1}});
    place_and_poll(0, {1}, 10);
    const Json report = place_and_poll(0, {1}, 2000);
    EXPECT_FALSE(report["travelled"].get<bool>());
    const Json& v = report["controls"][0]["verdict"];
    EXPECT_FALSE(v["pass"].get<bool>());
    EXPECT_EQ(v["warnings"][0].dump(), R"({"code":"short_travel","span":1990})");
    EXPECT_EQ(v["warnings"][1].dump(), R"({"code":"end_not_reached","low":false})");
}

TEST_F(InspectCommands, MarksGoToTheOpenKindAndAPotCentreIsJudged) {
    connect_sim();
    ok("inspect_begin");
    ok("inspect_controls_open", {{"target", 1}, {"mask", 0b0011}});
    place_and_poll(1, {1, 2}, 10);
    const Json low = ok("inspect_controls_mark", {{"point", 0}});
    EXPECT_EQ(low["point"], 0);
    EXPECT_EQ(low["values"][0], 10);
    place_and_poll(1, {1, 2}, 2500);
    ok("inspect_controls_mark", {{"point", 1}});
    place_and_poll(1, {1, 2}, 4085);
    ok("inspect_controls_mark", {{"point", 2}});
    const Json report = ok("inspect_controls_poll");
    const Json& v = report["controls"][0]["verdict"];
    EXPECT_EQ(report["controls"][0]["kind"], 1);
    EXPECT_EQ(v["raw_center"], 2500);
    EXPECT_EQ(v["detent_off"], 2500 - (10 + 4085) / 2);
    EXPECT_EQ(v["warnings"].back().dump(), R"({"code":"detent_off","off":453})");
    EXPECT_TRUE(v["pass"].get<bool>());
}

TEST_F(InspectCommands, SaveWritesBothLogsAndCountsAttempts) {
    const auto dir = use_data_folder();
    connect_sim();
    const Json begin = ok("inspect_begin");
    press_every_key(begin["keys"]["expected"]);
    ok("inspect_controls_open", {{"target", 0}, {"mask", 0b1111}});
    sweep(0, {1, 2, 3, 4});
    EXPECT_EQ(ok("inspect_controls_close", {{"save", false}}), 0);
    ok("inspect_controls_open", {{"target", 1}, {"mask", 0b1111}});
    sweep(1, {1, 2, 3, 4});
    ok("inspect_controls_close", {{"save", false}});

    const Json first = ok("inspect_save", {{"record", draft("pass", "bench 2, \"lid\" scratched")}});
    EXPECT_EQ(first["json_path"], (dir / "inspections.jsonl").string());
    EXPECT_EQ(first["csv_path"], (dir / "inspections.csv").string());
    EXPECT_EQ(first["attempt"], 1);
    // Pots without a marked centre only warn: the record passes with four advisory lines.
    EXPECT_EQ(first["verdict"], "pass") << first.dump();
    EXPECT_FALSE(first["mismatch"].get<bool>());
    EXPECT_EQ(first["warnings"], 4);

    const auto csv = lines_of(file_text(dir / "inspections.csv"));
    ASSERT_EQ(csv.size(), 2u);
    EXPECT_EQ(csv[0],
              "serial,finished_at,seconds,verdict,pass,mismatch,firmware,hw_rev,transport,simulated,keys_ok,"
              "keys_missing,keys_chatter,controls_ok,controls_failed,warning_count,warnings,failed_steps,"
              "skipped_steps,notes");
    EXPECT_TRUE(csv[1].starts_with("SIM0000000000001,2026-12-17T09:44:10+00:00,250,pass,pass,,")) << csv[1];
    EXPECT_TRUE(csv[1].ends_with(",\"bench 2, \"\"lid\"\" scratched\"")) << csv[1];
    EXPECT_NE(csv[1].find(",simulator,true,26,,,8,,4,"), std::string::npos) << csv[1];

    // The run stays: a second save of the same unit is its second attempt.
    const Json second = ok("inspect_save", {{"record", draft("fail")}});
    EXPECT_EQ(second["attempt"], 2);
    EXPECT_EQ(second["verdict"], "fail");
    EXPECT_TRUE(second["mismatch"].get<bool>());
    EXPECT_EQ(lines_of(file_text(dir / "inspections.jsonl")).size(), 2u);
    EXPECT_EQ(lines_of(file_text(dir / "inspections.csv")).size(), 3u);

    // The CSV is a file the program wrote: the page may show it.
    EXPECT_TRUE(state.lock()->written_files.contains(dir / "inspections.csv"));

    const Json history = ok("inspect_history", {{"serial", "SIM0000000000001"}});
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["claimed_verdict"], "fail");  // newest first
    EXPECT_EQ(history[1]["keys"]["pressed"].size(), 26u);
    EXPECT_EQ(history[1]["controls"].size(), 8u);
    EXPECT_TRUE(ok("inspect_history", {{"serial", "sim0000000000001"}}).empty());
    EXPECT_EQ(ok("inspect_history").size(), 2u);
    EXPECT_EQ(ok("inspect_begin")["previous"], 2);
}

TEST_F(InspectCommands, SaveOverrulesAPassThatTheChecksDoNotBear) {
    use_data_folder();
    connect_sim();
    ok("inspect_begin");
    const Json saved = ok("inspect_save", {{"record", draft("pass")}});
    EXPECT_EQ(saved["verdict"], "incomplete");
    EXPECT_TRUE(saved["mismatch"].get<bool>());
    const Json record = ok("inspect_history")[0];
    EXPECT_EQ(record["verdict_reasons"].back(), "the window called it pass and the record reads incomplete");
    EXPECT_EQ(record["verdict_reasons"][0], "the keys step passed with 26 keys unanswered");
}

TEST_F(InspectCommands, SaveReadsTheDraftWithTheRecordsOwnReader) {
    use_data_folder();
    connect_sim();
    ok("inspect_begin");
    nlohmann::json d = draft("pass");
    d.erase("notes");
    EXPECT_EQ(refused("inspect_save", {{"record", d}}),
              "invalid args `record` for command `inspect_save`: missing field `notes`");
    d = draft("pass");
    d["seconds"] = -2.5;
    EXPECT_TRUE(refused("inspect_save", {{"record", d}}).is_string());
    EXPECT_FALSE(std::filesystem::exists(folder.path / "inspections"));
    // The page's clock gives fractions: they are taken and kept as whole seconds.
    d["seconds"] = 2.5;
    ok("inspect_save", {{"record", d}});
    EXPECT_TRUE(std::filesystem::exists(folder.path / "inspections"));
}

TEST_F(InspectCommands, SaveIntoAFolderThatCannotBeMadeIsAFileError) {
    {
        auto s = state.lock();
        std::ofstream(folder.path / "blocker") << "a file where the folder should be";
        s->inspections_dir = folder.path / "blocker" / "inspections";
    }
    connect_sim();
    ok("inspect_begin");
    const Json e = refused("inspect_save", {{"record", draft("pass")}});
    EXPECT_NE(e["code"].get<std::string>().find("file"), std::string::npos) << e.dump();
    EXPECT_TRUE(state.lock()->written_files.empty());
}

TEST_F(InspectCommands, CommandsWithoutARunOrAUnitRefuseInTheirOrder) {
    struct Case {
        const char* name;
        nlohmann::json args;
        const char* without_unit;
        const char* without_run;
    };
    const Case cases[] = {
        {"inspect_keys", nlohmann::json::object(), "no_inspection", "no_inspection"},
        {"inspect_controls_open", {{"target", 0}, {"mask", 1}}, "no_inspection", "no_inspection"},
        {"inspect_controls_poll", nlohmann::json::object(), "not_connected", "device_unexpected"},
        {"inspect_controls_mark", {{"point", 0}}, "not_connected", "device_unexpected"},
        {"inspect_controls_close", {{"save", true}}, "not_connected", "no_inspection"},
        {"inspect_save", {{"record", draft("pass")}}, "not_connected", "no_inspection"},
        {"inspect_begin", nlohmann::json::object(), "not_connected", nullptr},
        {"inspect_place", {{"target", 0}, {"index", 1}, {"raw", 5}}, "not_connected", nullptr},
        {"simulate_control", {{"kind", 2}, {"index", 1}, {"value", 1}}, "not_connected", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.name, c.args), c.without_unit) << c.name;
    // inspect_end and the folder need neither a unit nor a run.
    EXPECT_TRUE(ok("inspect_end", {{"saveCalibration", false}}).is_null());
    EXPECT_TRUE(ok("inspect_history").empty());

    NotingTransport* unit = connect_sim();
    for (const Case& c : cases) {
        if (c.without_run) {
            EXPECT_EQ(refusal(c.name, c.args), c.without_run) << c.name;
        }
    }
    // Without a capture on the unit, the poll and the mark fail at the unit (BadState) first.
    EXPECT_EQ(count(unit->sent, cmd::CAL_STOP), 0u);
}

TEST_F(InspectCommands, CloseWithoutAnInspectionSendsNothing) {
    NotingTransport* unit = connect_sim();
    // A capture the calibration view left running: a close that fails must not stop it with save.
    ok("calibration_start", {{"target", 0}, {"mask", 1}});
    unit->sent.clear();
    for (bool save : {true, false}) EXPECT_EQ(refusal("inspect_controls_close", {{"save", save}}), "no_inspection");
    EXPECT_TRUE(unit->sent.empty());
    EXPECT_EQ(ok("calibration_poll")["mask"], 1);  // still running
}

TEST_F(InspectCommands, CloseWithSaveAdoptsTheCalibrationAndKeepsEdits) {
    connect_sim();
    {
        auto s = state.lock();
        ASSERT_TRUE(s->working);
        s->working->device.name = "bench unit";
    }
    ok("inspect_begin");
    ok("inspect_controls_open", {{"target", 0}, {"mask", 0b0001}});
    sweep(0, {1});
    EXPECT_EQ(ok("inspect_controls_close", {{"save", true}}), 0);
    auto s = state.lock();
    ASSERT_TRUE(s->working);
    ASSERT_TRUE(s->stored);
    EXPECT_EQ(s->working->device.name, "bench unit");
    ASSERT_EQ(s->working->calibration.fader.size(), 1u);
    EXPECT_EQ(s->working->calibration.fader[0].raw_min, 10);
    EXPECT_EQ(s->working->calibration.fader[0].raw_max, 4085);
    EXPECT_EQ(s->stored->calibration, s->working->calibration);
    ASSERT_TRUE(s->inspection);
    EXPECT_FALSE(s->inspection->controls_open);
    EXPECT_EQ(s->inspection->traces.size(), 1u);  // the traces stay for the record
}

TEST_F(InspectCommands, ReopeningStopsTheUnitsCaptureFirstAndRenewsTheTraces) {
    NotingTransport* unit = connect_sim();
    ok("inspect_begin");
    ok("inspect_controls_open", {{"target", 0}, {"mask", 0b0011}});
    place_and_poll(0, {1, 2}, 100);
    unit->sent.clear();
    ok("inspect_controls_open", {{"target", 0}, {"mask", 0b0001}});
    EXPECT_EQ(unit->sent, (std::vector<std::uint8_t>{cmd::CAL_STOP, cmd::CAL_START}));
    const Json report = ok("inspect_controls_poll");
    ASSERT_EQ(report["controls"].size(), 2u);
    EXPECT_EQ(report["controls"][0]["verdict"]["samples"], 1);  // fader 1 started again
    EXPECT_EQ(report["controls"][1]["verdict"]["samples"], 1);  // fader 2 kept its one sample
}

TEST_F(InspectCommands, EndStopsTheCaptureHandsTheLightsBackAndDropsTheRun) {
    NotingTransport* unit = connect_sim();
    ok("inspect_begin");
    ok("inspect_controls_open", {{"target", 1}, {"mask", 1}});
    ok("led_set", {{"leds", nlohmann::json::array({nlohmann::json::array({0, 255, 0, 0})})}});
    unit->sent.clear();
    EXPECT_TRUE(ok("inspect_end", {{"saveCalibration", false}}).is_null());
    EXPECT_EQ(unit->sent, (std::vector<std::uint8_t>{cmd::CAL_STOP, cmd::LED_RELEASE, cmd::OLED_RELEASE}));
    EXPECT_EQ(refusal("inspect_keys"), "no_inspection");
}

TEST_F(InspectCommands, EndWithSaveLetsTheUnitKeepItsCalibrationWithoutAReadBack) {
    NotingTransport* unit = connect_sim();
    ok("inspect_begin");
    ok("inspect_controls_open", {{"target", 0}, {"mask", 1}});
    sweep(0, {1});
    const auto stored = state.lock()->stored;
    unit->sent.clear();
    ok("inspect_end", {{"saveCalibration", true}});
    EXPECT_EQ(unit->sent, (std::vector<std::uint8_t>{cmd::CAL_STOP, cmd::LED_RELEASE, cmd::OLED_RELEASE}));
    EXPECT_EQ(state.lock()->stored, stored);
    // The unit stored it: a read of its configuration shows the calibration.
    ok("config_reload");
    EXPECT_EQ(state.lock()->stored->calibration.fader.size(), 1u);
}

TEST_F(InspectCommands, ASecondBeginStartsFromAnEmptyTally) {
    connect_sim();
    ok("inspect_begin");
    ok("simulate_control", {{"kind", 2}, {"index", 0}, {"value", 1}});
    ok("simulate_control", {{"kind", 2}, {"index", 0}, {"value", 0}});
    EXPECT_EQ(ok("inspect_keys")["done"].size(), 1u);
    ok("inspect_begin");
    EXPECT_TRUE(ok("inspect_keys")["done"].empty());
}

TEST_F(InspectCommands, ClosingOrParkingTheUnitDropsTheRun) {
    connect_sim();
    ok("inspect_begin");
    connect_sim();  // the first unit is parked
    EXPECT_EQ(refusal("inspect_keys"), "no_inspection");
}

TEST_F(InspectCommands, DirFallsBackToTheDataFolderThenToARelativeFolder) {
    EXPECT_EQ(ok("inspect_dir_get"), "inspections");
    state.lock()->data_dir = folder.path;
    EXPECT_EQ(ok("inspect_dir_get"), (folder.path / "inspections").string());
    state.lock()->inspections_dir = folder.path / "bench";
    EXPECT_EQ(ok("inspect_dir_get"), (folder.path / "bench").string());
}

TEST_F(InspectCommands, HistoryOfAnUnreadableLogIsAFailure) {
    const auto dir = use_data_folder();
    std::filesystem::create_directories(dir / "inspections.jsonl");  // a folder where the log should be
    const Json e = refused("inspect_history");
    EXPECT_EQ(e["code"], "failed");
}

// A FIFO or a link to /dev/zero as the log: the history fails with the reason, begin counts no
// earlier records, and a save fails as a file error.
TEST_F(InspectCommands, ALogThatIsNoRegularFileIsUnreadable) {
    const auto dir = use_data_folder();
    connect_sim();
    for (const auto kind : {SpecialFile::Fifo, SpecialFile::ZeroLink}) {
        SCOPED_TRACE(special_file_name(kind));
        ASSERT_TRUE(special_file_make(dir / "inspections.jsonl", kind));
        FifoUnblocker unblocker({dir / "inspections.jsonl"});
        const Json e = refused("inspect_history");
        EXPECT_EQ(e["code"], "failed");
        EXPECT_EQ(e["message"], "not a regular file");
        EXPECT_EQ(ok("inspect_begin")["previous"], 0);
        const Json save = refused("inspect_save", {{"record", draft("pass")}});
        EXPECT_EQ(save["code"], "file_unwritable");
        EXPECT_NE(save["detail"].dump().find("not a regular file"), std::string::npos) << save.dump();
        ok("inspect_end", {{"saveCalibration", false}});
    }
}

// Whether this process has the file open.
bool file_open_here(const std::filesystem::path& file) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(fd.path(), link_ec) == file) return true;
    }
    return false;
}

// The history is read without the state lock: another command is answered while the read of a
// long log is still going on.
TEST_F(InspectCommands, AnotherCommandIsAnsweredWhileTheHistoryIsRead) {
    const auto dir = use_data_folder();
    connect_sim();
    ok("inspect_begin");
    ok("inspect_save", {{"record", draft("pass")}});
    const std::string line = lines_of(file_text(dir / "inspections.jsonl")).at(0) + "\n";
    {
        std::ofstream out(dir / "inspections.jsonl", std::ios::binary | std::ios::app);
        for (int i = 0; i < 600; ++i) out << line;
    }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        const Reply history = dispatch_call(states, "inspect_history");
        EXPECT_EQ(history.value.size(), 601u);
        done = true;
    });
    while (!done && !file_open_here(dir / "inspections.jsonl")) std::this_thread::yield();
    const bool read_begun = !done;
    const Json listed = ok("devices_list");
    const bool pending_when_answered = !done;
    reader.join();
    EXPECT_EQ(listed.size(), 1u);
    ASSERT_TRUE(read_begun) << "the history was read before it could be watched";
    EXPECT_TRUE(pending_when_answered);
}

TEST_F(InspectCommands, ControlsMoveOnlyOnASimulator) {
    auto unit = hid.plug("/dev/hidraw7", "E66138528361A232");
    ok("connect", {{"target", "usb:/dev/hidraw7"}});
    const Json place = refused("inspect_place", {{"target", 0}, {"index", 1}, {"raw", 100}});
    EXPECT_EQ(place["code"], "failed");
    EXPECT_EQ(place["message"], std::string(kPlaceRefusedText));
    const Json simulate = refused("simulate_control", {{"kind", 2}, {"index", 1}, {"value", 1}});
    EXPECT_EQ(simulate["code"], "failed");
    EXPECT_EQ(simulate["message"], std::string(kSimulateRefusedText));
    // On the simulator a control it does not have is refused as missing; a real unit still says
    // that it cannot move controls, whatever the control.
    EXPECT_EQ(refused("simulate_control", {{"kind", 0}, {"index", 0}, {"value", 1}})["message"],
              std::string(kSimulateRefusedText));
    connect_sim();
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* message;
    };
    const Case cases[] = {
        {"simulate_control", {{"kind", 0}, {"index", 0}, {"value", 1}}, "The simulator has no fader 0."},
        {"simulate_control", {{"kind", 1}, {"index", 9}, {"value", 1}}, "The simulator has no pot 9."},
        {"simulate_control", {{"kind", 2}, {"index", 26}, {"value", 1}}, "The simulator has no key 26."},
        {"simulate_control", {{"kind", 3}, {"index", 2}, {"value", 1}}, "The simulator has no softkey 2."},
        {"simulate_control", {{"kind", 7}, {"index", 1}, {"value", 1}}, "The simulator has no control of kind 7."},
        {"inspect_place", {{"target", 0}, {"index", 0}, {"raw", 1}}, "The simulator has no fader 0."},
        {"inspect_place", {{"target", 1}, {"index", 5}, {"raw", 1}}, "The simulator has no pot 5."},
        {"inspect_place", {{"target", 2}, {"index", 1}, {"raw", 1}}, "The simulator has no control of kind 2."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const Json e = refused(c.command, c.args);
        EXPECT_EQ(e["code"], "failed");
        EXPECT_EQ(e["message"], c.message);
    }
}

// A program stopped between the two files (kill -9 after the JSON line, before the CSV row)
// leaves the CSV a row short; the next save writes the CSV anew from the JSON lines, so both hold
// every record, also for a program started again.
TEST_F(InspectCommands, TheCsvFollowsTheJsonLinesAfterASaveCutShort) {
    const auto dir = use_data_folder();
    connect_sim();
    ok("inspect_begin");
    ok("inspect_save", {{"record", draft("pass", "first")}});
    const std::string first = lines_of(file_text(dir / "inspections.jsonl")).at(0) + "\n";
    {
        std::ofstream out(dir / "inspections.jsonl", std::ios::binary | std::ios::app);
        out << first;
    }
    for (const bool restarted : {false, true}) {
        if (restarted) {
            std::ofstream(dir / "inspections.jsonl", std::ios::binary | std::ios::app) << first;
            state.lock()->inspection_tally.reset();
        }
        ok("inspect_save", {{"record", draft("pass", "next")}});
        const auto json = lines_of(file_text(dir / "inspections.jsonl"));
        const std::string csv = file_text(dir / "inspections.csv");
        EXPECT_EQ(inspection_csv_rows(csv), json.size() + 1) << csv;
        EXPECT_EQ(ok("inspect_history").size(), json.size());
        std::string expected = std::string(inspect_texts::kCsvHeader) + "\n";
        for (const auto& line : json) {
            auto record = inspection_record_from_line(line);
            ASSERT_TRUE(record);
            expected += inspection_csv_row(*record) + "\n";
        }
        EXPECT_EQ(csv, expected);
    }
}

// Texts from the page with a NUL, and a start that is no time, are refused before anything is
// written.
TEST_F(InspectCommands, ADraftWithANulOrAStartThatIsNoTimeIsRefused) {
    const auto dir = use_data_folder();
    connect_sim();
    ok("inspect_begin");
    const auto with = [](const char* key, const std::string& value) {
        nlohmann::json d = draft("pass");
        d[key] = value;
        return d;
    };
    nlohmann::json nul_step = draft("pass");
    nul_step["steps"][1]["detail"] = std::string("ok\0evil", 7);
    struct Case {
        nlohmann::json record;
        const char* reason;
    } cases[] = {
        {with("notes", std::string("a\0b", 3)), "invalid value: `notes` holds a NUL (\\u0000)"},
        {with("finished_at", std::string("2026-12-17T09:44:10+00:00\0", 26)), "invalid value: `finished_at` holds a NUL (\\u0000)"},
        {nul_step, "invalid value: `steps.detail` holds a NUL (\\u0000)"},
        {with("started_at", "yesterday"), "invalid value: `started_at` string \"yesterday\", expected a time like 2026-12-17T09:40:00+01:00"},
        {with("started_at", "2026-02-29T10:00:00+00:00"), nullptr},
        {with("started_at", "2026-12-17T24:00:00+00:00"), nullptr},
        {with("started_at", "2026-12-17T09:40:00"), nullptr},
        {with("started_at", "2026-12-17 09:40:00+01:00"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.dump());
        const Json e = refused("inspect_save", {{"record", c.record}});
        ASSERT_TRUE(e.is_string());
        const std::string text = e.get<std::string>();
        EXPECT_TRUE(text.starts_with("invalid args `record` for command `inspect_save`: invalid value: ")) << text;
        if (c.reason) {
            EXPECT_EQ(text, std::string("invalid args `record` for command `inspect_save`: ") + c.reason);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "inspections.jsonl"));
    for (const char* time : {"2024-02-29T10:00:00Z", "2026-12-17T09:40:00.250-05:30"})
        ok("inspect_save", {{"record", with("started_at", time)}});
}

// What a save answers is what the log holds: the files as they stood before a refused save.
struct LogFiles {
    std::string json, csv;
    bool operator==(const LogFiles&) const = default;
};
LogFiles log_files(const std::filesystem::path& dir) {
    return {file_text(dir / "inspections.jsonl"), file_text(dir / "inspections.csv")};
}

// Every record answered as saved is read back: a record whose line the log reader would not take
// (longer than its line cap once written: long notes, control characters written six bytes each,
// double quotes written two each) is refused with its code and nothing is written; one just within
// the cap is saved, is in the history and has its CSV row.
TEST_F(InspectCommands, ASaveTheLogWouldNotReadBackIsRefusedWithNothingWritten) {
    const auto dir = use_data_folder();
    connect_sim();
    ok("inspect_begin");
    ok("inspect_save", {{"record", draft("pass", "first")}});
    const std::size_t mib = std::size_t{1} << 20;
    struct Case {
        const char* what;
        std::string notes;
        bool kept;
    };
    const Case cases[] = {
        {"5 MiB of notes", std::string(5 * mib, 'n'), false},
        {"1 MiB of control characters", std::string(mib, '\x01'), false},
        {"2.3 MiB of double quotes", std::string(mib * 23 / 10, '"'), false},
        {"3.9 MiB of notes", std::string(mib * 39 / 10, 'n'), true},
    };
    std::size_t records = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LogFiles before = log_files(dir);
        const Reply r = call("inspect_save", {{"record", draft("pass", c.notes)}});
        if (c.kept) {
            ASSERT_TRUE(r.resolved) << r.value.dump().substr(0, 300);
            EXPECT_EQ(r.value["attempt"], ++records);
        } else {
            ASSERT_FALSE(r.resolved);
            EXPECT_EQ(r.value["code"], "inspection_record_too_long") << r.value.dump().substr(0, 300);
            EXPECT_EQ(r.value["message"],
                      "This record is too long to keep: the log reads records of up to 4 MiB. Shorten the notes and "
                      "save again.");
            EXPECT_TRUE(log_files(dir) == before);
        }
        EXPECT_EQ(ok("inspect_history").size(), records);
        EXPECT_EQ(inspection_csv_rows(file_text(dir / "inspections.csv")), records + 1);
    }
    // The next save counts every record kept, and the CSV still holds a row for each.
    state.lock()->inspection_tally.reset();
    EXPECT_EQ(ok("inspect_save", {{"record", draft("pass", "last")}})["attempt"], records + 1);
    EXPECT_EQ(inspection_csv_rows(file_text(dir / "inspections.csv")), records + 2);
}

// A save answered as failed is not stored: with anything at the CSV's name that cannot be written
// (a FIFO, a folder, a file without write permission), the save is refused and the log holds no
// new record; a FIFO never holds the program.
TEST_F(InspectCommands, ASaveThatCannotWriteTheCsvKeepsNothing) {
    const auto dir = use_data_folder();
    connect_sim();
    ok("inspect_begin");
    ok("inspect_save", {{"record", draft("pass", "first")}});
    const LogFiles before = log_files(dir);
    const auto csv = dir / "inspections.csv";
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* code;
    };
    std::vector<Case> cases = {
        {"a FIFO", [&] { ASSERT_TRUE(special_file_make(csv, SpecialFile::Fifo)); }, "file_unwritable"},
        {"a folder", [&] { std::filesystem::create_directories(csv / "inside"); }, "file_is_folder"},
    };
    if (::geteuid() != 0)  // file permissions do not bind the superuser
        cases.push_back({"a file without write permission",
                         [&] {
                             std::ofstream(csv, std::ios::binary) << before.csv;
                             std::filesystem::permissions(csv, std::filesystem::perms::owner_read);
                         },
                         "file_write_denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(csv);
        c.make();
        FifoUnblocker unblocker({csv});
        for (int retry = 0; retry < 3; ++retry) {
            const Json e = refused("inspect_save", {{"record", draft("pass", "again")}});
            EXPECT_EQ(e["code"], c.code) << e.dump();
            EXPECT_NE(e["detail"].get<std::string>().find("inspections.csv"), std::string::npos) << e.dump();
        }
        EXPECT_EQ(file_text(dir / "inspections.jsonl"), before.json);
        EXPECT_EQ(ok("inspect_history").size(), 1u);
        std::filesystem::permissions(csv, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        std::filesystem::remove_all(csv);
        std::ofstream(csv, std::ios::binary) << before.csv;
    }
    EXPECT_EQ(ok("inspect_save", {{"record", draft("pass", "at last")}})["attempt"], 2);
}

// A link at either log's name is not written through (nor replaced): the save is refused, the
// link and what it points to stay as they were, and the other file is not written either.
TEST_F(InspectCommands, ALinkAtEitherLogIsNeverWrittenThrough) {
    const auto dir = use_data_folder();
    connect_sim();
    ok("inspect_begin");
    ok("inspect_save", {{"record", draft("pass", "first")}});
    for (const char* name : {"inspections.jsonl", "inspections.csv"}) {
        SCOPED_TRACE(name);
        const auto at = dir / name;
        const auto elsewhere = folder.path / (std::string("elsewhere-") + name);
        std::filesystem::rename(at, elsewhere);
        std::filesystem::create_symlink(elsewhere, at);
        const LogFiles before = log_files(dir);
        for (bool first_of_run : {true, false}) {
            if (first_of_run) state.lock()->inspection_tally.reset();
            const Json e = refused("inspect_save", {{"record", draft("pass", "through the link")}});
            EXPECT_EQ(e["code"], "file_unwritable") << e.dump();
            EXPECT_NE(e["detail"].get<std::string>().find(std::string(name) + ": not a regular file"), std::string::npos)
                << e.dump();
        }
        EXPECT_TRUE(std::filesystem::is_symlink(at));
        EXPECT_TRUE(log_files(dir) == before);
        std::filesystem::remove(at);
        std::filesystem::rename(elsewhere, at);
    }
    EXPECT_EQ(ok("inspect_save", {{"record", draft("pass", "at last")}})["attempt"], 2);
}

// A log the history would refuse as too large takes no save: the answer names the file and the
// cap, and nothing is written (where a save used to answer attempt 1 with the record unreadable).
TEST_F(InspectCommands, ASaveThatWouldTakeTheLogPastItsCapIsRefused) {
    const auto dir = use_data_folder();
    connect_sim();
    ok("inspect_begin");
    std::filesystem::create_directories(dir);
    for (const std::uintmax_t size : {kInspectionLogCap + 1, kInspectionLogCap - 100}) {
        SCOPED_TRACE(size);
        {
            std::ofstream(dir / "inspections.jsonl", std::ios::binary | std::ios::trunc);
        }
        std::filesystem::resize_file(dir / "inspections.jsonl", size);  // sparse: no disk is used
        for (bool first_of_run : {true, false}) {
            if (first_of_run) state.lock()->inspection_tally.reset();
            const Json e = refused("inspect_save", {{"record", draft("pass")}});
            EXPECT_EQ(e["code"], "inspection_log_full") << e.dump();
            EXPECT_EQ(e["message"],
                      "inspections.jsonl is full: the history reads it up to 512 MiB. Move it out of the inspections "
                      "folder to start a new log.");
            EXPECT_EQ(e["params"]["name"], "inspections.jsonl");
            EXPECT_EQ(e["params"]["cap_mib"], "512");
        }
        EXPECT_EQ(std::filesystem::file_size(dir / "inspections.jsonl"), size);
        EXPECT_FALSE(std::filesystem::exists(dir / "inspections.csv"));
    }
    std::filesystem::remove(dir / "inspections.jsonl");
    EXPECT_EQ(ok("inspect_save", {{"record", draft("pass")}})["attempt"], 1);
}

// The CSV written anew from the log goes through a side file of its own: a folder at the name an
// earlier version used stays as it is, and the save is written whole.
TEST_F(InspectCommands, AFolderAtAnOldCsvSideFileNameIsLeftAlone) {
    const auto dir = use_data_folder();
    connect_sim();
    ok("inspect_begin");
    ok("inspect_save", {{"record", draft("pass", "first")}});
    std::filesystem::remove(dir / "inspections.csv");  // so the next first save writes it anew
    std::filesystem::create_directories(dir / "inspections.csv.partial" / "inside");
    state.lock()->inspection_tally.reset();
    const std::string json_before = file_text(dir / "inspections.jsonl");
    EXPECT_EQ(ok("inspect_save", {{"record", draft("pass")}})["attempt"], 2);
    EXPECT_EQ(file_text(dir / "inspections.jsonl").size() > json_before.size(), true);
    const std::string csv = file_text(dir / "inspections.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;  // the header and both records
    EXPECT_TRUE(std::filesystem::is_directory(dir / "inspections.csv.partial" / "inside"));
}

TEST_F(InspectCommands, ArgumentsAreReadByKeyBeforeTheBodyRuns) {
    EXPECT_EQ(refused("simulate_control", {{"kind", 2}, {"index", 1}}),
              "invalid args `value` for command `simulate_control`: command simulate_control missing required key "
              "value");
    EXPECT_EQ(refused("inspect_place", {{"target", 0}, {"index", 1}, {"raw", 65536}}),
              "invalid args `raw` for command `inspect_place`: invalid value: integer `65536`, expected u16");
    EXPECT_EQ(refused("inspect_end", {{"save", true}}),
              "invalid args `saveCalibration` for command `inspect_end`: command inspect_end missing required key "
              "saveCalibration");
    EXPECT_EQ(refused("inspect_history", {{"serial", 5}}),
              "invalid args `serial` for command `inspect_history`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace orvane::testing
