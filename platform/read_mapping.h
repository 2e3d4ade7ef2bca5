#pragma once
// A read-only shared mapping of an open file, to read it without a system call per read.
//
// The kernel keeps a shared mapping coherent with every write, pwrite and ftruncate made on
// the same machine through any descriptor of the file, so the bytes copied from it are the
// bytes pread gives at that moment: the mapping is a window on the kernel's page cache, not a
// cache of its own. It is NOT coherent with writes another machine makes to a shared folder,
// so only files no other station writes may be read through it.
//
// The mapping reserves room past the file's end so that the file can grow under it; only the
// part up to the length last seen (Refresh, or the writes and cuts reported to it) is read.
// A file cut short by another program behind the mapping's back makes a copy from a page that
// no longer exists fault (SIGBUS): the copy is guarded, reports failure, and the caller reads
// the ordinary way, which meets the file's real end. Bytes cut away inside the 4 KiB page that
// still holds the file's new end read as zeros, as the kernel shows them.
#include <cstdint>
#include <span>

namespace platform {

class ReadMapping {
 public:
  ReadMapping() = default;
  ~ReadMapping();
  ReadMapping(ReadMapping&& other) noexcept;
  ReadMapping& operator=(ReadMapping&& other) noexcept;
  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;

  // Copies the bytes at `offset` when they lie within the length last seen of the file mapped
  // for descriptor `fd`. False (the buffer's content then undefined) when they do not, when
  // nothing is mapped for `fd`, or when the copy faulted.
  bool Copy(int fd, std::int64_t offset, std::span<std::uint8_t> out);
  // Takes the file's length from the system and maps it (again) for `fd` when it grew past the
  // room reserved, or when another descriptor was mapped. False when the file cannot be
  // mapped (nothing is mapped then; a descriptor the system refused to map is not tried
  // again).
  bool Refresh(int fd);
  // This program wrote up to `end` through the mapped descriptor: the file is at least that
  // long.
  void NoteWrittenUpTo(std::int64_t end);
  // This program cut the file at `length`.
  void NoteCut(std::int64_t length);
  // Unmaps.
  void Drop();

  bool Mapped() const { return base_ != nullptr; }
  std::int64_t LengthSeen() const { return length_; }

 private:
  const std::uint8_t* base_ = nullptr;
  std::int64_t reserved_ = 0;  // bytes mapped (the file's length and room to grow)
  std::int64_t length_ = 0;    // the file's length as last seen: the bytes that may be read
  int fd_ = -1;
  bool refused_ = false;  // the system would not map fd_
};

}  // namespace platform
