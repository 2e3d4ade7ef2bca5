#pragma once
// The headers of a file set's parts and their free chains. Part 0 is the data file (units are
// records), part k is index k (units are pages). Each call returns 0 or an engine error code.
#include <cstdint>

namespace isam {

struct DataHeader;
struct FileSetImpl;
struct IndexHeader;
struct PartDescriptor;

// A part's descriptor mirrors the fields of its header: these copy them across.
IndexHeader IndexHeaderOf(const PartDescriptor& p);
void TakeIndexHeader(PartDescriptor& p, const IndexHeader& h);
void TakeDataHeader(PartDescriptor& p, const DataHeader& h);  // chain and allocation only

// Headers come from disk, where another node or a crash may have damaged them: their counts
// and links must be in range before any arithmetic or file offset uses them. Free chain fields
// (head -1 or 1..allocated, count 0..allocated, allocated 0 or more) give 10123; an index's
// root outside 0..allocated or key count outside 0..62 x allocated gives 10122.
[[nodiscard]] int CheckDataHeaderFields(const DataHeader& h);
[[nodiscard]] int CheckIndexHeaderFields(const IndexHeader& h);

// The 26-byte IndexHeader k at offset B_k of row 0, to and from part k's descriptor.
// Reading checks the fields above (a damaged header leaves the descriptor as it was); the
// page size check at open is CheckPageSize.
[[nodiscard]] int ReadIndexHeader(FileSetImpl& f, int k);
[[nodiscard]] int WriteIndexHeader(FileSetImpl& f, int k);

// Hands out a record or page number: the free chain's head when the chain is not empty
// (its link becomes the new head), else allocated + 1; an index grows by one zero row when
// the new page lies beyond the rows the file has. Sets header-dirty and last-from-free-chain.
// A chain head outside 1..allocated, or no number left to append, gives 10123 and changes
// nothing.
[[nodiscard]] int AllocateUnit(FileSetImpl& f, int part, std::int32_t& number);
// Puts a record or page on its free chain (the old head goes into its first 4 bytes). When
// that write fails the header fields stay as they were.
[[nodiscard]] int ReleaseUnit(FileSetImpl& f, int part, std::int32_t number);

}  // namespace isam
