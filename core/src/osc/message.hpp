#pragma once
// An OSC message as plain values: an address and typed arguments. The mapping engine builds them,
// the bridge encodes and decodes them; neither side needs the other's code to use this record.
#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvane {

// 64-bit NTP time tag: seconds since 1900 in the high half, fractions in the low half; 1 = now.
struct OscTimeTag {
    std::uint64_t value = 1;
    bool operator==(const OscTimeTag&) const = default;
};
// 'c': one ASCII character, sent as 32 bits.
struct OscChar {
    char value = 0;
    bool operator==(const OscChar&) const = default;
};
// 'r': a 32-bit RGBA colour.
struct OscRgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const OscRgba&) const = default;
};
// 'm': four MIDI bytes (port id, status, data 1, data 2).
struct OscMidi {
    std::array<std::uint8_t, 4> bytes{};
    bool operator==(const OscMidi&) const = default;
};
// 'N' and 'I'.
struct OscNil {
    bool operator==(const OscNil&) const = default;
};
struct OscInfinitum {
    bool operator==(const OscInfinitum&) const = default;
};
using OscBlob = std::vector<std::uint8_t>;

struct OscArg;
using OscArray = std::vector<OscArg>;

// One argument by OSC type. The engine makes int32, float32, string and boolean ones only.
struct OscArg {
    using Value = std::variant<std::int32_t, float, std::string, OscBlob, OscTimeTag, std::int64_t, double, OscChar,
                               OscRgba, OscMidi, bool, OscArray, OscNil, OscInfinitum>;
    Value value;

    OscArg() : value(std::int32_t{0}) {}
    OscArg(Value v) : value(std::move(v)) {}

    static OscArg int32(std::int32_t v) { return OscArg(Value(std::in_place_type<std::int32_t>, v)); }
    static OscArg float32(float v) { return OscArg(Value(std::in_place_type<float>, v)); }
    static OscArg string(std::string v) { return OscArg(Value(std::in_place_type<std::string>, std::move(v))); }
    static OscArg boolean(bool v) { return OscArg(Value(std::in_place_type<bool>, v)); }

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    bool operator==(const OscArg& other) const { return value == other.value; }
};

struct OscMessage {
    std::string address;
    std::vector<OscArg> args;
    bool operator==(const OscMessage&) const = default;
};

}  // namespace orvane
