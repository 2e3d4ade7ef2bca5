/*
 * Counts, for tests, every change the file layer makes to a file and every system call it makes,
 * in two process-wide records reached through State() and Calls(). Before each write, cut or flush
 * the layer calls in, and CountChange counts the change and may end the process. While a PowerLoss
 * crash is armed it first keeps the old bytes, size and modification time of each changed file.
 * AfterFileFlush drops a file's record, and UndoUnflushed replays the kept records just before a
 * power-loss exit. FileCallFault filters calls by kind and path, counts them, and from the Nth on
 * returns the armed errno.
 */
#include "platform/crash_points.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

struct BeforeImage {
  std::int64_t offset = 0;
  std::vector<unsigned char> bytes;
};

// What one file looked like at its last flush: its size then and the old bytes of every
// range changed since, oldest first.
struct UnflushedFile {
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
  std::int64_t sizeAtFlush = 0;
  // The modification time is the file's too: a change that never reached the disk leaves
  // the time as it was at the last flush.
  struct timespec timeAtFlush {};
  std::vector<BeforeImage> images;
};

struct CrashPoints {
  std::int64_t changes = 0;
  std::int64_t crashAt = 0;  // 0: not armed
  CrashMode mode = CrashMode::Exit;
  std::int64_t diskFullAt = 0;
  bool diskFullSeen = false;
  // One entry per file changed since its last flush, found by device and inode; filled only while
  // a PowerLoss crash is armed.
  std::vector<UnflushedFile> unflushed;
  std::string countFile;
};

CrashPoints& State() {
  static CrashPoints points;
  return points;
}

struct CallFaults {
  CallFault armed;
  std::int64_t counted = 0;  // calls that match the armed kind and path
  std::int64_t failed = 0;   // of the armed fault's `count`
  // The filter of a count without a fault (KESTREL_FAIL_CALL or _PATH without _AT).
  bool filtered = false;
  std::string countFile;
};

CallFaults& Calls() {
  static CallFaults calls;
  return calls;
}

// readlink does not end the text with a zero byte, so its length is used; on failure the path is
// empty.
std::string PathOfDescriptor(int fd) {
  char link[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

bool Identify(int fd, dev_t& device, ino_t& inode, std::int64_t& size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  size = st.st_size;
  return true;
}

UnflushedFile* Find(dev_t device, ino_t inode) {
  for (UnflushedFile& f : State().unflushed) {
    if (f.device == device && f.inode == inode) return &f;
  }
  return nullptr;
}

// Keeps the old content of [offset, offset + length) of the file before it changes.
void KeepBeforeImage(int fd, std::int64_t offset, std::int64_t length) {
  dev_t device;
  ino_t inode;
  std::int64_t size = 0;
  if (!Identify(fd, device, inode, size)) return;
  UnflushedFile* f = Find(device, inode);
  // On a file's first change since its flush, the size and time are taken before that change, so
  // an undo returns the file to this state.
  if (f == nullptr) {
    UnflushedFile fresh;
    fresh.device = device;
    fresh.inode = inode;
    fresh.sizeAtFlush = size;
    struct stat st;
    if (fstat(fd, &st) == 0) fresh.timeAtFlush = st.st_mtim;
    char link[4096];
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    // A file whose path cannot be read is not kept, so its changes are not undone.
    if (n <= 0) return;
    fresh.path.assign(link, static_cast<std::size_t>(n));
    State().unflushed.push_back(std::move(fresh));
    f = &State().unflushed.back();
  }
  // Only bytes inside the current size have old content: with size 100, a 50-byte write at 80
  // keeps 20 bytes from 80.
  const std::int64_t end = std::min(offset + length, size);
  if (end <= offset) return;  // beyond the end: the cut back to the old size undoes it
  BeforeImage image;
  image.offset = offset;
  image.bytes.resize(static_cast<std::size_t>(end - offset));
  std::size_t got = 0;
  while (got < image.bytes.size()) {
    ssize_t n = pread(fd, image.bytes.data() + got, image.bytes.size() - got,
                      static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    // EINTR is tried again; an error or end of file stops the read, and the image keeps only what
    // was read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  image.bytes.resize(got);
  f->images.push_back(std::move(image));
}

// Puts every file back as it was at its last flush.
void UndoUnflushed() {
  for (const UnflushedFile& f : State().unflushed) {
    int fd = open(f.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;
    dev_t device;
    ino_t inode;
    std::int64_t size = 0;
    // The device and inode are checked again, so a path that now names another file is not
    // overwritten.
    if (Identify(fd, device, inode, size) && device == f.device && inode == f.inode) {
      // Newest first, so where ranges overlap the oldest image is written last and leaves the
      // bytes from the flush.
      for (auto it = f.images.rbegin(); it != f.images.rend(); ++it) {
        if (pwrite(fd, it->bytes.data(), it->bytes.size(), static_cast<off_t>(it->offset)) < 0) {
          break;
        }
      }
      // The cut runs after the images are written back, because a written-back image can reach
      // past the old size.
      if (ftruncate(fd, static_cast<off_t>(f.sizeAtFlush)) != 0) {
        // Nothing more can be done on the way out.
      }
      // UTIME_OMIT leaves the access time alone; only the modification time goes back.
      const struct timespec times[2] = {{0, UTIME_OMIT}, f.timeAtFlush};
      (void)futimens(fd, times);
    }
    close(fd);
  }
}

// Counts one change; ends the process when this is the armed one. True when the change
// must fail as on a full disk.
bool CountChange(int fd, std::int64_t offset, std::int64_t length, bool cut) {
  CrashPoints& s = State();
  ++s.changes;
  // The crash comes before the Nth change is made or its image kept. _exit skips atexit handlers,
  // so no count file is written on a crash.
  if (s.crashAt != 0 && s.changes >= s.crashAt) {
    if (s.mode == CrashMode::PowerLoss) UndoUnflushed();
    _exit(137);
  }
  if (s.mode == CrashMode::PowerLoss && s.crashAt != 0 && fd >= 0) {
    // A cut keeps the bytes from the new length to the current end: size 100 cut to 40 keeps bytes
    // 40 to 99. A file that grows keeps no image; its record still holds the old size for the undo
    // to cut back to.
    if (cut) {
      dev_t device;
      ino_t inode;
      std::int64_t size = 0;
      if (Identify(fd, device, inode, size) && size > offset) {
        KeepBeforeImage(fd, offset, size - offset);
      } else {
        KeepBeforeImage(fd, offset, 0);
      }
    } else {
      KeepBeforeImage(fd, offset, length);
    }
  }
  // A change past the disk-full point is still counted.
  return s.diskFullAt != 0 && s.changes >= s.diskFullAt;
}

[[maybe_unused]] void WriteCountAtExit() {
  const CrashPoints& s = State();
  if (s.countFile.empty()) return;
  int fd = open(s.countFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = std::to_string(s.changes) + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
    // The count is for a test; it will notice the missing number.
  }
  close(fd);
}

[[maybe_unused]] void WriteCallCountAtExit() {
  const CallFaults& c = Calls();
  if (c.countFile.empty()) return;
  int fd = open(c.countFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = std::to_string(c.counted) + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
    // The count is for a test; it will notice the missing number.
  }
  close(fd);
}

// A listed name, else a positive decimal number ("28" gives 28); anything else, such as "-5",
// gives EIO.
[[maybe_unused]] int ErrnoFrom(const char* text) {
  if (text == nullptr || *text == '\0') return EIO;
  static const struct {
    const char* name;
    int err;
  } kNames[] = {{"EIO", EIO},       {"ESTALE", ESTALE}, {"ETIMEDOUT", ETIMEDOUT},
                {"EINTR", EINTR},   {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
                {"EAGAIN", EAGAIN}, {"ENOENT", ENOENT}, {"EROFS", EROFS},
                {"ENOLCK", ENOLCK}, {"EBUSY", EBUSY},   {"EDQUOT", EDQUOT}};
  for (const auto& n : kNames) {
    if (std::string(text) == n.name) return n.err;
  }
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value > 0 ? static_cast<int>(value) : EIO;
}

// 0 stands for an unset, empty, negative or malformed value, which callers treat as not armed.
[[maybe_unused]] std::int64_t NumberFrom(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value < 0) return 0;
  return value;
}

}  // namespace

void ArmCrash(std::int64_t nth, CrashMode mode) {
  CrashPoints& s = State();
  // Counted from the present total: with 10 changes so far, nth 3 crashes before change 13.
  // Records kept before arming are dropped.
  s.crashAt = nth > 0 ? s.changes + nth : 0;
  s.mode = mode;
  s.unflushed.clear();
}

void ArmDiskFull(std::int64_t nth) {
  CrashPoints& s = State();
  s.diskFullAt = nth > 0 ? s.changes + nth : 0;
}

void DisarmCrashPoints() {
  CrashPoints& s = State();
  s.crashAt = 0;
  s.diskFullAt = 0;
  s.unflushed.clear();
}

std::int64_t FileChangeCount() {
  return State().changes;
}

void ResetFileChangeCountForTests() {
  State().changes = 0;
}

bool DiskFullSeen() {
  return State().diskFullSeen;
}

void NoteDiskFull() {
  State().diskFullSeen = true;
}

void ClearDiskFullSeenForTests() {
  State().diskFullSeen = false;
}

void ArmCrashPointsFromEnvironment() {
#if KESTREL_TEST_HOOKS
  CrashPoints& s = State();
  const char* mode = std::getenv("KESTREL_CRASH_MODE");
  const bool powerLoss = mode != nullptr && std::string(mode) == "powerloss";
  if (std::int64_t at = NumberFrom(std::getenv("KESTREL_CRASH_AT"))) {
    ArmCrash(at, powerLoss ? CrashMode::PowerLoss : CrashMode::Exit);
  }
  if (std::int64_t at = NumberFrom(std::getenv("KESTREL_DISK_FULL_AT"))) ArmDiskFull(at);
  if (const char* file = std::getenv("KESTREL_CHANGE_COUNT_FILE")) {
    s.countFile = file;
    std::atexit(WriteCountAtExit);
  }
  CallFault fault;
  const char* kind = std::getenv("KESTREL_FAIL_CALL");
  // An unknown kind name leaves anyKind set, so every kind is counted.
  if (kind != nullptr && *kind != '\0' && std::string(kind) != "any") {
    for (int k = 0; k < kFileCallKinds; ++k) {
      if (std::string(kind) == FileCallName(static_cast<FileCall>(k))) {
        fault.anyKind = false;
        fault.kind = static_cast<FileCall>(k);
      }
    }
  }
  if (const char* part = std::getenv("KESTREL_FAIL_PATH")) fault.pathPart = part;
  fault.nth = NumberFrom(std::getenv("KESTREL_FAIL_AT"));
  fault.err = ErrnoFrom(std::getenv("KESTREL_FAIL_ERRNO"));
  if (std::int64_t count = NumberFrom(std::getenv("KESTREL_FAIL_COUNT"))) {
    fault.count = static_cast<int>(count);
  }
  // Armed even when nth is 0, so the kind and path filters still limit what FileCallCount reports.
  ArmCallFault(fault);
  if (const char* file = std::getenv("KESTREL_CALL_COUNT_FILE")) {
    Calls().countFile = file;
    std::atexit(WriteCallCountAtExit);
  }
#endif
}

const char* FileCallName(FileCall kind) {
  static const char* const kNames[kFileCallKinds] = {"open",   "read",  "write", "seek",  "size",
                                                     "lock",   "stat",  "cut",   "flush", "rename",
                                                     "delete", "close", "time"};
  // Indexed by the enum value, so the names must stay in the order of FileCall.
  return kNames[static_cast<int>(kind)];
}

void ArmCallFault(const CallFault& fault) {
  CallFaults& c = Calls();
  c.armed = fault;
  c.counted = 0;
  c.failed = 0;
  // Computed once, so an unfiltered call never looks up a descriptor's path.
  c.filtered = !fault.anyKind || !fault.pathPart.empty();
}

void DisarmCallFault() {
  ArmCallFault(CallFault{});
}

std::int64_t FileCallCount() {
  return Calls().counted;
}

int FileCallFault(FileCall kind, int fd, const char* path) {
  CallFaults& c = Calls();
  const CallFault& f = c.armed;
  if (c.filtered) {
    if (!f.anyKind && f.kind != kind) return 0;
    if (!f.pathPart.empty()) {
      const std::string where = path != nullptr ? std::string(path) : PathOfDescriptor(fd);
      if (where.find(f.pathPart) == std::string::npos) return 0;
    }
  }
  ++c.counted;
  // With nth 5 and count 2, calls 5 and 6 fail and call 7 is made again; nth 0 only counts.
  if (f.nth == 0 || c.counted < f.nth || c.failed >= f.count) return 0;
  ++c.failed;
  // Said on standard error, so that a sweep's report tells which call it was.
  const std::string where = path != nullptr ? std::string(path) : PathOfDescriptor(fd);
  std::fprintf(stderr, "test fault: %s of %s fails with errno %d (call %lld)\n",
               FileCallName(kind), where.c_str(), f.err, static_cast<long long>(c.counted));
  return f.err;
}

void PauseHereForTests([[maybe_unused]] const char* name) {
#if KESTREL_TEST_HOOKS
  // Static, so only the first pass through the named point stops.
  static bool passed = false;
  const char* at = std::getenv("KESTREL_PAUSE_AT");
  const char* file = std::getenv("KESTREL_PAUSE_FILE");
  if (passed || at == nullptr || file == nullptr || std::string(at) != name) return;
  passed = true;
  if (FILE* mark = std::fopen(file, "w")) std::fclose(mark);
  // Polls every 5 ms; only the time spent sleeping counts toward the minute.
  for (int waited = 0; waited < 60'000 && std::filesystem::exists(file); waited += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
#endif
}

bool BeforeFileWrite(int fd, std::int64_t offset, std::int64_t length) {
  return CountChange(fd, offset, length, false);
}

bool BeforeFileCut(int fd, std::int64_t length) {
  // The new length goes in as the offset, so a cut keeps the bytes from there to the end.
  return CountChange(fd, length, 0, true);
}

void BeforeFileFlush(int fd) {
  // The result is ignored: a flush is counted and can be the crash point, but never fails as on a
  // full disk.
  CountChange(fd, 0, 0, false);
}

void AfterFileFlush(int fd) {
  CrashPoints& s = State();
  if (s.unflushed.empty()) return;
  dev_t device;
  ino_t inode;
  std::int64_t size = 0;
  if (!Identify(fd, device, inode, size)) return;
  for (auto it = s.unflushed.begin(); it != s.unflushed.end(); ++it) {
    if (it->device == device && it->inode == inode) {
      // Find never adds a second entry for the same file, so the first match is the only one;
      // erasing invalidates the iterator, hence the return.
      s.unflushed.erase(it);
      return;
    }
  }
}

}  // namespace platform
