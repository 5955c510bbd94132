/*
 * Checks the reading and writing of colours as `#RRGGBB` text: which texts give which three bytes,
 * the exact message for each refused text, and that written text parses back to the same colour.
 */
#include "config/rules/colour.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ColourParse, ReadsSixHexDigitsOfEitherCase) {
    const std::pair<const char*, orvane::Colour> cases[] = {
        {"#00ffA0", {0, 255, 160}},
        {"#000000", {0, 0, 0}},
        {"#FFFFFF", {255, 255, 255}},
        {"#1a2B3c", {0x1A, 0x2B, 0x3C}},
    };
    for (const auto& [text, colour] : cases) {
        const auto parsed = orvane::colour_parse(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, colour) << text;
    }
}

TEST(ColourParse, RefusesOtherTextsNamingThem) {
    // The first three texts fail on their first character, the others on length or digits.
    // Surrounding spaces are not trimmed, and `+`, which some number parsers accept as a sign, is
    // refused just as `G` is.
    const std::pair<const char*, const char*> cases[] = {
        {"", "colour `` must start with `#`"},
        {"00FFA0", "colour `00FFA0` must start with `#`"},
        {" #00FFA0", "colour ` #00FFA0` must start with `#`"},
        {"#", "colour `#` must be `#RRGGBB`"},
        {"#00FFA", "colour `#00FFA` must be `#RRGGBB`"},
        {"#00FFAG", "colour `#00FFAG` must be `#RRGGBB`"},
        {"#00FFA00", "colour `#00FFA00` must be `#RRGGBB`"},
        {"#00FFA0 ", "colour `#00FFA0 ` must be `#RRGGBB`"},
        {"#+0FFA0", "colour `#+0FFA0` must be `#RRGGBB`"},
    };
    for (const auto& [text, message] : cases) {
        const auto parsed = orvane::colour_parse(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error(), message);
    }
}

TEST(ColourText, WritesUpperCaseAndReadsBack) {
    // 0x0A needs its leading zero: written as `A`, the text would have five digits and would not
    // read back.
    const orvane::Colour colour{0x0A, 0xFF, 0x55};
    EXPECT_EQ(orvane::colour_text(colour), "#0AFF55");
    EXPECT_EQ(orvane::colour_parse(orvane::colour_text(colour)), colour);
}

}  // namespace
