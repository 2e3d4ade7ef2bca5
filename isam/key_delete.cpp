// DbDeleteKey: removing a (key, record) pair from a B-tree index. An entry of an inner page
// is replaced by its in-order predecessor from a leaf. A page left below the minimum fill
// borrows from the one neighbour its parent names, or merges with it when that neighbour holds
// exactly the minimum; merges can climb to the root, and a root left empty goes away.
#include "isam/index_format.h"
#include "isam/key_change.h"
#include "isam/key_compare.h"
#include "isam/page_entries.h"
#include "isam/records.h"

namespace isam {

namespace {

// What a page holds when one deletion has taken it below the minimum fill.
constexpr int kUnderfull = kMinEntries - 1;
// A merge joins such a page, the parent's separating entry and a neighbour of the minimum fill
// into one full page.
static_assert(kUnderfull + 1 + kMinEntries == kMaxEntries, "a merge fills exactly one page");

class Deletion : public KeyChange {
 public:
  using KeyChange::KeyChange;

  [[nodiscard]] int Run();

 private:
  [[nodiscard]] int Delete(std::int32_t page, int level);
  [[nodiscard]] int ReplaceByPredecessor(std::int32_t q, std::int32_t innerPage, int mid,
                                         int level);
  [[nodiscard]] int FixUnderflow(std::int32_t child, int s, std::int32_t parentPage);

  bool underflow_ = false;  // the page just changed holds fewer than kMinEntries entries
};

int Deletion::Run() {
  if (int err = MarkInUse(f)) return err;
  TakeHeaderImage();
  if (int err = RecordHeaderOnce()) return err;
  part.cursor.valid = false;
  if (int err = Delete(part.root, 0)) return err;
  if (underflow_) {
    WidePage root;
    if (int err = cache.Fetch(f, part.root, k, root)) return err;
    if (root.Count() == 0) {
      // Its before-image was taken when its last entry went.
      part.root = root.LeftChild();
      part.headerDirty = true;
      if (int err = cache.ReleasePage(root)) return err;
    }
    underflow_ = false;
  }
  return Finish(-1);
}

int Deletion::Delete(std::int32_t page, int level) {
  if (page == 0) {
    success = false;
    underflow_ = false;
    return 0;
  }
  // A path deeper than any sound tree can be (or a loop of pages) is damage.
  if (level == kCursorLevels) return kDbErrPageDamaged;
  WidePage p;
  if (int err = cache.Fetch(f, page, k, p)) return err;
  PageSearch s = SearchPage(p, key.view(), record, duplicates);
  const std::int32_t child = p.ChildBefore(s.hi);
  if (s.found && child == 0) {
    if (int err = Record(p, page)) return err;
    int count = p.Count();
    MoveEntries(p, s.mid, p, s.mid + 1, count - s.mid);
    p.SetCount(count - 1);
    underflow_ = count - 1 < kMinEntries;
    if (int err = MarkDirty(p)) return err;
    return 0;
  }
  if (s.found) {
    if (int err = ReplaceByPredecessor(child, page, s.mid, level + 1)) return err;
  } else {
    if (int err = Delete(child, level + 1)) return err;
  }
  if (underflow_) return FixUnderflow(child, s.hi, page);
  return 0;
}

// Moves the greatest entry of subtree q over entry mid of the inner page.
int Deletion::ReplaceByPredecessor(std::int32_t q, std::int32_t innerPage, int mid, int level) {
  if (level == kCursorLevels) return kDbErrPageDamaged;
  WidePage qp;
  if (int err = cache.Fetch(f, q, k, qp)) return err;
  const int count = qp.Count();
  if (count < 1) return kDbErrPageDamaged;
  if (std::int32_t x = qp.Child(count); x != 0) {
    if (int err = ReplaceByPredecessor(x, innerPage, mid, level + 1)) return err;
    if (underflow_) return FixUnderflow(x, count, q);
    return 0;
  }
  PagePin pinLeaf(cache, qp);  // held while the inner page is fetched
  WidePage inner;
  if (int err = cache.Fetch(f, innerPage, k, inner)) return err;
  if (int err = Record(inner, innerPage)) return err;
  if (int err = Record(qp, q)) return err;
  EntryBytes predecessor = GetEntry(qp, count);
  SetEntryChild(predecessor, inner.Child(mid));
  PutEntry(inner, mid, predecessor);
  qp.SetCount(count - 1);
  underflow_ = count - 1 < kMinEntries;
  if (int err = MarkDirty(inner)) return err;
  if (int err = MarkDirty(qp)) return err;
  return 0;
}

// Child C at slot s of parent A holds kUnderfull entries: it borrows from the neighbour the parent
// names (the right one, or the left one for A's last child), or merges with it when that
// neighbour holds exactly kMinEntries (T1).
int Deletion::FixUnderflow(std::int32_t child, int s, std::int32_t parentPage) {
  WidePage a;
  if (int err = cache.Fetch(f, parentPage, k, a)) return err;
  PagePin pinParent(cache, a);  // a and c are held while the neighbour is fetched
  WidePage c;
  if (int err = cache.Fetch(f, child, k, c)) return err;
  PagePin pinChild(cache, c);
  const int aCount = a.Count();
  if (s > aCount || aCount < 1) return kDbErrPageDamaged;
  const bool right = s < aCount;
  const std::int32_t neighbourPage = right ? a.Child(s + 1) : a.ChildBefore(s - 1);
  WidePage n;
  if (int err = cache.Fetch(f, neighbourPage, k, n)) return err;
  const int nCount = n.Count();
  // Anything else means the tree was damaged before this deletion.
  if (c.Count() != kUnderfull || nCount < kMinEntries) return kDbErrPageDamaged;
  if (int err = Record(a, parentPage)) return err;
  if (int err = Record(c, child)) return err;
  if (int err = Record(n, neighbourPage)) return err;
  const int b = (nCount - kUnderfull) / 2;
  bool releaseNeighbour = false;
  if (right) {
    EntryBytes d = GetEntry(a, s + 1);
    SetEntryChild(d, n.LeftChild());
    PutEntry(c, kUnderfull + 1, d);
    if (b > 0) {
      MoveEntries(c, kUnderfull + 2, n, 1, b - 1);
      EntryBytes up = GetEntry(n, b);
      n.SetLeftChild(EntryChild(up));
      SetEntryChild(up, neighbourPage);
      PutEntry(a, s + 1, up);
      MoveEntries(n, 1, n, b + 1, nCount - b);
      c.SetCount(kUnderfull + b);
      n.SetCount(nCount - b);
      underflow_ = false;
      if (int err = MarkDirty(n)) return err;
    } else {
      MoveEntries(c, kUnderfull + 2, n, 1, kMinEntries);
      c.SetCount(kMaxEntries);
      MoveEntries(a, s + 1, a, s + 2, aCount - s - 1);
      a.SetCount(aCount - 1);
      underflow_ = aCount - 1 < kMinEntries;
      releaseNeighbour = true;
    }
    if (int err = MarkDirty(c)) return err;
  } else {
    EntryBytes d = GetEntry(a, s);
    if (b > 0) {
      SetEntryChild(d, c.LeftChild());
      MoveEntries(c, b + 1, c, 1, kUnderfull);
      PutEntry(c, b, d);
      MoveEntries(c, 1, n, nCount - b + 2, b - 1);
      EntryBytes up = GetEntry(n, nCount - b + 1);
      c.SetLeftChild(EntryChild(up));
      SetEntryChild(up, child);
      PutEntry(a, s, up);
      n.SetCount(nCount - b);
      c.SetCount(kUnderfull + b);
      underflow_ = false;
      if (int err = MarkDirty(c)) return err;
    } else {
      SetEntryChild(d, c.LeftChild());
      PutEntry(n, kMinEntries + 1, d);
      MoveEntries(n, kMinEntries + 2, c, 1, kUnderfull);
      n.SetCount(kMaxEntries);
      a.SetCount(aCount - 1);
      underflow_ = aCount - 1 < kMinEntries;
      releaseNeighbour = true;
    }
    if (int err = MarkDirty(n)) return err;
  }
  if (int err = MarkDirty(a)) return err;
  // The emptied page of a merge goes back to the free chain.
  if (releaseNeighbour) return cache.ReleasePage(right ? n : c);
  return 0;
}

}  // namespace

void Engine::DbDeleteKey(FileSet fileSet, std::uint16_t keyNumber, std::int32_t recordNumber,
                         std::string_view key) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (e.EnterOperation(fileSet, true, kOpNeedsWriteLock | KeyNumberFlag(keyNumber), f)) {
    Deletion deletion(*f, keyNumber, recordNumber, key);
    int code = deletion.End(deletion.Run(), kDbErrDeleteKeyRolledBack);
    if (code == 0 && !deletion.success) code = kDbErrKeyNotFound;
    e.SetStatus(code);
  }
  e.LeaveOperation(f);
}

}  // namespace isam
