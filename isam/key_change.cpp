#include "isam/key_change.h"

#include "isam/parts.h"

namespace isam {

KeyChange::KeyChange(FileSetImpl& fileSet, int keyNumber, std::int32_t recordNumber,
                     std::string_view sought)
    : f(fileSet),
      k(keyNumber),
      part(fileSet.parts[static_cast<std::size_t>(keyNumber)]),
      cache(fileSet.engine->cache),
      key(sought),
      record(recordNumber),
      duplicates(part.duplicates != 0),
      grouped_(Grouped(fileSet)) {}

void KeyChange::TakeHeaderImage() {
  if (!f.saveMode) return;
  // In a group the image is the one from before the group: a rollback restores that.
  image_ = grouped_ ? GroupImage(f, k) : HeaderImage(f, k);
}

bool KeyChange::AddHeader() {
  return grouped_ ? GroupAddHeader(f, k) : recorded_.Add(kHeaderPseudoPage);
}

int KeyChange::MarkDirty(WidePage page) {
  return cache.MarkDirty(page) ? 0 : kDbErrPageDamaged;
}

int KeyChange::Record(WidePage page, std::int32_t pageNumber) {
  if (!f.saveMode) return 0;
  if (!(grouped_ ? GroupAddUnit(f, k, pageNumber) : recorded_.Add(pageNumber))) return 0;
  pageRecorded_ = true;
  return RecordPage(f, page);
}

int KeyChange::AppendHeader(std::span<const std::uint8_t, kIndexHeaderSize> image,
                            std::int32_t relink, bool original) {
  headerRestored_ = false;
  int err = RecordHeader(f, k, image, relink);
  headerRestored_ = err == 0 && original;
  return err;
}

int KeyChange::RecordHeaderOnce() {
  if (!f.saveMode || !AddHeader()) return 0;
  return AppendHeader(image_, kNoRelink, true);
}

int KeyChange::RestoreHeader() {
  TakeIndexHeader(part, DecodeIndexHeader(image_));
  part.headerDirty = false;
  return WriteIndexHeader(f, k);
}

int KeyChange::NewPage(std::int32_t& pageNumber, WidePage& out) {
  if (int err = cache.NewPage(f, pageNumber, k, out)) return err;
  if (!f.saveMode) return 0;
  const bool fromChain = part.lastFromFreeChain;
  // A page the group recorded before (one it gave back to the chain and takes again) has its
  // content from before the group in the journal already, and the chain before the group did
  // not hold it: restoring a link into it would damage that content.
  const bool recordedBefore = grouped_ && !GroupAddUnit(f, k, pageNumber);
  if (AddHeader()) {
    if (int err = AppendHeader(image_, fromChain ? part.firstFree : kNoRelink, true)) return err;
  } else if (fromChain && !recordedBefore) {
    // A later page from the chain: a header record naming it as the chain head restores its
    // link, and the image from before the operation, recorded again, restores the header.
    headerRestored_ = false;
    if (int err = RecordNamedHeader(f, k, pageNumber, part.firstFree, image_)) return err;
    headerRestored_ = true;
  }
  // Writing the new page overwrites the chain link kept in its slot: the record that
  // restores the link must reach the disk first (W2).
  if (fromChain) cache.MarkJournalPending(cache.SlotOf(out));
  return 0;
}

int KeyChange::Finish(int delta) {
  if (!f.saveMode) {
    if (success) {
      part.keyCount += delta;
      part.headerDirty = true;
    }
    return 0;
  }
  const bool shared = f.SharedMultiUser();
  // S5: a key found present (insertion) or missing (deletion) changed no page and no
  // header: there is nothing to protect and nothing to write.
  if (!success && !pageRecorded_) return 0;
  if (int err = RecordHeaderOnce()) return err;
  if (grouped_) {
    // The group's end writes and flushes the pages and headers.
    if (success) {
      part.keyCount += delta;
      part.headerDirty = true;
    }
    f.group.indexChanged = true;
    return 0;
  }
  if (!shared) {
    // W1, S2: every before-image of the operation is on disk before its first page is.
    if (int err = FlushJournal(f)) return err;
    cache.ClearJournalMarks();
  }
  if (success) {
    part.keyCount += delta;
    part.headerDirty = true;
  }
  if (int err = cache.FlushFileSetWithHeaders(f, false)) return err;
  // S1: the index file's changes are durable before the commit cuts their before-images.
  if (!shared) return FsFlushData(f.index);
  return 0;
}

int KeyChange::End(int code, int rolledBackCode) {
  if (!f.saveMode) return code;
  if (grouped_) return code == 0 ? 0 : RollBackGroup(f, rolledBackCode);
  if (code == 0) {
    code = Commit(f);  // W3: after Finish flushed every page and header
  } else {
    int rollback = Rollback(f);
    // A header changed in memory whose image never reached the journal (or was followed by
    // another header record) is put back here.
    if (rollback == 0 && !headerRestored_ && RestoreHeader() != 0) rollback = kDbErrReplayFailed;
    code = rollback == 0 ? rolledBackCode : rollback;
  }
  cache.ClearJournalMarks();
  return code;
}

}  // namespace isam
