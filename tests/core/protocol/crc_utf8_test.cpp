/*
 * Pins the CRC-32 to known values and the UTF-8 helpers to exact results. The decoder replaces bad
 * bytes and carries on, while the checker returns the first fault, which utf8_fault_text turns
 * into a message.
 */
#include <gtest/gtest.h>

#include "protocol/crc.hpp"
#include "protocol/utf8.hpp"

namespace orvane {
namespace {

TEST(Crc32, StandardCheckValues) {
    EXPECT_EQ(protocol_crc32(std::string_view("123456789")), 0xCBF43926u);
    // The initial value and the final inversion cancel out on empty input, giving 0, but a single
    // zero byte already changes the result.
    EXPECT_EQ(protocol_crc32(std::string_view("")), 0u);
    EXPECT_EQ(protocol_crc32(Bytes{0x00}), 0xD202EF8Du);
}

TEST(Utf8, LossyDecodingReplacesEachMaximalBadPart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    // A lead byte with valid followers counts as one bad part. ED cannot be followed by A0, so
    // each of those three bytes is replaced alone. The split literal keeps "b" out of the hex
    // escape.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82", r},                      // truncated three-byte sequence: one replacement
        {"\xE2\x82x", r + "x"},
        {"\xED\xA0\x80", r + r + r},          // surrogates are not UTF-8
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", r + r},                  // overlong
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(as_bytes(c.in)), c.out) << c.in;
}

TEST(Utf8, DescribesTheFirstFault) {
    EXPECT_FALSE(utf8_check(as_bytes("ok \xC3\xA9")));
    auto bad = utf8_check(as_bytes("abc\xFFx"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(utf8_fault_text(*bad), "invalid utf-8 sequence of 1 bytes from index 3");
    // Input that ends inside a sequence gets its own wording, and the index is the byte where that
    // sequence starts, 2, not the end of the text.
    auto cut = utf8_check(as_bytes("ab\xE2\x82"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(utf8_fault_text(*cut), "incomplete utf-8 byte sequence from index 2");
}

}  // namespace
}  // namespace orvane
