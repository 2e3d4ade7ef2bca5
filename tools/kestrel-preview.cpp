// kestrel-preview: shows a display file (HELLOn.BBS, BULLn.BBS, KESTREL.BBS) as the BBS's
// callers see it, on the terminal or as an ANSI file, a PNG picture or an HTML page.
//
//   kestrel-preview [--text] [--ansi OUT] [--png OUT] [--html OUT] FILE
//   kestrel-preview --layout LAYOUT [--last] [--text] [--ansi OUT] [--png OUT] [--html OUT]
//
// FILE is a Linux path or a DOS name (drive letters mapped through KESTREL_DRIVE_X). Without an
// output option the file is shown on standard output with UTF-8 glyphs and ANSI colours; with
// --text, or NO_COLOR set to anything but nothing, as plain UTF-8 text.
//
// Exit codes: 0 done, 1 an output could not be written, 2 usage, or FILE unreadable or not a
// display file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/layout.h"
#include "app/layout_sample.h"
#include "app/version.h"
#include "platform/dos_name.h"
#include "tools/preview/display_screen.h"
#include "tools/preview/renderers.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::string input;
  std::string ansi;
  std::string png;
  std::string html;
  bool text = false;
  std::string layout;  // a layout tried on sample callers instead of a display file
  bool last = false;   // the sample as the last callers across days
};

void PrintUsage(std::FILE* out) {
  std::fputs(
      "Usage: kestrel-preview [--text] [--ansi OUT] [--png OUT] [--html OUT] FILE\n"
      "  Shows a display file (e.g. C:\\WC30\\DISP\\HELLO1.BBS) as the BBS's callers see it.\n"
      "  Without an output option it is shown here, with colours.\n"
      "  --text      shows it here as plain text, without colours (as NO_COLOR does)\n"
      "  --ansi OUT  writes an ANSI file (code page 437, colour sequences) for art tools\n"
      "  --png OUT   writes a picture: 80 columns of the PC's 8x16 font, 640 pixels wide\n"
      "  --html OUT  writes one self-contained HTML page\n"
      "  --layout LAYOUT [--last]\n"
      "              checks a layout file and shows it with sample callers instead of a\n"
      "              display file (--last: as the last callers across days)\n"
      "  --help, --version\n"
      "Exit codes: 0 done, 1 an output could not be written, 2 usage or unreadable file.\n",
      out);
}

enum class Parse { kRun, kHelp, kVersion, kError };

Parse ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return Parse::kHelp;
    if (arg == "--version") return Parse::kVersion;
    if (arg == "--text") {
      options.text = true;
      continue;
    }
    if (arg == "--last") {
      options.last = true;
      continue;
    }
    std::string* target = arg == "--ansi"     ? &options.ansi
                          : arg == "--png"    ? &options.png
                          : arg == "--html"   ? &options.html
                          : arg == "--layout" ? &options.layout
                                              : nullptr;
    if (target != nullptr) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "kestrel-preview: %s needs a file name\n", argv[i]);
        return Parse::kError;
      }
      *target = argv[++i];
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "kestrel-preview: unknown option %s\n", argv[i]);
      return Parse::kError;
    }
    if (!options.input.empty()) {
      std::fprintf(stderr, "kestrel-preview: only one display file may be given\n");
      return Parse::kError;
    }
    options.input = arg;
  }
  if (!options.layout.empty() && !options.input.empty()) {
    std::fprintf(stderr, "kestrel-preview: a layout or a display file, not both\n");
    return Parse::kError;
  }
  if (options.input.empty() && options.layout.empty()) {
    std::fprintf(stderr, "kestrel-preview: no display file given\n");
    return Parse::kError;
  }
  return Parse::kRun;
}

// Reads at most one byte more than a display file may hold, so that a huge file or a device
// that never ends is refused instead of filling memory.
bool ReadInput(const std::string& path, std::string& bytes, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "it is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  bytes.resize(preview::kMaxDisplayFileSize + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) {
    error = "it cannot be read";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool WriteOutput(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "kestrel-preview: cannot write %s: %s\n", path.c_str(),
                 errno != 0 ? std::strerror(errno) : "write failed");
    return false;
  }
  return true;
}

// The page's title: the file's own name, its bytes beyond printable ASCII shown as "?".
std::string Title(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return name;
}

int Run(const Options& options) {
  const std::string& input = options.layout.empty() ? options.input : options.layout;
  const std::optional<std::string> path = platform::ToLinuxPath(input);
  std::string bytes;
  std::string error = "no such file";
  if (path && !options.layout.empty()) {
    // A layout: checked, then written with sample callers; that is the display file shown.
    auto layout = std::make_shared<app::Layout>();
    app::LayoutMistake mistake;
    if (!app::ReadLayoutFile(*path, input, *layout, mistake)) {
      std::fprintf(stderr, "kestrel-preview: %s\n", mistake.Text().c_str());
      return kExitUsage;
    }
    bytes = app::SampleBulletin(layout, options.last);
  } else if (!path || !ReadInput(*path, bytes, error)) {
    std::fprintf(stderr, "kestrel-preview: cannot read %s: %s\n", input.c_str(), error.c_str());
    if (const std::optional<std::string> note = platform::UnmappedDriveNote(input)) {
      std::fprintf(stderr, "kestrel-preview: %s\n", note->c_str());
    }
    return kExitUsage;
  }
  if (const std::string problem = preview::DisplayFileProblem(bytes); !problem.empty()) {
    std::fprintf(stderr, "kestrel-preview: %s: %s\n", input.c_str(), problem.c_str());
    return kExitUsage;
  }
  for (const std::string* out : {&options.ansi, &options.png, &options.html}) {
    if (!out->empty() && SameFile(*out, *path)) {
      std::fprintf(stderr, "kestrel-preview: %s is the display file itself; not overwritten\n",
                   out->c_str());
      return kExitUsage;
    }
  }
  const std::vector<preview::Row> rows = preview::ParseDisplayFile(bytes);
  if (options.ansi.empty() && options.png.empty() && options.html.empty()) {
    // NO_COLOR (no-color.org): present and not empty.
    const char* noColour = std::getenv("NO_COLOR");
    const bool colours = !options.text && (noColour == nullptr || noColour[0] == '\0');
    const std::string text = preview::RenderTerminal(rows, colours);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout)) {
      std::fprintf(stderr, "kestrel-preview: cannot write to standard output\n");
      return kExitFailed;
    }
    return kExitDone;
  }
  int result = kExitDone;
  if (!options.ansi.empty() && !WriteOutput(options.ansi, preview::RenderAnsi(rows))) {
    result = kExitFailed;
  }
  if (!options.png.empty()) {
    std::string png;
    if (!preview::RenderPng(rows, png, error)) {
      std::fprintf(stderr, "kestrel-preview: cannot draw %s: %s\n", input.c_str(), error.c_str());
      result = kExitFailed;
    } else if (!WriteOutput(options.png, png)) {
      result = kExitFailed;
    }
  }
  if (!options.html.empty() &&
      !WriteOutput(options.html, preview::RenderHtml(rows, Title(*path)))) {
    result = kExitFailed;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  switch (ParseOptions(argc, argv, options)) {
    case Parse::kHelp:
      PrintUsage(stdout);
      return kExitDone;
    case Parse::kVersion:
      std::printf("kestrel-preview %.*s\n", static_cast<int>(app::kVersionText.size()),
                  app::kVersionText.data());
      return kExitDone;
    case Parse::kError:
      PrintUsage(stderr);
      return kExitUsage;
    case Parse::kRun:
      break;
  }
  return Run(options);
}
