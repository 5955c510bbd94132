#pragma once
// The fixed map of incoming OSC commands: under the unit's prefix (default "/orvane") other
// software sets key colours, frames of colours, brightness, OLED lines and softkey labels, the
// preset, and pings; "/to/<selector>/" after the prefix aims a command at one unit. Judging a
// message keeps no state and never fails: every message ends as a command or a refusal with its
// reason.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/rules/colour.hpp"
#include "config/rules/keys.hpp"
#include "osc/codec/osc_types.hpp"

namespace orvane {

namespace osc_command {
struct Led {
    PanelKey key;
    Colour colour;
    bool operator==(const Led&) const = default;
};
struct LedAll {
    Colour colour;
    bool operator==(const LedAll&) const = default;
};
struct LedFrame {
    std::vector<Colour> colours;  // at most 24, first colour for the first light
    bool operator==(const LedFrame&) const = default;
};
struct LedRelease {
    bool operator==(const LedRelease&) const = default;
};
struct Brightness {
    float level = 1.0f;  // 0 to 1
    bool operator==(const Brightness&) const = default;
};
struct OledLine {
    std::uint8_t line = 0;  // 0 to 7
    std::string text;
    bool operator==(const OledLine&) const = default;
};
struct OledSoftkey {
    std::uint8_t index = 1;  // 1 or 2
    std::string text;
    bool operator==(const OledSoftkey&) const = default;
};
struct OledRelease {
    bool operator==(const OledRelease&) const = default;
};
struct Preset {
    std::uint8_t number = 1;  // 1 to 8
    bool operator==(const Preset&) const = default;
};
struct Ping {
    bool operator==(const Ping&) const = default;
};
}  // namespace osc_command

using OscCommand = std::variant<osc_command::Led, osc_command::LedAll, osc_command::LedFrame, osc_command::LedRelease,
                                osc_command::Brightness, osc_command::OledLine, osc_command::OledSoftkey,
                                osc_command::OledRelease, osc_command::Preset, osc_command::Ping>;

inline constexpr std::size_t kOscFrameMaxColours = 24;

// A command for the selected unit.
struct OscCommandHere {
    OscCommand command;
    bool operator==(const OscCommandHere&) const = default;
};
// A command for the unit the selector names.
struct OscCommandFor {
    std::string selector;
    OscCommand command;
    bool operator==(const OscCommandFor&) const = default;
};
// Not taken by the fixed map. `address` is the address as it arrived; `message` is absent only for
// a packet that could not be decoded. Texts are the peer's own: escape them (osc_text_escape)
// before they go into a log line.
struct OscNotTaken {
    std::string address;
    std::string reason;
    std::optional<OscMessage> message;
    bool operator==(const OscNotTaken&) const = default;
};
using OscReceiveOutcome = std::variant<OscCommandHere, OscCommandFor, OscNotTaken>;

// A received message's texts (its address and every string, in arrays too) as valid UTF-8, each
// invalid byte sequence replaced by U+FFFD: peers may send any bytes, and every log line, monitor
// line and statistics key made from them must read as text.
void osc_message_make_text_valid(OscMessage& message);

// The whole judgement of one received message.
OscReceiveOutcome bridge_incoming_message(const OscMessage& message, std::string_view prefix, bool fixed_map);

// Why the fixed map refused a message.
struct OscRefusal {
    enum class Kind : std::uint8_t { Outside, Unknown, Invalid };
    Kind kind = Kind::Unknown;
    std::string text;  // the reason of an invalid message; the others have fixed reasons
    bool operator==(const OscRefusal&) const = default;
};
std::variant<OscCommand, OscRefusal> osc_command_parse(const OscMessage& message, std::string_view prefix);

// prefix + "/to/" + selector + "/" + rest: the selector and a copy readdressed to prefix + "/" + rest.
struct OscSelectorSplit {
    std::string selector;
    OscMessage message;
};
std::optional<OscSelectorSplit> osc_to_selector_split(const OscMessage& message, std::string_view prefix);

// Trimmed, spaces and underscores as "-", ASCII letters in lower case, then equal; an empty unit
// text matches nothing.
bool osc_selector_matches(std::string_view selector, std::string_view unit_text);

}  // namespace orvane
