// The shared rule cases of tests/vectors, checked against the core's checkers. The page's tests
// read the same files, so a rule the page repeats cannot drift from the program's.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "config/rules/colour.hpp"
#include "config/rules/formula.hpp"
#include "config/rules/keys.hpp"
#include "config/rules/keystroke.hpp"
#include "config/rules/validate.hpp"
#include "midi/monitor.hpp"

namespace orvane {
namespace {

using nlohmann::json;

// Runs the core's checkers over recorded JSON cases and compares verdicts, parsed values and, for
// some rules, error texts with the answers in the files. Each test loads its own file through
// vectors and walks its list, so the tests share no state and can run in any order. A failed
// ASSERT ends its test at that case, while a failed EXPECT lets the remaining cases run.
json vectors(const std::string& name) {
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/vectors/" + name);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
    // open the parse below throws, which also fails the test.
    EXPECT_TRUE(in) << name;
    return json::parse(in);
}

TEST(SharedVectors, KeyIdsInIndexOrder) {
    const auto v = vectors("key_ids.json");
    const auto keys = panel_keys_list();
    // The sizes must match before the loop, which takes its bound from keys and indexes the JSON
    // array without a range check.
    ASSERT_EQ(v.at("index_order").size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(key_id_display(keys[i]), v["index_order"][i].get<std::string>()) << i;
        EXPECT_EQ(panel_key_index(keys[i]), i);
    }
    // The panel order is the index order with the Ch keys before the Fn keys.
    ASSERT_EQ(v.at("panel_order").size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto key = key_id_parse(v["panel_order"][i].get<std::string>());
        ASSERT_TRUE(key) << i;
        // Positions 0 to 15 are the same in both orders; the two groups of four after them swap
        // places. Panel position 16 is index 20, and panel position 20 is index 16.
        const std::size_t expected = i < 16 ? i : i < 20 ? i + 4 : i - 4;
        EXPECT_EQ(panel_key_index(*key), expected) << i;
    }
}

TEST(SharedVectors, KeyIdTexts) {
    const auto v = vectors("key_ids.json");
    for (const auto& c : v.at("cases")) {
        const auto text = c.at("text").get<std::string>();
        const auto key = key_id_parse(text);
        EXPECT_EQ(key.has_value(), c.at("valid").get<bool>()) << text;
        if (key) {
            EXPECT_EQ(panel_key_index(*key), c.at("index").get<int>()) << text;
            // An accepted id must display exactly as it was written, so a case accepted in a
            // second spelling of the same key would fail here.
            EXPECT_EQ(key_id_display(*key), text);
        } else {
            // The expected message is built here from the case's text rather than read from the
            // file, so a change of its wording has to be made here too.
            EXPECT_EQ(key.error().message(), "key id `" + text + "` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`");
        }
    }
}

TEST(SharedVectors, Colours) {
    const auto v = vectors("colours.json");
    for (const auto& c : v.at("cases")) {
        const auto text = c.at("text").get<std::string>();
        const auto colour = colour_parse(text);
        // ASSERT, because the branches below follow the checker's verdict and read different
        // fields: on a wrong verdict, at() could throw for a field the case does not have.
        ASSERT_EQ(colour.has_value(), c.at("valid").get<bool>()) << text;
        if (colour) {
            // The input itself need not be canonical; only the text made from the parsed colour is
            // compared.
            EXPECT_EQ(colour_text(*colour), c.at("canonical").get<std::string>());
        } else {
            EXPECT_EQ(colour.error(), c.at("message").get<std::string>());
        }
    }
}

TEST(SharedVectors, Keystrokes) {
    const auto v = vectors("keystrokes.json");
    for (const auto& c : v.at("cases")) {
        const auto text = c.at("text").get<std::string>();
        const auto stroke = keystroke_check(text);
        ASSERT_EQ(stroke.has_value(), c.at("valid").get<bool>()) << text;
        if (stroke) {
            // Vectors compare element by element, so the order of the modifiers counts as well as
            // their names.
            EXPECT_EQ(stroke->modifiers, c.at("modifiers").get<std::vector<std::string>>()) << text;
            EXPECT_EQ(stroke->key, c.at("key").get<std::string>()) << text;
        } else {
            EXPECT_EQ(stroke.error(), c.at("message").get<std::string>());
        }
    }
}

TEST(SharedVectors, Macros) {
    const auto v = vectors("macros.json");
    for (const auto& c : v.at("cases")) {
        const auto text = c.at("text").get<std::string>();
        const auto checked = macro_check(text);
        ASSERT_EQ(checked.has_value(), c.at("valid").get<bool>()) << text;
        // An accepted macro is checked for its verdict only; what macro_check returns for it is
        // not compared.
        if (!checked) {
            EXPECT_EQ(checked.error(), c.at("message").get<std::string>());
        }
    }
}

TEST(SharedVectors, LightFormulas) {
    const auto v = vectors("formulas.json");
    for (const auto& c : v.at("cases")) {
        const auto text = c.at("text").get<std::string>();
        const auto checked = light_code_check(text);
        ASSERT_EQ(checked.has_value(), c.at("valid").get<bool>()) << text;
        // The stop position is optional in a case: a rejected formula without one is checked for
        // its verdict alone.
        if (!checked && c.contains("stop")) {
            EXPECT_EQ(checked.error().position, c.at("stop").get<std::size_t>()) << text;
        }
    }
}

TEST(SharedVectors, UsbNames) {
    const auto v = vectors("usb_names.json");
    for (const auto& c : v.at("cases")) {
        const auto text = c.at("text").get<std::string>();
        EXPECT_EQ(usb_name_valid(text), c.at("valid").get<bool>()) << text;
    }
}

TEST(SharedVectors, MidiMonitorRows) {
    const auto v = vectors("midi_messages.json");
    for (const auto& c : v.at("cases")) {
        const auto bytes = c.at("bytes").get<std::vector<std::uint8_t>>();
        const auto row = midi_message_describe(ByteView(bytes.data(), bytes.size()), 0);
        const auto label = c.at("summary").get<std::string>();
        // A null channel demands that the row has none, which is different from a row whose
        // channel is 0.
        if (c.at("channel").is_null()) {
            EXPECT_FALSE(row.channel.has_value()) << label;
        } else {
            // Must stop the test here, since the next line dereferences the optional.
            ASSERT_TRUE(row.channel.has_value()) << label;
            EXPECT_EQ(*row.channel, c.at("channel").get<int>()) << label;
        }
        EXPECT_EQ(row.kind, c.at("kind").get<std::string>()) << label;
        EXPECT_EQ(row.summary, label);
    }
}

}  // namespace
}  // namespace orvane
