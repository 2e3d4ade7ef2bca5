#pragma once
// A differential test of the key operations: random adds, deletes, searches and walks on
// indexes of several key lengths, with and without duplicates, against a model in ordinary
// containers. After each phase the file set is checked (integrity checker, key counts, a full
// walk equal to the model) and closed and opened again.
//
// The engine is the caller's, started with whatever page buffer pool the caller wants to
// test (few or many buffers, ordinary or expanded memory), so other pool set-ups can run the
// same test.
#include <cstdint>
#include <string>

#include "isam/isam.h"

namespace isam_test {

struct DifferentialConfig {
  std::uint32_t seed = 1;
  int phases = 6;
  int operationsPerPhase = 10000;
  bool saveMode = false;
  // Leaves the file set (DIFF in `dir`) closed on disk at the end instead of deleting it, so
  // that runs with different pools can be compared page by page.
  bool keepFileSet = false;
};

// Runs in directory `dir` (which must exist) on a started engine; reports through GoogleTest
// assertions.
void RunKeyDifferential(isam::Engine& engine, const std::string& dir,
                        const DifferentialConfig& config);

// Operations per phase scaled by the environment variable KESTREL_DIFFERENTIAL_SCALE (a
// factor, 1 when unset), so that a long run needs no rebuild; a quarter of that in the
// sanitizer build.
int ScaledOperations(int operations);

}  // namespace isam_test
