/*
 * Turns decoded OSC values into tag letters, a flat message list and log text. Each argument
 * function visits the variant inside an argument and picks a branch by its type at compile time;
 * the short text form falls back on the debug form, which calls itself for array elements. Strings
 * and ASCII chars pass through the escaper on their way into either text. Nothing here changes its
 * input or keeps state between calls, so calls can come in any order.
 */
#include "osc/codec/osc_types.hpp"

#include <charconv>
#include <cmath>

#include "common/text_format.hpp"

namespace orvane {

namespace {

// NaN and infinity are answered first, which leaves only finite values for the fixed-notation
// conversion. With no precision given, to_chars picks the fewest digits that read back as the same
// value, so 0.1 gives "0.1".
template <class F>
std::string shortest_fixed(F v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[400];  // the longest fixed form of a double
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "?";
    return std::string(buf, r.ptr);
}

// High four bits first, then the low four, so the result has two digits even for small values:
// 0x3c gives "3c" and 5 gives "05".
std::string lower_hex2(std::uint8_t b) {
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[b >> 4], digits[b & 15]};
}

// The fraction counts units of 1/2^32 second, so a fraction of 0x80000000 adds 0.5. A double
// cannot hold all 64 bits, so large second counts lose the lowest fraction bits; good for display,
// not for comparing tags.
double time_tag_seconds(const OscTimeTag& t) { return osc_time_tag_seconds(t) + osc_time_tag_fraction(t) / 4294967296.0; }

}  // namespace

// A bool has no single letter: its value picks 'T' or 'F'. The last branch takes whatever type is
// not named above it, so a new alternative in the variant would silently become 'I' until it gets
// its own branch.
char osc_arg_tag(const OscArg& arg) {
    return std::visit(
        [](const auto& v) -> char {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int32_t>) return 'i';
            else if constexpr (std::is_same_v<T, float>) return 'f';
            else if constexpr (std::is_same_v<T, std::string>) return 's';
            else if constexpr (std::is_same_v<T, OscBlob>) return 'b';
            else if constexpr (std::is_same_v<T, OscTimeTag>) return 't';
            else if constexpr (std::is_same_v<T, std::int64_t>) return 'h';
            else if constexpr (std::is_same_v<T, double>) return 'd';
            else if constexpr (std::is_same_v<T, OscChar>) return 'c';
            else if constexpr (std::is_same_v<T, OscRgba>) return 'r';
            else if constexpr (std::is_same_v<T, OscMidi>) return 'm';
            else if constexpr (std::is_same_v<T, bool>) return v ? 'T' : 'F';
            else if constexpr (std::is_same_v<T, OscArray>) return '[';
            else if constexpr (std::is_same_v<T, OscNil>) return 'N';
            else return 'I';
        },
        arg.value);
}

std::vector<OscMessage> osc_bundle_flatten(const OscPacket& packet) {
    std::vector<OscMessage> out;
    // Depth-first with an explicit stack of packets still to visit, last element on top.
    std::vector<const OscPacket*> todo{&packet};
    // Elements are pushed in reverse so that the first one is popped first. For a bundle [A, [B,
    // C], D] the stack gets D, the inner bundle, A; A is output, then the inner bundle pushes C
    // and B on top of D, giving A, B, C, D. The pointers stay valid because the packet is not
    // changed during the walk. An empty bundle adds nothing.
    while (!todo.empty()) {
        const OscPacket* p = todo.back();
        todo.pop_back();
        if (const OscMessage* m = p->message()) {
            out.push_back(*m);
            continue;
        }
        if (const OscBundle* b = p->bundle())
            for (auto it = b->elements.rbegin(); it != b->elements.rend(); ++it) todo.push_back(&*it);
    }
    return out;
}

std::string osc_text_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would compare below 0x20; the
        // cast keeps UTF-8 text from being escaped.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += lower_hex2(b);
        }
    }
    return out;
}

std::string osc_double_text(double v) { return shortest_fixed(v); }

std::string osc_arg_debug(const OscArg& arg) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int32_t>) return text_format("int32 {}", v);
            else if constexpr (std::is_same_v<T, float>) return "float " + osc_float_text(v);
            else if constexpr (std::is_same_v<T, std::string>) return "string \"" + osc_text_escape(v) + "\"";
            else if constexpr (std::is_same_v<T, OscBlob>) return text_format("blob of {} bytes", v.size());
            else if constexpr (std::is_same_v<T, OscTimeTag>) {
                // Tested before the conversion, since this tag is one fraction unit and would
                // otherwise print as a tiny number of seconds.
                if (v == kOscImmediately) return "time tag immediately";
                return "time tag " + osc_double_text(time_tag_seconds(v));
            } else if constexpr (std::is_same_v<T, std::int64_t>) return text_format("int64 {}", v);
            else if constexpr (std::is_same_v<T, double>) return "double " + osc_double_text(v);
            else if constexpr (std::is_same_v<T, OscChar>) {
                // One byte, not a character: above ASCII it is shown as its value, so the text stays UTF-8.
                const auto b = static_cast<unsigned char>(v.value);
                return "char '" + (b < 0x80 ? osc_text_escape(std::string(1, v.value)) : "\\x" + lower_hex2(b)) + "'";
            }
            else if constexpr (std::is_same_v<T, OscRgba>) return "rgba #" + lower_hex2(v.r) + lower_hex2(v.g) + lower_hex2(v.b) + lower_hex2(v.a);
            else if constexpr (std::is_same_v<T, OscMidi>)
                return "midi " + lower_hex2(v.bytes[0]) + " " + lower_hex2(v.bytes[1]) + " " + lower_hex2(v.bytes[2]) + " " + lower_hex2(v.bytes[3]);
            else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, OscArray>) {
                std::string out = "array [";
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out += ", ";
                    // Recurses for nested arrays, so the depth of the calls follows the depth of
                    // the argument.
                    out += osc_arg_debug(v[i]);
                }
                return out + "]";
            } else if constexpr (std::is_same_v<T, OscNil>) return "nil";
            else return "infinitum";
        },
        arg.value);
}

// Time tags, chars, colours, MIDI and arrays reach the last branch, which needs the whole argument
// and not just the visited value. Elements inside an array therefore read "int32 1", not "i 1".
std::string osc_arg_text(const OscArg& arg) {
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int32_t>) return text_format("i {}", v);
            else if constexpr (std::is_same_v<T, float>) return "f " + osc_float_text(v);
            else if constexpr (std::is_same_v<T, std::string>) return "s \"" + osc_text_escape(v) + "\"";
            else if constexpr (std::is_same_v<T, OscBlob>) return text_format("b {} bytes", v.size());
            else if constexpr (std::is_same_v<T, std::int64_t>) return text_format("h {}", v);
            else if constexpr (std::is_same_v<T, double>) return "d " + osc_double_text(v);
            else if constexpr (std::is_same_v<T, bool>) return v ? "T" : "F";
            else if constexpr (std::is_same_v<T, OscNil>) return "N";
            else if constexpr (std::is_same_v<T, OscInfinitum>) return "I";
            else return osc_arg_debug(arg);
        },
        arg.value);
}

std::string osc_args_text(const std::vector<OscArg>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The separator goes before each argument but the first, so none trails: int32 3 and true
        // give "i 3  T".
        if (i) out += "  ";
        out += osc_arg_text(args[i]);
    }
    return out;
}

}  // namespace orvane
