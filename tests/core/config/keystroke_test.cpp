/*
 * Fixes how written key chords and macros are read, from single names up to whole texts. The name
 * tables are tested first: modifiers map to one canonical spelling and keys to a USB usage code.
 * The keystroke and macro checks then run on complete texts, with one table of accepted input and
 * one of refused input for each. Refusals go through a shared helper that compares the full
 * message, so both the wording and the choice of which fault is reported first are part of what is
 * tested.
 */
#include "config/rules/keystroke.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Each text is refused with exactly its message.
template <typename Check, typename Cases>
void expect_refused(Check check, const Cases& cases) {
    for (const auto& [text, message] : cases) {
        const auto result = check(text);
        // On failure this returns from the helper and skips the remaining cases, because reading
        // the error of an accepted text would not be valid. The helper must return void for ASSERT
        // macros to compile.
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error(), message) << text;
    }
}

TEST(ModifierNames, MapsEveryWrittenFormToItsCanonicalName) {
    const std::pair<const char*, const char*> cases[] = {
        {"ctrl", "ctrl"}, {"control", "ctrl"}, {"shift", "shift"}, {"alt", "alt"},
        {"option", "alt"}, {"gui", "gui"},     {"cmd", "gui"},     {"win", "gui"},
        {"command", "gui"},
    };
    for (const auto& [written, canonical] : cases) {
        EXPECT_EQ(orvane::modifier_names(written), std::optional<std::string_view>(canonical))
            << written;
    }
    // The table itself does not fold case; `Ctrl` is accepted in a whole keystroke further down,
    // but not here.
    EXPECT_FALSE(orvane::modifier_names("Ctrl").has_value());
    EXPECT_FALSE(orvane::modifier_names("meta").has_value());
}

// Codes run on within a group but not between groups: `z` is 0x04 + 25 = 0x1D, `0` follows `9`,
// and `f13` starts afresh at 0x68, so `f24` is 0x68 + 11 = 0x73. Synonyms such as `enter` and
// `return` share a code.
TEST(KeyNames, GivesTheUsbUsageOfEachName) {
    const std::pair<const char*, int> known[] = {
        {"a", 0x04},      {"z", 0x1D},      {"1", 0x1E},         {"9", 0x26},   {"0", 0x27},
        {"f1", 0x3A},     {"f12", 0x45},    {"f13", 0x68},       {"f24", 0x73}, {"f01", 0x3A},
        {"f09", 0x42},    {"enter", 0x28},  {"return", 0x28},    {"esc", 0x29}, {"[", 0x2F},
        {"]", 0x30},      {"\\", 0x31},     {"'", 0x34},         {"`", 0x35},   {"grave", 0x35},
        {"semicolon", 0x33}, {"capslock", 0x39}, {"printscreen", 0x46}, {"up", 0x52},
    };
    for (const auto& [name, code] : known) {
        EXPECT_EQ(orvane::key_names(name), std::optional<std::uint8_t>(code)) << name;
    }
    // Function keys take one or two digits with a value from 1 to 24, so `f01` passes above while
    // `f001` and `f25` fail. `;` is reached by the name `semicolon`, not by its character.
    for (const char* name : {"f0", "f00", "f25", "f99", "f001", "F1", "A", ";", ",", ".",
                             "/", "-", "=", "", "space ", "pgup"}) {
        EXPECT_FALSE(orvane::key_names(name).has_value()) << name;
    }
}

struct GoodStroke {
    const char* text;
    std::vector<std::string> modifiers;
    const char* key;
};

// Parts may come in any order and are trimmed, including the Unicode blanks U+00A0 and U+3000, and
// lower-cased. Modifiers come back canonical in written order, so `Cmd+Option` gives gui, alt; the
// key keeps its own spelling, so `return` does not become `enter`.
TEST(KeystrokeCheck, AcceptsModifiersAndOneKey) {
    const GoodStroke cases[] = {
        {"Ctrl+Shift+A", {"ctrl", "shift"}, "a"},
        {" ctrl + F5 ", {"ctrl"}, "f5"},
        {"Cmd+Option+Return", {"gui", "alt"}, "return"},
        {"a+ctrl", {"ctrl"}, "a"},
        {"F01", {}, "f01"},
        {"control+Win+\tspace", {"ctrl", "gui"}, "space"},
        {"ctrl+\u00A0a\u3000", {"ctrl"}, "a"},
    };
    for (const auto& c : cases) {
        const auto stroke = orvane::keystroke_check(c.text);
        ASSERT_TRUE(stroke.has_value()) << c.text << ": " << stroke.error();
        EXPECT_EQ(stroke->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(stroke->key, c.key) << c.text;
    }
}

// The number of keys is judged before their names: `a+nokey` has too many keys, not an unknown
// one. Blanks alone are an empty part, since the text itself is not empty. Messages quote the text
// as written but name the faulty modifier in canonical form, so `control+ctrl+a` repeats `ctrl`,
// and the faulty key trimmed and lower-cased.
TEST(KeystrokeCheck, RefusesWithTheFirstFault) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "keystroke is empty"},
        {"control+ctrl+a", "keystroke `control+ctrl+a` repeats the modifier `ctrl`"},
        {"Ctrl+ SHIFT +shift+a", "keystroke `Ctrl+ SHIFT +shift+a` repeats the modifier `shift`"},
        {"ctrl+", "keystroke `ctrl+` has an empty part"},
        {"ctrl++a", "keystroke `ctrl++a` has an empty part"},
        {"  ", "keystroke `  ` has an empty part"},
        {"ctrl+shift", "keystroke `ctrl+shift` has no non-modifier key"},
        {"a+b", "keystroke `a+b` has more than one non-modifier key"},
        {"a+nokey", "keystroke `a+nokey` has more than one non-modifier key"},
        {"ctrl+;", "keystroke `ctrl+;` uses the unknown key name `;`"},
        {"Ctrl+ PgUp ", "keystroke `Ctrl+ PgUp ` uses the unknown key name `pgup`"},
        {"nokey+ctrl", "keystroke `nokey+ctrl` uses the unknown key name `nokey`"},
        {"ctrl+f25", "keystroke `ctrl+f25` uses the unknown key name `f25`"},
    };
    expect_refused(orvane::keystroke_check, cases);
}

// `{{` is a literal brace, so `{{wait 0}` is plain text and its zero is not checked as a pause; a
// lone `}` is text too. The limits themselves pass: 128 characters, six keys in a chord, and five
// digits in a pause, where 00001 counts as 1.
TEST(MacroCheck, AcceptsTextChordsAndPauses) {
    const std::string accepted[] = {
        "hello {ctrl+c}{wait 500} world",
        "{{}",
        "{{wait 0}",
        "}",
        "a}b{c}",
        "{wait 10000}",
        "{wait 00001}",
        "{wait 1}",
        "{a+b+c+d+e+f}",
        "{ ctrl + shift + esc }",
        "{Ctrl+Alt+Delete}",
        std::string(128, 'x'),
        " ~",
    };
    for (const auto& text : accepted) {
        const auto result = orvane::macro_check(text);
        EXPECT_TRUE(result.has_value()) << text << ": " << result.error();
    }
}

// Braces pair from the left: in `{{{wait 0}` the first two are a literal and the third opens the
// pause. `wait ` must be lower case, otherwise the content is read as a chord, which is why `{Wait
// 5}` fails on the key name `wait 5`. Same keys are found by code, so `enter` and `return` clash.
// With several faulty groups the leftmost is reported.
TEST(MacroCheck, RefusesWithTheFirstFault) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "a macro is 1 to 128 characters"},
        {std::string(129, 'x'), "a macro is 1 to 128 characters"},
        {"a\tb", "a macro is printable ASCII"},
        {"caf\xC3\xA9", "a macro is printable ASCII"},
        {"\x7F", "a macro is printable ASCII"},
        {"{ctrl+c", "a `{` is not closed"},
        {"ok {{ then {", "a `{` is not closed"},
        {"{}", "`{}` has an empty part"},
        {"{ctrl++a}", "`{ctrl++a}` has an empty part"},
        {"{ctrl+ }", "`{ctrl+ }` has an empty part"},
        {"{wait 10001}", "`{wait 10001}` waits 1 to 10000 ms"},
        {"{wait +5}", "`{wait +5}` waits 1 to 10000 ms"},
        {"{wait 000001}", "`{wait 000001}` waits 1 to 10000 ms"},
        {"{wait 0}", "`{wait 0}` waits 1 to 10000 ms"},
        {"{wait }", "`{wait }` waits 1 to 10000 ms"},
        {"{wait 5 }", "`{wait 5 }` waits 1 to 10000 ms"},
        {"{wait  5}", "`{wait  5}` waits 1 to 10000 ms"},
        {"{{{wait 0}", "`{wait 0}` waits 1 to 10000 ms"},
        {"{Wait 5}", "`{Wait 5}` uses the unknown key name `wait 5`"},
        {"{ctrl+;}", "`{ctrl+;}` uses the unknown key name `;`"},
        {"{ctrl+control+a}", "`{ctrl+control+a}` repeats `control`"},
        {"{ctrl+a+ctrl}", "`{ctrl+a+ctrl}` repeats `ctrl`"},
        {"{enter+return}", "`{enter+return}` presses the same key twice or more than six keys"},
        {"{a+A}", "`{a+A}` presses the same key twice or more than six keys"},
        {"{a+b+c+d+e+f+g}", "`{a+b+c+d+e+f+g}` presses the same key twice or more than six keys"},
        {"{ctrl+shift}", "`{ctrl+shift}` has no key to press"},
        {"{x+y+zz}{wait 0}", "`{x+y+zz}` uses the unknown key name `zz`"},
        {"{a{b}", "`{a{b}` uses the unknown key name `a{b`"},
    };
    expect_refused(orvane::macro_check, cases);
}

}  // namespace
