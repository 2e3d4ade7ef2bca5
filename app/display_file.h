#pragma once
// The display file: the colour screen of today's callers that the BBS shows its callers
// (HELLOn.BBS, BULLn.BBS or KESTREL.BBS), in the BBS's display language ("@CLS@", "@PAUSE@",
// "@0x@" colour codes) with code page 437 box characters and CR LF line ends.
//
// BulletinComposer builds the file's bytes; the bulletin writer feeds it the callers of the
// database walk:  Begin();  AddCaller(rec) for each caller in index 3 order;  Finish();  and
// then writes Bytes() through CreateDisplayFile / WriteDisplayFile.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/caller_rec.h"
#include "platform/dates.h"
#include "platform/dos_file.h"

namespace app {

// What the file depends on besides the callers.
struct BulletinSettings {
  std::string boardName;      // from the host's master configuration, written as it is
  platform::Date today = 0;   // shown in the summary line
  int node = 1;               // this run's node number
  bool showSpeed = false;     // /T-: the connection speed instead of the log-on time
  bool noDropMark = false;    // /D-: no carrier-drop marks and no drop total
  bool nodeOnly = false;      // list only this node's callers (/N-, or no network)
  std::string excludedLevel;  // /E text (upper case), empty when not given
};

// Running totals over the listed callers; signed 16-bit like the record's counts, held at
// their limits.
struct BulletinTotals {
  std::int16_t calls = 0;
  std::int16_t minutes = 0;
  std::int16_t downloads = 0;
  std::int16_t uploads = 0;
  std::int16_t messages = 0;
  std::int16_t newUsers = 0;
  std::int16_t carrierDrops = 0;
};

class BulletinComposer {
 public:
  explicit BulletinComposer(BulletinSettings settings);

  // Starts the file afresh: the six head lines, totals at zero.
  void Begin();
  // Lists the caller and counts it, unless it is excluded: an excluded level is given and the
  // caller's level equals it, ignoring letter case, or node-only mode is on and it called
  // another node. True when listed.
  bool AddCaller(const CallerRec& rec);
  // The tail: first-caller message (no calls), summary, totals box, credit line, "@PAUSE@".
  void Finish();

  // The file's bytes so far (code page 437).
  const std::string& Bytes() const { return bytes_; }
  const BulletinTotals& Totals() const { return totals_; }

 private:
  void Line(std::string_view text);  // the text and CR LF

  BulletinSettings settings_;
  BulletinTotals totals_;
  std::string bytes_;
};

// The credit line: "Kestrel", the version and the notice.
std::string BulletinCreditLine();

// Logged when the display file cannot be created; the run goes on.
inline constexpr std::string_view kDisplayFileOpenError =
    "Non-Fatal Error.  Unable to open COLOR display file.";

// Creates the display file, or empties it when it exists, open for writing. kDosOk or the DOS
// error number; on failure `file` is left closed.
int CreateDisplayFile(std::string_view name, platform::DosFile& file);

// Writes the composed bytes from the start of the created file and closes it. Returns the
// first DOS error met (the bulletin writer does not report it).
int WriteDisplayFile(platform::DosFile& file, std::string_view bytes);

}  // namespace app
