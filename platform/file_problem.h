#pragma once
// Words for a file that could not be used, for the lines a run writes on standard error: the
// name as the run knows it, the Linux path it stands for and what the system said, e.g.
//   C:\WC30\MAKEWILD.DAT -> /srv/bbs/WC30/MAKEWILD.DAT: no such file
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The system error number of the last file call of this thread that failed (0 when none has,
// or when the failure was a test's injected fault).
int LastSystemError();
void NoteSystemError(int err);

// The lines for `name`: the mapping and the system's words for `err` (0: what a look at the
// path finds now; nothing more when the file is there), and, when the name's drive letter has
// no KESTREL_DRIVE_ variable, a line saying so, since the letter then stands for the root
// directory. A missing file in a missing directory names the first directory that is missing.
std::vector<std::string> DescribeFileProblem(std::string_view name, int err);
// The same for a read of the file that failed at byte `offset` (-1: not at a read, as above):
//   C:\WC30\ACTIVITY.002 -> /srv/bbs/WC30/ACTIVITY.002: input/output error (reading at offset 512)
std::vector<std::string> DescribeReadProblem(std::string_view name, std::int64_t offset, int err);

}  // namespace platform
