#pragma once
// DOS names on a Linux file system. Names arrive as DOS names (C:\WC30\ACTIVITY.001) or as
// Linux paths; both separators work, a drive letter X: maps to $KESTREL_DRIVE_X (or /),
// a leading \ starts at the root of the current drive, and components that do not exist as
// written are matched against the directory without regard to letter case.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The Linux path for a name, or nullopt when the name cannot be translated (which callers
// treat as a path that does not exist). An exact match of a component always wins over a
// case-insensitive one; components that match nothing keep their spelling, so new files are
// created with the name as given.
std::optional<std::string> ToLinuxPath(std::string_view name);
// The same, but the last component is taken as written, not looked up: for a caller that opens
// the file at once, and looks for another letter case (ToLinuxPath) only when that open finds
// nothing. One look at the server fewer for every file found as written.
std::optional<std::string> ToLinuxPathLastAsWritten(std::string_view name);

// True when two names differ at most in the letter case of A-Z, as DOS names compare.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The directory a Linux path lies in: "." for a bare name, "/" for one in the root; trailing
// slashes are not a component.
std::string ParentOfPath(std::string_view path);

// The drive letter ('A'..'Z') a name starts with (X:...), or nullopt when it has none.
std::optional<char> DriveLetterOf(std::string_view name);

// When `name` starts at a drive (X:..., or \... on the current drive) whose KESTREL_DRIVE_X
// is unset or empty, the line that says so: "KESTREL_DRIVE_X is not set, so X: is the root
// directory /". Every program says it in these words when a name it could not use lies on
// such a drive.
std::optional<std::string> UnmappedDriveNote(std::string_view name);

// The current drive letter ('A'..'Z'): the letter whose KESTREL_DRIVE_X directory is the
// longest prefix of the current directory, else 'C'.
char CurrentDrive();

}  // namespace platform
