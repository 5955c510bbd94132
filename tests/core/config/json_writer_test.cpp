// The page's JSON text written straight from the records must be, byte for byte, the dump of the
// JSON value the records give, and fail the same way on text that is not UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/factory/factory.hpp"
#include "config/text/text.hpp"
#include "forms/forms.hpp"
#include "support/files.hpp"

namespace orvane {

enum class WriterTestKind : std::uint8_t { plain, quoted };
ORVANE_ENUM(WriterTestKind, "plain", "quo\"ted");

struct WriterTestRecord {
    std::int16_t offset = -3;
    std::uint64_t big = 18446744073709551615u;
    float gain = 0.1f;
    double ratio = 1e21;
    std::optional<double> limit;
    std::optional<std::string> label;
    WriterTestKind kind = WriterTestKind::quoted;
    std::map<std::string, std::int32_t> named{{"a\tb", -1}, {"z", 7}};
    std::vector<std::vector<bool>> grid{{true, false}, {}};
    std::string text = "line\none";
    bool operator==(const WriterTestRecord&) const = default;
};
ORVANE_RECORD(WriterTestRecord,
    forms::field("offset", &WriterTestRecord::offset),
    forms::field("big", &WriterTestRecord::big),
    forms::field("gain", &WriterTestRecord::gain),
    forms::field("ratio", &WriterTestRecord::ratio),
    forms::field("limit", &WriterTestRecord::limit),
    forms::field("label", &WriterTestRecord::label),
    forms::field("kind", &WriterTestRecord::kind),
    forms::field("named", &WriterTestRecord::named).unless_empty(),
    forms::field("grid", &WriterTestRecord::grid),
    forms::field("text", &WriterTestRecord::text).unless(""));

namespace {

// What the direct writer gives: its text, or the text of the exception it threw.
std::string written(const auto& value) {
    std::string out;
    try {
        forms::json_append(out, value);
    } catch (const nlohmann::json::exception& e) {
        return std::string("threw: ") + e.what();
    }
    return out;
}

// What the dump of the JSON value gives, in the same form.
std::string dumped(const auto& value) {
    try {
        return forms::to_json(value).dump();
    } catch (const nlohmann::json::exception& e) {
        return std::string("threw: ") + e.what();
    }
}

TEST(JsonWriter, TextsAsTheDumpWritesThem) {
    const std::string cases[] = {
        "",
        "plain ascii / slash",
        "quote \" backslash \\ controls \b\t\n\f\r",
        std::string("nul \0 and \x01 \x1f \x7f", 15),
        "two-byte \xC2\x80 \xDF\xBF, three \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF",
        "four \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",
        // Not UTF-8: overlong forms, surrogates, past U+10FFFF, stray and missing continuations.
        "overlong \xC0\x80",
        "overlong \xC1\xBF",
        "overlong \xE0\x9F\xBF",
        "surrogate \xED\xA0\x80",
        "overlong \xF0\x8F\xBF\xBF",
        "too high \xF4\x90\x80\x80",
        "lead \xF5\x80\x80\x80",
        "stray \x80 continuation",
        "short \xE2\x82 sequence",
        "ends short \xE2\x82",
        "ends on a lead \xC3",
        "bad second \xC3\x28",
    };
    for (const auto& text : cases) EXPECT_EQ(written(text), dumped(text)) << text;
}

TEST(JsonWriter, RecordsAsTheDumpWritesThem) {
    WriterTestRecord set;
    set.limit = -0.0;
    set.label = "caf\xC3\xA9";
    set.gain = 3.0f;
    set.ratio = std::numeric_limits<double>::infinity();
    WriterTestRecord empty;
    empty.named.clear();
    empty.grid.clear();
    empty.text.clear();
    empty.kind = WriterTestKind::plain;
    WriterTestRecord broken;
    broken.named["ok"] = 1;
    broken.named["bad \xFF key"] = 2;
    const std::vector<WriterTestRecord> records{WriterTestRecord{}, set, empty, broken};
    for (const auto& r : records) EXPECT_EQ(written(r), dumped(r));
    EXPECT_EQ(written(records), dumped(records));
    EXPECT_TRUE(written(broken).starts_with("threw: ")) << written(broken);
}

TEST(JsonWriter, EveryConfigurationFixtureAsTheDumpWritesIt) {
    std::vector<std::pair<std::string, Config>> configs{{"factory default", config_factory_default_build()}};
    for (const auto& dir : {std::filesystem::path(ORVANE_FIXTURES "/config"),
                            std::filesystem::path(ORVANE_FIXTURES "/config/text")}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".toml") continue;
            auto read = config_from_toml_text(testing::read_file(entry.path()));
            if (read) configs.emplace_back(entry.path().filename().string(), read->config);
        }
    }
    ASSERT_GE(configs.size(), 5u);
    for (auto& [name, config] : configs) {
        EXPECT_EQ(written(config), dumped(config)) << name;
        // A device name that is not UTF-8 refuses the whole text, as the dump does.
        config.device.name = "Unit \xFE";
        EXPECT_EQ(written(config), dumped(config)) << name;
    }
}

}  // namespace
}  // namespace orvane
