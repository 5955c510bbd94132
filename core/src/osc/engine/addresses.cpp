/*
 * Builds and inspects the texts of OSC addresses and values. Both expansion functions run a chain
 * of whole-text replacements, each working on the output of the previous one, so the order of the
 * steps is part of the result. The rest format floats, list the placeholders in a text, check an
 * address and split words. No state is shared; results are new strings, except the words, which
 * are views into the caller's text.
 */
#include "osc/engine/addresses.hpp"

#include <charconv>
#include <cmath>

#include "common/white_space.hpp"

namespace orvane {

std::string osc_float_text(float v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Fixed notation without a precision is the shortest text that reads back as the same float.
    char buf[128];
    // The longest fixed form of a float, sign and leading zeros included, is well under 128
    // characters, so the conversion cannot run out of room and its error code is not read.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string osc_number_text(float v) {
    // The magnitude limit also keeps the integer cast in range; casting something like 1e20 to
    // long long would be undefined. 3.0 passes and gives "3", while 0.5 fails the trunc test and
    // goes on to osc_float_text.
    if (std::isfinite(v) && std::fabs(v) < 1e9f && std::trunc(v) == v) {
        const long long whole = static_cast<long long>(v);
        return std::to_string(whole);
    }
    return osc_float_text(v);
}

std::string text_replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    // An empty pattern matches at every position without moving start forward, so the loop below
    // would never end.
    if (from.empty()) return std::string(text);
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out.append(to);
        // Continues behind the match in the source text, so inserted text is not searched again:
        // replacing "aa" by "b" in "aaa" gives "ba".
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string template_address_expand(std::string_view address, std::string_view prefix, std::string_view device,
                                    const TemplateSubject& subject) {
    // Row and column stay empty unless the subject is a pad, so {row} and {col} then vanish from
    // the address.
    std::string n, row, col;
    if (const auto* change = std::get_if<PresetChangeSource>(&subject)) {
        n = std::to_string(change->preset);
    } else {
        const BindingSource& s = std::get<BindingSource>(subject);
        if (s.kind == SourceKind::pad) {
            // Row 4, column 1 gives 0 * 4 + 1 = 1; row 1, column 4 gives 3 * 4 + 4 = 16.
            n = std::to_string((4 - static_cast<int>(s.a)) * 4 + s.b);
            row = std::to_string(s.a);
            col = std::to_string(s.b);
        } else {
            n = std::to_string(s.a);
        }
    }
    // A prefix that itself contains "{n}" has it expanded by a later step, whereas a device
    // containing "{prefix}" keeps it as written. Reordering the steps changes such results.
    std::string out = text_replace_all(address, "{prefix}", prefix);
    out = text_replace_all(out, "{device}", device);
    out = text_replace_all(out, "{n}", n);
    out = text_replace_all(out, "{row}", row);
    out = text_replace_all(out, "{col}", col);
    return out;
}

// Value and norm go through osc_number_text, so 1.0 is written "1". The preset name goes in second
// to last: a "{preset}" inside it is still expanded, a "{index}" is not.
std::string osc_placeholders_expand(std::string_view text, float value, float norm, const PlaceholderContext& c) {
    std::string out = text_replace_all(text, "{prefix}", c.prefix);
    out = text_replace_all(out, "{device}", c.device);
    out = text_replace_all(out, "{value}", osc_number_text(value));
    out = text_replace_all(out, "{norm}", osc_number_text(norm));
    out = text_replace_all(out, "{raw}", std::to_string(c.raw));
    out = text_replace_all(out, "{ch}", std::to_string(c.ch));
    out = text_replace_all(out, "{index}", c.index);
    out = text_replace_all(out, "{name}", c.name);
    out = text_replace_all(out, "{preset}", std::to_string(c.preset));
    return out;
}

// A piece ends at the first closing brace after its opening one, and names are not checked against
// the known sets. "/{n}/x{row" gives "{n}" and "{row".
std::vector<std::string> osc_template_placeholders(std::string_view text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = text.find('{', from);
        if (open == std::string_view::npos) return out;
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) {
            out.emplace_back(text.substr(open));
            return out;
        }
        out.emplace_back(text.substr(open, close - open + 1));
        from = close + 1;
    }
}

namespace {
// The whole UTF-8 character that starts at `at` (its lead byte and the continuation bytes after it).
std::string_view utf8_char_at(std::string_view text, std::size_t at) {
    // Starting one past the lead byte makes the result at least one byte long, even for malformed
    // UTF-8; the loop stops at four.
    std::size_t end = at + 1;
    while (end < text.size() && end - at < 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return text.substr(at, end - at);
}
}  // namespace

// Each check scans the whole text before the next begins, so the kind of problem decides what is
// reported, not its position: in "a b#" the space is named, and a non-ASCII character anywhere
// would come before both. An empty text passes.
std::optional<std::string> osc_address_check(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return "`" + std::string(utf8_char_at(text, i)) + "` is not ASCII; an OSC address is ASCII only";
    for (char c : text)
        if (c == ' ' || (c >= '\t' && c <= '\r')) return std::string("an OSC address holds no spaces");
    for (char c : text)
        if (c == '#' || c == ',') return "`" + std::string(1, c) + "` cannot be in an OSC address";
    if (text.find("//") != std::string_view::npos) return std::string("`//` leaves an empty part in the address");
    return std::nullopt;
}

// The returned views point into the caller's text, which must outlive them. White space at either
// end makes no empty words: " a  bc " gives "a" and "bc".
std::vector<std::string_view> osc_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::size_t n = white_space_length(text.substr(i))) {
            i += n;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && white_space_length(text.substr(i)) == 0) ++i;
        words.push_back(text.substr(start, i - start));
    }
    return words;
}

}  // namespace orvane
