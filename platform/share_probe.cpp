#include "platform/share_probe.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Lock bytes lie far beyond the data, as the database's presence marks do.
constexpr std::int64_t kLockBase = std::int64_t{1} << 20;
constexpr std::int64_t kHolderByte = kLockBase;      // held by the holder all along
constexpr std::int64_t kTesterByte = kLockBase + 1;  // held by the tester all along
constexpr std::int64_t kDataLock = kLockBase + 2;    // held around each turn
constexpr std::int64_t kFailedByte = kLockBase + 3;  // held by a side that found a fault
// Held by the tester from its start on when it found the holder on this machine.
constexpr std::int64_t kSameMountByte = kLockBase + 4;
constexpr std::int64_t kOtherMountByte = kLockBase + 5;
constexpr std::int64_t TurnDoneByte(int turn) {  // held from the end of a turn on
  return kLockBase + 16 + turn;
}

// Where locks do not pass, the tester says so in the file's bytes instead, so that the holder
// need not wait out its time for a tester it cannot see.
constexpr std::int64_t kNoLocksMark = 16;
constexpr std::array<std::uint8_t, 8> kNoLocksText = {'N', 'O', ' ', 'L', 'O', 'C', 'K', 'S'};
// The holder's identity, written before any tester can have read the file.
constexpr std::int64_t kIdentityAt = 24;
constexpr std::size_t kIdentityLength = 72;

// The data: records of the callers database's length written in place at odd offsets (one
// across a 2 KiB boundary) every turn, and one appended on turns 1, 2, 5, 6, 9 ..., so that
// each side writes turns that grow the file (a stale size shows) and turns that leave its
// size alone (a client that drops its pages only on a change of size serves the old ones).
constexpr std::size_t kRecord = 83;
constexpr std::array<std::int64_t, 4> kInPlace = {100, 1000, 2040, 4000};
constexpr std::int64_t kTail = 4096;

constexpr bool Grows(int turn) {
  return turn > 0 && (turn - 1) / 2 % 2 == 0;
}

constexpr std::int64_t SizeAfter(int turn) {
  std::int64_t size = kTail;
  for (int t = 1; t <= turn; ++t) {
    if (Grows(t)) size += static_cast<std::int64_t>(kRecord);
  }
  return size;
}

std::array<std::uint8_t, kRecord> Record(int turn, int slot) {
  std::array<std::uint8_t, kRecord> r{};
  const auto t = static_cast<std::uint32_t>(turn);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(t >> (8 * i));
  for (std::size_t i = 4; i < kRecord; ++i) {
    r[i] = static_cast<std::uint8_t>(turn * 31 + slot * 7 + static_cast<int>(i));
  }
  return r;
}

// The turn a record holds, or -1 when its bytes are no record of any turn (torn or damaged).
int TurnOf(std::span<const std::uint8_t> bytes, int slot) {
  if (bytes.size() < kRecord) return -1;
  std::uint32_t t = 0;
  for (int i = 0; i < 4; ++i) t |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  if (t > 1000000) return -1;
  const auto expected = Record(static_cast<int>(t), slot);
  for (std::size_t i = 0; i < kRecord; ++i) {
    if (bytes[i] != expected[i]) return -1;
  }
  return static_cast<int>(t);
}

class Probe {
 public:
  Probe(ProbeRole role, ProbeIo& io, const ProbeTiming& timing)
      : role_(role), io_(io), timing_(timing) {}

  ProbeVerdict Run() {
    Turns();
    if (failedHeld_) {
      // The other side learns of the finding only while this side holds the byte: it is kept
      // until the other side has gone (or for one turn's time).
      const std::int64_t other = role_ == ProbeRole::kHold ? kTesterByte : kHolderByte;
      const std::int64_t end = io_.NowMs() + timing_.stepWaitMs;
      while (io_.HeldElsewhere(other) && io_.NowMs() < end) io_.Pause();
    }
    return verdict_;
  }

 private:
  ProbeVerdict Turns() {
    if (role_ == ProbeRole::kHold ? !Hold() : !Test()) return verdict_;
    for (int turn = 1; turn <= timing_.rounds; ++turn) {
      if (Mine(turn)) {
        if (!TakeDataLock()) return verdict_;
        const bool read = ReadBack(turn - 1);
        if (read && !WriteTurn(turn)) return Fail(ProbeVerdict::Result::kFailed, failure_);
        io_.Unlock(kDataLock);
        if (!read) return verdict_;
        io_.Lock(TurnDoneByte(turn));
      } else if (!WaitFor([&] { return io_.HeldElsewhere(TurnDoneByte(turn)); },
                          timing_.stepWaitMs)) {
        return NoAnswer(turn);
      }
    }
    // The side that wrote the last turn waits until the other has read it back.
    const std::int64_t lastRead = TurnDoneByte(timing_.rounds + 1);
    if (!Mine(timing_.rounds)) {
      if (!TakeDataLock()) return verdict_;
      const bool read = ReadBack(timing_.rounds);
      io_.Unlock(kDataLock);
      if (!read) return verdict_;
      io_.Lock(lastRead);
    } else if (!WaitFor([&] { return io_.HeldElsewhere(lastRead); }, timing_.stepWaitMs)) {
      return NoAnswer(timing_.rounds + 1);
    }
    if (role_ == ProbeRole::kHold) {
      // The tester may still be reading the last turn; the file stays until it lets go.
      WaitFor([&] { return !io_.HeldElsewhere(kTesterByte); }, timing_.stepWaitMs);
    } else {
      io_.Unlock(kTesterByte);
    }
    return verdict_;
  }

  bool Mine(int turn) const { return (turn % 2 == 1) == (role_ == ProbeRole::kHold); }

  ProbeVerdict Fail(ProbeVerdict::Result result, std::string detail) {
    verdict_.result = result;
    verdict_.detail = std::move(detail);
    // The other side stops waiting as soon as it sees this.
    if (result != ProbeVerdict::Result::kLocksLocal) failedHeld_ = io_.Lock(kFailedByte);
    return verdict_;
  }

  // Waits until `done`; false on the time limit or when the other side gave up with a finding
  // (the verdict then says so).
  bool WaitFor(const std::function<bool()>& done, std::int64_t limitMs) {
    const std::int64_t end = io_.NowMs() + limitMs;
    for (;;) {
      if (done()) return true;
      if (io_.HeldElsewhere(kFailedByte)) {
        verdict_.result = ProbeVerdict::Result::kPartnerFailed;
        verdict_.detail = "the other side stopped the probe with a finding: see its verdict";
        return false;
      }
      if (io_.NowMs() >= end) return false;
      io_.Pause();
    }
  }

  ProbeVerdict NoAnswer(int turn) {
    if (verdict_.result == ProbeVerdict::Result::kPartnerFailed) return verdict_;
    return Fail(ProbeVerdict::Result::kNoPartner,
                "the other side did not finish turn " + std::to_string(turn) + " within " +
                    std::to_string(timing_.stepWaitMs / 1000) + " s");
  }

  bool Hold() {
    if (!io_.Lock(kHolderByte)) {
      Fail(ProbeVerdict::Result::kFailed, "the probe file is locked by another program");
      return false;
    }
    std::vector<std::uint8_t> start(static_cast<std::size_t>(kTail), 0);
    const std::string identity = io_.Identity().substr(0, kIdentityLength);
    std::copy(identity.begin(), identity.end(), start.begin() + kIdentityAt);
    for (std::size_t slot = 0; slot < kInPlace.size(); ++slot) {
      const auto r = Record(0, static_cast<int>(slot));
      std::copy(r.begin(), r.end(), start.begin() + kInPlace[slot]);
    }
    if (!io_.Write(0, start) || !io_.Flush()) {
      Fail(ProbeVerdict::Result::kFailed, "the probe file cannot be written");
      return false;
    }
    bool markSeen = false;
    int polls = 0;
    const std::int64_t waitStart = io_.NowMs();
    std::int64_t told = waitStart;
    const auto testerSeen = [&] {
      if (io_.HeldElsewhere(kTesterByte)) return true;
      if (timing_.waiting && io_.NowMs() - told >= timing_.waitingEveryMs) {
        told = io_.NowMs();
        timing_.waiting(told - waitStart);
      }
      if (polls++ % 20 != 0) return false;  // the bytes cost more than a lock test
      std::array<std::uint8_t, kNoLocksText.size()> mark{};
      std::size_t got = 0;
      std::int64_t size = 0;
      markSeen = io_.Read(true, kNoLocksMark, mark, got, size) && mark == kNoLocksText;
      return markSeen;
    };
    if (!WaitFor(testerSeen, timing_.partnerWaitMs) || markSeen) {
      if (verdict_.result == ProbeVerdict::Result::kPartnerFailed) return false;
      if (markSeen) {
        Fail(ProbeVerdict::Result::kLocksLocal,
             "the tester did not see this side's lock: byte-range locks do not pass between "
             "the machines");
        return false;
      }
      Fail(ProbeVerdict::Result::kNoPartner,
           "no tester was seen within " + std::to_string(timing_.partnerWaitMs / 1000) +
               " s. Run the probe without --hold on the other machine while this one waits; "
               "if it ran, its lock did not reach this machine: byte-range locks do not pass "
               "between the machines");
      return false;
    }
    verdict_.partner = io_.HeldElsewhere(kSameMountByte)    ? ProbeVerdict::Partner::kSameMount
                       : io_.HeldElsewhere(kOtherMountByte) ? ProbeVerdict::Partner::kOtherMount
                                                            : ProbeVerdict::Partner::kOtherMachine;
    return Excluded(kTesterByte, "tester");
  }

  // The tester compares the holder's identity with its own: machine, then mount.
  void FindPartner() {
    std::array<std::uint8_t, kIdentityLength> bytes{};
    std::size_t got = 0;
    std::int64_t size = 0;
    if (!io_.Read(true, kIdentityAt, bytes, got, size)) return;
    const std::string holder(reinterpret_cast<const char*>(bytes.data()),
                             strnlen(reinterpret_cast<const char*>(bytes.data()), got));
    const std::string mine = io_.Identity().substr(0, kIdentityLength);
    const auto machine = [](const std::string& id) { return id.substr(0, id.find('|')); };
    if (holder.empty()) return;
    if (holder == mine) {
      verdict_.partner = ProbeVerdict::Partner::kSameMount;
      io_.Lock(kSameMountByte);
    } else if (machine(holder) == machine(mine)) {
      verdict_.partner = ProbeVerdict::Partner::kOtherMount;
      io_.Lock(kOtherMountByte);
    } else {
      verdict_.partner = ProbeVerdict::Partner::kOtherMachine;
    }
  }

  // A lock the other side holds must also keep this side out, not only be reported.
  bool Excluded(std::int64_t byte, const std::string& side) {
    if (!io_.Lock(byte)) return true;
    io_.Unlock(byte);
    Fail(ProbeVerdict::Result::kLocksLocal,
         "the " + side +
             "'s lock is reported, yet this side could take the same byte: the "
             "locks do not exclude each other across the machines");
    return false;
  }

  bool Test() {
    if (!WaitFor([&] { return io_.HeldElsewhere(kHolderByte); }, timing_.holderLockWaitMs)) {
      Fail(ProbeVerdict::Result::kLocksLocal,
           "the holder's lock on the probe file is not seen from this machine: byte-range "
           "locks do not pass between the machines (or no holder runs: a probe stopped "
           "early left its file behind; remove it and start again)");
      if (io_.Write(kNoLocksMark, kNoLocksText)) io_.Flush();
      return false;
    }
    if (!Excluded(kHolderByte, "holder")) return false;
    FindPartner();
    if (!io_.Lock(kTesterByte)) {
      Fail(ProbeVerdict::Result::kFailed, "another tester is running on this probe file");
      return false;
    }
    return true;
  }

  bool TakeDataLock() {
    if (WaitFor([&] { return io_.Lock(kDataLock); }, timing_.stepWaitMs)) {
      io_.DropCachedPages();
      return true;
    }
    if (verdict_.result != ProbeVerdict::Result::kPartnerFailed) {
      Fail(ProbeVerdict::Result::kNoPartner,
           "the data lock stayed taken for " + std::to_string(timing_.stepWaitMs / 1000) + " s");
    }
    return false;
  }

  // Reads, under the data lock, what turn `turn` left; false with the verdict set when the
  // bytes or the size are older (or were not read).
  bool ReadBack(int turn) {
    if (!ReadBack(turn, false) || !ReadBack(turn, true)) return false;
    if (turn > 0) ++verdict_.turnsRead;
    return true;
  }

  bool ReadBack(int turn, bool fresh) {
    const std::int64_t size = SizeAfter(turn);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + kRecord);
    std::size_t got = 0;
    std::int64_t seenSize = 0;
    if (!io_.Read(fresh, 0, bytes, got, seenSize)) {
      Fail(ProbeVerdict::Result::kFailed, "the probe file cannot be read");
      return false;
    }
    const std::span<const std::uint8_t> read(bytes.data(), got);
    const auto stale = [&](std::string what) {
      Fail(ProbeVerdict::Result::kStaleRead,
           "turn " + std::to_string(turn) + " of the other side, read under the lock after it " +
               (fresh ? "through a new descriptor" : "through the descriptor kept open") + ": " +
               what + " (" + std::to_string(verdict_.turnsRead) +
               " turns before it were read back correctly)");
      return false;
    };
    for (std::size_t slot = 0; slot < kInPlace.size(); ++slot) {
      const auto at = static_cast<std::size_t>(kInPlace[slot]);
      const int held = at + kRecord <= read.size()
                           ? TurnOf(read.subspan(at, kRecord), static_cast<int>(slot))
                           : -1;
      if (held != turn) {
        return stale("the record at offset " + std::to_string(at) +
                     (held < 0 ? std::string(" holds bytes of no turn")
                               : " still holds turn " + std::to_string(held)));
      }
    }
    if (seenSize != size || static_cast<std::int64_t>(got) != size) {
      return stale("the file is " + std::to_string(seenSize) + " bytes long (" +
                   std::to_string(got) + " read), not " + std::to_string(size));
    }
    if (Grows(turn)) {
      const auto at = static_cast<std::size_t>(SizeAfter(turn - 1));
      const int held = TurnOf(read.subspan(at, kRecord), 0);
      if (held != turn) {
        return stale("the record appended at offset " + std::to_string(at) +
                     (held < 0 ? std::string(" holds bytes of no turn")
                               : " holds turn " + std::to_string(held)));
      }
    }
    return true;
  }

  bool WriteTurn(int turn) {
    for (std::size_t slot = 0; slot < kInPlace.size(); ++slot) {
      if (!io_.Write(kInPlace[slot], Record(turn, static_cast<int>(slot)))) {
        failure_ = "the probe file cannot be written";
        return false;
      }
    }
    if ((Grows(turn) && !io_.Write(SizeAfter(turn - 1), Record(turn, 0))) || !io_.Flush()) {
      failure_ = "the probe file cannot be written";
      return false;
    }
    return true;
  }

  ProbeRole role_;
  ProbeIo& io_;
  ProbeTiming timing_;
  ProbeVerdict verdict_;
  std::string failure_;
  bool failedHeld_ = false;
};

// The probe's file: the locks and writes on one descriptor kept open, each read through a
// descriptor of its own.
class FileProbeIo : public ProbeIo {
 public:
  FileProbeIo(int fd, std::string path, bool removeAtEnd)
      : fd_(fd),
        path_(std::move(path)),
        removeAtEnd_(removeAtEnd),
        identity_(ProbeIdentity(path_)) {}
  ~FileProbeIo() override {
    struct stat kept {};
    struct stat named {};
    // Removed only while the name still leads to this file.
    if (removeAtEnd_ && fstat(fd_, &kept) == 0 && lstat(path_.c_str(), &named) == 0 &&
        kept.st_dev == named.st_dev && kept.st_ino == named.st_ino) {
      unlink(path_.c_str());
    }
    close(fd_);
  }
  FileProbeIo(const FileProbeIo&) = delete;
  FileProbeIo& operator=(const FileProbeIo&) = delete;

  bool Lock(std::int64_t byte) override { return Set(F_WRLCK, byte); }
  void Unlock(std::int64_t byte) override { Set(F_UNLCK, byte); }
  bool HeldElsewhere(std::int64_t byte) override {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return fcntl(fd_, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  }
  bool Write(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Flush() override { return fsync(fd_) == 0; }
  void DropCachedPages() override { (void)posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); }
  bool Read(bool fresh, std::int64_t offset, std::span<std::uint8_t> out, std::size_t& got,
            std::int64_t& size) override {
    got = 0;
    const int fd =
        fresh ? open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : fd_;
    if (fd < 0) return false;
    // A run drops the pages of the files it has just opened as well.
    if (fresh) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    size = st.st_size;
    while (ok && got < out.size()) {
      const ssize_t n = pread(fd, out.data() + got, out.size() - got,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (fresh) close(fd);
    return ok;
  }
  void Pause() override { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::string Identity() override { return identity_; }

 private:
  bool Set(short type, std::int64_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }

  int fd_;
  std::string path_;
  bool removeAtEnd_;
  std::string identity_;
};

// The first line of a small system file, at most 64 characters; "" when it cannot be read.
std::string FirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  return line.substr(0, 64);
}

std::string RandomHex6() {
  std::uint32_t value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                       getpid());
  }
  char text[8];
  std::snprintf(text, sizeof text, "%06X", value & 0xFFFFFFu);
  return text;
}

// The probe files of a directory, by name.
std::vector<std::string> ProbeFilesIn(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (IsProbeFileName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

}  // namespace

ProbeVerdict RunShareProbe(ProbeRole role, ProbeIo& io, const ProbeTiming& timing) {
  return Probe(role, io, timing).Run();
}

bool IsProbeFileName(std::string_view name) {
  if (name.size() != 12 || name.substr(0, 2) != "KP" || name.substr(8) != ".TMP") return false;
  return std::all_of(name.begin() + 2, name.begin() + 8,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string ProbeIdentity(const std::string& path) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string machine = FirstLine("/etc/machine-id");
  if (machine.empty()) machine = FirstLine("/proc/sys/kernel/random/boot_id");
  struct stat st {};
  std::string mount = "?";
  if (stat(path.c_str(), &st) == 0) {
    mount = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  }
  return std::string(host).substr(0, 32) + "/" + machine.substr(0, 32) + "|" + mount;
}

std::unique_ptr<ProbeIo> OpenProbeFile(ProbeRole role, const std::string& directory,
                                       std::string& fileName, std::int64_t waitMs,
                                       std::string& error) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  std::string path;
  if (role == ProbeRole::kHold) {
    // A fresh name; another that happens to be there already is never opened.
    for (int attempt = 0; attempt < 16; ++attempt) {
      fileName = "KP" + RandomHex6() + ".TMP";
      path = directory + "/" + fileName;
      fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
      if (fd >= 0 || errno != EEXIST) break;
    }
  } else {
    if (!fileName.empty() && !IsProbeFileName(fileName)) {
      error = fileName + " is not a probe file's name (KP, six digits 0-9 or A-F, .TMP)";
      return nullptr;
    }
    const bool named = !fileName.empty();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      if (!named) {
        const std::vector<std::string> found = ProbeFilesIn(directory);
        if (found.size() > 1) {
          error = "there are " + std::to_string(found.size()) + " probe files in " + directory +
                  " (" + found[0] + ", " + found[1] + (found.size() > 2 ? ", ...)" : ")") +
                  ": give the one the holder printed with --file NAME";
          return nullptr;
        }
        if (found.size() == 1) fileName = found[0];
      }
      if (!fileName.empty()) {
        path = directory + "/" + fileName;
        fd = open(path.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT) break;
        if (!named) fileName.clear();  // removed since the look: look again
      }
      if (std::chrono::steady_clock::now() >= end) {
        error = "no probe file " + (named ? fileName + " " : std::string()) + "appeared in " +
                directory + " within " + std::to_string(waitMs / 1000) +
                " s: start the probe with --hold on the other machine first";
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = path + " is not a regular file";
    return nullptr;
  }
  return std::make_unique<FileProbeIo>(fd, path, role == ProbeRole::kHold);
}

}  // namespace platform

namespace platform {

namespace {
// What makes a GlusterFS volume keep no client-side state the locks do not govern, measured
// with the probe and with six nodes on two mounts: the volume's caching translators off, and
// every client mount without kernel caching of attributes, names and pages.
constexpr const char* kGlusterVolumeOptions =
    "performance.stat-prefetch, performance.quick-read, performance.open-behind, "
    "performance.write-behind, performance.io-cache, performance.read-ahead and "
    "performance.readdir-ahead";
constexpr const char* kGlusterMountOptions =
    "-o attribute-timeout=0,entry-timeout=0,negative-timeout=0,direct-io-mode=enable";
}  // namespace

namespace {

bool SameMountSafe(const ProbeVerdict& verdict) {
  return verdict.result == ProbeVerdict::Result::kSafe &&
         verdict.partner == ProbeVerdict::Partner::kSameMount;
}

// The file system in words: "fuse.glusterfs" or "an unknown file system".
std::string Named(const std::string& fileSystem) {
  return fileSystem.empty() ? std::string("a file system the mount table does not name")
                            : fileSystem;
}

// What lets locks pass, without the kind of share already in use.
std::string LockAdvice(const std::string& fileSystem) {
  if (fileSystem == "fuse.glusterfs") {
    return "a GlusterFS mount passes locks to its volume: check that both machines mount the "
           "same volume with the GlusterFS client (not a copy or another export of the "
           "brick), then probe again.";
  }
  if (fileSystem.rfind("nfs", 0) == 0) {
    return "mount it without nolock and without local_lock, then probe again (or use "
           "GlusterFS, or SMB through the kernel's own client without nobrl).";
  }
  if (fileSystem == "cifs" || fileSystem == "smb3") {
    return "mount it without nobrl, then probe again (or use GlusterFS, or NFS through the "
           "kernel's own client without nolock).";
  }
  return "mount it with a client that passes locks to the server (GlusterFS, or NFS or SMB "
         "through the kernel's own client, without nolock or nobrl).";
}

std::string PartnerNote(const ProbeVerdict& verdict) {
  switch (verdict.partner) {
    case ProbeVerdict::Partner::kSameMount:
      return " Both sides ran on this machine through one mount: this proves nothing about "
             "the network; run the tester on another machine.";
    case ProbeVerdict::Partner::kOtherMount:
      return " Both sides ran on this machine, through two mounts of the share (two clients, "
             "each with its own caches): this proves nothing about the network between "
             "machines; probe from two machines before going live.";
    case ProbeVerdict::Partner::kOtherMachine:
    case ProbeVerdict::Partner::kUnknown:
      break;
  }
  return {};
}

}  // namespace

std::string ProbeVerdictText(const ProbeVerdict& verdict, const std::string& fileSystem) {
  using Result = ProbeVerdict::Result;
  const std::string note = PartnerNote(verdict);
  if (SameMountSafe(verdict)) {
    return "no verdict: byte-range locks and bytes passed between the two sides, on " +
           Named(fileSystem) + "." + note;
  }
  switch (verdict.result) {
    case Result::kSafe:
      return "safe on " + Named(fileSystem) +
             ": byte-range locks pass between the machines, and every turn of the other "
             "side (" +
             std::to_string(verdict.turnsRead) +
             ") was read back under the lock, after turns that grew the file and turns that "
             "left its size alone." +
             (note.empty() ? " Nodes on both machines may share the database." : note);
    case Result::kLocksLocal:
      return "UNSAFE on " + Named(fileSystem) + ": " + verdict.detail +
             ". Nodes on several machines cannot share the database over this share: " +
             LockAdvice(fileSystem) + note;
    case Result::kStaleRead: {
      std::string text =
          "UNSAFE on " + Named(fileSystem) + ": " + verdict.detail +
          ". This machine's client served bytes from a cache the locks do not govern; nodes "
          "would lose calls and report damage. ";
      if (fileSystem == "fuse.glusterfs") {
        text += std::string("On the server, gluster volume set VOLUME OPTION off for each of ") +
                kGlusterVolumeOptions + "; on every machine, mount the volume with " +
                kGlusterMountOptions +
                " (the timeouts keep the kernel from serving an old size or name, "
                "direct-io-mode=enable from keeping pages at all); then probe again.";
      } else {
        text +=
            "Turn the client's caching off (NFS: mount with noac and lookupcache=none; "
            "SMB: cache=none), then probe again.";
      }
      return text + note;
    }
    case Result::kPartnerFailed:
      return "UNSAFE on " + Named(fileSystem) + ": " + verdict.detail + "." + note;
    case Result::kNoPartner:
    case Result::kFailed:
      return "no verdict: " + verdict.detail + ".";
  }
  return {};
}

int ProbeExitCode(const ProbeVerdict& verdict) {
  using Result = ProbeVerdict::Result;
  if (SameMountSafe(verdict)) return 2;
  switch (verdict.result) {
    case Result::kSafe:
      return 0;
    case Result::kLocksLocal:
    case Result::kStaleRead:
    case Result::kPartnerFailed:
      return 1;
    case Result::kNoPartner:
    case Result::kFailed:
      return 2;
  }
  return 2;
}

}  // namespace platform
