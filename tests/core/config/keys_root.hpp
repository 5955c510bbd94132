#pragma once
// A stand-in for the configuration root and the preset, holding the key records the way the preset
// does (`key` list, optional `effect`), so the tests see real key paths and nesting on every route.
// Also: one helper that sends a record through every route and back.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/records/effect.hpp"
#include "config/records/key_map.hpp"
#include "test_values.hpp"

namespace orvane {

struct KeysTestPreset {
    std::optional<std::string> name;
    std::vector<KeyMap> key;
    std::optional<Effect> effect;
    bool operator==(const KeysTestPreset&) const = default;
};
ORVANE_RECORD(KeysTestPreset,
    forms::field("name", &KeysTestPreset::name),
    forms::field("key", &KeysTestPreset::key).unless_empty(),
    forms::field("effect", &KeysTestPreset::effect));
ORVANE_RECORD_ROUTES(keys_test_preset, KeysTestPreset)

struct KeysTestRoot {
    std::uint32_t schema_version = 1;
    std::vector<KeysTestPreset> preset;
    bool operator==(const KeysTestRoot&) const = default;
};
ORVANE_RECORD(KeysTestRoot,
    forms::field("schema_version", &KeysTestRoot::schema_version).required(),
    forms::field("preset", &KeysTestRoot::preset).unless_empty());
ORVANE_RECORD_ROUTES(keys_test_root, KeysTestRoot)

namespace testing {

// The failure text (with its key path) of a settings text holding `text` after the schema line.
inline std::string root_failure(std::string_view text) {
    return failure(keys_test_root_from_toml(toml("schema_version = 1\n" + std::string(text))));
}

// A settings text and the failure text (with its key path) expected from reading it.
struct FailureCase {
    std::string_view text;
    std::string expected;
};

// Each case's text put after `prefix` (the tables that lead to the record under test).
inline void expect_root_failures(std::string_view prefix, std::span<const FailureCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(root_failure(std::string(prefix) + std::string(c.text)), c.expected) << c.text;
}

// The page's JSON of a record as a positional array (meaningful when every field is written).
template <class T>
nlohmann::json positional(const T& r) {
    nlohmann::json a = nlohmann::json::array();
    const nlohmann::ordered_json written = forms::to_json(r);
    for (const auto& [k, v] : written.items()) a.push_back(nlohmann::json::parse(v.dump()));
    return a;
}

// Writes the record on every route, reads each back with the same route, and compares.
template <class T>
void expect_every_route(const T& r) {
    const TomlValue table = forms::to_toml(r);
    auto settings = forms::from_toml<T>(table);
    ASSERT_TRUE(settings) << settings.error().text();
    EXPECT_EQ(*settings, r) << "settings table";
    auto text = forms::toml_parse(forms::toml_print(table));
    ASSERT_TRUE(text) << text.error().message;
    auto printed = forms::from_toml<T>(*text);
    ASSERT_TRUE(printed) << printed.error().text();
    EXPECT_EQ(*printed, r) << "settings text";
    auto page = forms::json_parse(forms::to_json_text(r));
    ASSERT_TRUE(page) << page.error().message;
    auto from_page = forms::from_json<T>(*page);
    ASSERT_TRUE(from_page) << from_page.error().message;
    EXPECT_EQ(*from_page, r) << "page JSON";
    auto from_tree = forms::from_json<T>(forms::to_json_tree(r));
    ASSERT_TRUE(from_tree) << from_tree.error().message;
    EXPECT_EQ(*from_tree, r) << "merge tree";
}

}  // namespace testing
}  // namespace orvane
