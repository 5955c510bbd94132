#pragma once
// The light formula of an ambient light of kind `code`. The unit compiles it into a small stack
// program and runs it for every key and frame; we cannot run it here, so the text is checked
// against the unit's grammar and program limits before a configuration is written.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

namespace orvane {

inline constexpr std::size_t light_code_max_bytes = 120;

// The limits of the unit's formula program.
inline constexpr std::uint32_t light_code_max_integer = 32767;
inline constexpr std::size_t light_code_max_constants = 16;
inline constexpr std::size_t light_code_max_pending = 24;
inline constexpr std::size_t light_code_max_instructions = 64;
inline constexpr std::size_t light_code_max_costly = 8;
inline constexpr std::size_t light_code_max_depth = 16;

// Numbers are signed fixed point with 16 fraction bits; pi is held as this value.
inline constexpr std::int64_t light_code_pi = 205887;

// Where checking stopped: a byte position counted from 0 (the text length for a fault at the end).
struct LightCodeFault {
    std::size_t position = 0;

    friend bool operator==(const LightCodeFault&, const LightCodeFault&) = default;
};

// Whether the unit can run the formula. Builds no program and evaluates nothing.
std::expected<void, LightCodeFault> light_code_check(std::string_view text);

}  // namespace orvane
