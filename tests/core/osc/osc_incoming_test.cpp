// The fixed map of incoming OSC commands, as a peer would address it.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "osc/bridge/incoming.hpp"

namespace orvane {
namespace {

using namespace osc_command;
using osc_command::Preset;  // not the configuration's preset

// Builds the message a peer would send and returns what bridge_incoming_message makes of it: a
// command for here, a command for a selected unit, or a refusal with its reason. The defaults give
// the usual prefix with the fixed map switched on, so a test names only what it varies.
OscReceiveOutcome judge(std::string address, std::vector<OscArg> args = {}, std::string_view prefix = "/orvane",
                        bool fixed_map = true) {
    return bridge_incoming_message(OscMessage{std::move(address), std::move(args)}, prefix, fixed_map);
}

// Takes the command out of an outcome meant for here. Any other outcome fails the test and prints
// the refusal's reason, or "for a unit" for a selected one; a default command is then returned so
// that the remaining rows still run. EXPECT is needed here, since ASSERT can't be used in a
// function that returns a value.
OscCommand command_of(const OscReceiveOutcome& o) {
    const auto* here = std::get_if<OscCommandHere>(&o);
    EXPECT_TRUE(here) << (std::holds_alternative<OscNotTaken>(o) ? std::get<OscNotTaken>(o).reason : "for a unit");
    return here ? here->command : OscCommand{};
}

// Returns a copy of the reason, so a caller may pass a temporary outcome. An outcome that isn't a
// refusal gives an empty string, which would satisfy the checks that look for an absent character,
// but the EXPECT has failed the test by then.
std::string reason_of(const OscReceiveOutcome& o) {
    const auto* no = std::get_if<OscNotTaken>(&o);
    EXPECT_TRUE(no);
    return no ? no->reason : std::string();
}

PanelKey key(std::string_view id) {
    auto k = key_id_parse(id);
    EXPECT_TRUE(k);
    return k ? *k : PanelKey{};
}

struct Taken {
    const char* address;
    std::vector<OscArg> args;
    OscCommand command;
};

// The rows fix how arguments become values. A preset number is rounded and then held to 8 at the
// top, so 2.5 gives 3 and 12 gives 8. Integer colours are clamped to 0 to 255, while floats are
// scaled from 0 to 1, so 0.5 gives 127.5, rounded to 128. Each colour argument is judged by its
// own type, NaN counts as 0, and arguments beyond those needed are ignored.
TEST(OscIncoming, CommandsOfTheFixedMap) {
    const std::vector<Taken> cases{
        {"/orvane/ping", {}, Ping{}},
        {"/orvane//ping", {std::string("ignored")}, Ping{}},
        {"/orvane/preset", {2.5f}, Preset{3}},
        {"/orvane/preset", {std::int32_t{12}}, Preset{8}},
        {"/orvane/preset", {std::int64_t{1}}, Preset{1}},
        {"/orvane/brightness", {}, Brightness{1.0f}},
        {"/orvane/brightness", {1.7f}, Brightness{1.0f}},
        {"/orvane/brightness", {std::numeric_limits<float>::quiet_NaN()}, Brightness{0.0f}},
        {"/orvane/brightness", {0.25}, Brightness{0.25f}},
        {"/orvane/led/all", {std::int32_t{255}, std::int32_t{0}, std::int32_t{300}}, LedAll{{255, 0, 255}}},
        {"/orvane/led/all", {1.0f, 0.5f, 0.0f}, LedAll{{255, 128, 0}}},
        {"/orvane/led/all", {std::int32_t{-4}, 2.0, std::numeric_limits<float>::quiet_NaN(), std::string("extra")},
         LedAll{{0, 255, 0}}},
        {"/orvane/led/2/3", {std::int32_t{1}, std::int32_t{2}, std::int32_t{3}}, Led{key("pad:2:3"), {1, 2, 3}}},
        {"/orvane/led/fn/1", {1.0f, 1.0f, 1.0f}, Led{key("fn:1"), {255, 255, 255}}},
        {"/orvane/led/ch/4", {std::int32_t{9}, std::int32_t{8}, std::int32_t{7}}, Led{key("ch:4"), {9, 8, 7}}},
        {"/orvane/led/release", {}, LedRelease{}},
        {"/orvane/oled/release", {}, OledRelease{}},
        {"/orvane/oled/line/7", {std::string("Hello")}, OledLine{7, "Hello"}},
        {"/orvane/oled/line/+0", {std::int32_t{42}}, OledLine{0, "42"}},
        {"/orvane/oled/line/1", {0.5f}, OledLine{1, "0.5"}},
        {"/orvane/oled/line/2", {}, OledLine{2, ""}},
        {"/orvane/oled/softkey/2", {std::string("Go")}, OledSoftkey{2, "Go"}},
    };
    for (const auto& c : cases) EXPECT_EQ(command_of(judge(c.address, c.args)), c.command) << c.address;
}

TEST(OscIncoming, FramesFromBlobsAndNumberGroups) {
    std::vector<std::uint8_t> bytes(75);
    // Each byte equals its index, so colour k must be {3k, 3k+1, 3k+2}. The 75 bytes hold 25
    // colours and the frame keeps 24, which makes the last one k = 23: {69, 70, 71}.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    auto frame = command_of(judge("/orvane/led/frame", {OscBlob{bytes}}));
    // Must stop the test on another alternative, because the std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<LedFrame>(frame));
    const auto& colours = std::get<LedFrame>(frame).colours;
    ASSERT_EQ(colours.size(), 24u);
    EXPECT_EQ(colours.front(), (Colour{0, 1, 2}));
    EXPECT_EQ(colours.back(), (Colour{69, 70, 71}));

    // Seven numbers make two whole colours; the seventh, 60, is left over and dropped without a
    // refusal.
    std::vector<OscArg> seven;
    for (int i = 0; i < 7; ++i) seven.emplace_back(std::int32_t{i * 10});
    EXPECT_EQ(command_of(judge("/orvane/led/frame", seven)), OscCommand(LedFrame{{{0, 10, 20}, {30, 40, 50}}}));

    // 90 numbers would make 30 colours, so the limit of 24 holds for number lists as well as for
    // blobs.
    std::vector<OscArg> many(90, OscArg(std::int32_t{5}));
    auto capped = command_of(judge("/orvane/led/frame", many));
    EXPECT_EQ(std::get<LedFrame>(capped).colours.size(), 24u);
}

struct Refused {
    const char* address;
    std::vector<OscArg> args;
    std::string reason;
};

// The rows also pin the order of the checks: `led/fn/9` comes without colours yet is refused for
// its key id, so the id is judged first. Presets have no lower clamp: 0 is refused, and -3.2 is
// rounded to -3 before it is named. In a number frame the argument index counts within its colour,
// so the nil at position 4 is reported as argument 1 of the second group of three.
TEST(OscIncoming, RefusalsCarryTheirReason) {
    // Used for `/orvanex/ping` too: the prefix must end at a whole path segment. The bare prefix
    // `/orvane` is inside it and gives "unknown address" instead.
    const std::string outside = "address is outside the `/orvane` prefix";
    const std::vector<Refused> cases{
        {"/orvane/ping/", {}, "unknown address"},
        {"/orvane", {}, "unknown address"},
        {"/other/ping", {}, outside},
        {"/orvanex/ping", {}, outside},
        {"/orvane/preset", {std::int32_t{0}}, "/orvane/preset 0 chooses no preset (1 to 8)"},
        {"/orvane/preset", {-3.2f}, "/orvane/preset -3 chooses no preset (1 to 8)"},
        {"/orvane/preset", {}, "/orvane/preset needs a preset number, 1 to 8"},
        {"/orvane/preset", {std::string("two")}, "/orvane/preset argument 0 is string \"two\", not a number"},
        {"/orvane/brightness", {true}, "/orvane/brightness argument 0 is true, not a number"},
        {"/orvane/led/all", {std::int32_t{1}, std::int32_t{2}}, "/orvane/led/all needs three colour arguments"},
        {"/orvane/led/all", {std::int32_t{1}, std::string("x"), std::int32_t{2}},
         "/orvane/led/all argument 1 is string \"x\", not a number"},
        {"/orvane/led/5/1", {std::int32_t{1}, std::int32_t{2}, std::int32_t{3}},
         "key id `pad:5:1` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`"},
        {"/orvane/led/fn/9", {}, "key id `fn:9` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`"},
        {"/orvane/led/frame", {OscBlob{1, 2}}, "/orvane/led/frame needs 3 bytes a key"},
        {"/orvane/led/frame", {std::int32_t{1}}, "/orvane/led/frame needs three numbers a key, or one blob"},
        {"/orvane/led/frame", {}, "/orvane/led/frame needs three numbers a key, or one blob"},
        {"/orvane/led/frame", {std::int32_t{1}, std::int32_t{2}, std::int32_t{3}, std::int32_t{4}, OscNil{}, std::int32_t{6}},
         "/orvane/led/frame argument 1 is nil, not a number"},
        {"/orvane/led/other", {}, "unknown address"},
        {"/orvane/oled/line/8", {std::string("x")}, "unknown address"},
        {"/orvane/oled/line/x", {std::string("x")}, "unknown address"},
        {"/orvane/oled/line/0", {std::int64_t{5}}, "/orvane/oled/line/0 argument 0 is int64 5, not text"},
        {"/orvane/oled/softkey/0", {}, "unknown address"},
        {"/orvane/oled/softkey/3", {}, "unknown address"},
        {"/orvane/to/x", {}, "unknown address"},
        {"/orvane/to//ping", {}, "unknown address"},
    };
    for (const auto& c : cases) {
        // Kept in a variable because `no` points into it.
        auto o = judge(c.address, c.args);
        const auto* no = std::get_if<OscNotTaken>(&o);
        ASSERT_TRUE(no) << c.address;
        EXPECT_EQ(no->reason, c.reason) << c.address;
        EXPECT_EQ(no->address, c.address);
        // A refusal carries the message along, with its arguments unchanged, so that whoever
        // receives it can still use the original.
        ASSERT_TRUE(no->message);
        EXPECT_EQ(no->message->args, c.args);
    }
}

// NaN is no number to round (and compares unequal to itself, so it stays out of the table above).
TEST(OscIncoming, APresetThatIsNotANumberIsSaidToBeSo) {
    // Runs once with a float and once with a double, since both types are accepted as preset
    // numbers.
    for (const OscArg& nan : {OscArg(std::numeric_limits<float>::quiet_NaN()), OscArg(std::nan(""))}) {
        const std::string reason = reason_of(judge("/orvane/preset", {nan}));
        EXPECT_TRUE(reason.starts_with("/orvane/preset argument 0 is ")) << reason;
        // Only the two ends of the reason are compared, leaving the type's name and a possible
        // sign before the NaN open; either spelling of NaN passes.
        EXPECT_TRUE(reason.ends_with("NaN, not a number") || reason.ends_with("nan, not a number")) << reason;
    }
}

// With the map off, even an address under the prefix is refused, and with the same reason as one
// outside it.
TEST(OscIncoming, FixedMapOffTakesNothing) {
    EXPECT_EQ(reason_of(judge("/orvane/ping", {}, "/orvane", false)), "address is outside the `/orvane` prefix");
}

// With no prefix the map begins at the address's first slash, and the `/to/<selector>` form works
// there as well.
TEST(OscIncoming, EmptyPrefixTakesEveryAddress) {
    EXPECT_EQ(command_of(judge("/ping", {}, "")), OscCommand(Ping{}));
    auto o = judge("/to/2/ping", {}, "");
    const auto* f = std::get_if<OscCommandFor>(&o);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->selector, "2");
}

TEST(OscIncoming, SelectorAimsACommandAtOneUnit) {
    // The selector is handed on exactly as written; evening out happens only in
    // osc_selector_matches. There case is ignored, underscore, hyphen and space count as the same,
    // and spaces around the name don't matter. An empty selector matches nothing, not even an
    // empty name.
    auto o = judge("/orvane/to/Studio_A/led/release");
    const auto* f = std::get_if<OscCommandFor>(&o);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->selector, "Studio_A");
    EXPECT_EQ(f->command, OscCommand(LedRelease{}));
    EXPECT_TRUE(osc_selector_matches(f->selector, "studio a"));
    EXPECT_TRUE(osc_selector_matches(f->selector, " STUDIO-A "));
    EXPECT_FALSE(osc_selector_matches(f->selector, "studio b"));
    EXPECT_FALSE(osc_selector_matches("", ""));

    // A refused command for a unit names the readdressed form and keeps the address as it came.
    auto bad = judge("/orvane/to/x/preset");
    const auto* no = std::get_if<OscNotTaken>(&bad);
    ASSERT_TRUE(no);
    EXPECT_EQ(no->address, "/orvane/to/x/preset");
    EXPECT_EQ(no->reason, "/orvane/preset needs a preset number, 1 to 8");
}

TEST(OscIncoming, PeerTextInReasonsCannotBreakALogLine) {
    auto o = judge("/orvane/oled/line/0", {osc_time_tag(1, 0)});
    EXPECT_EQ(reason_of(o), "/orvane/oled/line/0 argument 0 is time tag 1, not text");
    // Printed raw, this text would end the log line and start a second one that looks like an
    // entry of its own.
    auto forged = judge("/orvane/preset", {std::string("x\nerror     forged")});
    EXPECT_EQ(reason_of(forged).find('\n'), std::string::npos);
    // The key id is quoted in its refusal by another route than an argument is, so it needs its
    // own check.
    auto key_text = judge("/orvane/led/1\r/2", {});
    EXPECT_EQ(reason_of(key_text).find('\r'), std::string::npos);
}

TEST(OscIncoming, PeerTextIsMadeValidUtf8InEveryPlace) {
    // \xE9 opens a three-byte sequence but a space follows, and \xF0\x9F is the first half of a
    // four-byte one. Each broken sequence becomes a single U+FFFD (EF BF BD), so the two trailing
    // bytes give one replacement and not two.
    const std::string bad = "caf\xE9 \xF0\x9F";    // Latin-1, then a sequence cut short
    const std::string fixed = "caf\xEF\xBF\xBD \xEF\xBF\xBD";
    OscArray inner{OscArg::string(bad), OscArg::int32(3)};
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
    // and would swallow the "cd".
    OscMessage m{"/orvane/to/ab\xFF" "cd/ping",
                 {OscArg::string(bad), OscArg::string("fine \xC3\xA9"), OscArg(OscArray{OscArg(inner)}),
                  OscArg(OscBlob{0xFF, 0xFE})}};
    // Works in place on the address and on the arguments, down through nested arrays; the bad text
    // here sits two arrays deep. Text that is already valid stays byte for byte the same.
    osc_message_make_text_valid(m);
    EXPECT_EQ(m.address, "/orvane/to/ab\xEF\xBF\xBD" "cd/ping");
    ASSERT_EQ(m.args.size(), 4u);
    EXPECT_EQ(m.args[0], OscArg::string(fixed));
    EXPECT_EQ(m.args[1], OscArg::string("fine \xC3\xA9"));
    EXPECT_EQ(m.args[2], OscArg(OscArray{OscArg(OscArray{OscArg::string(fixed), OscArg::int32(3)})}));
    EXPECT_EQ(m.args[3], OscArg(OscBlob{0xFF, 0xFE}));  // bytes, not text: kept as they are
    // A byte argument above ASCII is shown by its value.
    EXPECT_EQ(osc_arg_debug(OscArg(OscChar{static_cast<char>(0xE9)})), "char '\\xe9'");
}

}  // namespace
}  // namespace orvane
