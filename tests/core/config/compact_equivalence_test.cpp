// The compact writer decides most removals field by field instead of reading each trimmed table
// back. Its text must be the text of trial by reading, byte for byte: that writer is kept here, built
// from the public trial step, and both run over every configuration fixture, the factory and default
// configurations, and configurations thinned at random (keys dropped, sub-tables emptied, so left
// curves, emptied sections and default-valued tables all occur).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "config/factory/factory.hpp"
#include "config/text/compact.hpp"
#include "config/text/text.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Compaction by reading every trimmed table back.
std::string compact_by_reading(const Config& config) {
    TomlValue root = config_to_toml(config);
    auto section = [&](std::string_view key, const auto& record) {
        if (TomlValue* t = root.find(key); t && t->is_table()) table_compact(*t, same_as(record));
    };
    section("device", config.device);
    section("usb", config.usb);
    section("midi", config.midi);
    section("led", config.led);
    section("oled", config.oled);
    section("osc", config.osc);
    section("calibration", config.calibration);
    if (TomlValue* presets = root.find("preset"); presets && presets->is_array()) {
        std::size_t p = 0;
        for (auto& preset_table : presets->as_array()) {
            if (!preset_table.is_table()) continue;
            if (p >= config.preset.size()) break;
            const Preset& preset = config.preset[p++];
            auto each = [&](std::string_view key, const auto& records, auto same_for) {
                TomlValue* list = preset_table.find(key);
                if (!list || !list->is_array()) return;
                std::size_t i = 0;
                for (auto& element : list->as_array()) {
                    if (!element.is_table()) continue;
                    if (i >= records.size()) break;
                    table_compact(element, same_for(records[i++]));
                }
            };
            each("fader", preset.fader, [](const FaderMap& f) { return same_as(f); });
            each("pot", preset.pot, [](const PotMap& pot) -> SamenessTest {
                return [prepared = pot_map_normalise(pot)](const TomlValue& t) {
                    auto r = forms::from_toml<PotMap>(t);
                    return r && pot_map_normalise(*r) == prepared;
                };
            });
            each("key", preset.key, [](const KeyMap& k) { return same_as(k); });
        }
    }
    std::vector<std::string> emptied;
    for (const auto& e : root.as_table())
        if (e.value.is_table() && e.value.as_table().empty()) emptied.push_back(e.key);
    for (const auto& key : emptied) {
        TomlValue copy = root;
        table_remove_key(copy, key);
        if (same_as(config)(copy)) root = std::move(copy);
    }
    auto text = compact_table_to_text(root);
    return text ? *text : std::string("(not written)");
}

std::string compact_by_fields(const Config& c) {
    auto text = config_to_compact_toml_text(c);
    return text ? *text : std::string("(failed)");
}

std::string fixture_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every configuration fixture that reads, both as the typed read gives it (left curves as written)
// and as the text reader gives it (pots normalised).
std::vector<std::pair<std::string, Config>> fixture_configs() {
    std::vector<std::pair<std::string, Config>> out;
    for (const auto& entry : fs::recursive_directory_iterator(ORVANE_FIXTURES "/config")) {
        if (entry.path().extension() != ".toml") continue;
        const std::string text = fixture_file_text(entry.path());
        const std::string name = entry.path().filename().string();
        if (auto doc = forms::toml_parse(text))
            if (auto typed = config_from_toml(*doc)) out.emplace_back(name + " (typed)", *typed);
        if (auto read = config_from_toml_text(text)) out.emplace_back(name, read->config);
    }
    return out;
}

// Drops object members (never the naming or required ones) and empties objects at random.
void thin(nlohmann::json& v, std::mt19937& random) {
    std::uniform_int_distribution<int> roll(0, 99);
    if (v.is_array()) {
        for (auto& e : v) thin(e, random);
        return;
    }
    if (!v.is_object()) return;
    std::vector<std::string> keys;
    for (const auto& [key, value] : v.items()) keys.push_back(key);
    for (const auto& key : keys) {
        if (key == "id" || key == "index" || key == "schema_version" || key == "cc" || key == "color") continue;
        const int r = roll(random);
        if (r < 25) v.erase(key);
        else if (r < 30 && v[key].is_object()) v[key] = nlohmann::json::object();
        else thin(v[key], random);
    }
}

TEST(CompactEquivalence, FixturesGiveTheTextOfTrialByReading) {
    auto configs = fixture_configs();
    ASSERT_GE(configs.size(), 6U);
    configs.emplace_back("default", config_default());
    configs.emplace_back("factory", config_factory_default_build());
    for (const auto& [name, config] : configs) EXPECT_EQ(compact_by_fields(config), compact_by_reading(config)) << name;
}

TEST(CompactEquivalence, ThinnedConfigurationsGiveTheTextOfTrialByReading) {
    auto full = config_from_toml_text(fixture_file_text(ORVANE_FIXTURES "/config/full.toml"));
    ASSERT_TRUE(full.has_value());
    Config base = full->config;
    base.preset.resize(2);  // two presets hold every kind of control and key of the file
    const nlohmann::json tree = forms::to_json_tree(base);
    std::mt19937 random(2024);
    int compared = 0;
    for (int round = 0; round < 24; ++round) {
        nlohmann::json thinned = tree;
        thin(thinned, random);
        auto config = config_from_json(thinned);
        if (!config) continue;  // a member the reader needs went
        ++compared;
        EXPECT_EQ(compact_by_fields(*config), compact_by_reading(*config)) << "round " << round;
    }
    EXPECT_GE(compared, 20);
}

// The presets' part of the text is remembered between calls; an edit, an edit taken back, presets
// swapped or dropped, and other configurations written meanwhile from other threads must each give
// the text of trial by reading, never a remembered one that no longer fits.
TEST(CompactEquivalence, RememberedPresetTextsFollowEveryEdit) {
    auto full = config_from_toml_text(fixture_file_text(ORVANE_FIXTURES "/config/full.toml"));
    ASSERT_TRUE(full.has_value());
    const Config base = full->config;
    ASSERT_GE(base.preset.size(), 3U);
    ASSERT_FALSE(base.preset[2].key.empty());

    std::vector<std::pair<std::string, Config>> steps;
    Config c = base;
    steps.emplace_back("as read", c);
    c.preset[2].key[0].channel = c.preset[2].key[0].channel % 16 + 1;
    steps.emplace_back("a key's channel in preset 3", c);
    steps.emplace_back("taken back", base);
    c = base;
    std::swap(c.preset[0], c.preset[1]);
    steps.emplace_back("presets 1 and 2 swapped", c);
    c.preset.erase(c.preset.begin());
    steps.emplace_back("the first preset dropped", c);
    c = base;
    c.preset[1].name = c.preset[1].name.value_or("") + " renamed";
    c.device.name = "Other";
    steps.emplace_back("a preset's name and the device name", c);
    steps.emplace_back("the factory configuration", config_factory_default_build());
    // A left curve that means nothing (the pot is not split) does not read back, so emptied
    // sections stay; once it goes, they may go.
    Config sparse = config_default();
    sparse.preset = base.preset;
    ASSERT_FALSE(sparse.preset[0].pot.empty());
    sparse.preset[0].pot[0].mode = PotMode::absolute;
    sparse.preset[0].pot[0].curve_left = sparse.preset[0].pot[0].curve + 7;
    steps.emplace_back("a left curve that means nothing", sparse);
    sparse.preset[0].pot[0].curve_left.reset();
    steps.emplace_back("the left curve gone", sparse);
    steps.emplace_back("as read again", base);
    for (const auto& [name, config] : steps) EXPECT_EQ(compact_by_fields(config), compact_by_reading(config)) << name;
    EXPECT_NE(compact_by_fields(steps[steps.size() - 3].second).find("\n[device]\n"), std::string::npos);
    EXPECT_EQ(compact_by_fields(steps[steps.size() - 2].second).find("\n[device]\n"), std::string::npos);

    // Two threads writing different configurations at once: each gets its own text.
    const Config factory = config_factory_default_build();
    const std::string want_full = compact_by_reading(base), want_factory = compact_by_reading(factory);
    int wrong = 0;
    std::thread other([&] {
        for (int i = 0; i < 40; ++i)
            if (compact_by_fields(factory) != want_factory) ++wrong;
    });
    int wrong_here = 0;
    for (int i = 0; i < 40; ++i)
        if (compact_by_fields(base) != want_full) ++wrong_here;
    other.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrong_here, 0);
}

}  // namespace
}  // namespace orvane
