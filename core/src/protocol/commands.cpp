/*
 * Builds the PING payload that turns event reports on or off.
 */
#include "protocol/commands.hpp"

namespace orvane {

Bytes events_payload_build(bool on) { return {0x45, 0x56, static_cast<std::uint8_t>(on ? 3 : 0)}; }

}  // namespace orvane
