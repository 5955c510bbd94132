#pragma once
// Helpers of the tests of built presets: a key by its id, and the round trip through the compact text.
#include <gtest/gtest.h>

#include <string_view>

#include "config/records/preset.hpp"
#include "config/text/compact.hpp"
#include "config/text/text.hpp"

namespace orvane::testing {

inline const KeyMap& key_of(const Preset& p, std::string_view id) {
    for (const auto& k : p.key)
        if (k.id == id) return k;
    static const KeyMap none;
    ADD_FAILURE() << "no key " << id;
    return none;
}

// The configuration reads back equal, without notices, from its compact text; gives the text.
inline std::string expect_compact_round_trip(const Config& c) {
    const auto text = config_to_compact_toml_text(c);
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
    if (!text) return {};
    const auto back = config_from_toml_text(*text);
    EXPECT_TRUE(back.has_value()) << (back ? "" : back.error().message);
    if (!back) return *text;
    EXPECT_EQ(back->config, c);
    EXPECT_TRUE(back->notices.empty());
    return *text;
}

}  // namespace orvane::testing
