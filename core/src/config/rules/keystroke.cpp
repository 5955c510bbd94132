/*
 * Checks keystrokes such as "ctrl+shift+a" and macro texts with groups in braces, and turns key
 * names into codes. Both checks split at `+` with PlusParts, lower-case each part and try it as a
 * modifier before trying it as a key. A keystroke takes exactly one key and returns the parsed
 * result; a macro group may press several keys or be a pause, and is only judged. Both stop at the
 * first fault and return its message.
 */
#include "config/rules/keystroke.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace orvane {

namespace {

// The messages, in one place: they reach the page inside validation findings.
constexpr std::string_view msg_keystroke_empty = "keystroke is empty";
constexpr std::string_view msg_keystroke_empty_part = "keystroke `{}` has an empty part";
constexpr std::string_view msg_keystroke_repeats = "keystroke `{}` repeats the modifier `{}`";
constexpr std::string_view msg_keystroke_two_keys =
    "keystroke `{}` has more than one non-modifier key";
constexpr std::string_view msg_keystroke_unknown = "keystroke `{}` uses the unknown key name `{}`";
constexpr std::string_view msg_keystroke_no_key = "keystroke `{}` has no non-modifier key";

constexpr std::string_view msg_macro_length = "a macro is 1 to {} characters";
constexpr std::string_view msg_macro_printable = "a macro is printable ASCII";
constexpr std::string_view msg_macro_unclosed = "a `{` is not closed";
// A failing group: the group in backquotes, braces included, then one of these.
constexpr std::string_view msg_group_wait = " waits 1 to {} ms";
constexpr std::string_view msg_group_empty_part = " has an empty part";
constexpr std::string_view msg_group_repeats = " repeats `{}`";
constexpr std::string_view msg_group_unknown = " uses the unknown key name `{}`";
constexpr std::string_view msg_group_same_key = " presses the same key twice or more than six keys";
constexpr std::string_view msg_group_no_key = " has no key to press";

// Fills each "{}" of a message with the next argument, taken literally.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Only the pattern is searched, so a `{}` inside an argument stays literal. A `{}` left
        // over once the arguments run out is copied as it stands.
        if (pattern.substr(i).starts_with("{}") && arg != args.end()) {
            out += *arg++;
            // Skips the `{`; the loop's own step then skips the `}`.
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// Changes only A to Z. Bytes of multi-byte UTF-8 characters pass through untouched, so messages
// can quote them whole.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only, and few of them, since nothing here guards against overflow: key_names
// passes at most two and pause_valid at most five.
unsigned digits_value(std::string_view digits) {
    unsigned value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// White space in UTF-8 beyond ASCII (the Unicode White_Space characters), so a keystroke typed
// with a no-break or wide space around a part reads like one typed with plain blanks.
constexpr std::array<std::string_view, 19> wide_spaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the white space that `text` starts (front) or ends (back) with; 0 for none.
std::size_t space_length(std::string_view text, bool front) {
    if (text.empty()) {
        return 0;
    }
    if (ascii_space(front ? text.front() : text.back())) {
        return 1;
    }
    // Compares whole byte sequences, so trimming removes a complete character and never part of
    // one.
    for (const auto space : wide_spaces) {
        if (front ? text.starts_with(space) : text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    // Runs until no white space is left in front, so plain and wide spaces may be mixed. Text that
    // is all white space ends up empty, which keystroke_check reports as an empty part.
    while (const auto n = space_length(text, true)) {
        text.remove_prefix(n);
    }
    while (const auto n = space_length(text, false)) {
        text.remove_suffix(n);
    }
    return text;
}

// Blanks are enough here: macro_check has already refused tabs and everything else outside
// printable ASCII.
std::string_view trim_spaces(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The parts between '+' signs, one at a time, so a long text stops at its first fault; the
// part after the last '+' counts even when empty.
class PlusParts {
public:
    // Keeps a view, not a copy: the text must outlive this object and the parts it returns.
    explicit PlusParts(std::string_view text) : rest_(text) {}

    std::optional<std::string_view> next() {
        // The flag tells the end apart from an empty last part: "ctrl+" gives "ctrl", then "",
        // then none.
        if (done_) {
            return std::nullopt;
        }
        // Since `+` always separates, it cannot name a key itself: "ctrl++" gives "ctrl" and two
        // empty parts.
        const auto plus = rest_.find('+');
        if (plus == std::string_view::npos) {
            done_ = true;
            return rest_;
        }
        const auto part = rest_.substr(0, plus);
        rest_.remove_prefix(plus + 1);
        return part;
    }

private:
    std::string_view rest_;
    bool done_ = false;
};

struct NamedKey {
    std::string_view name;
    std::uint8_t code;
};

// Names must be lower case, because lookups pass lowered text and compare exactly. Several names
// may share a code, as "enter" and "return" do.
constexpr std::array<NamedKey, 35> named_keys = {{
    {"enter", 0x28},        {"return", 0x28},       {"escape", 0x29},    {"esc", 0x29},
    {"backspace", 0x2A},    {"tab", 0x2B},          {"space", 0x2C},     {"minus", 0x2D},
    {"equal", 0x2E},        {"bracketleft", 0x2F},  {"[", 0x2F},         {"bracketright", 0x30},
    {"]", 0x30},            {"backslash", 0x31},    {"\\", 0x31},        {"semicolon", 0x33},
    {"quote", 0x34},        {"'", 0x34},            {"grave", 0x35},     {"`", 0x35},
    {"comma", 0x36},        {"period", 0x37},       {"slash", 0x38},     {"capslock", 0x39},
    {"printscreen", 0x46},  {"insert", 0x49},       {"home", 0x4A},      {"pageup", 0x4B},
    {"delete", 0x4C},       {"end", 0x4D},          {"pagedown", 0x4E},  {"right", 0x4F},
    {"left", 0x50},         {"down", 0x51},         {"up", 0x52},
}};

// First codes of consecutive runs; key_names adds the offset, so "c" is 0x04 + 2 = 0x06. Zero has
// its own constant because it comes after 9 (0x1E + 8 = 0x26), not before 1. F13 starts a new run,
// as F12 ends at 0x3A + 11 = 0x45.
constexpr std::uint8_t code_a = 0x04;
constexpr std::uint8_t code_1 = 0x1E;
constexpr std::uint8_t code_0 = 0x27;
constexpr std::uint8_t code_f1 = 0x3A;
constexpr std::uint8_t code_f13 = 0x68;

// The chord inside one macro group: each modifier once, at most six distinct keys.
std::optional<std::string> chord_fault(std::string_view group) {
    // The views outlive `lowered` because modifier_names returns string literals.
    std::vector<std::string_view> modifiers;
    std::vector<std::uint8_t> keys;
    PlusParts parts(group);
    while (const auto raw = parts.next()) {
        const auto part = trim_spaces(*raw);
        if (part.empty()) {
            return std::string(msg_group_empty_part);
        }
        const auto lowered = lower_ascii(part);
        if (const auto modifier = modifier_names(lowered)) {
            // Compares the common name, so "ctrl+control+a" counts as a repeat, while the message
            // quotes the spelling that was typed.
            if (std::ranges::find(modifiers, *modifier) != modifiers.end()) {
                return fill(msg_group_repeats, {lowered});
            }
            modifiers.push_back(*modifier);
            continue;
        }
        const auto code = key_names(lowered);
        if (!code) {
            return fill(msg_group_unknown, {lowered});
        }
        // Compares codes rather than names, so "enter+return" is the same key twice. The limit and
        // the repeat share one message.
        if (keys.size() == chord_max_keys || std::ranges::find(keys, *code) != keys.end()) {
            return std::string(msg_group_same_key);
        }
        keys.push_back(*code);
    }
    if (keys.empty()) {
        return std::string(msg_group_no_key);
    }
    return std::nullopt;
}

// A pause "wait N": N is 1 to 5 digits, no sign, no space, worth 1 to 10000 ms.
bool pause_valid(std::string_view digits) {
    // The length test comes first and keeps digits_value within range. Leading zeros count as
    // digits: "00010" is 10 ms, but "000010" is refused.
    if (digits.size() > 5 || !all_digits(digits)) {
        return false;
    }
    const auto ms = digits_value(digits);
    return ms >= 1 && ms <= macro_wait_max_ms;
}

}  // namespace

// Folds the aliases into four names, which lets callers find repeats by comparing the results.
// Expects text already in lower case.
std::optional<std::string_view> modifier_names(std::string_view lowered) {
    if (lowered == "ctrl" || lowered == "control") {
        return "ctrl";
    }
    if (lowered == "shift") {
        return "shift";
    }
    if (lowered == "alt" || lowered == "option") {
        return "alt";
    }
    if (lowered == "gui" || lowered == "cmd" || lowered == "win" || lowered == "command") {
        return "gui";
    }
    return std::nullopt;
}

std::optional<std::uint8_t> key_names(std::string_view lowered) {
    if (lowered.size() == 1) {
        const char c = lowered[0];
        if (c >= 'a' && c <= 'z') {
            return static_cast<std::uint8_t>(code_a + (c - 'a'));
        }
        if (c >= '1' && c <= '9') {
            return static_cast<std::uint8_t>(code_1 + (c - '1'));
        }
        if (c == '0') {
            return code_0;
        }
    }
    // "f" and one or two digits, read as a number: "f01" is "f1".
    if (lowered.size() >= 2 && lowered.size() <= 3 && lowered[0] == 'f' &&
        all_digits(lowered.substr(1))) {
        // The two runs are computed separately: "f12" is 0x3A + 11 = 0x45 and "f13" is 0x68 + 0.
        // "f0" and "f25" fall outside both and name no key.
        const auto n = digits_value(lowered.substr(1));
        if (n >= 1 && n <= 12) {
            return static_cast<std::uint8_t>(code_f1 + (n - 1));
        }
        if (n >= 13 && n <= 24) {
            return static_cast<std::uint8_t>(code_f13 + (n - 13));
        }
        return std::nullopt;
    }
    for (const auto& named : named_keys) {
        if (named.name == lowered) {
            return named.code;
        }
    }
    return std::nullopt;
}

std::expected<Keystroke, std::string> keystroke_check(std::string_view text) {
    // Needs its own test: PlusParts would give one empty part, and the message would then be about
    // that part instead.
    if (text.empty()) {
        return std::unexpected(std::string(msg_keystroke_empty));
    }
    Keystroke stroke;
    bool have_key = false;
    PlusParts parts(text);
    while (const auto raw = parts.next()) {
        const auto part = trim_white_space(*raw);
        if (part.empty()) {
            return std::unexpected(fill(msg_keystroke_empty_part, {text}));
        }
        auto lowered = lower_ascii(part);
        if (const auto modifier = modifier_names(lowered)) {
            if (std::ranges::find(stroke.modifiers, *modifier) != stroke.modifiers.end()) {
                return std::unexpected(fill(msg_keystroke_repeats, {text, lowered}));
            }
            // Modifiers are stored under their common name and in the order typed: "Option+Ctrl+A"
            // keeps "alt", then "ctrl".
            stroke.modifiers.emplace_back(*modifier);
            continue;
        }
        if (have_key) {
            return std::unexpected(fill(msg_keystroke_two_keys, {text}));
        }
        if (!key_names(lowered)) {
            return std::unexpected(fill(msg_keystroke_unknown, {text, lowered}));
        }
        // The key keeps its lowered spelling, not a common name: "Return" is stored as "return",
        // although it shares its code with "enter". The move is the last use of `lowered` in this
        // pass.
        stroke.key = std::move(lowered);
        have_key = true;
    }
    if (!have_key) {
        return std::unexpected(fill(msg_keystroke_no_key, {text}));
    }
    return stroke;
}

std::expected<void, std::string> macro_check(std::string_view text) {
    if (text.empty() || text.size() > macro_max_bytes) {
        return std::unexpected(fill(msg_macro_length, {std::to_string(macro_max_bytes)}));
    }
    // Bytes above 0x7E fail whether char is signed or not: as negative values they miss the lower
    // bound, otherwise the upper one.
    if (!std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; })) {
        return std::unexpected(std::string(msg_macro_printable));
    }
    std::size_t i = 0;
    while (i < text.size()) {
        // Outside a group every character stands for itself, including a lone `}`.
        if (text[i] != '{') {
            ++i;
            continue;
        }
        // A doubled brace opens no group. Both are skipped together, or the second would be taken
        // for an opening one; in "{{{tab}" the group starts at the third.
        if (i + 1 < text.size() && text[i + 1] == '{') {
            i += 2;
            continue;
        }
        // The first `}` ends the group, so "{}" holds an empty text, which chord_fault reports as
        // an empty part.
        const auto close = text.find('}', i + 1);
        if (close == std::string_view::npos) {
            return std::unexpected(std::string(msg_macro_unclosed));
        }
        const auto group = text.substr(i + 1, close - i - 1);
        std::optional<std::string> fault;
        // The blank belongs to the prefix: "{wait 250}" is a pause with the digits "250", while
        // "{wait}" is read as a chord and fails as an unknown key name.
        if (group.starts_with("wait ")) {
            if (!pause_valid(group.substr(5))) {
                fault = fill(msg_group_wait, {std::to_string(macro_wait_max_ms)});
            }
        } else {
            fault = chord_fault(group);
        }
        if (fault) {
            // The fault texts begin with a blank because they continue this quoted group, as in
            // "`{ctrl}` has no key to press".
            return std::unexpected("`{" + std::string(group) + "}`" + *fault);
        }
        i = close + 1;
    }
    return {};
}

}  // namespace orvane
