/*
 * Checks how text from the page becomes a command call, and how answers and jobs behave when
 * something goes wrong. The reader turns bounded JSON text into a value or a PageCallError; the
 * two call builders, one for a whole message and one for a named command with a separate body,
 * yield a name plus arguments that are either JSON or raw bytes. The last tests cover the way
 * back, where reply text must be valid UTF-8, and the runtime, which must outlive jobs that throw.
 */
#include "shell/page_call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>

#include "shell/runtime.hpp"

namespace orvane {
namespace {

// Wraps inner in depth arrays: nested(2, "1") gives "[[1]]", and nested(64) is 64 levels deep.
std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

struct ReadCase {
    std::string text;
    std::optional<PageCallError> error;  // none: read
};

TEST(PageJsonRead, RefusesWhatIsNotExactlyOneBoundedValue) {
    // Brackets inside strings do not count as depth, even after an escaped quote. An object around
    // nested(64) makes 65 levels and is refused. The long unclosed runs give too_deep, not
    // not_json, so depth is judged before the missing end is noticed. Texts with a zero byte are
    // built with an explicit length, since a plain literal would stop at that byte. 1e400 does not
    // fit a double.
    const ReadCase cases[] = {
        {R"({"n":1})", std::nullopt},
        {" [1, 2] \n", std::nullopt},
        {R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})", std::nullopt},
        {R"(["\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])", std::nullopt},
        {nested(64), std::nullopt},
        {nested(65), PageCallError::too_deep},
        {R"({"a":)" + nested(64) + "}", PageCallError::too_deep},
        {nested(10000), PageCallError::too_deep},
        {std::string(1u << 20, '['), PageCallError::too_deep},
        {std::string(1u << 20, '{'), PageCallError::too_deep},
        {std::string("{}\0garbage", 10), PageCallError::not_json},
        {std::string("\0", 1), PageCallError::not_json},
        {"{} x", PageCallError::not_json},
        {"{}{}", PageCallError::not_json},
        {"{", PageCallError::not_json},
        {"", PageCallError::not_json},
        {"1e400", PageCallError::not_json},
        {R"({"a":-1e500})", PageCallError::not_json},
        {"\xFF\xFE", PageCallError::not_json},
        {std::string(2u << 20, ' ') + "{}", PageCallError::too_large},
        // A key given twice in one object, at any depth; the same key in different objects is fine.
        {R"({"record":{"seconds":1,"notes":"","seconds":2}})", PageCallError::duplicate_field},
        {R"({"n":1,"m":{"n":2},"n":3})", PageCallError::duplicate_field},
        {R"([{"a":[{"b":1,"b":1}]}])", PageCallError::duplicate_field},
        {R"({"a":{"b":1},"c":{"b":2},"b":[{"b":3},{"b":4}]})", std::nullopt},
        // A repeated key in text that is not JSON at all: the text is refused as such.
        {R"({"a":1,"a":2} x)", PageCallError::not_json},
        {R"({"a":1,"a":2)", PageCallError::not_json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        // The cap is 2097152 bytes; the case of 2 MiB of spaces plus "{}" is two bytes over it,
        // though its JSON is tiny.
        auto r = page_json_read(c.text, 2u << 20, kPageArgsMaxDepth);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r);
        }
    }
}

TEST(PageCallFromMessage, ReadsTheWindowsCallsAndKeepsTheArgumentsCap) {
    struct Case {
        std::string message;
        std::optional<PageCallError> error;
        std::string name;
        std::string args;  // compact JSON, or "bytes:N"
    };
    // Depth is counted from the arguments, not from the message around them: nested(64) passes
    // here although the message object adds a level, and nested(65) fails. Absent and null
    // arguments both become {}. In bytes, 256 is refused because an element must fit 0 to 255.
    const Case cases[] = {
        {R"({"cmd":"config_get","args":{"n":-0}})", std::nullopt, "config_get", R"({"n":0})"},
        {R"({"cmd":"config_get"})", std::nullopt, "config_get", "{}"},
        {R"({"cmd":"config_get","args":null})", std::nullopt, "config_get", "{}"},
        {R"({"cmd":"oled_bitmap","bytes":[0,255,7]})", std::nullopt, "oled_bitmap", "bytes:3"},
        {R"({"cmd":"x","args":)" + nested(64) + "}", std::nullopt, "x", nested(64)},
        {R"({"cmd":"x","args":)" + nested(65) + "}", PageCallError::too_deep, "", ""},
        {R"({"cmd":"x","args":)" + nested(10000) + "}", PageCallError::too_deep, "", ""},
        {R"({"cmd":"x","bytes":[1,256]})", PageCallError::malformed, "", ""},
        {R"({"cmd":"x","bytes":{}})", PageCallError::malformed, "", ""},
        {R"({"cmd":""})", PageCallError::malformed, "", ""},
        {R"({"cmd":")" + std::string(257, 'a') + R"("})", PageCallError::malformed, "", ""},
        {R"({"args":{}})", PageCallError::malformed, "", ""},
        {R"(["config_get"])", PageCallError::malformed, "", ""},
        {"not json", PageCallError::not_json, "", ""},
        {std::string(R"({"cmd":"config_get"})") + '\0' + "}", PageCallError::not_json, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 80));
        auto r = page_call_from_message(c.message, 1u << 20);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(r);
        EXPECT_EQ(r->name(), c.name);
        // The arguments hold one of two types; bytes are compared by count only, so [0,255,7]
        // becomes "bytes:3".
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&r->args())) {
            EXPECT_EQ("bytes:" + std::to_string(bytes->size()), c.args);
        } else {
            EXPECT_EQ(std::get<nlohmann::json>(r->args()).dump(), c.args);
        }
    }
}

TEST(PageCallFromBody, ReadsJsonOrBytesUnderTheCap) {
    // An empty body counts as no arguments and gives {}, whereas page_json_read refuses empty
    // text.
    auto empty = page_call_from_body("config_get", "", false, 16);
    ASSERT_TRUE(empty);
    EXPECT_EQ(std::get<nlohmann::json>(empty->args()), nlohmann::json::object());

    // With the bytes flag set the body is kept as it is: a zero byte and unclosed brackets, which
    // would fail as JSON, come through unchanged.
    auto bytes = page_call_from_body("oled_bitmap", std::string("\0[{", 3), true, 16);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->args()), (std::vector<std::uint8_t>{0, '[', '{'}));

    auto large = page_call_from_body("oled_bitmap", std::string(17, 'a'), true, 16);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error(), PageCallError::too_large);

    // These 130 characters are well under the cap of 1024, so only the depth can refuse them.
    auto deep = page_call_from_body("config_get", nested(65), false, 1024);
    ASSERT_FALSE(deep);
    EXPECT_EQ(page_call_error_text(deep.error()), "the arguments are nested more than 64 levels deep");
}

TEST(JsonText, ReplacesBytesThatAreNotUtf8) {
    // EF BF BD is U+FFFD in UTF-8, one for each bad byte. By default nlohmann's dump throws on
    // such bytes, and the reply would be lost.
    EXPECT_EQ(json_text(nlohmann::ordered_json("Command \xFF\xFE not found")), "\"Command \xEF\xBF\xBD\xEF\xBF\xBD not found\"");
    // Keys are repaired as well: a lone C3 lacks its second byte and is replaced, while the
    // complete pair C3 A9 stays.
    EXPECT_EQ(json_text(nlohmann::json({{"k\xC3", "caf\xC3\xA9"}})), "{\"k\xEF\xBF\xBD\":\"caf\xC3\xA9\"}");
    std::string sent;
    CommandResponder r([&](bool, std::string text) { sent = std::move(text); });
    r.reject(nlohmann::ordered_json("\xFF"));
    EXPECT_EQ(sent, "\"\xEF\xBF\xBD\"");
}

TEST(CommandRuntime, AJobThatThrowsLeavesTheThreadServing) {
    CommandRuntime runtime(1);
    std::promise<int> sync_done, pool_done;
    runtime.post_sync([] { throw std::runtime_error("unexpected"); });
    // A thrown int is not a std::exception, so catching only that type would let it escape the
    // thread and end the process.
    runtime.post_sync([] { throw 7; });
    runtime.post_sync([&] { sync_done.set_value(1); });
    runtime.spawn([] { throw std::runtime_error("unexpected"); });
    runtime.spawn([&] { pool_done.set_value(2); });
    // These waits have no timeout: if a throwing job stopped its thread from serving, the test
    // would hang here and not fail.
    EXPECT_EQ(sync_done.get_future().get(), 1);
    EXPECT_EQ(pool_done.get_future().get(), 2);
}

}  // namespace
}  // namespace orvane
