#pragma once
// Data records: marking a file set in use, saving the data header, flushing the data file.
// The record operations themselves are members of Engine (isam.h).

namespace isam {

struct FileSetImpl;

// The first add or delete (record or key) after open or after the write lock was released
// sets the modified flag and, outside SaveMode, writes the in-use byte 1 into the data header.
int MarkInUse(FileSetImpl& f);
// Writes the DataHeader when its fields changed or the file set is not in SaveMode, then
// flushes the data file.
int SaveDataHeader(FileSetImpl& f);
int FlushDataFile(FileSetImpl& f);

}  // namespace isam
