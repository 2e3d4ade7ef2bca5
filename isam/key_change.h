#pragma once
// What an insertion and a deletion share: the operation context (sought pair, success flag,
// recorded pages, header image), the SaveMode recording of pages, headers and pages taken
// from the free chain, and the end of the operation (write back, commit or roll back).
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "isam/engine_state.h"
#include "isam/journal.h"

namespace isam {

class KeyChange {
 public:
  KeyChange(FileSetImpl& f, int k, std::int32_t record, std::string_view key);

  FileSetImpl& f;
  const int k;
  PartDescriptor& part;
  PageCache& cache;
  const KeyText key;
  const std::int32_t record;
  const bool duplicates;
  bool success = true;

  // Takes the header image (SaveMode); call before anything changes.
  void TakeHeaderImage();
  // Records the page's before-image the first time this operation is about to change it.
  [[nodiscard]] int Record(WidePage page, std::int32_t pageNumber);
  // Marks a page this operation changed for writing back. A page that is no longer a buffer
  // of the pool (it was evicted while still held) gives kDbErrPageDamaged: the change is
  // lost, so the operation must fail and, in SaveMode, roll back.
  [[nodiscard]] int MarkDirty(WidePage page);
  // Records the header image once, with no chain link to restore.
  [[nodiscard]] int RecordHeaderOnce();
  // A new page for this index. In SaveMode the header is recorded right after the first
  // allocation, and every page taken from the free chain gets its chain link recorded, so a
  // rollback restores the whole chain.
  [[nodiscard]] int NewPage(std::int32_t& pageNumber, WidePage& out);
  // Step after a completed change: in SaveMode the journal is flushed, the key count moved
  // by `delta` on success, and every changed page and header written and flushed; outside
  // SaveMode, and inside a change group (whose end writes them), only the key count changes
  // and the pages stay in the cache.
  [[nodiscard]] int Finish(int delta);
  // Commits (code 0) or rolls back (any other code) in SaveMode; returns the code to report.
  // Inside a change group a success leaves the commit to the group's end, and a failure
  // rolls the whole group back.
  [[nodiscard]] int End(int code, int rolledBackCode);

 private:
  // After a failure the replay leaves the header as the last header record holds it, or
  // untouched when none was appended. This tells whether that is the image from before the
  // operation; when not, End puts the image back itself.
  [[nodiscard]] int AppendHeader(std::span<const std::uint8_t, kIndexHeaderSize> image,
                                 std::int32_t relink, bool original);
  [[nodiscard]] int RestoreHeader();

  // Whether this operation joins a change group (fixed at its start).
  const bool grouped_;
  std::array<std::uint8_t, kIndexHeaderSize> image_{};
  JournalRecordSet recorded_;
  bool headerRestored_ = false;
  bool pageRecorded_ = false;  // this operation appended a page record
  // The first record of the header in this operation (or group): true when it is to be
  // appended now.
  [[nodiscard]] bool AddHeader();
};

}  // namespace isam
