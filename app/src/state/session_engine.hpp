#pragma once
// The OSC mapping engine that each unit session carries. The engine's runtime belongs to the OSC
// area; the sessions reach it only through the operations below, so that area replaces
// `SessionEngine` and these bodies in this one place and the session code stays as it is.
#include <cstdint>

#include "osc/mapping/mapping_set.hpp"

namespace orvane {

struct SessionEngine {
    MappingSet mapping = mapping_default();
    // How many times the engine's runtime state was cleared by loading its mapping again.
    std::uint32_t reloads = 0;
};

// A new engine on the default mapping.
SessionEngine session_engine_new_default();
// A new engine on a copy of another engine's mapping.
SessionEngine session_engine_new_like(const SessionEngine& other);
// Loads a copy of the engine's own mapping into it again, which clears its runtime state (held
// sources, timers, toggles, last values).
void session_engine_reload(SessionEngine& engine);
// Replaces the engine's mapping; its runtime state starts afresh.
void session_engine_load(SessionEngine& engine, MappingSet mapping);
const MappingSet& session_engine_mapping(const SessionEngine& engine);

}  // namespace orvane
