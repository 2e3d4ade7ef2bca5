#pragma once
// The consistency guard: a check that the files a station reads after taking the write lock
// are the ones the last writer left, and not older copies a shared folder's client kept.
//
// The writer of every change leaves a generation number (1..255) in the dialog file's gate
// byte (offset 0, whose value no station goes by) and, in a small side file beside the file
// set (name.GEN), the same number with the headers it wrote and the data file's day. The next
// holder of the write lock compares: a gate byte and a side file of different generations, or
// headers unlike those the side file names, are files served from different moments, and the
// lock is refused with 10365 before anything is changed. It cannot tell files that are all
// equally old. A gate byte of 0 (never written by this system, or reset by an open or a
// repair), a side file that is missing or not ours, or a writer that has heard of a change
// since (a DOS station wrote after it and left the byte alone) is unknown, and passes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace isam {

struct FileSetImpl;

// The side file's name beside the data file's ("KESTREL.DAT": "KESTREL.GEN").
std::string GuardFileName(std::string_view dataFileName);

// After the write lock was taken and the view synchronised: `head` is the dialog file from
// offset 0 to the end of the station area as read under the lock. 0, or 10365 for files from
// different moments (the lock is still held; the caller gives it back), or the side file's
// read error. Sets the guard day the data file's day is checked against.
[[nodiscard]] int CheckGuard(FileSetImpl& f, std::span<const std::uint8_t> head);
// At the release of a write lock under which this station changed the files: writes and
// flushes the side file and returns the gate byte the dialog file is to carry (0 when the side
// file could not be written: unknown to the next holder).
std::uint8_t RecordGuard(FileSetImpl& f);
// The data file's day as the guard knows it (0: unknown); the day of its modification time
// may come from a client's old copy of the file's attributes.
std::int32_t GuardDay(const FileSetImpl& f);

}  // namespace isam
