// The read side of the indexes: the key cursor, DbClearKey, DbSearchKey, DbNextKey and
// DbKeyExists.
#include "isam/engine_state.h"
#include "isam/key_compare.h"

namespace isam {

namespace {

// Positions the cursor of index k on (key, record): on the entry itself when present (its
// record number is returned in `record`), else on the greatest entry smaller than it, or
// before the first key. The cursor stays invalid when a page cannot be read.
int FindExact(FileSetImpl& f, int k, std::int32_t& record, std::string_view key, bool& found) {
  PartDescriptor& part = f.parts[k];
  KeyCursor& cursor = part.cursor;
  PageCache& cache = f.engine->cache;
  cursor.valid = false;
  cursor.depth = 0;
  found = false;
  std::int32_t page = part.root;
  while (page != 0 && !found) {
    // A path deeper than any sound tree can be (or a loop of pages) is damage.
    if (cursor.depth == kCursorLevels) return kDbErrPageDamaged;
    WidePage p;
    if (int err = cache.Fetch(f, page, k, p)) return err;
    KeyCursor::Level& level = cursor.path[cursor.depth++];
    level.page = page;
    PageSearch s = SearchPage(p, key, record, part.duplicates != 0);
    if (s.found) {
      record = p.Record(s.mid);
      level.slot = static_cast<std::uint8_t>(s.mid);
      found = true;
    } else {
      level.slot = static_cast<std::uint8_t>(s.hi);
      page = p.ChildBefore(s.hi);
    }
  }
  if (!found) {
    while (cursor.depth > 0 && cursor.path[cursor.depth - 1].slot == 0) --cursor.depth;
  }
  cursor.valid = true;
  return 0;
}

// Moves the cursor of index k to the entry after it and returns that entry. `more` is false
// at the end of the index, where the cursor goes back before the first key.
int Next(FileSetImpl& f, int k, std::int32_t& record, KeyText& key, bool& more) {
  PartDescriptor& part = f.parts[k];
  KeyCursor& cursor = part.cursor;
  PageCache& cache = f.engine->cache;
  more = false;
  if (!cursor.valid) {
    if (!cursor.researchAllowed) return kDbErrCursorLost;
    // Re-find the last pair the caller received and go on after it.
    std::int32_t at = record;
    bool found = false;
    if (int err = FindExact(f, k, at, key.view(), found)) return err;
  }
  cursor.valid = false;
  std::int32_t page = part.root;
  if (cursor.depth != 0) {
    KeyCursor::Level& level = cursor.path[cursor.depth - 1];
    WidePage p;
    if (int err = cache.Fetch(f, level.page, k, p)) return err;
    if (level.slot > p.Count()) return kDbErrPageDamaged;
    page = p.ChildBefore(level.slot);
  }
  // Down to the leftmost leaf of that subtree.
  while (page != 0) {
    if (cursor.depth == kCursorLevels) return kDbErrPageDamaged;
    WidePage p;
    if (int err = cache.Fetch(f, page, k, p)) return err;
    cursor.path[cursor.depth++] = {page, 0};
    page = p.LeftChild();
  }
  if (cursor.depth != 0) {
    WidePage p;
    if (int err = cache.Fetch(f, cursor.path[cursor.depth - 1].page, k, p)) return err;
    // Out of exhausted pages.
    while (cursor.depth > 1 && cursor.path[cursor.depth - 1].slot >= p.Count()) {
      --cursor.depth;
      if (int err = cache.Fetch(f, cursor.path[cursor.depth - 1].page, k, p)) return err;
    }
    KeyCursor::Level& level = cursor.path[cursor.depth - 1];
    if (level.slot < p.Count()) {
      ++level.slot;
      key = p.Key(level.slot);
      record = p.Record(level.slot);
      more = true;
    } else {
      cursor.depth = 0;
    }
  }
  cursor.valid = true;
  return 0;
}

}  // namespace

void Engine::DbClearKey(FileSet fileSet, std::uint16_t keyNumber) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (e.EnterOperation(fileSet, true, kOpNeedsReadLock | KeyNumberFlag(keyNumber), f)) {
    KeyCursor& cursor = f->parts[keyNumber].cursor;
    cursor.depth = 0;
    cursor.valid = true;
  }
  e.LeaveOperation(f);
}

void Engine::DbSearchKey(FileSet fileSet, std::uint16_t keyNumber, std::int32_t& recordNumber,
                         KeyText& key) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (e.EnterOperation(fileSet, true, kOpNeedsReadLock | KeyNumberFlag(keyNumber), f)) {
    recordNumber = 0;
    bool found = false;
    int code = FindExact(*f, keyNumber, recordNumber, key.view(), found);
    if (code == 0 && !found) {
      // The first entry after the position found; an exact match in a unique index keeps
      // the caller's key as it was.
      bool more = false;
      code = Next(*f, keyNumber, recordNumber, key, more);
      if (code == 0 && !more) code = kDbErrNoKeyAtOrAfter;
    }
    if (code >= 10200 && code <= 10299) code = kDbErrNoKeyAtOrAfter;
    e.SetStatus(code);
  }
  e.LeaveOperation(f);
}

void Engine::DbNextKey(FileSet fileSet, std::uint16_t keyNumber, std::int32_t& recordNumber,
                       KeyText& key) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (e.EnterOperation(fileSet, true, kOpNeedsReadLock | KeyNumberFlag(keyNumber), f)) {
    bool more = false;
    int code = Next(*f, keyNumber, recordNumber, key, more);
    if (code == 0 && !more) code = kDbErrNoNextKey;
    e.SetStatus(code);
  }
  e.LeaveOperation(f);
}

bool Engine::DbKeyExists(FileSet fileSet, std::uint16_t keyNumber, std::int32_t recordNumber,
                         std::string_view key) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  bool exists = false;
  if (e.EnterOperation(fileSet, true, kOpNeedsReadLock | KeyNumberFlag(keyNumber), f)) {
    KeyText sought = key;  // cut to 30
    PartDescriptor& part = f->parts[keyNumber];
    std::int32_t page = part.root;
    int code = 0;
    for (int level = 0; page != 0 && !exists; ++level) {
      if (level == kCursorLevels) {
        code = kDbErrPageDamaged;
        break;
      }
      WidePage p;
      code = e.cache.Fetch(*f, page, keyNumber, p);
      if (code != 0) break;
      PageSearch s = SearchPage(p, sought.view(), recordNumber, part.duplicates != 0);
      exists = s.found;
      page = p.ChildBefore(s.hi);
    }
    e.SetStatus(code);
  }
  e.LeaveOperation(f);
  return exists;
}

}  // namespace isam
