#pragma once
// OSC packets as plain values: a message (osc/message.hpp) or a bundle of packets with its time
// tag, and the texts of arguments for log lines. The binary form is osc_codec.hpp's.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "osc/engine/addresses.hpp"
#include "osc/message.hpp"

namespace orvane {

inline constexpr OscTimeTag kOscImmediately{1};
inline constexpr std::uint32_t osc_time_tag_seconds(const OscTimeTag& t) { return static_cast<std::uint32_t>(t.value >> 32); }
inline constexpr std::uint32_t osc_time_tag_fraction(const OscTimeTag& t) { return static_cast<std::uint32_t>(t.value); }
inline constexpr OscTimeTag osc_time_tag(std::uint32_t seconds, std::uint32_t fraction) {
    return OscTimeTag{(std::uint64_t{seconds} << 32) | fraction};
}

struct OscBundle;
// What one datagram carries: a message or a bundle (which may hold bundles).
struct OscPacket {
    std::variant<OscMessage, std::vector<OscBundle>> content;  // a bundle sits alone in the vector

    // Defined after OscBundle: building the variant needs the bundle's complete type.
    OscPacket() = default;
    OscPacket(OscMessage m);
    OscPacket(OscBundle b);

    const OscMessage* message() const { return std::get_if<OscMessage>(&content); }
    const OscBundle* bundle() const;
    bool operator==(const OscPacket&) const;
};

struct OscBundle {
    OscTimeTag time = kOscImmediately;
    std::vector<OscPacket> elements;
    bool operator==(const OscBundle&) const = default;
};

inline OscPacket::OscPacket(OscMessage m) : content(std::move(m)) {}
inline OscPacket::OscPacket(OscBundle b) : content(std::vector<OscBundle>{std::move(b)}) {}
inline const OscBundle* OscPacket::bundle() const {
    const auto* v = std::get_if<std::vector<OscBundle>>(&content);
    return v && !v->empty() ? &v->front() : nullptr;
}
inline bool OscPacket::operator==(const OscPacket& o) const { return content == o.content; }

// The type tag letter of an argument (the array gives '[').
char osc_arg_tag(const OscArg& arg);

// The messages of a packet in order, nested bundles replaced in place by their own messages; time
// tags are dropped. The packet is left as it is, so a receiver can decode into it again.
std::vector<OscMessage> osc_bundle_flatten(const OscPacket& packet);

// Text for log lines: control characters (CR, LF, tab and the rest below 0x20, and DEL) become
// escapes, so a peer's text can never start a line of its own. Everything else stays.
std::string osc_text_escape(std::string_view text);

// The shortest decimal that reads back as the same double, never in exponent form (2.0 gives "2");
// floats: osc_float_text (osc/engine/addresses.hpp).
std::string osc_double_text(double v);

// The codec's debug form of an argument: its kind and its value ("string \"abc\"", "int32 3",
// "blob of 4 bytes", "time tag 0.1", "char 'a'", "rgba #ff000080", "midi 00 90 3c 64",
// "array [int32 1, float 2]"). Received text inside it is escaped.
std::string osc_arg_debug(const OscArg& arg);

// The argument texts of log lines: "i 3", "f 0.5", "s \"text\"", "b 4 bytes", "h 9", "d 0.25", "T", "F",
// "N", "I", and the debug form for the rest.
std::string osc_arg_text(const OscArg& arg);
// All argument texts joined with two spaces; none gives an empty text.
std::string osc_args_text(const std::vector<OscArg>& args);

}  // namespace orvane
