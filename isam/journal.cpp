#include "isam/journal.h"

#include <algorithm>

#include "isam/error_codes.h"
#include "isam/file_set.h"

namespace isam {

bool JournalRecordSet::Contains(std::int32_t page) const {
  return std::find(pages_.begin(), pages_.begin() + static_cast<std::ptrdiff_t>(size_), page) !=
         pages_.begin() + static_cast<std::ptrdiff_t>(size_);
}

bool JournalRecordSet::Add(std::int32_t page) {
  if (Contains(page)) return false;
  // An insertion into a tree of 8 levels records fewer pages than the set holds; should a
  // damaged tree ask for more, the page is recorded again, which replays correctly.
  if (size_ < kCapacity) pages_[size_++] = page;
  return true;
}

int FlushJournal(FileSetImpl& f) { return FsFlush(f.dialog, f.SharedMultiUser()); }

}  // namespace isam
