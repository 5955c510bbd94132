#pragma once
// The command handlers of the simulated unit, one per command byte; simulator_dispatch picks one
// and wraps its reply in the answer frame. Shared by the transfer handlers and the query, panel
// and calibration handlers.
#include <cstdint>
#include <string_view>

#include "device/simulator/simulator.hpp"
#include "protocol/status.hpp"

namespace orvane::sim {

struct Reply {
    ReplyStatus status = ReplyStatus::Ok;
    Bytes payload;
};

inline Reply ok(Bytes payload = {}) { return {ReplyStatus::Ok, std::move(payload)}; }
inline Reply refuse(ReplyStatus status) { return {status, {}}; }

// A Validation answer: line (16-bit) and the rule code in 4 bytes padded with zero bytes.
Bytes validation_answer_payload(std::uint16_t line, std::string_view rule);
inline Reply refuse_validation(std::uint16_t line, std::string_view rule) {
    return {ReplyStatus::Validation, validation_answer_payload(line, rule)};
}

// Configuration read and write, preview, firmware transfer.
Reply config_read_begin(Simulator& unit);
Reply config_read_chunk(Simulator& unit, ByteView p);
Reply config_write_begin(Simulator& unit, ByteView p);
Reply config_write_chunk(Simulator& unit, ByteView p);
Reply config_commit(Simulator& unit);
Reply config_abort(Simulator& unit);
Reply preview_begin(Simulator& unit, ByteView p);
Reply preview_chunk(Simulator& unit, ByteView p);
Reply preview_apply(Simulator& unit, ByteView p);
Reply preview_end(Simulator& unit);
Reply fw_begin(Simulator& unit, ByteView p);
Reply fw_chunk(Simulator& unit, ByteView p);
Reply fw_commit(Simulator& unit);
Reply fw_abort(Simulator& unit);
Reply fw_status(const Simulator& unit);

// Queries, preset, LEDs, OLED, reboot, ping, calibration.
Reply identity(const Simulator& unit);
Reply capabilities(const Simulator& unit);
Reply status(const Simulator& unit);
Reply preset_select(Simulator& unit, ByteView p);
Reply led_set(Simulator& unit, ByteView p);
Reply led_page(Simulator& unit, ByteView p);
Reply led_release(Simulator& unit);
Reply led_frame(Simulator& unit, ByteView p);
Reply led_brightness(Simulator& unit, ByteView p);
Reply oled_text(Simulator& unit, ByteView p);
Reply oled_softkey(Simulator& unit, ByteView p);
Reply oled_release(Simulator& unit);
Reply oled_bitmap(Simulator& unit, ByteView p);
Reply reboot(Simulator& unit);
Reply cal_start(Simulator& unit, ByteView p);
Reply cal_poll(Simulator& unit);
Reply cal_mark(Simulator& unit, ByteView p);
Reply cal_stop(Simulator& unit, ByteView p);

}  // namespace orvane::sim
