/*
 * Builds engines from the built-in mapping or another engine's, and reloads one from a copy of its
 * own mapping.
 */
#include "state/session_engine.hpp"

namespace orvane {

SessionEngine session_engine_new_default() { return mapping_engine_new(mapping_default()); }

SessionEngine session_engine_new_like(const SessionEngine& other) { return mapping_engine_new(other.set); }

void session_engine_reload(SessionEngine& engine) {
    MappingSet copy = engine.set;
    mapping_engine_load(engine, std::move(copy));
}

}  // namespace orvane
