/*
 * Reads and writes the index file's byte formats: little-endian words and longs, the index header
 * at fixed offsets, and the entries of pages kept in a wide layout of kWideEntrySize bytes each.
 * PackPage and ExpandPage convert that layout to and from the narrower EntrySizeFor spacing of
 * keys under 30 bytes.
 */
#include "isam/index_format.h"

#include <algorithm>
#include <cstring>

#include "isam/error_codes.h"

namespace isam {

int CheckPageSize(std::int32_t pageSize) {
  // A page is 6 bytes plus whole 62-byte steps: 130 passes, 100 fails here.
  if (pageSize < 6 || (pageSize - 6) % 62 != 0) return kDbErrPageSizeNotRows;
  int keyLength = KeyLengthFor(pageSize);
  if (keyLength < 1 || keyLength > 30) return kDbErrPageSizeKeyLength;
  return 0;
}

// Bytes 01 02 00 00 at o give 513; the shifts are done in uint32 so that the top byte's shift
// stays defined.
std::int32_t GetLong(std::span<const std::uint8_t> b, std::size_t o) {
  std::uint32_t v = static_cast<std::uint32_t>(b[o]) | static_cast<std::uint32_t>(b[o + 1]) << 8 |
                    static_cast<std::uint32_t>(b[o + 2]) << 16 |
                    static_cast<std::uint32_t>(b[o + 3]) << 24;
  return static_cast<std::int32_t>(v);
}

void PutLong(std::span<std::uint8_t> b, std::size_t o, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  b[o] = static_cast<std::uint8_t>(v);
  b[o + 1] = static_cast<std::uint8_t>(v >> 8);
  b[o + 2] = static_cast<std::uint8_t>(v >> 16);
  b[o + 3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint16_t GetWord(std::span<const std::uint8_t> b, std::size_t o) {
  return static_cast<std::uint16_t>(b[o] | b[o + 1] << 8);
}

void PutWord(std::span<std::uint8_t> b, std::size_t o, std::uint16_t value) {
  b[o] = static_cast<std::uint8_t>(value);
  b[o + 1] = static_cast<std::uint8_t>(value >> 8);
}

void EncodeIndexHeader(const IndexHeader& h, std::span<std::uint8_t, kIndexHeaderSize> out) {
  // Zeroing first fills the gaps the fields skip: byte 21 and any bytes from 26 on.
  std::fill(out.begin(), out.end(), 0);
  PutLong(out, 0, h.firstFree);
  PutLong(out, 4, h.freeCount);
  PutLong(out, 8, h.allocated);
  PutLong(out, 12, h.pageSize);
  PutLong(out, 16, h.root);
  out[20] = h.duplicates;
  PutLong(out, 22, h.keyCount);
}

IndexHeader DecodeIndexHeader(std::span<const std::uint8_t, kIndexHeaderSize> in) {
  IndexHeader h;
  h.firstFree = GetLong(in, 0);
  h.freeCount = GetLong(in, 4);
  h.allocated = GetLong(in, 8);
  h.pageSize = GetLong(in, 12);
  h.root = GetLong(in, 16);
  h.duplicates = in[20];
  h.keyCount = GetLong(in, 22);
  return h;
}

void PackPage(PageBytes page, int keyLength) {
  // Keys of 30 bytes or more leave the page as it is; entry 1 never moves, because both layouts
  // place it at kPageHeaderSize.
  if (keyLength >= 30) return;
  int count = std::min<int>(GetWord(page, 0), kMaxEntries);
  std::size_t packed = EntrySizeFor(keyLength);
  // Packing runs upward and expanding runs downward, so each move reads an entry before an earlier
  // move of the loop can cover it; the count is capped at kMaxEntries.
  for (int i = 2; i <= count; ++i) {
    std::memmove(page.data() + kPageHeaderSize + packed * (i - 1),
                 page.data() + kPageHeaderSize + kWideEntrySize * (i - 1), packed);
  }
}

void ExpandPage(PageBytes page, int keyLength) {
  if (keyLength >= 30) return;
  int count = std::min<int>(GetWord(page, 0), kMaxEntries);
  std::size_t packed = EntrySizeFor(keyLength);
  for (int i = count; i >= 2; --i) {
    std::memmove(page.data() + kPageHeaderSize + kWideEntrySize * (i - 1),
                 page.data() + kPageHeaderSize + packed * (i - 1), packed);
  }
}

int WidePage::Count() const {
  return GetWord(Bytes(), 0);
}
void WidePage::SetCount(int count) {
  PutWord(Bytes(), 0, static_cast<std::uint16_t>(count));
}
std::int32_t WidePage::LeftChild() const {
  return GetLong(Bytes(), 2);
}
void WidePage::SetLeftChild(std::int32_t page) {
  PutLong(Bytes(), 2, page);
}
// An entry holds the record at offset 0, a child page at 4, and at 8 a length byte followed by the
// key bytes.
std::int32_t WidePage::Record(int i) const {
  return GetLong(Bytes(), EntryOffset(i));
}
void WidePage::SetRecord(int i, std::int32_t record) {
  PutLong(Bytes(), EntryOffset(i), record);
}
std::int32_t WidePage::Child(int i) const {
  return GetLong(Bytes(), EntryOffset(i) + 4);
}
void WidePage::SetChild(int i, std::int32_t page) {
  PutLong(Bytes(), EntryOffset(i) + 4, page);
}

std::string_view WidePage::Key(int i) const {
  const std::uint8_t* field = bytes_ + EntryOffset(i) + 8;
  // A length byte over 30 is cut to 30, so a damaged page cannot stretch the view past the key.
  std::size_t length = std::min<std::size_t>(field[0], 30);
  return {reinterpret_cast<const char*>(field + 1), length};
}

void WidePage::SetKey(int i, std::string_view key) {
  std::uint8_t* field = bytes_ + EntryOffset(i) + 8;
  // Longer keys are cut to 30 bytes; bytes past the new length keep their old contents.
  std::size_t length = std::min<std::size_t>(key.size(), 30);
  field[0] = static_cast<std::uint8_t>(length);
  std::memcpy(field + 1, key.data(), length);
}

std::span<std::uint8_t, kWideEntrySize> WidePage::Entry(int i) const {
  return std::span<std::uint8_t, kWideEntrySize>(bytes_ + EntryOffset(i), kWideEntrySize);
}

std::uint32_t WidePage::SlotLink() const {
  return static_cast<std::uint32_t>(GetLong(Bytes(), kPageLinkOffset));
}
void WidePage::SetSlotLink(std::uint32_t slot) {
  PutLong(Bytes(), kPageLinkOffset, static_cast<std::int32_t>(slot));
}

}  // namespace isam
