// The report's JSON, the unit's limits and the shared registries.
#include <gtest/gtest.h>

#include "validate_cases.hpp"

namespace orvane::testing {
namespace {

// The warning is added first, yet the dump puts errors first, so the order of the two lists is
// fixed and does not follow the calls. An empty report still writes both lists. Comparing dumped
// text also pins the field order rule, path, message.
TEST(ValidateReport, Json) {
    ValidationReport report;
    EXPECT_EQ(validation_report_to_json(report).dump(), R"({"errors":[],"warnings":[]})");
    report.warning("W05", "preset[0].key", "0 of 24 keys written; the rest take their default assignment");
    report.error("E13", "osc.recv_port", "osc.send_port and osc.recv_port must differ");
    EXPECT_EQ(validation_report_to_json(report).dump(),
              R"({"errors":[{"rule":"E13","path":"osc.recv_port","message":"osc.send_port and osc.recv_port must differ"}],)"
              R"("warnings":[{"rule":"W05","path":"preset[0].key","message":"0 of 24 keys written; the rest take their default assignment"}]})");
}

TEST(ValidateReport, JsonOfAWholeValidation) {
    Config config = clean_config();
    config.osc.recv_port = config.osc.send_port;
    // One finding of each severity: equal ports are an error, while a preset without keys is a
    // warning.
    config.preset[1].key.clear();
    EXPECT_EQ(validation_report_to_json(config_validate_entry(config)),
              nlohmann::ordered_json::parse(
                  R"({"errors":[{"rule":"E13","path":"osc.recv_port","message":"osc.send_port and osc.recv_port must differ"}],)"
                  R"("warnings":[{"rule":"W05","path":"preset[1].key","message":"0 of 24 keys written; the rest take their default assignment"}]})"));
}

TEST(ValidateReport, LimitsFromAUnit) {
    EXPECT_EQ(validation_limits_from(0, 0, 0, 0), (ValidationLimits{4095, 4, 4, 8}));
    // A zero argument takes the default for that field alone: the third becomes 4 here, while
    // 1023, 2 and 16 are kept.
    EXPECT_EQ(validation_limits_from(1023, 2, 0, 16), (ValidationLimits{1023, 2, 4, 16}));
    EXPECT_EQ(config_validate_entry(clean_config()), config_validate(clean_config(), ValidationLimits{}));
}

TEST(ValidateReport, CcCheckRegisters) {
    ValidationReport report;
    UsageTable table;
    FourteenBitUsers fourteen;
    // The checks record through these pointers, so the assertions can read the two local
    // containers directly. The two calls that fail below must leave both empty.
    const UsageTables both{&table, &fourteen};
    cc_check(128, false, 1, 1, "a", both, report);
    cc_check(32, true, 1, 1, "b", both, report);
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(fourteen.empty());
    EXPECT_EQ(report.errors,
              (std::vector{issue("E04", "a.cc", "cc must be 0 to 127"),
                           issue("E08", "b.cc", "14-bit needs cc 0 to 31 (the LSB goes to cc+32); cc is 32")}));
    // 31 is the highest cc that leaves room for its LSB, which lands on 63. Both calls are kept:
    // one table entry with path "c" twice, and two 14-bit users.
    cc_check(31, true, 0, 7, "c", both, report);
    cc_check(31, true, 0, 7, "c", both, report);
    ASSERT_EQ(table.size(), 1U);
    EXPECT_EQ(table.begin()->first, (std::pair<std::uint8_t, std::uint8_t>{7, 31}));
    EXPECT_EQ(table.begin()->second, (std::vector<std::string>{"c", "c"}));
    ASSERT_EQ(fourteen.size(), 2U);
    EXPECT_EQ(fourteen[0].channel, 7);
    EXPECT_EQ(fourteen[0].path, "c");
    // Without tables the call records nothing, so the count stays at 2.
    cc_check(31, true, 0, 7, "d", UsageTables{}, report);
    EXPECT_EQ(table.begin()->second.size(), 2U);
}

TEST(ValidateReport, UsageAddUnique) {
    Config config = config_default();
    config.device.midi_channel = 5;
    UsageTable table;
    // Channel 0 resolves to the device channel, 5 here, so the first two calls hit the same key
    // with the same path and are stored once. The third adds a different path.
    usage_add_unique(table, config, 0, 60, "pad:1:1");
    usage_add_unique(table, config, 5, 60, "pad:1:1");
    usage_add_unique(table, config, 5, 60, "pad:1:2");
    EXPECT_EQ(table.at({5, 60}), (std::vector<std::string>{"pad:1:1", "pad:1:2"}));
}

TEST(ValidateReport, SharedChecks) {
    ValidationReport report;
    // The flag selects the upper limit: 127 when false, so 128 fails, and 16383 when true. Equal
    // ends, as in the next call, are accepted.
    min_max_check(0, 128, false, "f", report);
    min_max_check(16383, 16383, true, "g", report);
    const std::array items{PercentItem{"dead_low", 100}, PercentItem{"dead_high", std::nullopt}};
    // A percentage of 100, a curve of 100, an absent percentage and channel 16 all pass, which
    // leaves the first call's error alone in the report.
    percent_and_curve_check(100, items, "h", report);
    channel_check(16, "i", report);
    EXPECT_EQ(report.errors, (std::vector{issue("E04", "f.max", "max must be 0 to 127")}));
}

TEST(ValidateReport, UsbNameValid) {
    EXPECT_TRUE(usb_name_valid("ORVANE 2"));
    EXPECT_TRUE(usb_name_valid("ORVANE_Yarro-1.0"));
    // Rejected because `TRS INPUT` contains `TRS IN`; the match is on the substring, not on whole
    // words.
    EXPECT_FALSE(usb_name_valid("ORVANE TRS INPUT"));
    EXPECT_FALSE(usb_name_valid("ORVANE "));
    EXPECT_FALSE(usb_name_valid("orvane 2"));
    // Five characters, one below the minimum of 6.
    EXPECT_FALSE(usb_name_valid("ORVAN"));
}

}  // namespace
}  // namespace orvane::testing
