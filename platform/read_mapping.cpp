#include "platform/read_mapping.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// ---- the guarded copy ------------------------------------------------------------------------
// A copy from a mapped page the file no longer reaches raises SIGBUS. While a copy runs, its
// thread's recovery point is set and the handler jumps back to it; any other SIGBUS goes to
// whatever handled it before (by default: the process ends as it would have).

thread_local sigjmp_buf* tRecovery = nullptr;
struct sigaction gPrevious {};
std::once_flag gInstalled;

void OnBusError(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* recovery = tRecovery) {
    tRecovery = nullptr;
    siglongjmp(*recovery, 1);
  }
  if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
    gPrevious.sa_sigaction(signal, info, context);
    return;
  }
  if (gPrevious.sa_handler == SIG_IGN) return;
  if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != nullptr) {
    gPrevious.sa_handler(signal);
    return;
  }
  // The default action: end the process with the signal, as without this handler.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  raise(SIGBUS);
}

void InstallBusErrorHandler() {
  std::call_once(gInstalled, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked without restoring the
    // signal mask (a system call) on every guarded copy.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &gPrevious);
  });
}

// Copies n bytes; false when the source faulted part way.
bool GuardedCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  sigjmp_buf recovery;
  if (sigsetjmp(recovery, 0) != 0) return false;
  tRecovery = &recovery;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tRecovery = nullptr;
  return true;
}

// Room mapped past the file's end: half the file again, at least 1 MiB, in whole pages.
std::int64_t ReserveFor(std::int64_t length) {
  const std::int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  std::int64_t want = length + std::max<std::int64_t>(length / 2, std::int64_t{1} << 20);
  return (want + page - 1) / page * page;
}

}  // namespace

ReadMapping::~ReadMapping() {
  Drop();
}

ReadMapping::ReadMapping(ReadMapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      reserved_(std::exchange(other.reserved_, 0)),
      length_(std::exchange(other.length_, 0)),
      fd_(std::exchange(other.fd_, -1)),
      refused_(std::exchange(other.refused_, false)) {}

ReadMapping& ReadMapping::operator=(ReadMapping&& other) noexcept {
  if (this != &other) {
    Drop();
    base_ = std::exchange(other.base_, nullptr);
    reserved_ = std::exchange(other.reserved_, 0);
    length_ = std::exchange(other.length_, 0);
    fd_ = std::exchange(other.fd_, -1);
    refused_ = std::exchange(other.refused_, false);
  }
  return *this;
}

void ReadMapping::Drop() {
  if (base_ != nullptr)
    munmap(const_cast<std::uint8_t*>(base_), static_cast<std::size_t>(reserved_));
  base_ = nullptr;
  reserved_ = 0;
  length_ = 0;
  fd_ = -1;
  refused_ = false;
}

bool ReadMapping::Copy(int fd, std::int64_t offset, std::span<std::uint8_t> out) {
  if (base_ == nullptr || fd != fd_ || offset < 0) return false;
  const auto n = static_cast<std::int64_t>(out.size());
  if (offset > length_ || n > length_ - offset) return false;
  if (n == 0) return true;
  return GuardedCopy(out.data(), base_ + offset, out.size());
}

bool ReadMapping::Refresh(int fd) {
  if (fd < 0) {
    Drop();
    return false;
  }
  if (refused_ && fd == fd_) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Drop();
    return false;
  }
  const std::int64_t length = st.st_size;
  if (base_ != nullptr && fd == fd_ && length <= reserved_) {
    length_ = length;
    return true;
  }
  Drop();
  InstallBusErrorHandler();
  const std::int64_t reserve = ReserveFor(length);
  void* at = mmap(nullptr, static_cast<std::size_t>(reserve), PROT_READ, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) {
    // A file system that cannot map files: the descriptor is read with read calls from now
    // on, without asking again.
    refused_ = true;
    fd_ = fd;
    return false;
  }
  base_ = static_cast<const std::uint8_t*>(at);
  reserved_ = reserve;
  length_ = length;
  fd_ = fd;
  return true;
}

void ReadMapping::NoteWrittenUpTo(std::int64_t end) {
  if (base_ != nullptr && end > length_) length_ = std::min(end, reserved_);
}

void ReadMapping::NoteCut(std::int64_t length) {
  if (base_ != nullptr && length < length_) length_ = std::max<std::int64_t>(length, 0);
}

}  // namespace platform
