// Change groups: DbBeginChange / DbEndChange, the group's record of what it touched, and
// its commit and rollback.
#include "isam/change_group.h"

#include <utility>

#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/journal.h"
#include "isam/parts.h"
#include "isam/records.h"

namespace isam {

namespace {

// Clears what the group recorded, keeping the memory for the next group.
void Reset(FileSetImpl& f) {
  ChangeGroup& g = f.group;
  const std::size_t parts = f.parts.size();
  g.imageTaken.assign(parts, false);
  g.images.resize(parts);
  g.headerRecorded.assign(parts, false);
  g.units.resize(parts);
  for (auto& units : g.units) units.clear();
  g.dataChanged = false;
  g.indexChanged = false;
}

}  // namespace

bool Grouped(const FileSetImpl& f) {
  return f.group.Open() && f.saveMode && !f.SharedMultiUser();
}

const std::array<std::uint8_t, kIndexHeaderSize>& GroupImage(FileSetImpl& f, int part) {
  ChangeGroup& g = f.group;
  const auto p = static_cast<std::size_t>(part);
  if (!g.imageTaken[p]) {
    g.images[p] = HeaderImage(f, part);
    g.imageTaken[p] = true;
  }
  return g.images[p];
}

bool GroupAddHeader(FileSetImpl& f, int part) {
  std::vector<bool>& recorded = f.group.headerRecorded;
  const auto p = static_cast<std::size_t>(part);
  if (recorded[p]) return false;
  recorded[p] = true;
  return true;
}

bool GroupAddUnit(FileSetImpl& f, int part, std::int32_t unit) {
  return f.group.units[static_cast<std::size_t>(part)].insert(unit).second;
}

bool GroupHasUnit(const FileSetImpl& f, int part, std::int32_t unit) {
  return f.group.units[static_cast<std::size_t>(part)].contains(unit);
}

int RollBackGroup(FileSetImpl& f, int code) {
  ChangeGroup& g = f.group;
  int result = code;
  if (Rollback(f) != 0) result = kDbErrReplayFailed;
  // The replay leaves each header as its last record holds it; a failure between a header
  // record naming a reused chain head and the image recorded after it (or a header changed
  // in memory before its record was appended) would leave it wrong, so every header the
  // group touched is put back from its image here.
  bool dataRestored = false;
  bool indexRestored = false;
  for (std::size_t p = 0; p < f.parts.size() && result == code; ++p) {
    if (!g.imageTaken[p]) continue;
    const int part = static_cast<int>(p);
    if (HeaderImage(f, part) == g.images[p]) continue;
    PartDescriptor& d = f.parts[p];
    if (part == 0) {
      TakeDataHeader(d, DecodeDataHeader(std::span(g.images[p]).first<kDataHeaderSize>()));
      if (WriteDataHeader(f) != 0) result = kDbErrReplayFailed;
      dataRestored = true;
    } else {
      TakeIndexHeader(d, DecodeIndexHeader(g.images[p]));
      if (WriteIndexHeader(f, part) != 0) result = kDbErrReplayFailed;
      indexRestored = true;
    }
    d.headerDirty = false;
  }
  if (result == code && indexRestored && FsFlushData(f.index) != 0) result = kDbErrReplayFailed;
  if (result == code && dataRestored && FlushDataFile(f) != 0) result = kDbErrReplayFailed;
  // Positions kept in the indexes may name pages the rollback took back.
  for (std::size_t k = 1; k < f.parts.size(); ++k) f.parts[k].cursor.valid = false;
  f.engine->cache.ClearJournalMarks();
  Reset(f);
  g.failure = result;
  return result;
}

int CommitGroup(FileSetImpl& f) {
  ChangeGroup& g = f.group;
  PageCache& cache = f.engine->cache;
  int err = 0;
  // W1, S2: every before-image of the group is on disk before its first page or header is.
  if (f.journalUnflushed) err = FlushJournal(f);
  if (err == 0) cache.ClearJournalMarks();
  if (err == 0 && g.indexChanged) {
    err = cache.FlushFileSetWithHeaders(f, false);
    // S1: the index file's changes are durable before the commit cuts their before-images.
    if (err == 0) err = FsFlushData(f.index);
  }
  // S4: the records written and the data header, before the commit.
  if (err == 0 && g.dataChanged) err = SaveDataHeader(f);
  if (err != 0) return RollBackGroup(f, kDbErrChangeGroupRolledBack);
  // W3, S3. A failed cut is reported as it is, as for a single operation: the cut may be
  // written already, so nothing is rolled back; the next open replays what the journal
  // still holds.
  err = Commit(f);
  Reset(f);
  return err;
}

int EndAnyGroup(FileSetImpl& f) {
  ChangeGroup& g = f.group;
  if (!g.Open()) return 0;
  g.depth = 0;
  const int failure = std::exchange(g.failure, 0);
  // A group rolled back already has nothing left to commit.
  if (!f.saveMode || f.SharedMultiUser() || failure != 0) return 0;
  const int err = CommitGroup(f);
  g.failure = 0;
  return err;
}

void Engine::DbBeginChange(FileSet fileSet) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (e.EnterOperation(fileSet, true, 0, f)) {
    ChangeGroup& g = f->group;
    // A group inside a group belongs to the outer one: only the outermost end commits.
    if (g.depth++ == 0) {
      g.failure = 0;
      if (Grouped(*f)) Reset(*f);
    }
  }
  e.LeaveOperation(f);
}

void Engine::DbEndChange(FileSet fileSet) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (e.EnterOperation(fileSet, true, 0, f)) {
    ChangeGroup& g = f->group;
    // The end of a group rolled back by a failure inside it reports that once more, for a
    // program that checks only here.
    const int failed = g.failure != 0 ? kDbErrChangeGroupRolledBack : 0;
    if (g.depth > 1) {
      --g.depth;
      e.SetStatus(failed);
    } else {
      const int err = EndAnyGroup(*f);
      e.SetStatus(failed != 0 ? failed : err);
    }
  }
  e.LeaveOperation(f);
}

}  // namespace isam
