#include "isam/journal.h"

#include <algorithm>

#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/error_codes.h"
#include "isam/file_set.h"
#include "isam/parts.h"
#include "isam/records.h"

namespace isam {

bool JournalRecordSet::Contains(std::int32_t page) const {
  return std::find(pages_.begin(), pages_.begin() + static_cast<std::ptrdiff_t>(size_), page) !=
         pages_.begin() + static_cast<std::ptrdiff_t>(size_);
}

// W2: each page once per operation, so its record holds the state from before it.
bool JournalRecordSet::Add(std::int32_t page) {
  if (Contains(page)) return false;
  // An insertion into a tree of 8 levels records fewer pages than the set holds; should a
  // damaged tree ask for more, the page is recorded again, which replays correctly.
  if (size_ < kCapacity) pages_[size_++] = page;
  return true;
}

int FlushJournal(FileSetImpl& f) {
  // S2: only the journal's content and length matter, never its times.
  int err = FsFlushData(f.dialog);
  if (err == 0) f.journalUnflushed = false;
  return err;
}

namespace {

// Appends at the end of the journal.
int Append(FileSetImpl& f, std::span<const std::uint8_t> bytes) {
  f.journalEmpty = false;
  f.journalUnflushed = true;
  std::int64_t size = 0;
  if (int err = FsSize(f.dialog, size)) return err;  // leaves the position at the end
  return FsWrite(f.dialog, bytes);
}

}  // namespace

std::array<std::uint8_t, kIndexHeaderSize> HeaderImage(const FileSetImpl& f, int part) {
  std::array<std::uint8_t, kIndexHeaderSize> image{};
  if (part == 0) {
    EncodeDataHeader(DataHeaderOf(f), std::span(image).first<kDataHeaderSize>());
    return image;
  }
  EncodeIndexHeader(IndexHeaderOf(f.parts[static_cast<std::size_t>(part)]), image);
  return image;
}

int RecordPage(FileSetImpl& f, WidePage page) {
  PageCache& cache = f.engine->cache;
  int slot = cache.SlotOf(page);
  if (slot < 0 || cache.Slot(slot).owner != &f) return kDbErrPageDamaged;
  BufferSlot& s = cache.Slot(slot);
  int count = page.Count();
  if (count < 1 || count > kMaxEntries) return kDbErrPageDamaged;  // not a record kind
  int keyLength = f.parts[s.index].keyLength;
  PageBytes bytes = page.Bytes();
  std::int32_t leftChild = page.LeftChild();
  std::size_t size = UsedPageSize(count, keyLength);
  PackPage(bytes, keyLength);
  PutWord(bytes, 2, s.index);
  PutLong(bytes, size, s.page);
  PutLong(bytes, size + 4, leftChild);
  int err = Append(f, bytes.first(size + 8));
  page.SetLeftChild(leftChild);
  ExpandPage(bytes, keyLength);
  if (err == 0) cache.MarkJournalPending(slot);
  return err;
}

namespace {

void EncodeHeaderRecord(int part, std::span<const std::uint8_t, kIndexHeaderSize> image,
                        std::int32_t relink, std::span<std::uint8_t> bytes) {
  PutWord(bytes, 0, kJournalHeaderKind);
  PutWord(bytes, 2, static_cast<std::uint16_t>(part));
  std::copy(image.begin(), image.end(), bytes.begin() + 4);
  PutLong(bytes, 30, relink);
}

}  // namespace

int RecordHeader(FileSetImpl& f, int part, std::span<const std::uint8_t, kIndexHeaderSize> image,
                 std::int32_t relink) {
  std::array<std::uint8_t, kJournalHeaderRecordSize> bytes{};
  EncodeHeaderRecord(part, image, relink, bytes);
  return Append(f, bytes);
}

int RecordNamedHeader(FileSetImpl& f, int part, std::int32_t unit, std::int32_t relink,
                      std::span<const std::uint8_t, kIndexHeaderSize> image) {
  std::array<std::uint8_t, kIndexHeaderSize> named = HeaderImage(f, part);
  PutLong(named, 0, unit);
  std::array<std::uint8_t, 2 * kJournalHeaderRecordSize> bytes{};
  std::span<std::uint8_t> all(bytes);
  EncodeHeaderRecord(part, named, relink, all.first(kJournalHeaderRecordSize));
  EncodeHeaderRecord(part, image, kNoRelink, all.subspan(kJournalHeaderRecordSize));
  return Append(f, bytes);
}

int Commit(FileSetImpl& f) {
  const bool shared = f.SharedMultiUser();
  // Only without a LockState does nothing but the journal write the dialog file; with one, a
  // release writes the station area there, which the next commit must cut.
  const bool journalOnly = f.lockState == nullptr;
  // S5: nothing appended since the last commit, the journal on disk is one byte already.
  if (journalOnly && f.journalEmpty) return 0;
  if (int err = FsCutAt(f.dialog, 1)) return err;  // cuts the journal to one byte
  if (shared) return 0;
  // S3: the cut is durable before the next operation appends from offset 1 again.
  if (int err = FlushJournal(f)) return err;
  f.journalEmpty = journalOnly;
  return 0;
}

namespace {

enum class ReplayEnd { Marker, EndOfFile };

int ReplayPage(FileSetImpl& f, int count) {
  PageCache& cache = f.engine->cache;
  int slot = 0;
  if (int err = cache.TakeVictim(slot)) return err;
  PageBytes bytes = cache.BufferAddress(cache.Slot(slot));
  std::array<std::uint8_t, 2> indexBytes{};
  if (int err = FsRead(f.dialog, indexBytes)) return err;
  int k = GetWord(indexBytes, 0);
  if (k < 1 || k > f.keyCount) return kDbErrReplayFailed;
  int keyLength = f.parts[static_cast<std::size_t>(k)].keyLength;
  std::size_t size = UsedPageSize(count, keyLength);
  PutWord(bytes, 0, static_cast<std::uint16_t>(count));
  if (int err = FsRead(f.dialog, bytes.subspan(4, size + 4))) return err;
  std::int32_t page = GetLong(bytes, size);
  std::int32_t leftChild = GetLong(bytes, size + 4);
  if (page < 1 || page > f.rowsAllocated) return kDbErrReplayFailed;
  PutLong(bytes, 2, leftChild);
  // The record holds the packed page: it goes to its place as it is. The slot stays free.
  std::int64_t position = f.dialog.file.Position();
  if (int err = FsWriteAt(f.index, f.PageOffset(k, page), bytes.first(size))) return err;
  return FsSeek(f.dialog, position);
}

int ReplayHeader(FileSetImpl& f) {
  std::array<std::uint8_t, kJournalHeaderRecordSize - 2> rest{};
  if (int err = FsRead(f.dialog, rest)) return err;
  int part = GetWord(rest, 0);
  if (part > f.keyCount) return kDbErrReplayFailed;
  std::span<const std::uint8_t, kIndexHeaderSize> image(rest.data() + 2, kIndexHeaderSize);
  std::int32_t relink = GetLong(rest, 28);
  PartDescriptor& p = f.parts[static_cast<std::size_t>(part)];
  std::int64_t position = f.dialog.file.Position();
  if (part == 0) {
    DataHeader h = DecodeDataHeader(image.first<kDataHeaderSize>());
    if (h.recordLength != p.unitSize || h.keyCount != f.keyCount) return kDbErrReplayFailed;
    if (CheckDataHeaderFields(h) != 0) return kDbErrReplayFailed;
    if (relink != kNoRelink) {  // J3
      if (h.firstFree < 1) return kDbErrReplayFailed;
      std::array<std::uint8_t, 4> link{};
      PutLong(link, 0, relink);
      if (int err = FsWriteAt(f.data, f.RecordOffset(h.firstFree), link)) return err;
    }
    TakeDataHeader(p, h);
    if (int err = WriteDataHeader(f)) return err;
  } else {
    IndexHeader h = DecodeIndexHeader(image);
    if (h.pageSize != p.unitSize) return kDbErrReplayFailed;
    if (CheckIndexHeaderFields(h) != 0) return kDbErrReplayFailed;
    if (relink != kNoRelink) {
      if (h.firstFree < 1 || h.firstFree > f.rowsAllocated) return kDbErrReplayFailed;
      std::array<std::uint8_t, 4> link{};
      PutLong(link, 0, relink);
      if (int err = FsWriteAt(f.index, f.PageOffset(part, h.firstFree), link)) return err;
    }
    TakeIndexHeader(p, h);
    if (int err = WriteIndexHeader(f, part)) return err;
  }
  p.headerDirty = false;
  return FsSeek(f.dialog, position);
}

// J1: replays every record; a record cut short at the end of the file (a program stopped while
// appending it) ends the journal like the end of the file: its change never reached the data
// or index file, because those are written only after the journal.
int Replay(FileSetImpl& f, ReplayEnd& end) {
  static constexpr std::array<std::uint8_t, 1> kByte{0};
  if (FsWriteAt(f.dialog, 0, kByte) != 0) return kDbErrReplayFailed;
  for (;;) {
    std::array<std::uint8_t, 2> kindBytes{};
    int err = FsRead(f.dialog, kindBytes);
    if (err == kDbErrShortRead) {
      end = ReplayEnd::EndOfFile;
      return 0;
    }
    if (err != 0) return err;
    int kind = GetWord(kindBytes, 0);
    if (kind >= 1 && kind <= kMaxEntries) {
      err = ReplayPage(f, kind);
    } else if (kind == kJournalHeaderKind) {
      err = ReplayHeader(f);
    } else if (kind == kJournalEndKind) {
      end = ReplayEnd::Marker;
      return 0;
    } else {
      return kDbErrReplayFailed;
    }
    if (err == kDbErrShortRead) {
      end = ReplayEnd::EndOfFile;
      return 0;
    }
    if (err != 0) return err;
  }
}

}  // namespace

int Rollback(FileSetImpl& f) {
  if (f.readOnly) return kDbErrRollbackReadOnly;
  PageCache& cache = f.engine->cache;
  // The replay maps buffers: the caller's expanded-memory mapping is kept for its duration,
  // unless the operation has saved it already (LeaveOperation then restores it).
  const bool saveHere = cache.BuffersInExpandedMemory() && !cache.MappingSaved();
  if (saveHere) cache.SaveMapping();
  cache.DiscardFileSet(f);
  ReplayEnd end = ReplayEnd::EndOfFile;
  const int replayed = Replay(f, end);
  if (saveHere) cache.RestoreMapping();
  if (replayed != 0) return kDbErrReplayFailed;
  // J2: the restored pages, links and headers flushed, then the journal cut. Also when the
  // replay ran to the end of the file (the usual end): a cut made durable before them would
  // leave nothing to restore them with after a power loss.
  if (!f.SharedMultiUser()) {
    if (SaveDataHeader(f) != 0) return kDbErrReplayFailed;
    if (f.keyCount > 0 && FsFlushData(f.index) != 0) return kDbErrReplayFailed;
  }
  if (Commit(f) != 0) return kDbErrReplayFailed;
  return 0;
}

}  // namespace isam
