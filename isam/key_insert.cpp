// DbAddKey: entering a (key, record) pair into a B-tree index. A full page first passes
// entries to the one neighbour its parent names; only when that neighbour is full too does
// it split, sending its middle entry up. A split of the root grows the tree by one level.
#include <array>

#include "isam/index_format.h"
#include "isam/key_change.h"
#include "isam/key_compare.h"
#include "isam/page_entries.h"
#include "isam/records.h"

namespace isam {

namespace {

// A full page's entries with the pending one: the entries in play when a full page changes.
constexpr int kInPlay = kMaxEntries + 1;
// The middle one of those, the entry a split sends up: kMinEntries stay on either side.
constexpr int kMiddle = kMinEntries + 1;
static_assert(kInPlay == 2 * kMinEntries + 1, "a split leaves two pages of the minimum fill");

class Insertion : public KeyChange {
 public:
  using KeyChange::KeyChange;

  [[nodiscard]] int Run();

 private:
  [[nodiscard]] int Insert(std::int32_t page, int parentSlot, std::int32_t parentPage, int level);
  [[nodiscard]] int Place(std::int32_t page, int hi, int parentSlot, std::int32_t parentPage);
  [[nodiscard]] int Rotate(std::int32_t page, WidePage p, int hi, int parentSlot,
                           std::int32_t parentPage, bool& rotated);
  [[nodiscard]] int Split(WidePage p, int hi);

  bool grow_ = false;     // pending_ waits to be placed one level up
  EntryBytes pending_{};  // record, child, key
};

int Insertion::Run() {
  if (int err = MarkInUse(f)) return err;
  TakeHeaderImage();
  part.cursor.valid = false;
  if (int err = Insert(part.root, -1, 0, 0)) return err;
  if (grow_) {
    // The tree was empty or its root split: a new root over the old one.
    std::int32_t rootPage = 0;
    WidePage root;
    if (int err = NewPage(rootPage, root)) return err;
    root.SetCount(1);
    root.SetLeftChild(part.root);
    PutEntry(root, 1, pending_);
    if (int err = MarkDirty(root)) return err;
    part.root = rootPage;
    part.headerDirty = true;
    grow_ = false;
  }
  return Finish(+1);
}

int Insertion::Insert(std::int32_t page, int parentSlot, std::int32_t parentPage, int level) {
  if (page == 0) {
    grow_ = true;
    pending_ = MakeEntry(record, 0, key.view());
    return 0;
  }
  // A path deeper than any sound tree can be (or a loop of pages) is damage.
  if (level == kCursorLevels) return kDbErrPageDamaged;
  WidePage p;
  if (int err = cache.Fetch(f, page, k, p)) return err;
  PageSearch s = SearchPage(p, key.view(), record, duplicates);
  if (s.found) {
    success = false;
    grow_ = false;
    return 0;
  }
  if (int err = Insert(p.ChildBefore(s.hi), s.hi, page, level + 1)) return err;
  if (grow_) return Place(page, s.hi, parentSlot, parentPage);
  return 0;
}

// Places the pending entry after entry hi of the page.
int Insertion::Place(std::int32_t page, int hi, int parentSlot, std::int32_t parentPage) {
  WidePage p;
  if (int err = cache.Fetch(f, page, k, p)) return err;  // the recursion may have evicted it
  PagePin pin(cache, p);                                 // held through the rotation or split
  if (int err = Record(p, page)) return err;
  int count = p.Count();
  if (hi > count) return kDbErrPageDamaged;
  if (count < kMaxEntries) {
    MoveEntries(p, hi + 2, p, hi + 1, count - hi);
    PutEntry(p, hi + 1, pending_);
    p.SetCount(count + 1);
    grow_ = false;
  } else {
    bool rotated = false;
    if (int err = Rotate(page, p, hi, parentSlot, parentPage, rotated)) return err;
    if (rotated) {
      grow_ = false;
    } else if (int err = Split(p, hi)) {
      return err;
    }
  }
  if (int err = MarkDirty(p)) return err;
  return 0;
}

// Passes entries of the full page into the one neighbour its parent names: the right one,
// or the left one for the parent's last child. `rotated` stays false when there is no
// neighbour (the root) or it is full.
int Insertion::Rotate(std::int32_t page, WidePage p, int hi, int parentSlot,
                      std::int32_t parentPage, bool& rotated) {
  rotated = false;
  if (parentSlot < 0) return 0;
  const int s = parentSlot;
  WidePage parent;
  if (int err = cache.Fetch(f, parentPage, k, parent)) return err;
  PagePin pinParent(cache, parent);  // held while the neighbour is fetched
  if (s > parent.Count()) return kDbErrPageDamaged;
  const bool right = s < parent.Count();
  const std::int32_t neighbourPage = right ? parent.Child(s + 1) : parent.ChildBefore(s - 1);
  WidePage n;
  if (int err = cache.Fetch(f, neighbourPage, k, n)) return err;
  const int nCount = n.Count();
  if (nCount >= kMaxEntries) return 0;
  if (int err = Record(parent, parentPage)) return err;
  if (int err = Record(n, neighbourPage)) return err;

  // Q: the full page's 62 entries with the pending one in order, Q[1..63].
  std::array<EntryBytes, kInPlay + 1> q;
  for (int i = 1; i <= hi; ++i) q[i] = GetEntry(p, i);
  q[hi + 1] = pending_;
  for (int i = hi + 1; i <= kMaxEntries; ++i) q[i + 1] = GetEntry(p, i);

  if (right) {
    EntryBytes d = GetEntry(parent, s + 1);
    const int kk = (nCount + kInPlay + 1) / 2 + 1;
    const int m = kInPlay + 1 - kk;
    SetEntryChild(d, n.LeftChild());
    // The neighbour: Q[kk + 1..63], the separator, then its own entries.
    MoveEntries(n, m + 1, n, 1, nCount);
    for (int i = 1; i < m; ++i) PutEntry(n, i, q[kk + i]);
    PutEntry(n, m, d);
    n.SetCount(nCount + m);
    EntryBytes up = q[kk];
    n.SetLeftChild(EntryChild(up));
    SetEntryChild(up, neighbourPage);
    PutEntry(parent, s + 1, up);
    for (int i = 1; i < kk; ++i) PutEntry(p, i, q[i]);
    p.SetCount(kk - 1);
  } else {
    EntryBytes d = GetEntry(parent, s);
    const int kk = (nCount + kInPlay + 2) / 2;
    const int m = kk - nCount - 1;
    SetEntryChild(d, p.LeftChild());
    // The neighbour: its own entries, the separator, then Q[1..m - 1].
    PutEntry(n, nCount + 1, d);
    for (int i = 1; i < m; ++i) PutEntry(n, nCount + 1 + i, q[i]);
    n.SetCount(nCount + m);
    EntryBytes up = q[m];
    p.SetLeftChild(EntryChild(up));
    SetEntryChild(up, page);
    PutEntry(parent, s, up);
    for (int i = m + 1; i <= kInPlay; ++i) PutEntry(p, i - m, q[i]);
    p.SetCount(kInPlay - m);
  }
  if (int err = MarkDirty(n)) return err;
  if (int err = MarkDirty(parent)) return err;
  rotated = true;
  return 0;
}

// Splits the full page: its 31 smallest of the 63 entries in play stay, the 32nd goes up as
// the new pending entry, the 31 largest move to a new page (T1).
int Insertion::Split(WidePage p, int hi) {
  std::int32_t newPage = 0;
  WidePage n;
  if (int err = NewPage(newPage, n)) return err;
  EntryBytes up;
  if (hi <= kMinEntries) {
    if (hi == kMinEntries) {
      up = pending_;
    } else {
      up = GetEntry(p, kMinEntries);
      MoveEntries(p, hi + 2, p, hi + 1, kMinEntries - 1 - hi);
      PutEntry(p, hi + 1, pending_);
    }
    MoveEntries(n, 1, p, kMiddle, kMinEntries);
  } else {
    const int h = hi - kMinEntries;
    up = GetEntry(p, kMiddle);
    MoveEntries(n, 1, p, kMiddle + 1, h - 1);
    PutEntry(n, h, pending_);
    MoveEntries(n, h + 1, p, kMiddle + h, kMinEntries - h);
  }
  p.SetCount(kMinEntries);
  n.SetCount(kMinEntries);
  n.SetLeftChild(EntryChild(up));
  SetEntryChild(up, newPage);
  pending_ = up;
  if (int err = MarkDirty(n)) return err;
  return 0;
}

}  // namespace

void Engine::DbAddKey(FileSet fileSet, std::uint16_t keyNumber, std::int32_t recordNumber,
                      std::string_view key) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (e.EnterOperation(fileSet, true, kOpNeedsWriteLock | KeyNumberFlag(keyNumber), f)) {
    Insertion insertion(*f, keyNumber, recordNumber, key);
    if (insertion.key.size() > insertion.part.keyLength) {
      e.Fail(kDbErrKeyTooLong);
    } else {
      int code = insertion.End(insertion.Run(), kDbErrAddKeyRolledBack);
      if (code == 0 && !insertion.success) code = kDbErrKeyPresent;
      e.SetStatus(code);
    }
  }
  e.LeaveOperation(f);
}

}  // namespace isam
