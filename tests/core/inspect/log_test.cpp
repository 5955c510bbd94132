// The inspection folder on a real disk: appending both logs, the exact CSV, reading the log back
// with the lines it skips, attempts per serial, and the failures that stop a save.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "inspect/log.hpp"
#include "inspect/texts.hpp"
#include "inspect/verdict.hpp"
#include "record_samples.hpp"
#include "support/special_files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::sample_record;

const std::chrono::system_clock::time_point kNow{std::chrono::milliseconds(1'741'000'000'123)};

class InspectionLog : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::temp_directory_path() / ("orvane-inspect-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        dir = inspection_dir_path(base / "data");
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(base, ec);
    }

    static std::string read_file(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void write_file(const fs::path& p, std::string_view text, std::ios::openmode mode = std::ios::trunc) {
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | mode);
        out << text;
    }
    static std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

    fs::path base;
    fs::path dir;
};

TEST_F(InspectionLog, FirstSaveCreatesTheFolderAndBothFiles) {
    auto saved = inspection_record_append(dir, sample_record("A1"), kNow);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(saved->json_path, (dir / "inspections.jsonl").string());
    EXPECT_EQ(saved->csv_path, (dir / "inspections.csv").string());
    EXPECT_EQ(saved->attempt, 1u);
    // Finalised on the way in (no expected counts): everything passed as claimed.
    EXPECT_EQ(saved->verdict, "pass");
    EXPECT_FALSE(saved->mismatch);
    EXPECT_EQ(saved->warnings, 0u);

    const std::string csv = read_file(dir / "inspections.csv");
    EXPECT_EQ(csv,
              "serial,finished_at,seconds,verdict,pass,mismatch,firmware,hw_rev,transport,simulated,keys_ok,"
              "keys_missing,keys_chatter,controls_ok,controls_failed,warning_count,warnings,failed_steps,"
              "skipped_steps,notes\n"
              "A1,2025-03-01T10:05:00+01:00,300,pass,pass,,1.4.2,v1.2,simulator,true,2,,,0,,0,,,,\n");
    const std::string json = read_file(dir / "inspections.jsonl");
    EXPECT_EQ(lines(json), 1u);
    EXPECT_EQ(json.find('\r'), std::string::npos);
    auto records = inspection_records_read(dir);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().saved_at_ms, 1'741'000'000'123u);
    EXPECT_EQ(records->front().verdict, "pass");
}

TEST_F(InspectionLog, AttemptsCountPerSerial) {
    const std::pair<std::string_view, std::uint64_t> saves[] = {{"A1", 1}, {"A1", 2}, {"B7", 1}, {"a1", 1}, {"A1", 3}};
    for (const auto& [serial, attempt] : saves) {
        auto saved = inspection_record_append(dir, sample_record(std::string(serial)), kNow);
        ASSERT_TRUE(saved) << saved.error().text();
        EXPECT_EQ(saved->attempt, attempt) << serial;
    }
    auto history = inspection_history_read(dir, "A1");
    ASSERT_TRUE(history);
    EXPECT_EQ(history->size(), 3u);
    auto other_case = inspection_history_read(dir, "b7");
    ASSERT_TRUE(other_case);
    EXPECT_TRUE(other_case->empty());
    EXPECT_EQ(lines(read_file(dir / "inspections.csv")), 6u);  // the header once
}

// Saves that carry the tally count as a fresh read of the log would, also when the log changed
// between them behind the program's back (another line added, the log emptied).
TEST_F(InspectionLog, ATallyCountsAsAFreshReadAcrossOutsideChanges) {
    InspectionTally tally;
    auto count = inspection_attempts_count(dir, tally, "A1");
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 0u);
    const auto save = [&](std::string serial) {
        auto saved = inspection_record_append(dir, sample_record(std::move(serial)), tally, kNow);
        EXPECT_TRUE(saved) << saved.error().text();
        return saved ? saved->attempt : 0;
    };
    EXPECT_EQ(save("A1"), 1u);
    EXPECT_EQ(save("A1"), 2u);
    EXPECT_EQ(save("B7"), 1u);
    write_file(dir / "inspections.jsonl", read_file(dir / "inspections.jsonl").substr(0, read_file(dir / "inspections.jsonl").find('\n') + 1),
               std::ios::app);  // another A1 line, written by someone else
    EXPECT_EQ(save("A1"), 4u);
    count = inspection_attempts_count(dir, tally, "A1");
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 4u);
    write_file(dir / "inspections.jsonl", "");
    EXPECT_EQ(save("A1"), 1u);
    fs::remove(dir / "inspections.jsonl");
    EXPECT_EQ(save("B7"), 1u);
    auto history = inspection_history_read(dir, "B7");
    ASSERT_TRUE(history);
    EXPECT_EQ(history->size(), 1u);
}

// The JSON lines are the record: a CSV gone or emptied is written anew from them, its header first.
TEST_F(InspectionLog, CsvWrittenAnewFromTheLogWhenEmptyOrGone) {
    ASSERT_TRUE(inspection_record_append(dir, sample_record("A1"), kNow));
    fs::remove(dir / "inspections.csv");
    auto second = inspection_record_append(dir, sample_record("A1"), kNow);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->attempt, 2u);  // the JSON log still counts
    std::string csv = read_file(dir / "inspections.csv");
    EXPECT_TRUE(csv.starts_with(std::string(inspect_texts::kCsvHeader) + "\nA1,"));
    EXPECT_EQ(lines(csv), 3u);

    write_file(dir / "inspections.csv", "");
    ASSERT_TRUE(inspection_record_append(dir, sample_record("A1"), kNow));
    csv = read_file(dir / "inspections.csv");
    EXPECT_TRUE(csv.starts_with(std::string(inspect_texts::kCsvHeader) + "\n"));
    EXPECT_EQ(lines(csv), 4u);
    EXPECT_FALSE(fs::exists(dir / "inspections.csv.partial"));
}

TEST(InspectionCsv, RowsCountQuotedLineFeedsAndARowCutShort) {
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"", 0},          {"h\n", 1},          {"h\na,\"x\ny\"\n", 2}, {"h\na,\"x\"\"\ny\"\n", 2},
        {"h\nA1,half", 2}, {"h\na,\"open\n", 2}, {"h\n\n", 2},
    };
    for (const auto& [text, rows] : cases) EXPECT_EQ(inspection_csv_rows(text), rows) << text;
}

TEST_F(InspectionLog, NotesWithCommaQuoteAndLineBreak) {
    InspectionRecord r = sample_record("A1");
    r.notes = "scratch on fader 2, \"cosmetic\"\nok";
    ASSERT_TRUE(inspection_record_append(dir, r, kNow));
    const std::string csv = read_file(dir / "inspections.csv");
    EXPECT_TRUE(csv.ends_with(",\"scratch on fader 2, \"\"cosmetic\"\"\nok\"\n")) << csv;
    const std::string json = read_file(dir / "inspections.jsonl");
    EXPECT_EQ(lines(json), 1u);
    auto records = inspection_records_read(dir);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().notes, r.notes);
}

TEST(InspectionCsv, FieldEscaping) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"lf\nhere", "\"lf\nhere\""},
        {"=SUM(A1)", "=SUM(A1)"},  // kept as it is: the file's form is fixed
        {"semi; colon", "semi; colon"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(csv_field_escape(in), out) << in;
}

TEST(InspectionCsv, RowColumns) {
    const std::pair<std::uint8_t, std::string_view> revisions[] = {{0, "proto"}, {7, "v0.7"}, {12, "v1.2"}, {255, "v25.5"}};
    for (const auto& [rev, text] : revisions) EXPECT_EQ(inspection_hardware_revision_text(rev), text);

    InspectionRecord r = sample_record("S,1");
    r.hardware_revision = 0;
    r.simulated = false;
    r.transport = "raw hid";
    r.steps[2].pass = false;               // leds failed
    r.steps[4].skipped = true;             // pots skipped
    r.steps[4].pass = false;               // ... and not passed: skipped only
    r.keys.missing = {"fn:2", "ch:4"};
    r.keys.chatter = {"pad:1:1"};
    r.controls = {ControlResult{0, 1, {}}, ControlResult{0, 2, {}}, ControlResult{1, 3, {}}};
    r.controls[0].verdict.pass = true;
    r.controls[1].verdict.warnings = {TraceWarning::short_travel(5)};
    r.controls[2].verdict.warnings = {TraceWarning::no_detent()};
    r.notes = "n";
    inspection_record_finalize(r, 4, 4);
    EXPECT_EQ(inspection_csv_row(r),
              "\"S,1\",2025-03-01T10:05:00+01:00,300,fail,fail,mismatch,1.4.2,proto,raw hid,false,2,fn:2 ch:4,pad:1:1,"
              "1,F2 P3,3,fader 2: only 5 counts of travel were seen; pot 3: the centre was not marked; "
              "key pad:1:1: more edges than a finger makes,leds,pots,n");

    // The verdict column is one of the three words whatever the record holds.
    const std::pair<std::string_view, std::string_view> verdicts[] = {
        {"pass", "pass"}, {"fail", "fail"}, {"", "incomplete"}, {"Pass", "incomplete"}, {"incomplete", "incomplete"}};
    for (const auto& [verdict, column] : verdicts) {
        InspectionRecord v = sample_record("X");
        v.verdict = verdict;
        EXPECT_TRUE(inspection_csv_row(v).starts_with("X,2025-03-01T10:05:00+01:00,300," + std::string(column) + ","))
            << verdict;
    }
    // No controls: none passed, none failed.
    const InspectionRecord none = sample_record("X");
    EXPECT_NE(inspection_csv_row(none).find(",true,2,,,0,,0,"), std::string::npos);
}

TEST_F(InspectionLog, ReadingSkipsWhatIsNoRecord) {
    const std::string good = inspection_json_text(sample_record("A1"));
    std::string crlf = good + "\r\n";
    const std::string not_utf8 = "{\"serial\":\"\xff\xfe\"}\n";
    std::string text = good + "\n" +                                 // a record
                       "\n" +                                         // blank
                       "   \t \n" +                                   // spaces
                       "\u00a0\u2003\n" +                             // Unicode white space only
                       good.substr(0, good.size() / 2) + "\n" +       // cut short
                       not_utf8 +                                     // not UTF-8
                       crlf +                                         // CR LF
                       good + "  \u3000\n" +                          // trailing white space
                       good + "{}\n" +                                // something after the object
                       "[1,2,3]\n" +                                  // not a record
                       good;                                          // no final line feed
    write_file(dir / "inspections.jsonl", text);
    auto records = inspection_records_read(dir);
    ASSERT_TRUE(records) << records.error().text();
    EXPECT_EQ(records->size(), 4u);
}

// The history of one serial passes over other serials' lines before parsing them, yet finds the
// serial however a line writes it (escaped characters, keys in another order) and only that serial
// (another record whose notes name it is not taken).
TEST_F(InspectionLog, HistoryOfOneSerialFindsEveryWayALineWritesIt) {
    InspectionRecord quoted = sample_record("Q\"1/2");
    InspectionRecord named = sample_record("B7");
    named.notes = "looks like A1";
    const std::string a1 = inspection_json_text(sample_record("A1"));
    std::string escaped_a1 = a1;
    escaped_a1.replace(escaped_a1.find("\"A1\""), 4, "\"\\u00411\"");
    std::string solidus = inspection_json_text(quoted);
    solidus.replace(solidus.find("1/2"), 3, "1\\/2");
    write_file(dir / "inspections.jsonl", a1 + "\n" + inspection_json_text(named) + "\n" + escaped_a1 + "\n" +
                                               inspection_json_text(quoted) + "\n" + solidus + "\n");
    struct Case {
        const char* serial;
        std::size_t found;
    } cases[] = {{"A1", 2}, {"B7", 1}, {"Q\"1/2", 2}, {"a1", 0}, {"", 0}};
    for (const Case& c : cases) {
        auto history = inspection_history_read(dir, c.serial);
        ASSERT_TRUE(history) << c.serial;
        EXPECT_EQ(history->size(), c.found) << c.serial;
        for (const InspectionRecord& r : *history) EXPECT_EQ(r.serial, c.serial);
    }
}

// An opened log reads as it stood when opened, in one pass over reads of any size: records appended
// afterwards are not in it, and a line longer than a read is taken whole.
TEST_F(InspectionLog, AnOpenedLogReadsAsItStoodWhenOpened) {
    InspectionRecord long_notes = sample_record("A1");
    long_notes.notes = std::string(3u << 20, 'n');
    const std::string good = inspection_json_text(sample_record("A1"));
    write_file(dir / "inspections.jsonl", good + "\n" + inspection_json_text(long_notes) + "\n" + good);
    auto log = inspection_log_open(dir);
    ASSERT_TRUE(log);
    ASSERT_TRUE(*log);
    write_file(dir / "inspections.jsonl", "\n" + good + "\n", std::ios::app);
    auto then = inspection_log_read(**log);
    ASSERT_TRUE(then) << then.error().text();
    ASSERT_EQ(then->size(), 3u);
    EXPECT_EQ((*then)[1].notes.size(), 3u << 20);
    auto now = inspection_records_read(dir);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->size(), 4u);
}

TEST_F(InspectionLog, MissingLogReadsEmptyAndAFolderInItsPlaceFails) {
    auto none = inspection_records_read(dir);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    fs::create_directories(dir / "inspections.jsonl");
    auto folder = inspection_records_read(dir);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().path, dir / "inspections.jsonl");
    EXPECT_EQ(folder.error().code, std::errc::is_a_directory);
}

// A FIFO or a link to /dev/zero as the log: reading and saving fail with the reason, and nothing
// waits for a writer or reads for ever.
TEST_F(InspectionLog, ALogThatIsNoRegularFileFailsToReadAndToSave) {
    const fs::path log = dir / "inspections.jsonl";
    for (const auto kind : {testing::SpecialFile::Fifo, testing::SpecialFile::ZeroLink}) {
        SCOPED_TRACE(testing::special_file_name(kind));
        ASSERT_TRUE(testing::special_file_make(log, kind));
        testing::FifoUnblocker unblocker({log});
        auto read = inspection_records_read(dir);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), "not a regular file");
        InspectionTally tally;
        EXPECT_FALSE(inspection_attempts_count(dir, tally, "A1"));
        auto saved = inspection_record_append(dir, sample_record("A1"), kNow);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text(), "not a regular file");
        EXPECT_EQ(saved.error().path, log);
    }
}

TEST_F(InspectionLog, ALineNotUtf8DoesNotFailTheSave) {
    write_file(dir / "inspections.jsonl", "\xc3\x28 broken\n");
    auto saved = inspection_record_append(dir, sample_record("A1"), kNow);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(saved->attempt, 1u);
    auto records = inspection_records_read(dir);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 1u);
}

TEST_F(InspectionLog, ALineCutShortBeforeDoesNotSwallowTheNext) {
    const std::string good = inspection_json_text(sample_record("A1"));
    write_file(dir / "inspections.jsonl", good + "\n" + good.substr(0, 40));
    write_file(dir / "inspections.csv", std::string(inspect_texts::kCsvHeader) + "\nA1,half a ro");
    auto saved = inspection_record_append(dir, sample_record("A1"), kNow);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->attempt, 2u);
    const std::string csv = read_file(dir / "inspections.csv");
    EXPECT_NE(csv.find("half a ro\nA1,"), std::string::npos);
}

TEST_F(InspectionLog, StampsOnlyAnUnsetTimeAndKeepsAFinalisedVerdict) {
    InspectionRecord r = sample_record("A1");
    r.saved_at_ms = 77;
    r.verdict = "fail";  // already finalised: left as it is
    ASSERT_TRUE(inspection_record_append(dir, r, kNow));
    InspectionRecord early = sample_record("A2");
    ASSERT_TRUE(inspection_record_append(dir, early, std::chrono::system_clock::time_point(-std::chrono::seconds(5))));
    auto records = inspection_records_read(dir);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].saved_at_ms, 77u);
    EXPECT_EQ((*records)[0].verdict, "fail");
    EXPECT_EQ((*records)[1].saved_at_ms, 0u);  // a clock before 1970
}

TEST_F(InspectionLog, WriteFailuresStopTheSave) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto saved = inspection_record_append(dir, sample_record("A1"), kNow);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, std::errc::permission_denied);
    EXPECT_EQ(saved.error().path, dir / "inspections.jsonl");
}

TEST_F(InspectionLog, FailuresNameTheirPlace) {
    // A file where the folder should be: the folder cannot be made and nothing is written.
    write_file(base / "data" / "inspections", "a file");
    auto saved = inspection_record_append(dir, sample_record("A1"), kNow);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().path, dir);
    EXPECT_FALSE(saved.error().text().empty());
    // A folder where the CSV should be: the save fails on the CSV and keeps no JSON line either.
    fs::remove(base / "data" / "inspections");
    fs::create_directories(dir / "inspections.csv");
    auto csv_blocked = inspection_record_append(dir, sample_record("A1"), kNow);
    ASSERT_FALSE(csv_blocked);
    EXPECT_EQ(csv_blocked.error().path, dir / "inspections.csv");
    auto records = inspection_records_read(dir);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 0u);
}

TEST(InspectionFolder, Resolution) {
    EXPECT_EQ(inspection_dir_resolve(fs::path("/fixed"), fs::path("/data")), fs::path("/fixed"));
    EXPECT_EQ(inspection_dir_resolve(std::nullopt, fs::path("/data")), fs::path("/data/inspections"));
    EXPECT_EQ(inspection_dir_resolve(std::nullopt, std::nullopt), fs::path("inspections"));
}

}  // namespace
}  // namespace orvane
