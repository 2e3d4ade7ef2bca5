#pragma once
// The display file: the colour screen of today's callers that the BBS shows its callers
// (HELLOn.BBS, BULLn.BBS or KESTREL.BBS), in the BBS's display language ("@CLS@", "@PAUSE@",
// "@0x@" colour codes) with code page 437 box characters and CR LF line ends.
//
// BulletinComposer builds the file's bytes through a layout (app/layout.h; the built-in one
// unless the settings name another); the bulletin writer feeds it the callers chosen:
// Begin();  AddCaller(rec) for each caller in the order listed;  Finish();  and then writes
// Bytes() through ReplaceDisplayFile.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/caller_rec.h"
#include "app/layout.h"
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
  bool keptDay = false;       // a kept day's file: its own headings and credit line
  bool lastCallers = false;   // the last callers across days
  // The layout the file is written in; none: the built-in one.
  std::shared_ptr<const Layout> layout;
  int days = 0;                  // the days a statistics bulletin sums
  std::string topBy;             // what the top callers are ranked by ("calls")
  bool shortPeriod = false;      // a summary of fewer days than asked
  bool figuresFromLogs = false;  // a summary's per-hour and drop figures are the logs' own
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

  // Starts the file afresh, totals at zero.
  void Begin();
  // Lists the caller and counts it, unless it is excluded: an excluded level is given and the
  // caller's level equals it, ignoring letter case, or node-only mode is on and it called
  // another node. True when listed.
  bool AddCaller(const CallerRec& rec);
  // Writes the file: the layout's header (with the final totals), the callers' lines and the
  // footer (the built-in one: first-caller message when no calls, summary, totals box, credit
  // line, "@PAUSE@").
  void Finish();

  // Shown instead of the first-caller message when no call is listed (a kept day's bulletin).
  void SetNoCallersMessage(std::string message) { noCallersMessage_ = std::move(message); }
  // A statistics bulletin's period and ranking, for {DAYS} and {TOPBY}.
  void SetDays(int days, std::string topBy) {
    settings_.days = days;
    settings_.topBy = std::move(topBy);
  }
  // A summary's row: [hour] for hour `label`, or [node] for node `label`, with its calls and
  // the most calls of any row of the part (for the bars).
  void AddRow(LayoutPart part, int label, long count, long most);
  // A summary's totals, in place of the listed callers'.
  void SetTotals(const BulletinTotals& totals) { totals_ = totals; }
  void SetSummary(bool shortPeriod, bool figuresFromLogs) {
    settings_.shortPeriod = shortPeriod;
    settings_.figuresFromLogs = figuresFromLogs;
  }

  // The short file of a day with no callers recorded: the layout's [empty] part (the built-in
  // one: the title box, `message`, the credit line and "@PAUSE@"), or its header and footer.
  void NoCallers(std::string_view message);

  // The file's bytes once finished (code page 437).
  const std::string& Bytes() const { return bytes_; }
  const BulletinTotals& Totals() const { return totals_; }

 private:
  const Layout& TheLayout() const;

  BulletinSettings settings_;
  BulletinTotals totals_;
  int listed_ = 0;
  int rowOfPart_[kLayoutParts] = {};
  std::string rows_;  // the callers' lines so far
  std::string bytes_;
  std::string noCallersMessage_;  // empty: the first-caller message
};

// The credit line: "Kestrel", the version and the notice.
std::string BulletinCreditLine();
// A kept day's credit line, naming the day.
std::string KeptDayCreditLine(std::string_view dayText);
// The credit line of the last callers across days.
std::string LastCallersCreditLine();
// The title: the board's name (control bytes as blanks, cut where the title would pass the
// box; its colour codes kept) and " presents Kestrel!".
std::string BulletinTitle(std::string_view boardName);

// Logged when the display file cannot be made, or written, or its listing is incomplete. The
// run goes on, the old file stays as it was, and the run's exit code is 1.
inline constexpr std::string_view kDisplayFileOpenError =
    "Non-Fatal Error.  Unable to open COLOR display file.";
inline constexpr std::string_view kDisplayFileWriteError =
    "Non-Fatal Error.  Unable to write COLOR display file.  The old one is kept.";
inline constexpr std::string_view kDisplayFileDiskFull =
    "Non-Fatal Error.  Disk full.  Unable to write COLOR display file.  The old one is kept.";
inline constexpr std::string_view kDisplayFileWalkError =
    "Non-Fatal Error.  Unable to read every caller from the database.  Bulletin not written.";

// Temporary files that nobody holds open and that are older than this are removed.
inline constexpr long kStaleTempSeconds = 10 * 60;

enum class DisplayFileOutcome {
  Replaced,    // the file holds the new bytes
  NotOpened,   // no temporary file could be made; nothing changed
  NotWritten,  // writing failed; the old file is as it was and the temporary file is gone
};
struct DisplayFileResult {
  DisplayFileOutcome outcome = DisplayFileOutcome::Replaced;
  int dosError = 0;      // the DOS error of the step that failed
  int systemError = 0;   // the system's error behind it (0: the name itself tells why)
  bool inPlace = false;  // the rename was refused and the old file was rewritten in place
};

// Replaces the display file `name` with `bytes`: they are written to a new temporary file in
// the same directory (created exclusively, under a name nobody can predict), flushed, given the
// old file's mode and owner, and renamed over the old file; the directory is flushed too.
// A symbolic link at the name is followed only when trusted (platform/safe_open.h); another's
// link is left alone and nothing is written (NotOpened). Where the file system refuses the
// rename (or the mode and owner cannot be kept, or the directory refuses the temporary file),
// the old file is rewritten in place instead, with every step checked. Temporary files that
// killed runs left for this display file are removed first.
DisplayFileResult ReplaceDisplayFile(std::string_view name, std::string_view bytes);

// A temporary file's name for display file `base`: ".<base>.kestrel-<random>.tmp", a new
// random part at each call.
std::string DisplayTempName(const std::string& base);

}  // namespace app
