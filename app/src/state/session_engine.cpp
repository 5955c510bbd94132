#include "state/session_engine.hpp"

namespace orvane {

SessionEngine session_engine_new_default() { return SessionEngine{}; }

SessionEngine session_engine_new_like(const SessionEngine& other) { return SessionEngine{other.mapping, 0}; }

void session_engine_reload(SessionEngine& engine) { ++engine.reloads; }

void session_engine_load(SessionEngine& engine, MappingSet mapping) {
    engine.mapping = std::move(mapping);
    ++engine.reloads;
}

const MappingSet& session_engine_mapping(const SessionEngine& engine) { return engine.mapping; }

}  // namespace orvane
