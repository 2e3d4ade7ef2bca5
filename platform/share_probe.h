#pragma once
// The share probe: two programs on two machines, one holding and one testing, find out
// through one file in a shared directory whether byte-range locks pass between the machines
// and whether bytes one side wrote under a lock are read back by the other side once it holds
// that lock (a client cache that the locks do not govern serves the old bytes). They speak to
// each other only through that file and its locks, taking turns: each turn takes the data lock,
// drops the pages the kernel keeps of the file (as a run does after each lock), reads what
// the other side wrote in its turn through the descriptor kept open and through one opened for
// the look (as a run opens the database), writes records in place, on every other
// pair of turns one appended as well, flushes, and unlocks. The turns that leave the file's
// size as it was matter most: a client that keeps pages across opens and drops them only when
// it sees the size change serves old bytes only then (a FUSE mount without direct I/O does,
// in its kernel pages, which the drop clears, and in caches of the client program, which it
// does not reach).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// What the probe does to the shared file; the real one works on a file of the directory, the
// tests give two sides over one simulated server.
class ProbeIo {
 public:
  virtual ~ProbeIo() = default;
  // Exclusive lock of one byte on the descriptor kept open for the whole probe; never waits.
  virtual bool Lock(std::int64_t byte) = 0;
  virtual void Unlock(std::int64_t byte) = 0;
  // Whether another program holds a lock on the byte (as this machine sees it).
  virtual bool HeldElsewhere(std::int64_t byte) = 0;
  // Writes through the kept descriptor; Flush makes the writes durable (as the engine does
  // before it unlocks).
  virtual bool Write(std::int64_t offset, std::span<const std::uint8_t> bytes) = 0;
  virtual bool Flush() = 0;
  // Reads through the kept descriptor (opened before the lock was taken, as a run's database
  // files are) or through one opened for this look: the bytes got and the file's size.
  virtual bool Read(bool fresh, std::int64_t offset, std::span<std::uint8_t> out, std::size_t& got,
                    std::int64_t& size) = 0;
  // Drops the pages this machine's kernel keeps of the file, as a run does right after each
  // lock on a network or FUSE mount (posix_fadvise DONTNEED): what the probe then reads wrong
  // comes from caches the runs cannot drop either.
  virtual void DropCachedPages() = 0;
  virtual void Pause() = 0;  // a few milliseconds
  virtual std::int64_t NowMs() = 0;
  // Who reads and writes through this side: the machine and the mount (its device number), so
  // that two sides on one client are told apart from two machines.
  virtual std::string Identity() = 0;
};

enum class ProbeRole { kHold, kTest };

struct ProbeTiming {
  int rounds = 40;                       // turns in all, shared between the two sides
  std::int64_t partnerWaitMs = 120000;   // the holder's wait for a tester
  std::int64_t holderLockWaitMs = 5000;  // the tester's wait for the holder's lock
  std::int64_t stepWaitMs = 20000;       // one turn of the other side
  // Called about every `waitingEveryMs` while the holder waits for a tester, with the time
  // waited so far, so that the wait is never silent.
  std::function<void(std::int64_t waitedMs)> waiting;
  std::int64_t waitingEveryMs = 15000;
};

struct ProbeVerdict {
  enum class Result {
    kSafe,           // locks crossed, and every turn read back what the other side wrote
    kLocksLocal,     // a lock the other side holds was not seen, or could be taken here
    kStaleRead,      // under the lock, old bytes (or the old size) were read
    kPartnerFailed,  // the other side stopped the probe with a finding of its own
    kNoPartner,      // nobody answered in time
    kFailed,         // the file could not be read or written
  } result = Result::kSafe;
  std::string detail;  // what was seen, in words
  int turnsRead = 0;   // turns of the other side read back correctly
  // Where the other side ran, as the tester found by comparing identities.
  enum class Partner {
    kUnknown,       // the probe did not get that far
    kOtherMachine,  // another machine
    kOtherMount,    // this machine, through another mount of the share (another client)
    kSameMount,     // this machine, through the same mount: the network was never crossed
  } partner = Partner::kUnknown;
};

ProbeVerdict RunShareProbe(ProbeRole role, ProbeIo& io, const ProbeTiming& timing);

// The probe's file in a directory, and its real input and output. The holder creates a file
// of a fresh name each time ("KP" and six hexadecimal digits, ".TMP"; never over an existing
// file or a link), prints it and removes the file afterwards: a client that still resolves an
// old probe's name to its removed file cannot mislead the next probe. The tester opens the
// name it is given, or, given none, waits for the one probe file of the directory.
bool IsProbeFileName(std::string_view name);
// `fileName`: for the tester the name to open ("" = the one there); set to the name used.
std::unique_ptr<ProbeIo> OpenProbeFile(ProbeRole role, const std::string& directory,
                                       std::string& fileName, std::int64_t waitMs,
                                       std::string& error);
// This machine and the mount of `path`, as ProbeIo::Identity gives them.
std::string ProbeIdentity(const std::string& path);

}  // namespace platform

namespace platform {

// The verdict for the sysop, one paragraph, with what to change when the share fails; the
// file system is the probed directory's ("fuse.glusterfs" names the volume options), and
// the advice never names the kind of share already in use as the cure. A probe whose two
// sides went through one mount of one machine proves nothing about the network: no verdict.
std::string ProbeVerdictText(const ProbeVerdict& verdict, const std::string& fileSystem);
// The exit code for a verdict: 0 safe, 1 unsafe, 2 no verdict.
int ProbeExitCode(const ProbeVerdict& verdict);

}  // namespace platform
