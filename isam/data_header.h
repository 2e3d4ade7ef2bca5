#pragma once
// The data file's header: the first 21 bytes of record slot 0 (the rest of the slot is
// zero). first free (long, -1 none), free count (long), records allocated (long), record
// length (long, at least 21), key count (long, low byte read back), in-use flag (byte).
#include <array>
#include <cstdint>
#include <span>

namespace isam {

struct FileSetImpl;

inline constexpr std::size_t kDataHeaderSize = 21;
inline constexpr std::int64_t kInUseOffset = 20;
inline constexpr std::int32_t kMinRecordLength = 21;

struct DataHeader {
  std::int32_t firstFree = -1;
  std::int32_t freeCount = 0;
  std::int32_t allocated = 0;
  std::int32_t recordLength = 0;
  std::int32_t keyCount = 0;
  std::uint8_t inUse = 0;
};

void EncodeDataHeader(const DataHeader& h, std::span<std::uint8_t, kDataHeaderSize> out);
DataHeader DecodeDataHeader(std::span<const std::uint8_t, kDataHeaderSize> in);

// Reads the header from the data file; its chain fields are checked (CheckDataHeaderFields,
// 10123), the record length and key count are the caller's to check.
[[nodiscard]] int ReadDataHeader(FileSetImpl& f, DataHeader& header);
// Writes all 21 bytes from the data part and the key count, with the in-use flag 0.
[[nodiscard]] int WriteDataHeader(FileSetImpl& f);
// The data part's header fields as a header image (in-use 0).
DataHeader DataHeaderOf(const FileSetImpl& f);

}  // namespace isam
