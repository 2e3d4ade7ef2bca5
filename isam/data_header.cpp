/*
 * Converts the data file's header between a DataHeader and its fixed 21-byte image, and moves that
 * image to and from offset 0 of the data file. WriteDataHeader builds the image from parts[0] and
 * the key count through DataHeaderOf; ReadDataHeader decodes and checks the chain fields before it
 * overwrites the caller's header, so a failed read leaves that header as it was.
 */
#include "isam/data_header.h"

#include <algorithm>

#include "isam/file_set.h"
#include "isam/index_format.h"
#include "isam/parts.h"

namespace isam {

void EncodeDataHeader(const DataHeader& h, std::span<std::uint8_t, kDataHeaderSize> out) {
  std::fill(out.begin(), out.end(), 0);
  PutLong(out, 0, h.firstFree);
  PutLong(out, 4, h.freeCount);
  PutLong(out, 8, h.allocated);
  PutLong(out, 12, h.recordLength);
  PutLong(out, 16, h.keyCount);
  // Byte 20 is kInUseOffset. A key count above 255 is written as a whole long, but
  // DecodeDataHeader reads back only its low byte.
  out[20] = h.inUse;
}

DataHeader DecodeDataHeader(std::span<const std::uint8_t, kDataHeaderSize> in) {
  DataHeader h;
  h.firstFree = GetLong(in, 0);
  h.freeCount = GetLong(in, 4);
  h.allocated = GetLong(in, 8);
  h.recordLength = GetLong(in, 12);
  h.keyCount = in[16];  // only the low byte counts
  h.inUse = in[20];
  return h;
}

int ReadDataHeader(FileSetImpl& f, DataHeader& header) {
  std::array<std::uint8_t, kDataHeaderSize> bytes{};
  if (int err = FsReadAt(f.data, 0, bytes)) return err;
  const DataHeader h = DecodeDataHeader(bytes);
  if (int err = CheckDataHeaderFields(h)) return err;
  header = h;
  return 0;
}

DataHeader DataHeaderOf(const FileSetImpl& f) {
  const PartDescriptor& p = f.parts[0];
  DataHeader h;
  h.firstFree = p.firstFree;
  h.freeCount = p.freeCount;
  h.allocated = p.allocated;
  h.recordLength = p.unitSize;
  h.keyCount = f.keyCount;
  h.inUse = 0;
  return h;
}

int WriteDataHeader(FileSetImpl& f) {
  std::array<std::uint8_t, kDataHeaderSize> bytes{};
  EncodeDataHeader(DataHeaderOf(f), bytes);
  return FsWriteAt(f.data, 0, bytes);
}

}  // namespace isam
