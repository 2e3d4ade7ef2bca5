#pragma once
// Data records: marking a file set in use, saving the data header, flushing the data file.
// The record operations themselves are members of Engine (isam.h).

namespace isam {

struct FileSetImpl;

// The first change (record added, deleted or rewritten, key added or deleted) after open or
// after the write lock was released sets the modified flag and, outside SaveMode, writes the
// in-use byte 1 into the data header and flushes it to disk.
[[nodiscard]] int MarkInUse(FileSetImpl& f);
// Flushes the index and data files: what a change wrote is on disk before the in-use byte is
// cleared, so the cleared byte never stands for changes a power loss could still take away.
[[nodiscard]] int MakeChangesDurable(FileSetImpl& f);
// Writes the DataHeader when its fields changed or the file set is not in SaveMode, then
// flushes the data file.
[[nodiscard]] int SaveDataHeader(FileSetImpl& f);
[[nodiscard]] int FlushDataFile(FileSetImpl& f);

}  // namespace isam
