// kestrel-preview end to end: the demo's hello screen (kept with a fixed date in the fixtures)
// as an ANSI file byte for byte, as an HTML page, and as a picture whose size and cell colours
// are read back with libpng; the terminal form; and the files and command lines it refuses.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string PreviewBinary() {
  return (fs::path(KESTREL_BINARY).parent_path() / "kestrel-preview").string();
}

fs::path Fixture(const std::string& name) {
  return fs::path(KESTREL_SOURCE_DIR) / "tests" / "fixtures" / "preview" / name;
}

// An RGB picture read back with libpng.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  std::uint32_t Pixel(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
  }
  // The colours of the 8 x 16 pixels of the cell at a row and column (both from 0).
  std::set<std::uint32_t> CellColours(int row, int col) const {
    std::set<std::uint32_t> colours;
    for (int y = row * 16; y < row * 16 + 16; ++y) {
      for (int x = col * 8; x < col * 8 + 8; ++x) colours.insert(Pixel(x, y));
    }
    return colours;
  }
};

bool ReadPicture(const fs::path& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

// The PC's colours as the picture draws them.
constexpr std::uint32_t kBlack = 0x000000, kRed = 0xAA0000, kLightBlue = 0x5555FF,
                        kLightRed = 0xFF5555, kLightCyan = 0x55FFFF, kYellow = 0xFFFF55,
                        kWhite = 0xFFFFFF, kLightMagenta = 0xFF55FF;

class KestrelPreview : public ::testing::Test {
 protected:
  RunResult Preview(std::vector<std::string> args) const {
    return tree.Run(RunSpec(std::move(args), {}, {}, PreviewBinary()));
  }
  fs::path Out(const std::string& name) const { return tree.Root() / name; }

  BbsTree tree;
};

// The demo's node 3 hello screen: six head lines, six callers, six tail lines drawn, then an
// empty line and the pause, which the picture leaves out.
constexpr int kHelloRows = 6 + 6 + 6;

TEST_F(KestrelPreview, TheDemoHelloScreenAsAnsiHtmlAndPicture) {
  RunResult run = Preview({"--ansi", Out("h.ans").string(), "--html", Out("h.html").string(),
                           "--png", Out("h.png").string(), Fixture("HELLO3.BBS").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(BbsTree::ReadFile(Out("h.ans")), BbsTree::ReadFile(Fixture("HELLO3.ans")));
  EXPECT_EQ(BbsTree::ReadFile(Out("h.html")), BbsTree::ReadFile(Fixture("HELLO3.html")));

  Picture picture;
  ASSERT_TRUE(ReadPicture(Out("h.png"), picture));
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 16 * kHelloRows);
  struct CellColour {
    int row, col;
    std::set<std::uint32_t> colours;
    const char* what;
  };
  const std::vector<CellColour> cells = {
      {0, 0, {kBlack, kLightRed}, "top-left corner of the head box"},
      {0, 40, {kBlack, kLightRed}, "top line of the head box"},
      {2, 40, {kBlack}, "blank inside the head box"},
      {3, 52, {kBlack, kYellow}, "Todays Totals tab"},
      {4, 2, {kBlack, kWhite}, "column heading"},
      {6, 4, {kBlack, kLightCyan}, "first caller's name"},
      {6, 44, {kBlack, kLightMagenta}, "first caller's log-on time"},
      {kHelloRows - 1, 79, {kBlack}, "beyond the credit line"},
  };
  for (const CellColour& cell : cells) {
    EXPECT_EQ(picture.CellColours(cell.row, cell.col), cell.colours) << cell.what;
  }
}

TEST_F(KestrelPreview, BackgroundsAndBlinkInThePicture) {
  // Blue background; then background C (blinking red) with light blue: drawn steady on red.
  BbsTree::WriteFile(Out("c.bbs"), "@1E@\xDB\xDB@C9@\xDB \r\n@PAUSE@");
  RunResult run = Preview({"--png", Out("c.png").string(), Out("c.bbs").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Picture picture;
  ASSERT_TRUE(ReadPicture(Out("c.png"), picture));
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 16);
  EXPECT_EQ(picture.CellColours(0, 0), std::set<std::uint32_t>{kYellow});  // full block
  EXPECT_EQ(picture.CellColours(0, 2), std::set<std::uint32_t>{kLightBlue});
  EXPECT_EQ(picture.CellColours(0, 3), std::set<std::uint32_t>{kRed});
  EXPECT_EQ(picture.CellColours(0, 4), std::set<std::uint32_t>{kBlack});
}

TEST_F(KestrelPreview, TheTerminalShowsGlyphsColoursPausesAndPageBreaks) {
  BbsTree::WriteFile(Out("t.bbs"), "@CLS@@0C@\xDA\xC4@X@\r\n@CLS@@9F@a\r\n\r\n@PAUSE@");
  RunResult run = Preview({Out("t.bbs").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "\x1b[0;91;40m┌─@X@\x1b[0m\n"
            "\x1b[0;2m[new page]\x1b[0m\n"
            "\x1b[0;97;44;5ma\x1b[0m\n"
            "\x1b[0m\n"
            "\x1b[0;2m[pause]\x1b[0m\n");
}

// Plain text for a pipe or a log: --text, or NO_COLOR set (an empty NO_COLOR is not set).
TEST_F(KestrelPreview, TextAndNoColorShowThePlainText) {
  BbsTree::WriteFile(Out("t.bbs"), "@CLS@@0C@\xDA\xC4@X@\r\n@CLS@@9F@a  \r\n\r\n@PAUSE@");
  const std::string plain = "┌─@X@\n[new page]\na\n\n[pause]\n";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    bool colours;
  };
  const Case cases[] = {
      {{"--text"}, {}, false},
      {{}, {{"NO_COLOR", "1"}}, false},
      {{}, {{"NO_COLOR", ""}}, true},
      {{"--text"}, {{"NO_COLOR", ""}}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(Out("t.bbs").string());
    RunResult run = tree.Run(RunSpec(args, c.env, {}, PreviewBinary()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (c.colours) {
      EXPECT_NE(run.out.find("\x1b["), std::string::npos);
    } else {
      EXPECT_EQ(run.out, plain);
    }
  }
}

TEST_F(KestrelPreview, WhatIsNotADisplayFileIsRefused) {
  struct Refused {
    const char* what;
    std::string file;  // written first when `bytes` is set
    std::string bytes;
    const char* reason;
  };
  const std::vector<Refused> cases = {
      {"binary", "bin.bbs", std::string("@0A@ab\0\0\x01", 7), "control byte 0x00"},
      {"huge", "huge.bbs", std::string(1024 * 1024 + 1, 'a'), "too large"},
      {"missing", "none.bbs", {}, "No such file"},
      {"directory", "WC30", {}, "directory"},
  };
  for (const Refused& c : cases) {
    if (!c.bytes.empty()) BbsTree::WriteFile(Out(c.file), c.bytes);
    RunResult run = Preview({"--html", Out("r.html").string(), Out(c.file).string()});
    EXPECT_EQ(run.exitCode, 2) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_NE(run.err.find(Out(c.file).string()), std::string::npos) << c.what << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << run.err;
    EXPECT_FALSE(fs::exists(Out("r.html"))) << c.what;
  }
}

TEST_F(KestrelPreview, CommandLine) {
  BbsTree::WriteFile(Out("d.bbs"), "@0A@hello\r\n");
  struct Line {
    std::vector<std::string> args;
    int exitCode;
    const char* inOut;  // a part of standard output, or of standard error when it fails
  };
  const std::vector<Line> lines = {
      {{"--help"}, 0, "Usage: kestrel-preview"},
      {{"--version"}, 0, "kestrel-preview 3.50"},
      {{}, 2, "no display file given"},
      {{"--png"}, 2, "--png needs a file name"},
      {{"--frames", Out("d.bbs").string()}, 2, "unknown option --frames"},
      {{Out("d.bbs").string(), Out("d.bbs").string()}, 2, "only one display file"},
      {{"--html", Out("d.bbs").string(), Out("d.bbs").string()}, 2, "the display file itself"},
      {{"--ansi", Out("no/such/dir/x.ans").string(), Out("d.bbs").string()}, 1, "cannot write"},
      {{"C:\\D.BBS"}, 0, "hello"},  // a DOS name, found without regard to case
  };
  for (const Line& line : lines) {
    RunResult run = Preview(line.args);
    EXPECT_EQ(run.exitCode, line.exitCode) << line.args.size() << run.err;
    const std::string& text = line.exitCode == 0 ? run.out : run.err;
    EXPECT_NE(text.find(line.inOut), std::string::npos) << line.inOut << "\n" << text;
  }
  EXPECT_EQ(BbsTree::ReadFile(Out("d.bbs")), "@0A@hello\r\n");
}

}  // namespace
}  // namespace e2e
