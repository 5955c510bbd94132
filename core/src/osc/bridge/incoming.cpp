/*
 * Judges one decoded OSC message and ends with a command or with a refusal and its reason.
 * bridge_incoming_message is the way in: osc_to_selector_split first cuts a "/to/<selector>/" part
 * out of the address, then osc_command_parse splits what follows the prefix into parts and picks
 * the command by their number and words. The argument readers return a value or a finished reason
 * text, which travels up unchanged as an Invalid refusal. Nothing is remembered between calls.
 * Cleaning a message's text and comparing a selector with a unit are separate steps that the
 * judging itself does not call.
 */
#include "osc/bridge/incoming.hpp"

#include <algorithm>
#include <cmath>
#include <expected>

#include "common/text_format.hpp"
#include "protocol/utf8.hpp"

namespace orvane {

namespace {

using Refused = std::unexpected<std::string>;

std::string outside_reason(std::string_view prefix) {
    return text_format("address is outside the `{}` prefix", osc_text_escape(prefix));
}

std::string not_a_number(std::string_view address, std::size_t index, const OscArg& arg) {
    return text_format("{} argument {} is {}, not a number", osc_text_escape(address), index, osc_arg_debug(arg));
}

// Accepts the four numeric types and gives nullopt for every other one. The result is a float, so
// large whole numbers lose precision: 16777217 becomes 16777216.
std::optional<float> number_of(const OscArg& arg) {
    if (const auto* v = arg.get_if<std::int32_t>()) return static_cast<float>(*v);
    if (const auto* v = arg.get_if<float>()) return *v;
    if (const auto* v = arg.get_if<std::int64_t>()) return static_cast<float>(*v);
    if (const auto* v = arg.get_if<double>()) return static_cast<float>(*v);
    return std::nullopt;
}

// The first argument as a number; the caller has made sure there is one.
std::expected<float, std::string> osc_arg_number(const std::vector<OscArg>& args, std::string_view address) {
    if (auto v = number_of(args.front())) return *v;
    return Refused(not_a_number(address, 0, args.front()));
}

// Integers are taken as levels from 0 to 255 and clamped, floating values as a fraction of full
// brightness. So the type decides the meaning: integer 1 is almost dark, float 1.0 is 255, integer
// 300 is 255, and float 0.5 gives 127.5, rounded to 128.
std::expected<std::uint8_t, std::string> colour_byte(const OscArg& arg, std::size_t index, std::string_view address) {
    auto clamp_int = [](std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); };
    auto scale = [](double v) -> std::uint8_t {
        // NaN would pass through std::clamp unchanged, and casting it to an integer is undefined,
        // so it is settled first. Infinities need no such test, because the clamp brings them to 0
        // or 1.
        if (std::isnan(v)) return 0;
        const double r = std::round(std::clamp(v, 0.0, 1.0) * 255.0);
        return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
    };
    if (const auto* v = arg.get_if<std::int32_t>()) return clamp_int(*v);
    if (const auto* v = arg.get_if<std::int64_t>()) return clamp_int(*v);
    if (const auto* v = arg.get_if<float>()) return scale(*v);
    if (const auto* v = arg.get_if<double>()) return scale(*v);
    return Refused(not_a_number(address, index, arg));
}

// Three arguments from `first` on as red, green, blue.
std::expected<Colour, std::string> colour_at(const std::vector<OscArg>& args, std::size_t first, std::string_view address) {
    // Reads args[first] to args[first + 2] without a bounds test, so callers must have checked the
    // size. The first argument that is not a number ends the whole colour.
    std::uint8_t bytes[3];
    for (std::size_t i = 0; i < 3; ++i) {
        auto b = colour_byte(args[first + i], i, address);
        if (!b) return Refused(b.error());
        bytes[i] = *b;
    }
    return Colour{bytes[0], bytes[1], bytes[2]};
}

std::expected<Colour, std::string> osc_arg_colour(const std::vector<OscArg>& args, std::string_view address) {
    if (args.size() < 3) return Refused(text_format("{} needs three colour arguments", osc_text_escape(address)));
    return colour_at(args, 0, address);
}

// One or two bytes left over after the last whole colour are dropped: 7 bytes give two colours.
// Bytes past the 24th colour are ignored, not refused.
std::vector<Colour> osc_frame_blob_colours(const std::vector<std::uint8_t>& bytes) {
    std::vector<Colour> out;
    for (std::size_t i = 0; i + 3 <= bytes.size() && out.size() < kOscFrameMaxColours; i += 3)
        out.push_back(Colour{bytes[i], bytes[i + 1], bytes[i + 2]});
    return out;
}

// A frame comes either as one blob of packed colour bytes or as a flat list of numbers, three to a
// colour.
std::expected<std::vector<Colour>, std::string> osc_arg_frame(const std::vector<OscArg>& args, std::string_view address) {
    // The blob form counts only when the blob is the sole argument. A single argument of another
    // type falls through to the size test below and is refused there.
    if (args.size() == 1) {
        if (const auto* blob = args.front().get_if<OscBlob>()) {
            if (blob->size() < 3) return Refused(text_format("{} needs 3 bytes a key", osc_text_escape(address)));
            return osc_frame_blob_colours(*blob);
        }
    }
    if (args.size() < 3) return Refused(text_format("{} needs three numbers a key, or one blob", osc_text_escape(address)));
    std::vector<Colour> out;
    // Only whole triples are read, so 8 arguments give two colours and the last two are not looked
    // at. The same goes for arguments past the 24th colour: a wrong type there causes no refusal.
    for (std::size_t i = 0; i + 3 <= args.size() && out.size() < kOscFrameMaxColours; i += 3) {
        auto c = colour_at(args, i, address);
        if (!c) return Refused(c.error());
        out.push_back(*c);
    }
    return out;
}

std::expected<std::string, std::string> osc_arg_text_value(const std::vector<OscArg>& args, std::string_view address) {
    // No argument is a valid request for empty text, not an error. Below, int32 and float are
    // turned into text, while int64, double and the remaining types are refused.
    if (args.empty()) return std::string();
    const OscArg& a = args.front();
    if (const auto* v = a.get_if<std::string>()) return *v;
    if (const auto* v = a.get_if<std::int32_t>()) return std::to_string(*v);
    if (const auto* v = a.get_if<float>()) return osc_float_text(*v);
    return Refused(text_format("{} argument {} is {}, not text", osc_text_escape(address), 0, osc_arg_debug(a)));
}

// A path part as a line or softkey number: decimal 0 to 255, a leading "+" allowed.
std::optional<unsigned> part_number(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    // The length is tested after the sign is gone, so "+255" passes and "0007" does not. Three
    // digits at most also keep the sum below 1000, so it cannot overflow.
    if (part.empty() || part.size() > 3) return std::nullopt;
    unsigned v = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) return std::nullopt;
    return v;
}

// Leading slashes are dropped, but a doubled slash further on yields an empty part: "/led//3"
// gives "led", "" and "3". An empty rest gives one empty part, so the result has at least one
// element. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split_parts(std::string_view rest) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::vector<std::string_view> parts;
    for (;;) {
        const auto slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

OscRefusal invalid(std::string text) { return OscRefusal{OscRefusal::Kind::Invalid, std::move(text)}; }
OscRefusal unknown() { return OscRefusal{OscRefusal::Kind::Unknown, {}}; }

// Joins an argument reader to the command built from its value: make runs only on success, and an
// error text becomes an Invalid refusal.
template <class T>
std::variant<OscCommand, OscRefusal> from(std::expected<T, std::string> r, auto make) {
    if (!r) return invalid(std::move(r.error()));
    return OscCommand(make(std::move(*r)));
}

// The key is judged before the colour, so when both are wrong the reason speaks of the key.
std::variant<OscCommand, OscRefusal> led_key(const std::string& key_text, const OscMessage& m) {
    auto key = key_id_parse(key_text);
    if (!key) return invalid(KeyIdError{osc_text_escape(key_text)}.message());
    return from(osc_arg_colour(m.args, m.address), [&](Colour c) { return osc_command::Led{*key, c}; });
}

std::string_view rounded_text_zero(float v, std::string& keep) {
    keep = v == 0.0f ? std::string("0") : osc_float_text(v);
    return keep;
}

}  // namespace

void osc_message_make_text_valid(OscMessage& message) {
    utf8_make_valid(message.address);
    // Arrays nest as deep as the decoder allows: walked with a list of their own, not by recursion.
    std::vector<std::vector<OscArg>*> lists{&message.args};
    while (!lists.empty()) {
        // The pointer is copied out before the pop, because a push below may move the work list.
        // The argument lists themselves do not change size here, so pointers to arrays inside them
        // stay valid.
        std::vector<OscArg>* args = lists.back();
        lists.pop_back();
        for (OscArg& a : *args) {
            if (auto* text = std::get_if<std::string>(&a.value)) utf8_make_valid(*text);
            else if (auto* inner = std::get_if<OscArray>(&a.value)) lists.push_back(inner);
        }
    }
}

std::variant<OscCommand, OscRefusal> osc_command_parse(const OscMessage& m, std::string_view prefix) {
    const std::string_view address = m.address;
    // The prefix must end at a part boundary: with "/orvane", the address "/orvane/ping" belongs
    // to this unit and "/orvanes/ping" does not. An address equal to the prefix passes and ends as
    // Unknown, since its only part is empty.
    if (!address.starts_with(prefix) ||
        (!prefix.empty() && address.size() > prefix.size() && address[prefix.size()] != '/'))
        return OscRefusal{OscRefusal::Kind::Outside, {}};
    const auto parts = split_parts(address.substr(prefix.size()));
    const std::size_t n = parts.size();
    auto is = [&](std::size_t i, std::string_view word) { return i < n && parts[i] == word; };

    if (n == 1 && is(0, "ping")) return OscCommand(osc_command::Ping{});
    if (n == 1 && is(0, "preset")) {
        if (m.args.empty()) return invalid(text_format("{} needs a preset number, 1 to 8", osc_text_escape(address)));
        auto v = osc_arg_number(m.args, address);
        if (!v) return invalid(std::move(v.error()));
        // NaN has to be caught here: every comparison with it is false, so it would slip past the
        // test for zero and below and reach the integer cast.
        if (std::isnan(*v)) return invalid(not_a_number(address, 0, m.args.front()));
        // Rounding comes before the range test, so 0.5 becomes preset 1 while 0.4 becomes 0 and is
        // refused. The ends differ: too low is an error, too high is lowered to 8.
        const float rounded = std::round(*v);
        if (rounded <= 0.0f) {
            std::string keep;
            return invalid(text_format("{} {} chooses no preset (1 to 8)", osc_text_escape(address),
                                       rounded_text_zero(rounded, keep)));
        }
        return OscCommand(osc_command::Preset{static_cast<std::uint8_t>(std::min(rounded, 8.0f))});
    }
    if (n == 1 && is(0, "brightness")) {
        if (m.args.empty()) return OscCommand(osc_command::Brightness{1.0f});
        auto v = osc_arg_number(m.args, address);
        if (!v) return invalid(std::move(v.error()));
        // NaN becomes 0 because std::clamp would hand it on unchanged. Other values are drawn into
        // the range without a refusal.
        return OscCommand(osc_command::Brightness{std::isnan(*v) ? 0.0f : std::clamp(*v, 0.0f, 1.0f)});
    }
    if (n == 2 && is(0, "led")) {
        if (is(1, "all")) return from(osc_arg_colour(m.args, address), [](Colour c) { return osc_command::LedAll{c}; });
        if (is(1, "frame"))
            return from(osc_arg_frame(m.args, address), [](std::vector<Colour> c) { return osc_command::LedFrame{std::move(c)}; });
        if (is(1, "release")) return OscCommand(osc_command::LedRelease{});
        return unknown();
    }
    if (n == 2 && is(0, "oled") && is(1, "release")) return OscCommand(osc_command::OledRelease{});
    if (n == 3 && is(0, "led")) {
        // Rebuilds the text form of a key from the path: "/led/fn/3" gives "fn:3", and any other
        // first word is taken as a pad, so "/led/2/5" gives "pad:2:5". Whether such a key exists
        // is left to key_id_parse.
        if (is(1, "fn") || is(1, "ch")) return led_key(std::string(parts[1]) + ":" + std::string(parts[2]), m);
        return led_key("pad:" + std::string(parts[1]) + ":" + std::string(parts[2]), m);
    }
    if (n == 3 && is(0, "oled") && (is(1, "line") || is(1, "softkey"))) {
        const auto number = part_number(parts[2]);
        if (is(1, "line")) {
            // A number out of range is Unknown rather than Invalid, because the number is part of
            // the address. The arguments are not examined in that case.
            if (!number || *number > 7) return unknown();
            return from(osc_arg_text_value(m.args, address), [&](std::string t) {
                return osc_command::OledLine{static_cast<std::uint8_t>(*number), std::move(t)};
            });
        }
        if (!number || *number < 1 || *number > 2) return unknown();
        return from(osc_arg_text_value(m.args, address), [&](std::string t) {
            return osc_command::OledSoftkey{static_cast<std::uint8_t>(*number), std::move(t)};
        });
    }
    return unknown();
}

// With the prefix "/orvane", "/orvane/to/left/led/all" gives the selector "left" and a message
// addressed "/orvane/led/all" with the same arguments.
std::optional<OscSelectorSplit> osc_to_selector_split(const OscMessage& m, std::string_view prefix) {
    std::string_view address = m.address;
    if (!address.starts_with(prefix)) return std::nullopt;
    address.remove_prefix(prefix.size());
    if (!address.starts_with("/to/")) return std::nullopt;
    address.remove_prefix(4);
    const auto slash = address.find('/');
    // Without a selector, or with nothing after it, this is not a split. The caller then parses
    // the address as it stands, where "to" matches no command.
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const auto rest = address.substr(slash + 1);
    if (rest.empty()) return std::nullopt;
    OscSelectorSplit out{std::string(address.substr(0, slash)), OscMessage{std::string(prefix) + "/" + std::string(rest), m.args}};
    return out;
}

bool osc_selector_matches(std::string_view selector, std::string_view unit_text) {
    auto normal = [](std::string_view t) {
        const auto first = t.find_first_not_of(" \t\r\n\f\v");
        if (first == std::string_view::npos) return std::string();
        t = t.substr(first, t.find_last_not_of(" \t\r\n\f\v") - first + 1);
        std::string out(t);
        for (char& c : out) {
            // After trimming, inner spaces and underscores both count as "-", so " Left_Pad " and
            // "left pad" compare equal. A tab inside the text is kept as it is.
            if (c == '_' || c == ' ') c = '-';
            else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    };
    const std::string unit = normal(unit_text);
    // Without this test a blank selector would match a unit whose text is blank.
    if (unit.empty()) return false;
    return normal(selector) == unit;
}

OscReceiveOutcome bridge_incoming_message(const OscMessage& message, std::string_view prefix, bool fixed_map) {
    // With the fixed map switched off nothing is parsed, and even an address under the prefix is
    // reported as outside it.
    if (!fixed_map) return OscNotTaken{message.address, outside_reason(prefix), message};
    auto split = osc_to_selector_split(message, prefix);
    // Only one "/to/<selector>/" is taken off; a second one stays in the address and makes it
    // unknown. An Invalid reason names the readdressed form, as that is what the parser saw.
    auto parsed = osc_command_parse(split ? split->message : message, prefix);
    if (auto* command = std::get_if<OscCommand>(&parsed)) {
        if (split) return OscCommandFor{std::move(split->selector), std::move(*command)};
        return OscCommandHere{std::move(*command)};
    }
    auto& refusal = std::get<OscRefusal>(parsed);
    std::string reason;
    switch (refusal.kind) {
        case OscRefusal::Kind::Outside: reason = outside_reason(prefix); break;
        case OscRefusal::Kind::Unknown: reason = "unknown address"; break;
        case OscRefusal::Kind::Invalid: reason = std::move(refusal.text); break;
    }
    // The sender's address and message are handed back as they arrived, not the readdressed copy.
    return OscNotTaken{message.address, std::move(reason), message};
}

}  // namespace orvane
