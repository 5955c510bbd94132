#pragma once
// The `oled` section (the unit's display) and the `osc` section (this unit's OSC bridge settings).
#include <cstdint>
#include <string>

#include "forms/forms.hpp"

namespace orvane {

struct OledSection {
    std::uint8_t contrast = 128;
    std::uint32_t timeout_s = 0;
    std::uint32_t dim_after_s = 600;
    bool show_midi_in = false;
    std::uint8_t midi_in_channel = 0;  // 0 shows every channel
    bool operator==(const OledSection&) const = default;
};
ORVANE_RECORD(OledSection,
    forms::field("contrast", &OledSection::contrast),
    forms::field("timeout_s", &OledSection::timeout_s),
    forms::field("dim_after_s", &OledSection::dim_after_s),
    forms::field("show_midi_in", &OledSection::show_midi_in),
    forms::field("midi_in_channel", &OledSection::midi_in_channel));
ORVANE_RECORD_ROUTES_DECLARE(oled_section, OledSection)
OledSection oled_section_default();

// The default host of an OSC destination, shared with the targets of the OSC mapping.
std::string osc_host_default();
// The default OSC address prefix: a slash and the product word in lower case.
std::string osc_prefix_default();

struct OscSection {
    bool enabled = false;
    std::string host = osc_host_default();
    std::uint16_t send_port = 9000;
    std::uint16_t recv_port = 9001;
    std::string prefix = osc_prefix_default();
    std::uint16_t send_rate_hz = 60;
    bool operator==(const OscSection&) const = default;
};
ORVANE_RECORD(OscSection,
    forms::field("enabled", &OscSection::enabled),
    forms::field("host", &OscSection::host),
    forms::field("send_port", &OscSection::send_port),
    forms::field("recv_port", &OscSection::recv_port),
    forms::field("prefix", &OscSection::prefix),
    forms::field("send_rate_hz", &OscSection::send_rate_hz));
ORVANE_RECORD_ROUTES_DECLARE(osc_section, OscSection)
OscSection osc_section_default();

}  // namespace orvane
