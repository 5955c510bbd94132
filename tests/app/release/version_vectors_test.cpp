// The shared version cases (tests/vectors/versions.json), checked against the program's reading of
// its update list: a list offering `reference` to a program running `version` is an update exactly
// when `version` is behind, no update when it is current, and refused when either is no version.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "release/linux_updater.hpp"

namespace orvane::release {
namespace {

TEST(SharedVectors, Versions) {
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/vectors/versions.json");
    ASSERT_TRUE(in);
    const auto v = nlohmann::json::parse(in);
    const std::string platform = "linux-x86_64";
    ASSERT_FALSE(v.at("cases").empty());
    for (const auto& c : v.at("cases")) {
        const auto version = c.at("version").get<std::string>();
        const auto reference = c.at("reference").get<std::string>();
        const auto compare = c.at("compare").get<std::string>();
        const std::string name = version + " against " + reference;
        nlohmann::json list = {{"version", reference},
                               {"platforms", {{platform, {{"url", "https://h/p"}, {"signature", "sig"}}}}}};
        auto r = update_list_read(list.dump(), version, platform);
        if (compare == "unknown") {
            EXPECT_FALSE(r) << name;
            continue;
        }
        ASSERT_TRUE(r) << name << ": " << r.error();
        EXPECT_EQ(std::holds_alternative<UpdateOffer>(*r), compare == "behind") << name;
    }
}

}  // namespace
}  // namespace orvane::release
