// The shared file cases (tests/vectors/file_texts.json), checked against the program's own readers:
// the page repeats them for files it takes through the browser, and the page's tests read the
// same file.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files/file_checks.hpp"
#include "disk/file_io.hpp"
#include "files/user_files.hpp"

namespace orvane {
namespace {

nlohmann::json file_vectors() {
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/vectors/file_texts.json");
    // A missing file fails here without stopping, since ASSERT needs a function returning void;
    // parsing the unopened stream then throws, which ends the test.
    EXPECT_TRUE(in);
    return nlohmann::json::parse(in);
}

// Two digits make one byte: "c3a9" gives 0xC3, 0xA9. An empty string gives no bytes, an odd last
// digit is dropped, and a pair that starts with no hex digit makes stoi throw.
std::vector<std::uint8_t> bytes_of_hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(SharedFileVectors, ExtensionsTheProgramReads) {
    const auto v = file_vectors();
    // With an empty list the loop would check nothing and the test would still pass.
    ASSERT_FALSE(v.at("extensions").empty());
    for (const auto& c : v.at("extensions")) {
        const auto name = c.at("name").get<std::string>();
        EXPECT_EQ(file_extension_check(std::filesystem::path("/home/u") / name).has_value(), c.at("valid").get<bool>())
            << name;
    }
}

TEST(SharedFileVectors, BytesThatAreText) {
    const auto v = file_vectors();
    ASSERT_FALSE(v.at("texts").empty());
    for (const auto& c : v.at("texts")) {
        const auto name = c.at("case").get<std::string>();
        const auto text = file_text_decode(bytes_of_hex(c.at("hex").get<std::string>()));
        // A null text marks bytes the decoder must refuse; an empty string is still a text it must
        // return.
        if (c.at("text").is_null()) {
            EXPECT_FALSE(text) << name;
        } else {
            // ASSERT, because the next line dereferences the result; a failure here also skips the
            // remaining cases.
            ASSERT_TRUE(text) << name;
            EXPECT_EQ(*text, c.at("text").get<std::string>()) << name;
        }
    }
}

TEST(SharedFileVectors, NamesTheSaveDialogProposes) {
    const auto v = file_vectors();
    ASSERT_FALSE(v.at("save_names").empty());
    for (const auto& c : v.at("save_names"))
        EXPECT_EQ(save_name_suggest(c.at("name").get<std::string>()), c.at("file").get<std::string>()) << c.at("name");
}

}  // namespace
}  // namespace orvane
