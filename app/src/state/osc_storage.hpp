#pragma once
// What the shared state keeps of the OSC traffic and the mapping's storage besides the bridge: the
// incoming lines the page polls, the test send, the unit an incoming "/to/" address names, and the
// mapping file read at start (installing and saving a mapping: state/mapping_store.hpp).
// Every operation runs under the state lock held by its caller and does no device I/O.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "osc/mapping/mapping_set.hpp"
#include "state/app_state.hpp"

namespace orvane {

// Appends to the accepted and rejected lists; each keeps its newest 300 lines.
void osc_poll_lines_append(AppStateInner& s, std::vector<std::string> accepted, std::vector<std::string> rejected);

// A test message to the mapping's target of that name, or to the unit's own destination without a
// name; the outcome goes into the bridge log. Fails with "no destination named `{}`", "OSC is off."
// or the send's error text.
std::expected<void, AppError> osc_target_test_send(AppStateInner& s, const std::optional<std::string>& name);

// The unit an incoming selector names: the selected one, a parked one (by its position), or none.
struct OscUnitRef {
    bool selected = false;
    std::size_t parked_index = 0;
    bool operator==(const OscUnitRef&) const = default;
};
std::optional<OscUnitRef> osc_device_resolve(const AppStateInner& s, std::string_view selector);

// The selected unit's tag in the device list; "1" when none is selected.
std::string selected_device_tag(const AppStateInner& s);

// What the user is told once of a mapping file that could not be read at start: it was set aside
// (the file, the name it was kept as, the reason), or it could not be, and edits then fail.
inline constexpr std::string_view kMappingBrokenNotice =
    "Could not read {}; it was kept as {} and the built-in mapping is in use. {}";
inline constexpr std::string_view kMappingUnreadableNotice =
    "Could not read {}; edits are not saved until it is fixed or moved away. {}";

// Loads "osc-mapping.toml" into the state at start (under the state lock the caller holds). A file
// that does not read is set aside under a ".broken" name before anything writes it, and the
// built-in mapping is in force; edits are then stored as usual.
void mapping_load_at_start(AppStateInner& s);

}  // namespace orvane
