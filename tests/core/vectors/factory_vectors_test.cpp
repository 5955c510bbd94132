// The factory presets and the assumed assignments of unlisted controls, as the page repeats them
// (tests/vectors/factory_presets.json). The page fills an empty preset list with its own factory
// presets, so they must be the program's exactly.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "config/factory/factory.hpp"
#include "config/records/preset.hpp"
#include "config/rules/keys.hpp"
#include "config/rules/validate.hpp"

namespace orvane {
namespace {

using nlohmann::json;

json factory_vectors() {
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/vectors/factory_presets.json");
    EXPECT_TRUE(in);
    return json::parse(in);
}

// The page sends and receives null for an unset field; the comparison leaves both out.
json without_nulls(const json& v) {
    if (v.is_object()) {
        json out = json::object();
        for (const auto& [k, x] : v.items())
            if (!x.is_null()) out[k] = without_nulls(x);
        return out;
    }
    if (v.is_array()) {
        json out = json::array();
        for (const auto& x : v) out.push_back(without_nulls(x));
        return out;
    }
    return v;
}

json preset_json(const Preset& p) { return without_nulls(json::parse(preset_to_json_tree(p).dump())); }

TEST(FactoryVectors, PresetsEqualTheProgramsOwn) {
    const auto v = factory_vectors();
    ASSERT_EQ(v.at("presets").size(), factory_preset_count);
    const Config config = config_factory_default_build();
    ASSERT_EQ(config.preset.size(), factory_preset_count);
    for (std::uint8_t n = 1; n <= factory_preset_count; ++n) {
        EXPECT_EQ(preset_json(factory_preset_build(n)), v["presets"][n - 1]) << "preset " << int(n);
        EXPECT_EQ(preset_json(config.preset[n - 1]), v["presets"][n - 1]) << "preset " << int(n);
    }
}

TEST(FactoryVectors, KeyDefaultNotesCountFromTheBottomLeftPad) {
    const auto v = factory_vectors();
    const auto& notes = v.at("defaults").at("key_note");
    ASSERT_EQ(notes.size(), panel_key_count);
    for (const auto& [id, note] : notes.items()) {
        const auto key = key_id_parse(id);
        ASSERT_TRUE(key) << id;
        EXPECT_EQ(36 + key_number_bottom_up(*key), note.get<int>()) << id;
    }
}

// What the validation assumes for controls a preset leaves out, seen through its clash warnings:
// a key sending the default CC of an unlisted fader or pot shares it, and a key playing the
// default note of an unlisted key on the default channel shares that.
Config one_preset(Preset p) {
    Config c = config_default();
    c.preset.push_back(std::move(p));
    for (std::uint8_t n = 2; n <= factory_preset_count; ++n) c.preset.push_back(factory_preset_build(n));
    return c;
}

bool has_warning(const ValidationReport& r, const std::string& rule, const std::string& part,
                 const std::string& also = "") {
    for (const auto& w : r.warnings)
        if (w.rule == rule && w.message.find(part) != std::string::npos && w.message.find(also) != std::string::npos)
            return true;
    return false;
}

TEST(FactoryVectors, UnlistedControlsSendTheirDefaults) {
    const auto d = factory_vectors().at("defaults");
    for (const char* kind : {"fader", "pot"}) {
        const auto& ccs = d.at(std::string(kind) + "_cc");
        for (std::size_t i = 0; i < ccs.size(); ++i) {
            Preset p;
            p.name = "Check";
            KeyMap k;
            k.id = "pad:1:1";
            k.mode = KeyMode::cc;
            k.cc = ccs[i].get<std::uint8_t>();
            p.key.push_back(k);
            // A control listed without a CC sends its default one.
            if (std::string(kind) == "fader") {
                FaderMap f;
                f.index = static_cast<std::uint8_t>(i + 1);
                p.fader.push_back(f);
            } else {
                PotMap m;
                m.index = static_cast<std::uint8_t>(i + 1);
                p.pot.push_back(m);
            }
            const auto listed = config_validate_entry(one_preset(p));
            EXPECT_TRUE(has_warning(listed, "W01", "CC " + std::to_string(k.cc.value()) + " on channel 1"))
                << kind << " " << i + 1;
        }
    }
    const int channel = d.at("key_channel").get<int>();
    for (const auto& [id, note] : d.at("key_note").items()) {
        Preset p;
        p.name = "Check";
        KeyMap k;
        k.id = id == "pad:1:1" ? "pad:1:2" : "pad:1:1";
        k.mode = KeyMode::note;
        k.channel = static_cast<std::uint8_t>(channel);
        k.note = note.get<std::uint8_t>();
        p.key.push_back(k);
        const auto report = config_validate_entry(one_preset(p));
        EXPECT_TRUE(has_warning(report, "W09", "note " + std::to_string(note.get<int>()) + " on channel " +
                                                   std::to_string(channel) + " is played by",
                                id))
            << id;
    }
}

}  // namespace
}  // namespace orvane
