#pragma once
// The MIDI commands of the page: the port lists, the monitor of chosen inputs, sending one typed
// message, and the output that carries a virtual unit's MIDI. The open ports live in the shared
// state; the port access itself is the MIDI area's.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "midi/midi_error.hpp"
#include "midi/port_access.hpp"
#include "state/app_state.hpp"
#include "state/midi_access.hpp"

namespace orvane {

std::vector<std::string> midi_ports();
std::vector<std::string> midi_out_ports();
// Opens the input for every page (once); the page that opens it reads the inputs' rows from now on.
std::expected<void, AppError> midi_open(AppState& state, const std::string& port, std::string_view page = {});
void midi_close(AppState& state, const std::optional<std::string>& port);
std::vector<std::string> midi_opened(AppState& state);
// The rows of the open inputs this page has not read yet, in time order.
Json midi_poll(AppState& state, std::string_view page = {});
std::expected<void, AppError> midi_send(const std::string& port, const std::vector<std::uint8_t>& bytes);
std::string midi_out_select(AppState& state, std::string port);
Json midi_out_state(AppState& state);

}  // namespace orvane
