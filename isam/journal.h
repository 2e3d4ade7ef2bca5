#pragma once
// The SaveMode journal of before-images in a file set's dialog file. Before an operation
// changes an index page or a part header for the first time, the old content is appended;
// when the operation's pages and headers are on disk the journal is cut back to one byte;
// after a failure (or at the next open) the journal is replayed.
//
// Records, appended from offset 1 (byte 0 has no meaning):
//   page record (kind = count 1..62): count u16, index u16, 2 unused bytes, the packed
//     entries, page number (long), leftmost child (long);
//   header record (kind 1000): 1000, part u16, 26-byte header image, relink value (long);
//   end marker (kind 2000); a station area (marker 2000 at offset 1) replays as empty.
//
// A key operation keeps a JournalRecordSet so that each page (and the header, as page -2)
// is recorded once; calls RecordPage / RecordHeader before the first change; and at its end
// calls FinishKeyOperation, which commits or rolls back.
#include <array>
#include <cstdint>
#include <span>

#include "isam/index_format.h"

namespace isam {

struct FileSetImpl;

inline constexpr std::uint16_t kJournalHeaderKind = 1000;
inline constexpr std::uint16_t kJournalEndKind = 2000;
inline constexpr std::int32_t kNoRelink = -2;
inline constexpr std::int32_t kHeaderPseudoPage = -2;
inline constexpr std::size_t kJournalHeaderRecordSize = 34;

// The pages (and the header, kHeaderPseudoPage) already recorded in one operation.
class JournalRecordSet {
 public:
  static constexpr std::size_t kCapacity = 29;
  bool Contains(std::int32_t page) const;
  // False when the page was there already (nothing to record).
  bool Add(std::int32_t page);
  void Clear() { size_ = 0; }

 private:
  std::array<std::int32_t, kCapacity> pages_{};
  std::size_t size_ = 0;
};

// Forces the journal to disk; the position stays at the end of the file.
[[nodiscard]] int FlushJournal(FileSetImpl& f);
// Appends a page record for the page in the buffer (of f's cache) and sets its slot's
// journal-pending flag. The page is packed and expanded again in place.
[[nodiscard]] int RecordPage(FileSetImpl& f, WidePage page);
// Appends a header record: part 0 the data file (DataHeader image), part k index k.
[[nodiscard]] int RecordHeader(FileSetImpl& f, int part,
                               std::span<const std::uint8_t, kIndexHeaderSize> image,
                               std::int32_t relink);
// Appends, in one write, a header record whose image names `unit` as its part's free-chain
// head with `relink` (put back into that unit's first 4 bytes by a replay), followed by a
// header record of `image` without relink. Written together, a stop between them cannot
// leave the first as the journal's last word on the header.
[[nodiscard]] int RecordNamedHeader(FileSetImpl& f, int part, std::int32_t unit,
                                    std::int32_t relink,
                                    std::span<const std::uint8_t, kIndexHeaderSize> image);
// The image a header record of part `part` holds: its header fields as they are now.
std::array<std::uint8_t, kIndexHeaderSize> HeaderImage(const FileSetImpl& f, int part);
// Cuts the journal to one byte (and flushes it unless shared in multi-user mode); nothing to
// do when, single-user, nothing was appended since the last commit.
[[nodiscard]] int Commit(FileSetImpl& f);
// Replays the journal; 10430 when the file set is read-only, 10180 when the replay fails
// (the journal is then left as it was).
[[nodiscard]] int Rollback(FileSetImpl& f);

}  // namespace isam
