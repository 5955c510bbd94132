#include "state/session_engine.hpp"

namespace orvane {

SessionEngine session_engine_new_default() { return SessionEngine{}; }

SessionEngine session_engine_new_like(const SessionEngine&) { return SessionEngine{}; }

void session_engine_reload(SessionEngine& engine) { ++engine.reloads; }

}  // namespace orvane
