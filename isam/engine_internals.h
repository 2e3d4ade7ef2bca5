#pragma once
// The state behind an Engine, for the engine's own modules and for the engine's tests (which
// reach the page cache, the open list and the heaps through it). Programs outside the engine
// use isam.h alone.
#include "isam/engine_state.h"
#include "isam/isam.h"

namespace isam {

struct EngineInternals {
  static EngineState& Of(Engine& engine) { return *engine.state_; }
};

inline EngineState& StateOf(Engine& engine) {
  return EngineInternals::Of(engine);
}

}  // namespace isam
