#pragma once
// The one OSC mapping of the application: every session's engine holds a copy, and the mapping in
// force is kept in `osc-mapping.toml` of the data folder (`mapping_path`). A file the user loads or
// saves to is never the store. Under the state lock.
#include <expected>

#include "errors.hpp"
#include "osc/mapping/mapping_set.hpp"
#include "state/app_state.hpp"

namespace orvane {

// The selected session's engine, created on first use from the first parked session's mapping, or
// from the built-in mapping when no unit is parked.
SessionEngine& session_engine_ensure(AppStateInner& s);

// Loads copies of the mapping into every parked session's engine and the selected one's (created
// when missing); each engine's runtime state is cleared.
void mapping_install_all(AppStateInner& s, MappingSet mapping);

// Writes the mapping to `mapping_path`; nothing when there is no data folder. A file that could not
// be read at start is set aside first (a failure to do so fails the save). The file holds the
// targets' passcodes, so only the user may read it.
std::expected<void, AppError> mapping_save(AppStateInner& s, const MappingSet& mapping);

// The mapping's file text, as `mapping_to_toml`: taken once for a mapping stored and answered.
std::expected<std::string, std::string> mapping_text(const MappingSet& mapping);

// Sets the unreadable mapping file aside under the first free ".broken" name, when it is marked so,
// and tells the user once (`mapping_notice`, with the reason it did not read). File with op Write
// when it could not be moved.
std::expected<void, AppError> mapping_file_set_aside(AppStateInner& s);

}  // namespace orvane
