#pragma once
// A check of an open file set's structure, for tests and for a companion tool: reports the
// first broken rule in words and by its name in isam/FORMATS.md, or nothing when the file set
// is sound.
//
// Each index: header fields in range; every leaf at one depth; the root holding 1 to 62
// entries and every other page 31 to 62; leaves without children and inner pages with all
// of theirs; entries ascending across the whole tree (by key, then by record number where
// duplicates are allowed; strictly); no page reached twice; the key count equal to the
// entries found; the free chain as long as its count says, inside the pages handed out, and
// sharing no page with the tree; every page handed out either in the tree or on the chain.
// The data file: its free chain as long as its count says and inside the records handed out.
#include <string>

#include "isam/isam.h"

namespace isam {

struct FileSetImpl;

struct IntegrityReport {
  int code = 0;         // an engine code when a page or link could not be read
  std::string problem;  // empty when the file set is sound; ends with the rule's name
  std::string rule;     // the rule of isam/FORMATS.md found broken (T1, D1, ...)
  bool Sound() const { return code == 0 && problem.empty(); }
};

// Pages are read through the engine's page cache, so changes still in the cache count.
IntegrityReport CheckFileSet(FileSetImpl& f);
// The same for a file set handle of an engine; runs as a reading operation of that engine
// (its status tells whether the check could run at all).
IntegrityReport CheckFileSet(Engine& engine, FileSet fileSet);

}  // namespace isam
