#pragma once
// The index file's byte layout: page sizes, rows, the 26-byte IndexHeader, and the page in
// its packed disk form and its widened in-memory form.
//
// Disk: a page is count (u16), leftmost child (long), then count entries of L + 9 bytes:
// record number (long), child (long), key length byte, L key bytes.
// Memory: every page is widened to entries of 39 bytes (key field 31) whatever L is, so that
// entry i sits at 6 + 39 * (i - 1). A PageBuffer is 2436 bytes: 2424 of page, 8 spare bytes
// (used by the journal writer) and a 4-byte link to the buffer's slot.
#include <cstdint>
#include <span>
#include <string_view>

namespace isam {

inline constexpr int kMaxEntries = 62;
inline constexpr int kMinEntries = 31;  // every page but the root after a completed change
inline constexpr std::size_t kPageHeaderSize = 6;
inline constexpr std::size_t kWideKeyField = 31;
inline constexpr std::size_t kWideEntrySize = 39;
inline constexpr std::size_t kWidePageSize = kPageHeaderSize + kMaxEntries * kWideEntrySize;
inline constexpr std::size_t kPageSpare = 8;
inline constexpr std::size_t kPageLinkOffset = kWidePageSize + kPageSpare;
inline constexpr std::size_t kPageBufferSize = kPageLinkOffset + 4;
inline constexpr std::size_t kIndexHeaderSize = 26;
static_assert(kWidePageSize == 2424 && kPageBufferSize == 2436);

// Page size P of an index with key length L (1..30).
constexpr std::int32_t PageSizeFor(int keyLength) {
  return 62 * keyLength + 564;
}
// Entry size on disk.
constexpr std::size_t EntrySizeFor(int keyLength) {
  return static_cast<std::size_t>(keyLength) + 9;
}
// The key length a page size stands for; the open check says whether it is valid.
constexpr int KeyLengthFor(std::int32_t pageSize) {
  return (pageSize - 6) / 62 - 9;
}
// 0, or 10121 (page size minus 6 not a multiple of 62) or 10120 (key length outside 1..30).
[[nodiscard]] int CheckPageSize(std::int32_t pageSize);
// Bytes of a page with `count` entries on disk.
constexpr std::size_t UsedPageSize(int count, int keyLength) {
  return kPageHeaderSize + static_cast<std::size_t>(count) * EntrySizeFor(keyLength);
}

// Little-endian fields.
std::int32_t GetLong(std::span<const std::uint8_t> bytes, std::size_t offset);
void PutLong(std::span<std::uint8_t> bytes, std::size_t offset, std::int32_t value);
std::uint16_t GetWord(std::span<const std::uint8_t> bytes, std::size_t offset);
void PutWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value);

// The header of one index, at offset B_k of row 0.
struct IndexHeader {
  std::int32_t firstFree = -1;
  std::int32_t freeCount = 0;
  std::int32_t allocated = 0;
  std::int32_t pageSize = 0;
  std::int32_t root = 0;
  std::uint8_t duplicates = 0;
  std::int32_t keyCount = 0;
};
void EncodeIndexHeader(const IndexHeader& h, std::span<std::uint8_t, kIndexHeaderSize> out);
IndexHeader DecodeIndexHeader(std::span<const std::uint8_t, kIndexHeaderSize> in);

using PageBytes = std::span<std::uint8_t, kPageBufferSize>;

// Converts between the widened and the packed form in place. Nothing moves when L = 30.
void PackPage(PageBytes page, int keyLength);
void ExpandPage(PageBytes page, int keyLength);

// A widened page in a page buffer. Entries count from 1.
class WidePage {
 public:
  WidePage() = default;
  explicit WidePage(PageBytes bytes) : bytes_(bytes.data()) {}

  bool Valid() const { return bytes_ != nullptr; }
  PageBytes Bytes() const { return PageBytes(bytes_, kPageBufferSize); }

  [[nodiscard]] int Count() const;
  void SetCount(int count);
  std::int32_t LeftChild() const;
  void SetLeftChild(std::int32_t page);

  std::int32_t Record(int i) const;
  void SetRecord(int i, std::int32_t record);
  std::int32_t Child(int i) const;
  void SetChild(int i, std::int32_t page);
  std::string_view Key(int i) const;
  void SetKey(int i, std::string_view key);  // cut to 30
  // The whole 39-byte entry i.
  std::span<std::uint8_t, kWideEntrySize> Entry(int i) const;
  // The child to the left of entry i + 1: the leftmost child for i = 0, else entry i's child.
  std::int32_t ChildBefore(int i) const { return i == 0 ? LeftChild() : Child(i); }

  // The slot index held in the buffer's link.
  std::uint32_t SlotLink() const;
  void SetSlotLink(std::uint32_t slot);

 private:
  std::size_t EntryOffset(int i) const { return kPageHeaderSize + kWideEntrySize * (i - 1); }
  std::uint8_t* bytes_ = nullptr;
};

}  // namespace isam
