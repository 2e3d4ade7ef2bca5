#pragma once
// How the run opens the files it writes, in directories that others may write too (BBS
// directories often are):
// - a new file is made with O_CREAT | O_EXCL | O_NOFOLLOW, so nothing planted at its name is
//   ever written through;
// - a symbolic link at a file's own name is followed only when it belongs to the run's user,
//   to root, or to the owner of the directory it sits in (the rule the kernel applies in
//   sticky directories), and so on for each link of a chain; the directories of the path are
//   not judged, since drive mappings often run through links;
// - only a regular file is used; the open itself never waits (O_NONBLOCK), so a FIFO or a
//   device at a file's name is refused at once instead of stopping the run.
// Refusals are kDosAccessDenied with the system error noted as 0; DescribeFileProblem then
// finds the reason by looking at the name.
#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace platform {

enum class OpenHow {
  Existing,       // the file must be there
  ExistingOrNew,  // an existing file is opened, a missing one made
  New,            // the name must be free (kDosFileExists otherwise)
  // The same, but a trusted link at the name is followed: a link the sysop made to a file
  // not there yet (a file kept on another disk) is where the file is made.
  NewThroughTrustedLinks,
};

struct SafeOpenResult {
  int fd = -1;
  int dosError = 0;
  // The regular file reached after the trusted links (the name itself when it is no link).
  std::string path;
  // What fstat said of the open file.
  struct stat st {};
};

// `access` is O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND if wanted. Read-only opens follow
// any link (reading through one changes nothing); opens for writing judge every link.
// The descriptor is close-on-exec. It keeps O_NONBLOCK, which has no effect on a regular file
// (open(2)); clearing it would cost a call, a round trip on some shared folders.
SafeOpenResult OpenRegularFile(const std::string& path, int access, OpenHow how);

// Follows the links at `path` while each is trusted; `target` is where that ends (the name
// itself when it is no link). False when an untrusted link stops it (`target` is that link).
bool FollowTrustedLinks(const std::string& path, std::string& target);
// The same, with what the last look said of `target` in `found` (st_mode 0 when nothing is
// there): a caller that wants to know what it is need not look again.
bool FollowTrustedLinks(const std::string& path, std::string& target, struct stat& found);

// Why a link at `path`, or further along its chain, would not be followed for writing; empty
// when every link is trusted or the name is no link.
std::string UntrustedLinkReason(const std::string& path);

// What is at `path` when it is neither a regular file nor missing ("a FIFO, not a regular
// file"); empty otherwise. Links are followed.
std::string NotRegularReason(const std::string& path);

// The DOS error for a failed call on `path`: a missing file is 2, but a missing directory on
// the way to it is 3.
int DosErrorForPath(int err, const std::string& path);

// A name part no other process can predict: `length` letters and digits from the kernel's
// random source.
std::string UnpredictableTag(std::size_t length);

}  // namespace platform
