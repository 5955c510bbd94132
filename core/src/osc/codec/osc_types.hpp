#pragma once
// OSC 1.0 values as the program builds and receives them: messages with typed arguments, bundles
// with their time tags. Plain values; the binary form is osc_codec.hpp's.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

// NTP form: seconds since 1900 and a binary fraction. (0, 1) means "immediately".
struct OscTimeTag {
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 1;
    static constexpr OscTimeTag immediately() { return {0, 1}; }
    bool operator==(const OscTimeTag&) const = default;
};

struct OscBlob {
    std::vector<std::uint8_t> bytes;
    bool operator==(const OscBlob&) const = default;
};

// An ASCII character sent in 32 bits (type tag c).
struct OscChar {
    char value = 0;
    bool operator==(const OscChar&) const = default;
};

struct OscRgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const OscRgba&) const = default;
};

// Port id, status byte and two data bytes (type tag m).
struct OscMidi {
    std::uint8_t port = 0, status = 0, data1 = 0, data2 = 0;
    bool operator==(const OscMidi&) const = default;
};

struct OscNil {
    bool operator==(const OscNil&) const = default;
};
struct OscInfinitum {
    bool operator==(const OscInfinitum&) const = default;
};

struct OscArg;
// The arguments between "[" and "]".
struct OscArray {
    std::vector<OscArg> items;
    bool operator==(const OscArray&) const;
};

// One argument by its OSC type. The alternatives follow the type tags: i f s b t h d c r m T/F [ ] N I.
// A symbol (S) reads as a string.
struct OscArg {
    using Value = std::variant<std::int32_t, float, std::string, OscBlob, OscTimeTag, std::int64_t, double, OscChar,
                               OscRgba, OscMidi, bool, OscArray, OscNil, OscInfinitum>;
    Value value;

    OscArg() : value(OscNil{}) {}
    template <class T>
        requires std::is_constructible_v<Value, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, OscArg>)
    OscArg(T&& v) : value(std::forward<T>(v)) {}
    OscArg(const char* text) : value(std::string(text)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    bool operator==(const OscArg&) const = default;
};

inline bool OscArray::operator==(const OscArray& o) const { return items == o.items; }

struct OscMessage {
    std::string address;
    std::vector<OscArg> args;
    bool operator==(const OscMessage&) const = default;
};

struct OscBundle;
// What one datagram carries: a message or a bundle (which may hold bundles).
struct OscPacket {
    std::variant<OscMessage, std::vector<OscBundle>> content;  // a bundle sits alone in the vector

    OscPacket() = default;
    OscPacket(OscMessage m) : content(std::move(m)) {}
    OscPacket(OscBundle b);

    const OscMessage* message() const { return std::get_if<OscMessage>(&content); }
    const OscBundle* bundle() const;
    bool operator==(const OscPacket&) const;
};

struct OscBundle {
    OscTimeTag time = OscTimeTag::immediately();
    std::vector<OscPacket> elements;
    bool operator==(const OscBundle&) const = default;
};

inline OscPacket::OscPacket(OscBundle b) : content(std::vector<OscBundle>{std::move(b)}) {}
inline const OscBundle* OscPacket::bundle() const {
    const auto* v = std::get_if<std::vector<OscBundle>>(&content);
    return v && !v->empty() ? &v->front() : nullptr;
}
inline bool OscPacket::operator==(const OscPacket& o) const { return content == o.content; }

// The type tag letter of an argument (the array gives '[').
char osc_arg_tag(const OscArg& arg);

// The messages of a packet in order, nested bundles replaced in place by their own messages; time
// tags are dropped.
std::vector<OscMessage> osc_bundle_flatten(OscPacket packet);

// Text for log lines: control characters (CR, LF, tab and the rest below 0x20, and DEL) become
// escapes, so a peer's text can never start a line of its own. Everything else stays.
std::string osc_text_escape(std::string_view text);

// The shortest decimal that reads back as the same value, never in exponent form (2.0f gives "2").
std::string osc_float_text(float v);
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
