/*
 * Checks that BulletinComposer turns a day's caller records into the exact bytes of a DOS display
 * file. Each test builds settings with Settings or With and turns Call rows into CallerRec values
 * with Rec. It then calls Begin, AddCaller once per caller and Finish, in that order, before
 * reading Bytes or Totals. SplitLines cuts the output on CR LF, and the pieces are compared with
 * expected text passed through Cp437. One test compares a whole file, a table of cases checks
 * chosen lines by index, and the last tests cover host codes in caller text, drop counting under
 * noDropMark and a second Begin.
 */
#include "app/display_file.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/caller_rec.h"
#include "tests/fixtures/display_files.h"

namespace {

using app::BulletinComposer;
using app::BulletinSettings;
using app::CallerRec;

using fixtures::Cp437;

// The lines of a DOS text file: each one ends in CR LF.
std::string DosText(const std::vector<std::string>& lines) {
  std::string out;
  // Each expected line goes through Cp437, just as the table's lines do before they are compared,
  // so the box characters written here match those in the composer's bytes.
  for (const auto& line : lines) out += Cp437(line) + "\r\n";
  return out;
}

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each pass takes the text up to the next CR LF and moves start past those two bytes, so
  // "a\r\n\r\n" gives {"a", ""}. An empty input gives no lines.
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  // If start stops short of the end, the file had bytes after its last CR LF. This check is what
  // makes the last line's CR LF part of every test.
  EXPECT_EQ(start, bytes.size()) << "bytes after the last CR LF";
  return lines;
}

// The settings and every record share this date, which is why each expected activity line reads
// 08/01/91.
constexpr platform::Date k010891 = 143022;  // 08/01/91

// These are the base settings for all tests: node 1, no exclusion, and no node-only, speed or
// drop-mark options. With changes them one field at a time.
BulletinSettings Settings() {
  BulletinSettings s;
  s.boardName = "THE SAMPLE BOARD";
  s.today = k010891;
  s.node = 1;
  return s;
}

// The fields are filled in order in the brace lists below. For example, {"Mary Jones", "Lakeside,
// MI", "2400", 2, At(7, 42), 1, 12, 2, 0, 1} is node 2 with 1 call, 12 minutes, 2 downloads, 0
// uploads and 1 message. The flags and level may be left off.
struct Call {
  std::string name;
  std::string city;
  std::string speed;
  int node;
  platform::Time time;
  int calls, minutes, downloads, uploads, messages;
  bool newUser = false;
  bool dropped = false;
  std::string level = "20";
};

// The tallies are narrowed to std::int16_t, so a value above 32767 does not reach the composer as
// given. That is why one case passes 99999 % 32768 (1695) to show a wide download count.
CallerRec Rec(const Call& c) {
  CallerRec r;
  r.name = c.name;
  r.city = c.city;
  r.speed = c.speed;
  r.node = static_cast<std::uint16_t>(c.node);
  r.date = k010891;
  r.time = c.time;
  r.calls = static_cast<std::int16_t>(c.calls);
  r.minutes = static_cast<std::int16_t>(c.minutes);
  r.downloads = static_cast<std::int16_t>(c.downloads);
  r.uploads = static_cast<std::int16_t>(c.uploads);
  r.messages = static_cast<std::int16_t>(c.messages);
  r.newUser = c.newUser;
  r.droppedCarrier = c.dropped;
  r.level = c.level;
  return r;
}

// This gives seconds since midnight, for example At(7, 42) = 7*3600 + 42*60 = 27720. One case
// passes -1 instead to stand for no valid time.
constexpr platform::Time At(int h, int m) {
  return h * 3600 + m * 60;
}

// clang-format off
TEST(BulletinComposer, TwoCallerDayIsWrittenByteForByte) {
  BulletinComposer composer(Settings());
  composer.Begin();
  // Over both callers the totals are 1+3 = 4 calls and 12+47 = 59 minutes, 2+0 downloads, 0+1
  // uploads and 1+4 messages. John Smith alone is new and dropped, so he is the single new user
  // and carrier drop and carries the NC mark.
  EXPECT_TRUE(composer.AddCaller(Rec({"Mary Jones", "Lakeside, MI", "2400", 2, At(7, 42), 1, 12, 2, 0, 1})));
  EXPECT_TRUE(composer.AddCaller(Rec({"John Smith", "Springfield, IL", "9600", 1, At(9, 5), 3, 47, 0, 1, 4, true, true})));
  composer.Finish();

  // Names come out in upper case. The file ends with a blank line and then @PAUSE@, each followed
  // by CR LF.
  EXPECT_EQ(composer.Bytes(), DosText({
      "@CLS@@0C@┌─────────────────────────────────────────────────────────────────────────────┐",
      "@0C@│@0B@                     THE SAMPLE BOARD presents Kestrel!                      @0C@│",
      "@0C@│                                                                             @0C@│",
      "@0C@│                                           @0F@Last   @0E@┌Todays Totals────────┐    @0C@│",
      "@0C@│ @0F@L Caller              Calling From       Called  Calls Time Dls Uls Msgs    @0C@│",
      "@0C@└─────────────────────────────────────────────────────────────────────────────┘",
      "@0A@  2 @0B@MARY JONES          @0C@Lakeside, MI        @0D@07:42@0E@     1@0B@   12@0F@    2   0   1@0A@  ",
      "@0A@  1 @0B@JOHN SMITH          @0C@Springfield, IL     @0D@09:05@0E@     3@0B@   47@0F@    0   1   4@0A@  NC",
      "",
      "@0F@   Activity for 08/01/91 includes 4 call(s) for 0 hour(s) and 59 minute(s).    ",
      "@0C@┌─────────────────────────────────────────────────────────────────────────────┐",
      "@0C@│ @0B@Downloads:@0A@  2@0B@  Uploads:@0A@  1@0B@  Messages:@0A@  5@0B@  New Users:@0A@  1@0B@  Drop Carriers:@0A@  1  @0C@│",
      "@0C@└─────────────────────────────────────────────────────────────────────────────┘",
      "@0A@                Kestrel 3.50 - today's callers for Wildcat BBS                 @0F@",
      "",
      "@PAUSE@",
  }));
}

// Lines of the file to check: an index from the start, or from the end when negative.
using LineChecks = std::vector<std::pair<int, std::string>>;

// listed counts the AddCaller calls that returned true. lineCount is the exact number of CR LF
// lines. A negative index in lines counts back from lineCount.
struct Case {
  std::string what;
  BulletinSettings settings;
  std::vector<Call> calls;
  int listed;      // rows written
  int lineCount;   // lines in the file
  LineChecks lines;
};

// A plain function pointer is enough because the lambdas passed here capture nothing and so
// convert to one.
BulletinSettings With(void (*change)(BulletinSettings&)) {
  BulletinSettings s = Settings();
  change(s);
  return s;
}

// These lines are shared by the table and by BeginStartsAfresh, which both expect the 16-line file
// a day with no listed callers produces.
const std::string kZeroTotals =
    "@0C@│ @0B@Downloads:@0A@  0@0B@  Uploads:@0A@  0@0B@  Messages:@0A@  0@0B@  New Users:@0A@  0@0B@  Drop Carriers:@0A@  0  @0C@│";
const std::string kFirstCaller =
    "@0C@               Congratulations!  You are the first caller today!               ";
const std::string kNoActivity =
    "@0F@    Activity for 08/01/91 includes 0 call(s) for 0 hour(s) and 0 minute(s).    ";

std::vector<Case> Cases() {
  // Some worked numbers from the table. 100+35 minutes make 2 hours 15. In the capped case,
  // 20000+20000 calls stop at 32767, and 30000+30000 minutes stop at 32767, which is 546*60+7. In
  // the node-only case the activity line counts only node 3: 1+2 calls and 10+20 minutes. 31999
  // minutes read as 533 hours 19.
  return {
      {"no callers: first-caller message and zeros", Settings(), {}, 0, 16,
       {{6, ""}, {7, kFirstCaller}, {8, ""}, {9, kNoActivity}, {10, "@0C@┌─────────────────────────────────────────────────────────────────────────────┐"}, {11, kZeroTotals},
        {12, "@0C@└─────────────────────────────────────────────────────────────────────────────┘"}, {15, "@PAUSE@"}}},
      {"without /E a caller with an empty level is listed and counted", Settings(),
       {{"EMPTY LEVEL", "Nowhere", "2400", 1, At(8, 0), 2, 30, 1, 1, 1, true, true, ""}}, 1, 15,
       {{6, "@0A@  1 @0B@EMPTY LEVEL         @0C@Nowhere             @0D@08:00@0E@     2@0B@   30@0F@    1   1   1@0A@  NC"},
        {8, "@0F@   Activity for 08/01/91 includes 2 call(s) for 0 hour(s) and 30 minute(s).    "}}},
      {"/E ignores the letter case of the level as typed",
       With([](BulletinSettings& s) { s.excludedLevel = "SYSOP"; }),
       {{"THE SYSOP", "Home", "LOCAL", 1, At(6, 0), 1, 5, 0, 0, 0, false, false, "Sysop"},
        {"A CALLER", "Away", "2400", 1, At(7, 0), 1, 6, 0, 0, 0, false, false, "20"}}, 1, 15,
       {{6, "@0A@  1 @0B@A CALLER            @0C@Away                @0D@07:00@0E@     1@0B@    6@0F@    0   0   0@0A@  "}}},
      {"135 minutes are 2 hours and 15 minutes", Settings(),
       {{"A", "X", "2400", 1, At(8, 0), 1, 100, 0, 0, 0}, {"B", "Y", "2400", 2, At(9, 0), 1, 35, 0, 0, 0}}, 2, 16,
       {{8, ""}, {9, "@0F@   Activity for 08/01/91 includes 2 call(s) for 2 hour(s) and 15 minute(s).    "}}},
      {"node-only: blank heading mark, four blanks, other nodes left out",
       With([](BulletinSettings& s) { s.nodeOnly = true; s.node = 3; }),
       {{"ON THREE", "Here", "2400", 3, At(8, 0), 1, 10, 1, 0, 0},
        {"ON ONE", "There", "2400", 1, At(8, 30), 5, 50, 5, 5, 5, true, true},
        {"AGAIN THREE", "Here", "2400", 3, At(9, 0), 2, 20, 0, 2, 0}}, 2, 16,
       {{4, "@0C@│ @0F@  Caller              Calling From       Called  Calls Time Dls Uls Msgs    @0C@│"},
        {6, "    @0B@ON THREE            @0C@Here                @0D@08:00@0E@     1@0B@   10@0F@    1   0   0@0A@  "},
        {7, "    @0B@AGAIN THREE         @0C@Here                @0D@09:00@0E@     2@0B@   20@0F@    0   2   0@0A@  "},
        {9, "@0F@   Activity for 08/01/91 includes 3 call(s) for 0 hour(s) and 30 minute(s).    "},
        {11, "@0C@│ @0B@Downloads:@0A@  1@0B@  Uploads:@0A@  2@0B@  Messages:@0A@  0@0B@  New Users:@0A@  0@0B@  Drop Carriers:@0A@  0  @0C@│"}}},
      {"/T-: speed right-justified in five, Baud heading",
       With([](BulletinSettings& s) { s.showSpeed = true; }),
       {{"LOCAL SYSOP", "Home", "LOCAL", 1, At(6, 0), 1, 5, 0, 0, 0},
        {"MODEM USER", "Away", "2400", 2, At(7, 0), 1, 6, 0, 0, 0}}, 2, 16,
       {{3, "@0C@│                                           @0F@       @0E@┌Todays Totals────────┐    @0C@│"},
        {4, "@0C@│ @0F@L Caller              Calling From         Baud  Calls Time Dls Uls Msgs    @0C@│"},
        {6, "@0A@  1 @0B@LOCAL SYSOP         @0C@Home                @0D@LOCAL@0E@     1@0B@    5@0F@    0   0   0@0A@  "},
        {7, "@0A@  2 @0B@MODEM USER          @0C@Away                @0D@ 2400@0E@     1@0B@    6@0F@    0   0   0@0A@  "}}},
      {"/D-: no C marks, other totals line, drops still counted",
       With([](BulletinSettings& s) { s.noDropMark = true; }),
       {{"NEW DROPPED", "A", "2400", 1, At(6, 0), 1, 5, 1, 2, 3, true, true},
        {"OLD DROPPED", "B", "2400", 1, At(7, 0), 1, 6, 0, 0, 0, false, true}}, 2, 16,
       {{6, "@0A@  1 @0B@NEW DROPPED         @0C@A                   @0D@06:00@0E@     1@0B@    5@0F@    1   2   3@0A@  N"},
        {7, "@0A@  1 @0B@OLD DROPPED         @0C@B                   @0D@07:00@0E@     1@0B@    6@0F@    0   0   0@0A@  "},
        {-5, "@0C@│ @0B@       Downloads:@0A@  1@0B@    Uploads:@0A@  2@0B@    Messages:@0A@  3@0B@    New Users:@0A@  1        @0C@│"}}},
      {"a carrier drop without a new-user mark stands right after the blanks", Settings(),
       {{"DROPPED", "A", "2400", 1, At(6, 0), 1, 5, 0, 0, 0, false, true}}, 1, 15,
       {{6, "@0A@  1 @0B@DROPPED             @0C@A                   @0D@06:00@0E@     1@0B@    5@0F@    0   0   0@0A@  C"},
        {-5, "@0C@│ @0B@Downloads:@0A@  0@0B@  Uploads:@0A@  0@0B@  Messages:@0A@  0@0B@  New Users:@0A@  0@0B@  Drop Carriers:@0A@  1  @0C@│"}}},
      {"/E: the excluded level is compared in full",
       With([](BulletinSettings& s) { s.excludedLevel = "WC1000"; }),
       {{"EXCLUDED", "A", "2400", 1, At(6, 0), 4, 40, 4, 4, 4, true, true, "WC1000"},
        {"PREFIX", "B", "2400", 1, At(7, 0), 1, 1, 0, 0, 0, false, false, "WC100"},
        {"NO LEVEL", "C", "2400", 1, At(8, 0), 1, 1, 0, 0, 0, false, false, ""}}, 2, 16,
       {{6, "@0A@  1 @0B@PREFIX              @0C@B                   @0D@07:00@0E@     1@0B@    1@0F@    0   0   0@0A@  "},
        {7, "@0A@  1 @0B@NO LEVEL            @0C@C                   @0D@08:00@0E@     1@0B@    1@0F@    0   0   0@0A@  "},
        {9, "@0F@    Activity for 08/01/91 includes 2 call(s) for 0 hour(s) and 2 minute(s).    "}}},
      {"node 10 shifts its row one column", Settings(),
       {{"TEN", "A", "2400", 10, At(6, 0), 1, 5, 0, 0, 0}}, 1, 15,
       {{6, "@0A@  10 @0B@TEN                 @0C@A                   @0D@06:00@0E@     1@0B@    5@0F@    0   0   0@0A@  "}}},
      {"no valid time shows blanks and the colon", Settings(),
       {{"NO TIME", "A", "2400", 1, -1, 1, 5, 0, 0, 0}}, 1, 15,
       {{6, "@0A@  1 @0B@NO TIME             @0C@A                   @0D@  :  @0E@     1@0B@    5@0F@    0   0   0@0A@  "}}},
      {"a 19-character name and city get one blank, names in upper case", Settings(),
       {{"abcdefghij klmnopqr", "Nineteen Characters", "2400", 1, At(6, 0), 1, 5, 0, 0, 0}}, 1, 15,
       {{6, "@0A@  1 @0B@ABCDEFGHIJ KLMNOPQR @0C@Nineteen Characters @0D@06:00@0E@     1@0B@    5@0F@    0   0   0@0A@  "}}},
      {"values wider than their column keep every column and the box border in place", Settings(),
       {{"BUSY", "A", "2400", 1, At(6, 0), 1234, 31999, 99999 % 32768, 0, 10000}}, 1, 15,
       {{6, "@0A@  1 @0B@BUSY                @0C@A                   @0D@06:00@0E@  1234@0B@31999@0F@ 1695   0999+@0A@  "},
        {-7, "@0F@ Activity for 08/01/91 includes 1234 call(s) for 533 hour(s) and 19 minute(s). "},
        {-5, "@0C@│ @0B@Downloads:@0A@99+@0B@  Uploads:@0A@  0@0B@  Messages:@0A@99+@0B@  New Users:@0A@  0@0B@  Drop Carriers:@0A@  0  @0C@│"}}},
      // A station following older rules may store one from a damaged log.
      {"a negative tally shows and counts as 0", Settings(),
       {{"A", "X", "2400", 1, At(8, 0), 1, -9211, -3, 0, 0}, {"B", "Y", "2400", 2, At(9, 0), 1, 30, 0, 0, 0}}, 2, 16,
       {{6, "@0A@  1 @0B@A                   @0C@X                   @0D@08:00@0E@     1@0B@    0@0F@    0   0   0@0A@  "},
        {-7, "@0F@   Activity for 08/01/91 includes 2 call(s) for 0 hour(s) and 30 minute(s).    "},
        {-5, "@0C@│ @0B@Downloads:@0A@  0@0B@  Uploads:@0A@  0@0B@  Messages:@0A@  0@0B@  New Users:@0A@  0@0B@  Drop Carriers:@0A@  0  @0C@│"}}},
      {"totals stop at the largest tally instead of wrapping", Settings(),
       {{"A", "X", "2400", 1, At(8, 0), 20000, 30000, 0, 0, 0}, {"B", "Y", "2400", 2, At(9, 0), 20000, 30000, 0, 0, 0}}, 2, 16,
       {{-7, "@0F@ Activity for 08/01/91 includes 32767 call(s) for 546 hour(s) and 7 minute(s). "}}},
      {"an over-long title is cut at the box's width, the board's colour codes kept",
       With([](BulletinSettings& s) { s.boardName = "@0E@THE VERY LONG NAMED BOARD OF THE NORTHERN LAKES AND THE RIVERS@0B@"; }),
       {}, 0, 16,
       {{1, "@0C@│@0B@@0E@THE VERY LONG NAMED BOARD OF THE NORTHERN LAKES AND THE RIV@0B@ presents Kestrel!@0C@│"}}},
      {"the board's control bytes become blanks, and a name past the box is cut",
       With([](BulletinSettings& s) { s.boardName = "@0E@NAME\x1b[2J\x07" + std::string(90, 'X'); }),
       {}, 0, 16,
       {{1, "@0C@│@0B@@0E@NAME [2J " + std::string(50, 'X') + " presents Kestrel!@0C@│"}}},
      {"a caller's codes and control characters become blanks",
       With([](BulletinSettings& s) { s.showSpeed = true; }),
       {{"EVIL\x1b[2J\x7f@X@", "@CLS@@PAUSE@", "@CLS@", 1, At(6, 0), 1, 5, 0, 0, 0},
        {std::string("NUL\0BEL\a", 8), "\r\nTAB\t", "\x08\x09", 1, At(7, 0), 1, 5, 0, 0, 0}}, 2, 16,
       {{6, "@0A@  1 @0B@EVIL [2J  X         @0C@ CLS  PAUSE         @0D@ CLS @0E@     1@0B@    5@0F@    0   0   0@0A@  "},
        {7, "@0A@  1 @0B@NUL BEL             @0C@  TAB               @0D@     @0E@     1@0B@    5@0F@    0   0   0@0A@  "}}},
  };
}
// clang-format on

TEST(BulletinComposer, Cases) {
  // Each case gets a fresh composer, so no totals or bytes carry over from the case before.
  for (const Case& c : Cases()) {
    // The case's text is attached to every failure inside this loop iteration.
    SCOPED_TRACE(c.what);
    BulletinComposer composer(c.settings);
    composer.Begin();
    int listed = 0;
    for (const Call& call : c.calls) listed += composer.AddCaller(Rec(call)) ? 1 : 0;
    composer.Finish();
    EXPECT_EQ(listed, c.listed);

    std::vector<std::string> lines = SplitLines(composer.Bytes());
    // The ASSERT keeps lines[at] in range below. A miscount ends the whole test, so the cases
    // after it are not run.
    ASSERT_EQ(static_cast<int>(lines.size()), c.lineCount);
    for (const auto& [index, expected] : c.lines) {
      int at = index < 0 ? c.lineCount + index : index;
      EXPECT_EQ(lines[at], Cp437(expected)) << "line " << at;
    }
  }
}

// The caller's name and city are themselves host codes. The checks require that the only @CLS@ is
// the composer's own at offset 0.
TEST(BulletinComposer, HostCodesFromCallersNeverReachTheFile) {
  BulletinSettings s = Settings();
  BulletinComposer composer(s);
  composer.Begin();
  composer.AddCaller(Rec({"@CLS@", "@PAUSE@@0C@", "2400", 1, At(6, 0), 1, 5, 0, 0, 0}));
  composer.Finish();
  const std::string& bytes = composer.Bytes();
  EXPECT_EQ(bytes.find("@CLS@"), 0u);
  EXPECT_EQ(bytes.find("@CLS@", 1), std::string::npos);
  // find returns the first match, so finding @PAUSE@ only 9 bytes ("@PAUSE@\r\n") before the end
  // means the city's @PAUSE@ never appears.
  EXPECT_EQ(bytes.find("@PAUSE@"), bytes.size() - std::string_view("@PAUSE@\r\n").size());
}

// Totals are read here before Finish, and noDropMark only hides the marks. Both callers dropped
// and one is new, so the counts are 2 and 1.
TEST(BulletinComposer, DropsAreCountedWithoutMarks) {
  BulletinSettings s = Settings();
  s.noDropMark = true;
  BulletinComposer composer(s);
  composer.Begin();
  composer.AddCaller(Rec({"ONE", "A", "2400", 1, At(6, 0), 1, 5, 0, 0, 0, false, true}));
  composer.AddCaller(Rec({"TWO", "B", "2400", 1, At(7, 0), 1, 5, 0, 0, 0, true, true}));
  EXPECT_EQ(composer.Totals().carrierDrops, 2);
  EXPECT_EQ(composer.Totals().newUsers, 1);
}

TEST(BulletinComposer, BeginStartsAfresh) {
  BulletinComposer composer(Settings());
  composer.Begin();
  composer.AddCaller(Rec({"ONE", "A", "2400", 1, At(6, 0), 3, 5, 1, 1, 1}));
  composer.Finish();
  composer.Begin();
  composer.Finish();
  EXPECT_EQ(composer.Totals().calls, 0);
  std::vector<std::string> lines = SplitLines(composer.Bytes());
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[9], Cp437(kNoActivity));
}

}  // namespace
