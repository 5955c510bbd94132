#pragma once
// The OSC mapping engine that each unit session carries, and the three ways the sessions make or
// reset one. Every session's engine holds its own copy of the one mapping in force.
#include "osc/engine/engine.hpp"

namespace orvane {

using SessionEngine = MappingEngine;

// A new engine on the built-in mapping.
SessionEngine session_engine_new_default();
// A new engine on a copy of another engine's mapping.
SessionEngine session_engine_new_like(const SessionEngine& other);
// Loads a copy of the engine's own mapping into it again, which clears its runtime state (held
// sources, timers, toggles, last values).
void session_engine_reload(SessionEngine& engine);

}  // namespace orvane
