// A configuration that holds a NUL in any of its texts is refused, with the path of that text.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "config/text/text.hpp"
#include "support/files.hpp"

namespace orvane {
namespace {

// Every text of the full configuration, one per field (the first of a list's elements that holds
// it), given a NUL: the check names the text's place in the file.
TEST(ConfigNul, ANulInAnyTextIsFound) {
    auto read = config_from_toml_text(testing::read_file(ORVANE_FIXTURES "/config/full.toml"));
    ASSERT_TRUE(read);
    const Config& full = read->config;
    EXPECT_FALSE(config_nul_check(full));
    const nlohmann::json tree = forms::to_json_tree(full);

    std::set<std::string> fields_met;
    std::size_t found = 0;
    std::function<void(const nlohmann::json::json_pointer&, const std::string&, const nlohmann::json&)> walk =
        [&](const nlohmann::json::json_pointer& at, const std::string& field, const nlohmann::json& v) {
            if (v.is_object()) {
                for (const auto& [key, value] : v.items()) walk(at / key, field + "." + key, value);
            } else if (v.is_array()) {
                for (std::size_t i = 0; i < v.size(); ++i) walk(at / i, field + "[]", v[i]);
            } else if (v.is_string() && fields_met.insert(field).second) {
                nlohmann::json edited = tree;
                edited[at] = v.get<std::string>() + std::string(1, '\0');
                auto config = config_from_json(edited);
                if (!config) return;  // a text the reader refuses by itself (a variant's name)
                auto nul = config_nul_check(*config);
                ASSERT_TRUE(nul) << field;
                ++found;
                EXPECT_NE(config_error_fmt(*nul).find("holds a NUL"), std::string::npos) << field;
            }
        };
    walk(nlohmann::json::json_pointer(), "", tree);
    EXPECT_GE(found, 10u);
}

}  // namespace
}  // namespace orvane
