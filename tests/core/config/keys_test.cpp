/*
 * Holds the panel's 24 keys to one fixed numbering, in which a key, its text and its index convert
 * into each other without loss. One test walks the whole list through these conversions, and the
 * others use hand-written texts that must be accepted or refused. Parsing yields a key or an error
 * carrying the text, so each result is checked for its kind before its content is read.
 */
#include "config/rules/keys.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using orvane::PanelKey;
using orvane::PanelKeyKind;

TEST(PanelKeys, ListIsPanelOrderAndEachTextRoundTrips) {
    const auto keys = orvane::panel_keys_list();
    // Has to come before the loop: it ends the test on a wrong count, so the 8-bit counter cannot
    // wrap on an overlong list and keys[23] below stays in range.
    ASSERT_EQ(keys.size(), 24U);
    std::set<std::string> texts;
    for (std::uint8_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(orvane::panel_key_index(keys[i]), i);
        EXPECT_EQ(orvane::panel_key_from_index(i), keys[i]);
        const auto text = orvane::key_id_display(keys[i]);
        texts.insert(text);
        const auto parsed = orvane::key_id_parse(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, keys[i]);
    }
    // The set drops duplicates, so 24 remaining texts mean that no two keys share one.
    EXPECT_EQ(texts.size(), 24U);
    EXPECT_EQ(orvane::key_id_display(keys[0]), "pad:1:1");
    EXPECT_EQ(orvane::key_id_display(keys[3]), "pad:1:4");
    EXPECT_EQ(orvane::key_id_display(keys[4]), "pad:2:1");
    EXPECT_EQ(orvane::key_id_display(keys[16]), "fn:1");
    EXPECT_EQ(orvane::key_id_display(keys[23]), "ch:4");
}

TEST(PanelKeys, IndexBeyondThePanelIsNoKey) {
    // 24 is the first index past the last key, and 255 is the largest an 8-bit index can hold.
    EXPECT_FALSE(orvane::panel_key_from_index(24).has_value());
    EXPECT_FALSE(orvane::panel_key_from_index(255).has_value());
}

// One text with the key and index it must give. Pads count in fours, so `pad:2:3` is (2 - 1) * 4 +
// (3 - 1) = 6; `fn` starts at 16 and `ch` at 20, both with 0 as their unused second number.
struct Accepted {
    const char* text;
    PanelKey key;
    std::uint8_t index;
};

TEST(KeyIdParse, AcceptsTheThreeForms) {
    const Accepted cases[] = {
        {"pad:1:1", {PanelKeyKind::pad, 1, 1}, 0},
        {"pad:2:3", {PanelKeyKind::pad, 2, 3}, 6},
        {"pad:4:4", {PanelKeyKind::pad, 4, 4}, 15},
        {"fn:1", {PanelKeyKind::fn, 1, 0}, 16},
        {"fn:4", {PanelKeyKind::fn, 4, 0}, 19},
        {"ch:1", {PanelKeyKind::ch, 1, 0}, 20},
        {"ch:4", {PanelKeyKind::ch, 4, 0}, 23},
    };
    for (const auto& c : cases) {
        const auto parsed = orvane::key_id_parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.key) << c.text;
        EXPECT_EQ(orvane::panel_key_index(*parsed), c.index) << c.text;
        EXPECT_EQ(orvane::key_id_display(*parsed), c.text);
    }
}

TEST(KeyIdParse, RefusesEverythingElseAndKeepsTheText) {
    const std::string refused[] = {
        "PAD:1:1", "Fn:1",  "pad:0:1",   "pad:1:5", "pad:1",   "pad:1:1:", "pad:1:1:1", "fn:01",
        "fn: 1",   "fn:1 ", "ch:1:1",    "",        "fn:0",    "fn:5",     "fn",        "fn:",
        ":1",      "pad::1", "pad:+1:1", "ch:-1",   "sw:1",    "pad:11",   "pad:a:1",   "fn:1\n",
        std::string("fn:1\0", 5),
    };
    // The entries are std::string because the last one ends in a NUL character, which a C string
    // would lose, turning it into the valid `fn:1`.
    for (const auto& text : refused) {
        const auto parsed = orvane::key_id_parse(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().text, text);
    }
}

TEST(KeyIdParse, MessageNamesTheTextAsWritten) {
    EXPECT_EQ(orvane::key_id_parse("pad:01:1").error().message(),
              "key id `pad:01:1` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`");
}

}  // namespace
