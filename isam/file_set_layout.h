#pragma once
// The content of a new file set: the part descriptors laid out from the record length and the
// key descriptions, and the bytes a new data file and index file begin with. Creating a file
// set and emptying an open one both write exactly this.
#include <cstdint>

#include "isam/isam.h"

namespace isam {

struct FileSetImpl;

// The data part of a new file set: no records, no free chain.
void LayOutData(FileSetImpl& f, std::int32_t recordLength, std::uint16_t keyCount);
// Page sizes and row offsets of indexes 1..keyCount (parts must have room for them), each
// empty; 10055 for a key length outside 1..30.
[[nodiscard]] int LayOutIndexes(FileSetImpl& f, std::uint16_t keyCount, const KeyDescs& keys);
// Slot 0 of the data file: zeros and the DataHeader (in-use 0).
[[nodiscard]] int WriteNewDataSlot(FileSetImpl& f);
// Row 0 of the index file: zeros and every IndexHeader.
[[nodiscard]] int WriteNewIndexRow(FileSetImpl& f);

}  // namespace isam
