// Address texts: source names, the two placeholder sets, placeholder collection, the address check,
// number texts and the bridge's fixed messages.
#include <gtest/gtest.h>

#include <cmath>

#include "osc/engine/addresses.hpp"
#include "osc/engine/fixed_map.hpp"
#include "osc/mapping/options.hpp"
#include "osc/mapping/template.hpp"

namespace orvane {
namespace {

// Row and column both start at 1, with row 1 at the top.
BindingSource pad(std::uint8_t r, std::uint8_t c) { return BindingSource::key(PanelKey{PanelKeyKind::pad, r, c}); }

// Pad numbers run upward from the bottom row of a four by four grid: (4 - row) * 4 + column. Pad
// (1,1) is 3 * 4 + 1 = 13 and pad (4,1) is 1.
TEST(OscAddresses, TemplateExpansionCountsPadsFromTheBottomRow) {
    struct Case {
        std::string_view address, prefix;
        TemplateSubject subject;
        std::string_view expected;
    };
    // A placeholder that does not apply to the source becomes empty, as {row} does for a fader,
    // giving "/x/2/". One that this set does not know, such as {value}, is left for the later
    // expansion.
    const Case cases[] = {
        {"{prefix}/pad/{n}", "/orvane", pad(1, 1), "/orvane/pad/13"},
        {"{prefix}/pad/{n}", "/orvane", pad(1, 4), "/orvane/pad/16"},
        {"{prefix}/pad/{n}", "/orvane", pad(4, 1), "/orvane/pad/1"},
        {"{prefix}/pad/{row}/{col}", "/orvane", pad(1, 2), "/orvane/pad/1/2"},
        {"/x/{n}/{row}", "/orvane", BindingSource::fader(2), "/x/2/"},
        {"{prefix}/preset/{n}", "/orvane", PresetChangeSource{3}, "/orvane/preset/3"},
        {"{prefix}/preset", "/orvane", PresetChangeSource{3}, "/orvane/preset"},
        {"{prefix}/b", "/a{n}", BindingSource::fader(2), "/a2/b"},          // the prefix is expanded too
        {"{prefix}/{device}/{value}", "/p", BindingSource::pot(1), "/p/7/{value}"},  // other braces stay
    };
    for (const Case& c : cases)
        EXPECT_EQ(template_address_expand(c.address, c.prefix, "7", c.subject), c.expected) << c.address;
}

TEST(OscAddresses, PlaceholderExpansionWritesNumbersPlainly) {
    // In order: prefix, device, index, name, raw, channel and preset. The index is text because a
    // pad's is a pair such as "1:3".
    PlaceholderContext ctx{"/orvane", "2", "1:3", "Show", 8191, 10, 4};
    EXPECT_EQ(osc_placeholders_expand("{prefix}/{device}/{index}/{name}/{raw}/{ch}/{preset}", 0, 0, ctx),
              "/orvane/2/1:3/Show/8191/10/4");
    struct Case {
        float value;
        std::string_view text;
    };
    // Negative zero loses its sign here, unlike in osc_float_text, and large or tiny numbers are
    // written out in full.
    const Case cases[] = {{1.0f, "1"},    {0.5f, "0.5"},   {1e9f, "1000000000"}, {0.1f, "0.1"},
                          {-0.0f, "0"},   {20.25f, "20.25"}, {-3.0f, "-3"},      {NAN, "NaN"},
                          {INFINITY, "inf"}, {-INFINITY, "-inf"}, {1e10f, "10000000000"}, {1e-7f, "0.0000001"}};
    for (const Case& c : cases) {
        EXPECT_EQ(osc_placeholders_expand("{value}", c.value, 0, ctx), c.text) << c.value;
        EXPECT_EQ(osc_placeholders_expand("{norm}", 0, c.value, ctx), c.text) << c.value;
    }
    // Names must match exactly, case included; anything else stays in the text.
    EXPECT_EQ(osc_placeholders_expand("{valu} {VALUE}", 1, 1, ctx), "{valu} {VALUE}");
}

TEST(OscAddresses, FloatTextIsShortestAndNeverExponent) {
    EXPECT_EQ(osc_float_text(2.0f), "2");
    EXPECT_EQ(osc_float_text(0.25f), "0.25");
    EXPECT_EQ(osc_float_text(-0.0f), "-0");
    EXPECT_EQ(osc_float_text(3e9f), "3000000000");
    // osc_number_text drops the fraction when there is none, so 3.0 reads "3".
    EXPECT_EQ(osc_number_text(2.5f), "2.5");
    EXPECT_EQ(osc_number_text(3.0f), "3");
}

// A placeholder runs from an opening brace to the next closing one, or to the end of the text when
// unclosed. A second opening brace inside does not start a new one, so "{a{b}" is a single item.
TEST(OscAddresses, PlaceholderCollection) {
    using V = std::vector<std::string>;
    EXPECT_EQ(osc_template_placeholders("a{b}{c"), (V{"{b}", "{c"}));
    EXPECT_EQ(osc_template_placeholders("/x"), V{});
    EXPECT_EQ(osc_template_placeholders("{}"), V{"{}"});
    EXPECT_EQ(osc_template_placeholders("a{b}c"), V{"{b}"});
    EXPECT_EQ(osc_template_placeholders("{a{b}"), V{"{a{b}"});
}

TEST(OscAddresses, AddressCheckReportsTheFirstProblemInOrder) {
    struct Case {
        std::string_view text;
        std::optional<std::string> message;
    };
    // The accented letter is two bytes in UTF-8 but is quoted whole. A missing leading slash and
    // an empty text both pass, so this check alone does not prove an address complete.
    const Case cases[] = {
        {"/caf\xC3\xA9 x", "`\xC3\xA9` is not ASCII; an OSC address is ASCII only"},
        {"/a b", "an OSC address holds no spaces"},
        {"/a\tb", "an OSC address holds no spaces"},
        {"/a,b", "`,` cannot be in an OSC address"},
        {"/a#b", "`#` cannot be in an OSC address"},
        {"/a//b", "`//` leaves an empty part in the address"},
        {"//", "`//` leaves an empty part in the address"},
        {"x", std::nullopt},
        {"", std::nullopt},
        {"/a/{n}/*?[]!", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(osc_address_check(c.text), c.message) << c.text;
}

// An entry for the source wins over the general address. A blank entry means no address at all,
// not a fall back to the general one, and surrounding spaces are otherwise kept.
TEST(OscAddresses, TemplateAddressForSource) {
    Template t;
    t.address = "/f/{n}";
    t.addresses["fader:2"] = "  ";
    t.addresses["fader:3"] = " /x";
    EXPECT_EQ(template_address_for_source(t, BindingSource::fader(1)), std::optional<std::string>("/f/{n}"));
    EXPECT_EQ(template_address_for_source(t, BindingSource::fader(2)), std::nullopt);
    EXPECT_EQ(template_address_for_source(t, BindingSource::fader(3)), std::optional<std::string>(" /x"));
}

TEST(OscAddresses, SourceTextsAndListenWords) {
    // A key without a column has 0 there, and its text leaves that part out.
    EXPECT_EQ(binding_source_display(BindingSource::key(PanelKey{PanelKeyKind::ch, 4, 0})), "key:ch:4");
    EXPECT_EQ(binding_source_display(pad(2, 3)), "key:pad:2:3");
    EXPECT_EQ(binding_source_display(BindingSource::softkey(1)), "softkey:1");
    // Matching is exact: no capitals, no surrounding space, no leading zeros, no part above 255.
    for (std::string_view bad : {"LOCALHOST", " all", "127.0.0.01", "256.1.1.1", ""})
        EXPECT_FALSE(receive_listen_parse(bad)) << bad;
    EXPECT_EQ(receive_listen_parse("0.0.0.0"), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(receive_listen_parse("localhost"), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
}

TEST(OscFixedMap, PanicAndConnectionNotices) {
    const auto connected = bridge_fixed_map_messages(FixedMapConnected{1}, "/orvane");
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0], (OscMessage{"/orvane/connected", {OscArg::int32(1)}}));
    const auto withdrawn = bridge_fixed_map_messages(FixedMapConnected{0}, "/orvane");
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0], (OscMessage{"/orvane/connected", {OscArg::int32(0)}}));
    // An empty prefix still gives a valid address, because the slash belongs to the fixed part.
    const auto panic = bridge_fixed_map_messages(FixedMapPanic{}, "");
    ASSERT_EQ(panic.size(), 1u);
    EXPECT_EQ(panic[0], (OscMessage{"/panic", {OscArg::int32(1)}}));
}

}  // namespace
}  // namespace orvane
