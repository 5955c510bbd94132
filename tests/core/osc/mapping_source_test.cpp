// Binding sources: the text form, the parser's every message, and the source on each route.
#include <gtest/gtest.h>

#include "mapping_test_support.hpp"
#include "osc/mapping/source.hpp"

namespace orvane {
namespace {

using namespace mapping_testing;

// These tests pin how a control's text such as `fader:1` becomes a BindingSource and back. The
// direct tests call binding_source_parse and binding_source_display and compare both the value and
// the exact error text. The round trip feeds the writer's output back into the parser for a list
// of controls. The last test enters through the TOML, JSON and preset TOML readers, which add type
// errors of their own before the text rules apply.
TEST(BindingSource, ReadsAndWritesTheControlTexts) {
    struct Case {
        const char* text;
        BindingSource source;
        const char* written;
    };
    // Numbers of faders accept a plus sign and leading zeros, but writing drops them: `fader:+003`
    // reads as fader 3 and is written `fader:3`. That is why the written text has its own column.
    const Case cases[] = {
        {"fader:1", BindingSource::fader(1), "fader:1"},
        {"pot:4", BindingSource::pot(4), "pot:4"},
        {"softkey:2", BindingSource::softkey(2), "softkey:2"},
        {"key:pad:4:1", BindingSource{SourceKind::pad, 4, 1}, "key:pad:4:1"},
        {"key:fn:1", BindingSource{SourceKind::fn, 1, 0}, "key:fn:1"},
        {"key:ch:4", BindingSource{SourceKind::ch, 4, 0}, "key:ch:4"},
        {"fader:+3", BindingSource::fader(3), "fader:3"},
        {"fader:03", BindingSource::fader(3), "fader:3"},
        {"fader:+003", BindingSource::fader(3), "fader:3"},
    };
    for (const auto& c : cases) {
        auto s = binding_source_parse(c.text);
        // The streamed part runs only on failure, so error() is called only when there is an
        // error.
        ASSERT_TRUE(s.has_value()) << c.text << ": " << s.error();
        EXPECT_EQ(*s, c.source) << c.text;
        EXPECT_EQ(binding_source_display(*s), c.written) << c.text;
    }
}

TEST(BindingSource, RefusesWithTheFirstProblem) {
    const std::string key_message = "key id `{}` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`";
    // Key messages quote just the part after `key:`, so `key:pad:1:5` is reported as `pad:1:5`,
    // while the SHIFT message below quotes the whole source text.
    auto key_id = [&](std::string_view id) { return forms::fill(key_message, {id}); };
    auto shift = [](std::string_view text) {
        return forms::fill("source `{}` names a SHIFT layer, which no longer exists; bind the key in another preset",
                           {text});
    };
    struct Case {
        std::string text;
        std::string message;
    };
    // A number outside the control's range and one that cannot be read get different messages: 5
    // is outside 1 to 4, but 256 is not a number. Key ids are stricter than faders, so `pad:01:1`
    // fails although `fader:03` reads. Only a lower-case last part `shift` gets the SHIFT message.
    const Case cases[] = {
        {"fader:0", "`0` is outside 1 to 4"},
        {"fader:5", "`5` is outside 1 to 4"},
        {"softkey:3", "`3` is outside 1 to 2"},
        {"pot:+0", "`+0` is outside 1 to 4"},
        {"fader:256", "`256` is not a number"},
        {"fader:99999999999999999999", "`99999999999999999999` is not a number"},
        {"fader:-1", "`-1` is not a number"},
        {"fader:", "`` is not a number"},
        {"fader:+", "`+` is not a number"},
        {"fader: 1", "` 1` is not a number"},
        {"fader", "source `fader` is not a control"},
        {"fader:1:2", "source `fader:1:2` is not a control"},
        {"pot:1:2", "source `pot:1:2` is not a control"},
        {"Fader:1", "source `Fader:1` is not a control"},
        {"knob:1", "source `knob:1` is not a control"},
        {"", "source `` is not a control"},
        {"key:pad:1:5", key_id("pad:1:5")},
        {"key:pad:01:1", key_id("pad:01:1")},
        {"key:PAD:1:1", key_id("PAD:1:1")},
        {"key:fn:0", key_id("fn:0")},
        {"key", key_id("")},
        {"key:", key_id("")},
        {"key:pad:1:1:shift", shift("key:pad:1:1:shift")},
        {"key:shift", shift("key:shift")},
        {"key:pad:1:1:SHIFT", key_id("pad:1:1:SHIFT")},
    };
    for (const auto& c : cases) {
        auto s = binding_source_parse(c.text);
        ASSERT_FALSE(s.has_value()) << c.text;
        EXPECT_EQ(s.error(), c.message) << c.text;
    }
}

TEST(BindingSource, EveryControlWritesATextThatReadsBack) {
    std::vector<BindingSource> all;
    for (const PanelKey& k : panel_keys_list()) all.push_back(BindingSource::key(k));
    for (std::uint8_t n = 1; n <= 4; ++n) {
        all.push_back(BindingSource::fader(n));
        all.push_back(BindingSource::pot(n));
    }
    all.push_back(BindingSource::softkey(1));
    all.push_back(BindingSource::softkey(2));
    // The fader and pot loop adds 8 and the softkeys 2, so panel_keys_list() must supply 24 keys.
    ASSERT_EQ(all.size(), 34u);
    for (const auto& s : all) {
        auto back = binding_source_parse(binding_source_display(s));
        ASSERT_TRUE(back.has_value()) << binding_source_display(s);
        EXPECT_EQ(*back, s);
        // panel_key() is asked for only on key sources; turning it back into a source must lose
        // nothing.
        if (s.is_key()) {
            EXPECT_EQ(BindingSource::key(s.panel_key()), s);
        }
    }
}

TEST(BindingSource, RoutesTakeOnlyAText) {
    EXPECT_EQ(reason(binding_source_from_toml(toml_value("3"))), "invalid type: integer `3`, expected a string");
    EXPECT_EQ(reason(binding_source_from_json(json("3"))), "invalid type: integer `3`, expected a string");
    // An unquoted TOML date is reported as a map.
    EXPECT_EQ(reason(binding_source_from_toml(toml_value("1979-05-27"))), "invalid type: map, expected a string");
    EXPECT_EQ(reason(binding_source_from_preset_toml(toml_value("[1]"))), "invalid type: sequence, expected a string");
    // A value of the right type reaches the text parser, whose message comes through unchanged.
    EXPECT_EQ(reason(binding_source_from_json(json("\"fader:9\""))), "`9` is outside 1 to 4");
    auto s = binding_source_from_preset_toml(toml_value("\"key:fn:2\""));
    ASSERT_TRUE(s.has_value());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*s, (BindingSource{SourceKind::fn, 2, 0}));
}

}  // namespace
}  // namespace orvane
