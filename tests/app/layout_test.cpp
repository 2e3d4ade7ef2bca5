/*
 * Tests the bulletin layout language from text to bytes. Layout text from the shipped files,
 * inline strings or a file on disk is parsed into a Layout, then handed in BulletinSettings to a
 * BulletinComposer, and the bytes it writes for sample callers are compared exactly. Rec,
 * SampleCallers and Settings build fixed inputs, Parsed turns a parse failure into a test failure,
 * and Compose drives the composer in its required order. The mistake tests check the exact
 * message, including the file, line and column it names.
 */
#include "app/layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/display_file.h"
#include "app/stats_bulletin.h"
#include "app/version.h"
#include "tests/fixtures/display_files.h"

namespace {

namespace fs = std::filesystem;
using app::BulletinComposer;
using app::BulletinSettings;
using app::CallerRec;
using app::Layout;
using app::LayoutMistake;

// One fixed day for every sample, so the dates in the output never change between runs.
constexpr platform::Date k010891 = 143022;  // 08/01/91

// Reads a file of the source tree in binary so CR LF bytes compare exactly; a file that cannot be
// opened gives an empty string.
std::string Source(const std::string& path) {
  std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// `minute` counts from midnight and is stored as seconds: 7 * 60 + 42 = 462 gives 27720.
CallerRec Rec(std::string name, std::string city, int node, platform::Date date, int minute,
              int calls, int minutes, bool newUser = false, bool dropped = false) {
  CallerRec r;
  r.name = name;
  r.city = city;
  r.speed = "9600";
  r.node = static_cast<std::uint16_t>(node);
  r.date = date;
  r.time = minute * 60;
  r.calls = static_cast<std::int16_t>(calls);
  r.minutes = static_cast<std::int16_t>(minutes);
  r.downloads = 2;
  r.uploads = 1;
  r.messages = 3;
  r.newUser = newUser;
  r.droppedCarrier = dropped;
  r.level = "20";
  return r;
}

// A repeat caller, a new user who dropped carrier, and a caller of the day before whose name is
// longer than its column.
std::vector<CallerRec> SampleCallers() {
  return {Rec("Mary Jones", "Lakeside, MI", 2, k010891, 7 * 60 + 42, 1, 12),
          Rec("John Smith", "Springfield, IL", 1, k010891, 9 * 60 + 5, 3, 47, true, true),
          Rec("a name much longer than its column", "Far", 1, k010891 - 1, 23 * 60, 1, 5)};
}

// A parse failure fails the test with the mistake's text, but the layout is still returned so the
// test goes on.
std::shared_ptr<const Layout> Parsed(std::string_view text, std::string_view name = "TEST.LAY") {
  auto layout = std::make_shared<Layout>();
  LayoutMistake mistake;
  EXPECT_TRUE(app::ParseLayout(text, name, *layout, mistake)) << mistake.Text();
  return layout;
}

// Begin, one AddCaller per caller, then Finish, in that order, before the bytes are taken.
std::string Compose(BulletinSettings settings, const std::vector<CallerRec>& callers) {
  BulletinComposer composer(std::move(settings));
  composer.Begin();
  for (const CallerRec& rec : callers) composer.AddCaller(rec);
  composer.Finish();
  return composer.Bytes();
}

BulletinSettings Settings(std::shared_ptr<const Layout> layout = nullptr) {
  BulletinSettings s;
  s.boardName = "THE SAMPLE BOARD";
  s.today = k010891;
  s.node = 1;
  s.layout = std::move(layout);
  return s;
}

// The built-in layout ships as dist/layouts/default.lay for sysops to start from; read from
// that file it writes the very bytes of the built-in one, for every switch that shapes it.
TEST(Layout, TheShippedDefaultIsTheBuiltInOne) {
  const std::string shipped = Source("dist/layouts/default.lay");
  EXPECT_EQ(shipped, app::DefaultLayoutText());
  const auto fromFile = Parsed(shipped, "default.lay");
  // Four switches, one bit each, so the 16 variants cover every combination.
  for (int variant = 0; variant < 16; ++variant) {
    BulletinSettings s = Settings();
    s.showSpeed = variant & 1;
    s.noDropMark = variant & 2;
    s.nodeOnly = variant & 4;
    s.keptDay = variant & 8;
    BulletinSettings withFile = s;
    withFile.layout = fromFile;
    EXPECT_EQ(Compose(withFile, SampleCallers()), Compose(s, SampleCallers())) << variant;
  }
  // The first 200 bytes also match the expected display file of the display-file tests.
  EXPECT_EQ(Compose(Settings(), SampleCallers()).substr(0, 200),
            fixtures::ExpectedDisplayFile("two_callers.txt", "08/01/91").substr(0, 200));
}

// Each example layout of dist/layouts/ against its expected file (the version shown as
// {VERSION}), with one day's callers and with the last callers.
TEST(Layout, ExampleLayoutsWriteTheirExpectedFiles) {
  struct Example {
    std::string layout;
    bool last;
    std::string expected;
  };
  for (const Example& e :
       {Example{"plain.lay", false, "plain.txt"}, Example{"last10.lay", true, "last10.txt"},
        Example{"ansi.lay", false, "ansi.txt"}}) {
    SCOPED_TRACE(e.layout);
    LayoutMistake mistake;
    auto layout = std::make_shared<Layout>();
    ASSERT_TRUE(app::ReadLayoutFile(std::string(KESTREL_SOURCE_DIR) + "/dist/layouts/" + e.layout,
                                    e.layout, *layout, mistake))
        << mistake.Text();
    BulletinSettings s = Settings(layout);
    s.lastCallers = e.last;
    std::string got = Compose(s, SampleCallers());
    fixtures::ReplaceAll(got, app::kVersionText, "{VERSION}");
    const std::string expectedPath = "tests/fixtures/layouts/" + e.expected;
    // With this variable set, the fixture is first rewritten from the current output, so the
    // comparison passes.
    if (std::getenv("KESTREL_WRITE_LAYOUT_FIXTURES") != nullptr) {
      std::ofstream(std::string(KESTREL_SOURCE_DIR) + "/" + expectedPath, std::ios::binary) << got;
    }
    EXPECT_EQ(got, Source(expectedPath)) << fixtures::Readable(got);
  }
}

// Names come out upper case. NAME:8 pads to 8 on the right, >12 aligns right, ^14 centres with the
// odd space on the right (3 and 4). With + a value may pass its width, so CITY writes all 11
// characters; CALLS 123 in 2 columns gives 9+.
TEST(Layout, WidthsAlignmentsAndNumbersTooWide) {
  const auto layout = Parsed(
      "[caller]\n[{NAME:8}|{NAME:>12}|{NAME:^14+}|{CITY:<5+}|{CALLS:>2}|{MINUTES:<4}|{MINUTES:^"
      "6}|{ROW}]\n");
  CallerRec rec = Rec("Ann Lee", "Springfield", 1, k010891, 60, 123, 45);
  EXPECT_EQ(Compose(Settings(layout), {rec}),
            "[ANN LEE |     ANN LEE|   ANN LEE    |Springfield|9+|45  |  45  |1]\r\n");
}

TEST(Layout, BranchesAndLinesOfBranchesAlone) {
  const auto layout = Parsed(
      "[caller]\n{IF NEWUSER}\nnew: {NAME}\n{ELSE}\nold: {NAME}\n{END}\n"
      "{IFNOT DROPPED}kept the line{END}\n");
  // A line holding only branch codes writes no line, but the line whose branch is false for the
  // dropped caller A still writes an empty line.
  EXPECT_EQ(Compose(Settings(layout), {Rec("A", "X", 1, k010891, 1, 1, 1, true, true),
                                       Rec("B", "Y", 1, k010891, 2, 1, 1)}),
            "new: A\r\n\r\nold: B\r\nkept the line\r\n");
}

TEST(Layout, AnsiColoursBecomeColourCodes) {
  // Bold yellow on blue; reset; bright red (90s); a colour then a background of its own.
  const auto layout =
      Parsed("[header]\n\x1b[1;33;44mA\x1b[0mB\x1b[91mC\x1b[m\x1b[32;41mD\n[caller]\n");
  EXPECT_EQ(Compose(Settings(layout), {}), "@1E@A@07@B@0C@C@07@@42@D\r\n");
}

TEST(Layout, Utf8BoxesBecomeCodePage437AndAnEditorsRecordIsNotRead) {
  // The bytes from 0x1A on are not read, so the editor's record after it does not reach the
  // output.
  const auto layout = Parsed("[header]\n┌─╔═█░\n[caller]\n\x1aSAUCE00\x01\x02");
  EXPECT_EQ(Compose(Settings(layout), {}), "\xDA\xC4\xC9\xCD\xDB\xB0\r\n");
}

TEST(Layout, TheEmptyPartWritesADayWithoutCallers) {
  // With an [empty] part, NoCallers writes only that part, with {NONE} filled in; without one, the
  // header and footer are written.
  const auto layout = Parsed("[header]\nH\n[caller]\nC\n[footer]\nF {NONE}\n[empty]\nE {NONE}\n");
  BulletinComposer composer(Settings(layout));
  composer.NoCallers("none kept");
  EXPECT_EQ(composer.Bytes(), "E none kept\r\n");
  const auto noEmpty = Parsed("[header]\nH\n[caller]\nC\n[footer]\nF {NONE}\n");
  BulletinComposer without(Settings(noEmpty));
  without.NoCallers("none kept");
  EXPECT_EQ(without.Bytes(), "H\r\nF none kept\r\n");
}

// A layout with a mistake: the file, the line, the column and what is wrong.
TEST(Layout, MistakesAreNamedWithTheirPlace) {
  struct Case {
    std::string what;
    std::string text;
    std::string message;
  };
  // The text is nine bytes over kLayoutMaxBytes, counting the [caller] line.
  const std::string huge = "[caller]\n" + std::string(app::kLayoutMaxBytes, 'x');
  for (const Case& c : std::vector<Case>{
           {"an unknown code", "[caller]\n{NAME} {NAEM}\n",
            "MY.LAY line 2, column 8: an unknown code {NAEM}"},
           {"a width past 80 columns", "[caller]\n{CITY:81}\n",
            "MY.LAY line 2, column 1: a width of 81: a line has 1 to 80 columns"},
           {"a width that is no number", "[caller]\n{CITY:wide}\n",
            "MY.LAY line 2, column 1: a width that is not a number of columns"},
           {"an unclosed code", "[header]\nab {DATE\n[caller]\n",
            "MY.LAY line 2, column 4: an unclosed code: no } after {"},
           {"a cursor-moving escape sequence", "[header]\nok\x1b[2;5Hthere\n[caller]\n",
            "MY.LAY line 2, column 3: an escape sequence other than a colour (ESC[2;5H): a "
            "cursor move or screen change the BBS's file cannot hold"},
           {"a screen-clearing sequence", "[header]\n\x1b[2J\n[caller]\n",
            "MY.LAY line 2, column 1: an escape sequence other than a colour (ESC[2J): a cursor "
            "move or screen change the BBS's file cannot hold"},
           {"a lone escape byte",
            "[caller]\n\x1b"
            "c\n",
            "MY.LAY line 2, column 1: an escape byte that starts no colour sequence"},
           {"a binary file",
            std::string("\x7f"
                        "ELF\x02\x01\x01\0\0\0",
                        10),
            "MY.LAY line 1, column 1: a control byte (127) that the BBS would act on"},
           {"a binary file with a NUL", std::string("PK\0\0", 4),
            "MY.LAY line 1, column 3: a NUL byte: a binary file, not a layout"},
           {"a huge file", huge,
            "MY.LAY line 1, column 1: the file is larger than 65536 bytes; is it a layout?"},
           {"a caller's code in the header", "[header]\n{NAME}\n[caller]\n",
            "MY.LAY line 2, column 1: {NAME} is a caller's value: it belongs in [caller]"},
           {"no caller part", "[header]\ntext\n", "MY.LAY line 3, column 1: no [caller] part"},
           {"an IF never ended", "[caller]\nx{IF SPEED}y\n[footer]\n",
            "MY.LAY line 2, column 2: an {IF} without its {END}"},
           {"an END without IF", "[caller]\n{END}\n",
            "MY.LAY line 2, column 1: {END} without {IF}"},
           {"a CENTRE left open", "[caller]\n{CENTRE 20}x\n",
            "MY.LAY line 2, column 1: a {CENTRE} not closed on its line"},
           {"an unknown question", "[caller]\n{IF RAIN}x{END}\n",
            "MY.LAY line 2, column 1: an unknown question {IF RAIN}"},
           {"a part twice", "[caller]\nx\n[caller]\n",
            "MY.LAY line 3, column 1: a second [caller] part"},
           {"a tab", "[caller]\n\tx\n",
            "MY.LAY line 2, column 1: a control byte (9) that the BBS would act on"},
           {"a character code page 437 lacks", "[caller]\nok €\n",
            "MY.LAY line 2, column 4: a character that code page 437 does not have"},
       }) {
    SCOPED_TRACE(c.what);
    Layout layout;
    LayoutMistake mistake;
    EXPECT_FALSE(app::ParseLayout(c.text, "MY.LAY", layout, mistake));
    EXPECT_EQ(mistake.Text(), c.message);
  }
}

// The built-in layouts are written in the language they give the sysop, and read as any.
TEST(Layout, TheBuiltInLayoutsAreSound) {
  // Each built-in layout must parse like a sysop's file, so a mistake in one shows here.
  for (std::string_view text :
       {app::DefaultLayoutText(), app::TopCallersLayoutText(), app::SummaryLayoutText()}) {
    Layout layout;
    LayoutMistake mistake;
    EXPECT_TRUE(app::ParseLayout(text, "built-in", layout, mistake)) << mistake.Text();
  }
}

// The README's table names every code a layout may use.
TEST(Layout, TheReadmeListsEveryCode) {
  const std::string readme = Source("README.md");
  // Each code must appear as a table cell of the form | `{CODE}` |.
  for (const app::LayoutCodeInfo& info : app::LayoutCodes()) {
    EXPECT_NE(readme.find("| `{" + std::string(info.name) + "}` |"), std::string::npos)
        << info.name;
  }
}

TEST(Layout, AFileThatCannotBeReadIsNamed) {
  Layout layout;
  LayoutMistake mistake;
  const fs::path dir = fs::temp_directory_path() / ("kestrel-layout-" + std::to_string(getpid()));
  fs::create_directories(dir);
  EXPECT_FALSE(app::ReadLayoutFile((dir / "NONE.LAY").string(), "NONE.LAY", layout, mistake));
  // A file that cannot be read has no line, so the message starts with the file's name and has no
  // line or column.
  EXPECT_EQ(mistake.line, 0);
  EXPECT_TRUE(mistake.Text().starts_with("NONE.LAY: the file cannot be read")) << mistake.Text();
  fs::remove_all(dir);
}

}  // namespace
