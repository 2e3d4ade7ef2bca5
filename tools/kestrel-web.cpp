// kestrel-web: writes the BBS's web directory of today's and yesterday's callers.
//
//   kestrel-web --database NAME [--network N] [--station S] [--logs DIR] [--display FILE]
//               [--title TEXT] [--exclude LEVEL] [--node N] [--no-cities] OUTDIR
//
// OUTDIR receives index.html (one self-contained page: the callers screen as the BBS shows
// it, the same callers as a table, yesterday's callers, and the statistics of both as inline
// SVG), today.json, yesterday.json (the format of kestrel-check --dump) and stats.json; each
// is written whole, so a web server never serves half of one. Run it after each call (the
// watcher's [web] section), from cron or from a BBS event.
//
// A database directory that is not there, an index without its data file, a rebuild's copy of
// the old files or a database kept locked is refused: a page of no callers would pass for the
// day. A directory with no database yet (a fresh install) gives the page of an empty day.
//
// Exit codes: 0 written, 1 the database could not be read or a file not written, 2 usage.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/version.h"
#include "platform/dates.h"
#include "platform/dos_name.h"
#include "platform/text_helpers.h"
#include "tools/web/web_directory.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fputs(
      "Usage: kestrel-web --database NAME [options] OUTDIR\n"
      "  Writes index.html, today.json, yesterday.json and stats.json into OUTDIR.\n"
      "  --database NAME  the callers database, e.g. C:\\WC30\\KESTREL\\KESTREL\n"
      "  --network N      network kind of the nodes sharing it: 0 none (default), 2 DOS file\n"
      "                   sharing (a read lock is held while the callers are read)\n"
      "  --station S      station number for --network 2 (default 249; not a running node's)\n"
      "  --logs DIR       the master path with ACTIVITY.0nn: calls per hour and dropped\n"
      "                   carriers are counted call by call from the logs\n"
      "  --display FILE   the display file to show as the BBS shows it (e.g. HELLO1.BBS);\n"
      "                   without it the screen is composed from the callers\n"
      "  --title TEXT     the page's title, e.g. the board's name\n"
      "  --exclude LEVEL  leaves out callers of this level (as the node's /E)\n"
      "  --node N         only the callers of node N (as /N-)\n"
      "  --no-cities      leaves the callers' cities out of every file\n"
      "  --help, --version\n"
      "Exit codes: 0 written, 1 not written, 2 usage.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  platform::DateUnitStart();
  web::WebOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      PrintUsage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("kestrel-web %.*s\n", static_cast<int>(app::kVersionText.size()),
                  app::kVersionText.data());
      return 0;
    }
    if (arg == "--no-cities") {
      options.noCities = true;
      continue;
    }
    const bool takesValue = arg == "--database" || arg == "--network" || arg == "--station" ||
                            arg == "--logs" || arg == "--display" || arg == "--title" ||
                            arg == "--exclude" || arg == "--node";
    if (takesValue) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kestrel-web: %s needs a value\n", argv[i]);
        PrintUsage(stderr);
        return 2;
      }
      const std::string value = argv[++i];
      std::optional<unsigned> n;
      if (arg == "--database") options.database = value;
      if (arg == "--logs") options.logs = value;
      if (arg == "--display") options.display = value;
      if (arg == "--title") options.title = value;
      if (arg == "--exclude")
        options.filter.excludedLevel = platform::UpperCase(value.substr(0, 10));
      if (arg == "--network" || arg == "--station" || arg == "--node") {
        const unsigned most = arg == "--network" ? 255 : arg == "--node" ? 10 : 65535;
        n = platform::DigitsToNumber(value, most);
        if (!n || (arg == "--node" && *n == 0)) {
          std::fprintf(stderr, "kestrel-web: %s %s is not a valid number\n", argv[i - 1], argv[i]);
          return 2;
        }
        if (arg == "--network") options.netKind = static_cast<std::uint8_t>(*n);
        if (arg == "--station") options.station = static_cast<std::uint16_t>(*n);
        if (arg == "--node") options.filter.onlyNode = static_cast<int>(*n);
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "kestrel-web: unknown option %s\n", argv[i]);
      PrintUsage(stderr);
      return 2;
    }
    if (!options.outDir.empty()) {
      std::fprintf(stderr, "kestrel-web: only one output directory may be given\n");
      return 2;
    }
    options.outDir = arg;
  }
  if (options.database.empty() || options.outDir.empty()) {
    std::fprintf(stderr, "kestrel-web: %s\n",
                 options.database.empty() ? "no --database given" : "no output directory given");
    PrintUsage(stderr);
    return 2;
  }
  const std::optional<std::string> out = platform::ToLinuxPath(options.outDir);
  if (!out) {
    std::fprintf(stderr, "kestrel-web: %s cannot be used as a directory\n", options.outDir.c_str());
    return 2;
  }
  options.outDir = *out;
  std::string problem;
  if (!web::WriteWebDirectory(options, problem)) {
    std::fprintf(stderr, "kestrel-web: the web directory was not written: %s\n", problem.c_str());
    return 1;
  }
  return 0;
}
