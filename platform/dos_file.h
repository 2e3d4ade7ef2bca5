#pragma once
// Plain files with DOS semantics and DOS error numbers, on POSIX calls. No buffering.
// Files are opened by the rules of platform/safe_open.h: regular files only, new files made
// exclusively, links followed for writing only when trusted.
//
// Every open takes a shared presence mark (an open-file-description read lock on one byte at
// offset 2^62). Creating (truncating) or deleting an existing file first needs that byte
// exclusively; when another opener holds it the call fails with kDosSharingViolation, as DOS
// file sharing refused to delete or re-create a file another program had open.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/safe_open.h"

namespace platform {

// The byte whose shared lock marks a file as open (far beyond any data a DOS program writes).
inline constexpr std::uint64_t kPresenceMarkOffset = std::uint64_t{1} << 62;

// DOS error numbers as the callers expect them. 0 is success.
enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInvalidAccess = 12,
  kDosNotSameDevice = 17,  // a rename across file systems (EXDEV)
  kDosDriveNotReady = 21,  // a medium that is not there (ENOMEDIUM, ENXIO)
  kDosGeneralFailure = 31,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosFileExists = 80,  // a new file asked for where a name is already taken
};

// Maps an errno value to the DOS error number with the same meaning.
int DosErrorFromErrno(int err);

// A file's modification time to the nanosecond, to read and to put back (a repair keeps the
// data file's date, which says which day the database holds).
struct FileStamp {
  std::int64_t seconds = 0;
  long nanoseconds = 0;
};

// The local date of a file's last modification.
struct FileDate {
  int year = 0, month = 0, day = 0;
};
// The local date of a modification time; false when the time has no local date.
bool LocalDateOfStamp(const FileStamp& stamp, FileDate& date);

class DosFile {
 public:
  DosFile() = default;
  ~DosFile();  // closes
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Creates or truncates the named file and opens it for reading and writing.
  int Create(std::string_view name);
  // Creates the named file, which must not exist yet (kDosFileExists otherwise; a symbolic
  // link at the name counts as existing), and opens it for reading and writing. The last
  // component is taken as written: another file's name in another letter case does not count.
  // `throughTrustedLinks`: a trusted link at the name is followed instead, and the file made
  // where it leads unless something is there (safe_open: OpenHow::NewThroughTrustedLinks).
  int CreateNew(std::string_view name, bool throughTrustedLinks = false);
  // Opens an existing file, read-only or read-write.
  int Open(std::string_view name, bool readOnly);
  // Opens for reading a file that no program of this system writes, makes or deletes (the
  // BBS's activity logs and MAKEWILD.DAT, KESTREL.CFG): without the presence mark, which only
  // this system's own creates and deletes look for. One lock request fewer: a round trip on a
  // shared folder.
  int OpenOthersFile(std::string_view name);
  // Opens for appending text (creating the file when missing), read-write, positioned at
  // the end.
  int OpenAppend(std::string_view name);
  int Close();

  bool IsOpen() const { return fd_ >= 0; }
  bool IsReadOnly() const { return readOnly_; }
  int Descriptor() const { return fd_; }

  // The file's size when it was opened (by Open, OpenAppend or CreateNew): a reader that
  // starts at the end needs no look of its own.
  std::int64_t SizeAtOpen() const { return sizeAtOpen_; }
  // Its permission bits then (st_mode & 07777).
  unsigned ModeAtOpen() const { return modeAtOpen_; }
  int Seek(std::int64_t offset);  // from the start
  int Size(std::int64_t& size);   // leaves the position at the end
  std::int64_t Position() const { return position_; }
  // Reads up to buffer.size() bytes at the position; `got` tells how many arrived (fewer only
  // at the end of the file).
  int Read(std::span<std::uint8_t> buffer, std::size_t& got);
  // One read call of up to buffer.size() bytes at the position. A regular file returns fewer
  // only at its end, so a caller that can fall back to Read when more was expected saves the
  // second call that would find the end (a round trip on a shared folder).
  int ReadOnce(std::span<std::uint8_t> buffer, std::size_t& got);
  // Writes all bytes at the position; `put` tells how many went out. An empty write cuts the
  // file at the position. A full disk is no error, as under DOS: `put` falls short instead.
  int Write(std::span<const std::uint8_t> buffer, std::size_t& put);
  int Truncate(std::int64_t length);
  int Flush();  // to disk (fsync): the data, the size and the times
  // To disk without the times (fdatasync): the data and the size, which is all that reading
  // the file back needs. For files whose modification time nobody goes by.
  int FlushData();
  // Asks the kernel to forget the pages it keeps of the file (posix_fadvise DONTNEED), so
  // that the next reads go to the file system: a network or FUSE client then asks its server
  // again instead of serving what it read before another machine wrote. Clean pages only; a
  // hint, so nothing is reported.
  void DropCachedPages();

  // Byte-range locks between stations: open-file-description locks that never wait.
  // A write-opened file takes exclusive locks, a read-only one shared locks.
  // A refused lock is kDosLockViolation. As under DOS, a region that overlaps one this file
  // already holds is refused too, and only a region held exactly as locked can be unlocked
  // (anything else is kDosLockViolation); so unlocking one region never silently drops
  // another. A length of 0 locks nothing and succeeds. Regions must end below
  // kPresenceMarkOffset (else kDosInvalidAccess).
  int Lock(std::uint64_t offset, std::uint64_t length);
  int Unlock(std::uint64_t offset, std::uint64_t length);

  // Sole use: the presence mark taken exclusively, refused (kDosSharingViolation) while any
  // other opener has the file; EndSoleUse makes it shared again. Needs a file opened for
  // writing.
  int TakeSoleUse();
  void EndSoleUse();

  // Sets the file's modification time to the local date and time given.
  int SetModifiedTime(const LocalDateTime& when);
  // The open file's modification time, and putting one back. A shared folder's passing
  // failures (EINTR, ESTALE, ETIMEDOUT) are tried again a few times within a fraction of a
  // second; any other failure, or one that lasts, is the call's error: a time that could not
  // be read is never taken for some other time.
  int GetStamp(FileStamp& stamp);
  int SetStamp(const FileStamp& stamp);

 private:
  struct Region {
    std::uint64_t offset, length;
  };
  // `mark` takes the presence mark.
  int OpenPath(const std::string& path, int flags, bool readOnly, OpenHow how, bool mark = true);
  int OpenExisting(std::string_view name, bool readOnly, bool mark);
  void Release();  // closes the descriptor without fault injection
  int fd_ = -1;
  bool readOnly_ = false;
  std::int64_t position_ = 0;
  std::int64_t sizeAtOpen_ = 0;
  unsigned modeAtOpen_ = 0;
  std::vector<Region> locked_;
};

// Renames a file (within one directory in practice), replacing any file of the new name.
// A rename the file system refuses is kDosAccessDenied (EACCES, EPERM), kDosSharingViolation
// (EBUSY: some shared folders, while another machine has the target open) or
// kDosNotSameDevice (EXDEV).
int RenameDosFile(std::string_view from, std::string_view to);
// The same for two Linux paths already found: neither is looked up again.
int RenameFoundFile(const std::string& from, const std::string& to);

// Makes the creation, renaming or deletion of the named file durable by flushing its
// directory. A file system that cannot flush a directory is not an error.
int FlushDosDirectoryOf(std::string_view name);

// Deletes a file by name (it need not be open). Fails with kDosSharingViolation while another
// opener holds its presence mark.
int DeleteDosFile(std::string_view name);

// Removes what a killed program left (a Linux path): a regular file, never a link, that has not
// been changed for more than `minAgeSeconds` and whose presence mark nobody holds, so no
// process on any machine sharing the folder still has it open. True when removed.
bool RemoveAbandonedFile(const std::string& path, long minAgeSeconds);

// Appends the bytes to the named file (created when missing) with one write on a descriptor
// opened for appending, while holding the file's append lock byte (kAppendLockOffset), so that
// entries two programs append at once, on one machine or on several sharing the folder, both
// arrive whole. No presence mark is taken. Returns the error of opening the file; the error
// of the write itself goes to `writeError`.
inline constexpr std::uint64_t kAppendLockOffset = kPresenceMarkOffset - 1;
int AppendToDosFile(std::string_view name, std::span<const std::uint8_t> bytes, int& writeError);

// True when the name is an existing plain file (not a directory).
bool DosFileExists(std::string_view name);
// The same for the last component spelt exactly as written (the directories on the way are
// still found in any letter case): one look instead of a directory listing when it is missing.
// For names only this program makes, always in one spelling, beside files it holds open: the
// look goes to the directory those were opened in, even if another was made under its name
// since (platform/dir_handles: StatAtKeptDirectory).
bool DosFileExistsAsWritten(std::string_view name);
// True when an open failed because nothing at all is at the name (not found, and nothing of
// another kind there either): the one failure a caller may take for "missing".
bool OpenFoundNothing(int dosError, std::string_view name);
// True when anything is at the name: a file, a directory, a FIFO, a device (links followed).
// Whoever finds something there that is not a regular file reports it instead of taking the
// name for missing.
bool DosNameTaken(std::string_view name);

// The local date of a file's last modification, or false when it cannot be read.
bool DosFileDate(std::string_view name, FileDate& date);

bool GetDosFileStamp(std::string_view name, FileStamp& stamp);
bool SetDosFileStamp(std::string_view name, const FileStamp& stamp);

// Reads a small file (configuration texts, the host's configuration record): its first
// `limit` bytes at most, the whole file when it is shorter. Fails with a DOS error number.
int ReadWholeFile(std::string_view name, std::string& contents, std::size_t limit);

// Fault injection for tests: after `after` more successful calls of the given kind, the next
// `count` calls fail with `dosError` and do nothing (a failed Close leaves the file open).
// Open covers Open, OpenAppend and ReadWholeFile's open; Create covers Create and CreateNew;
// Write covers the empty write that cuts.
enum class FileOp {
  Open,
  Create,
  Read,
  Write,
  Seek,
  Close,
  Delete,
  Flush,
  Lock,
  Truncate,
  Size,
  Unlock,
  Rename,
  Stamp  // reading or setting an open file's modification time
};
void InjectFileFaultForTests(FileOp op, int dosError, int count = 1, int after = 0);
void ClearFileFaultsForTests();
// True while any injected fault is still to come.
bool FileFaultsArmed();

}  // namespace platform
