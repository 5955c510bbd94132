#pragma once
// Light colours are written "#RRGGBB" everywhere: in the configuration, the OSC mapping and the
// live light requests. This reads them into the three bytes the unit is sent.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvane {

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const Colour&, const Colour&) = default;
};

// "#" and six hex digits of either case; otherwise a lower-case message naming the text.
std::expected<Colour, std::string> colour_parse(std::string_view text);

// The "#RRGGBB" text of a colour, upper-case digits.
std::string colour_text(const Colour& colour);

}  // namespace orvane
