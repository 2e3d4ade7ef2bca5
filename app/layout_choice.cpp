/*
 * Picks the layout the run writes with. RunLayout returns null when no layout file was named, and
 * null means the built-in layout. It also returns null when the named file is refused. On a
 * refusal it puts a note on the status line. It then either writes the error and the mistake to
 * KESTREL.ERR, or, if this node already logged the same message today, prints both to standard
 * error only. LoggedToday finds earlier entries by searching the error log's text.
 */
#include "app/layout_choice.h"

#include <cstdio>
#include <string>

#include "app/run_state.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "platform/dates.h"
#include "platform/dos_file.h"
#include "platform/text_helpers.h"

namespace app {
namespace {

// The error log is read this far to find today's entries.
constexpr std::size_t kErrorLogLook = 4 * 1024 * 1024;

}  // namespace

std::string LayoutRefusedMessage(std::string_view file) {
  return "Non-Fatal Error.  Layout " + std::string(file) + " refused; the built-in layout is used.";
}

// True when an entry in KESTREL.ERR is this message, then CR LF, then "Date : " with today's date,
// and the rest of that date line ends with this node's "Node : " field. For node 3 that field is
// "Node :  3", padded to two columns. A log that cannot be read counts as not logged, so the error
// is written again.
bool LoggedToday(std::string_view message) {
  const RunState& run = TheRun();
  std::string log;
  const std::string name = std::string(run.site.masterPath.view()) + "KESTREL.ERR";
  if (platform::ReadWholeFile(name, log, kErrorLogLook) == platform::kDosOk) {
    const std::string entry =
        std::string(message) + "\r\nDate : " + platform::DateToText("mm/dd/yy", platform::Today());
    const std::string node =
        "Node : " + platform::PadLeft(platform::IntToText(run.site.nodeNumber), 2);
    // Each match moves the search one byte on, so a match whose line names another node does not
    // hide a later match for this node.
    for (std::size_t at = 0; (at = log.find(entry, at)) != std::string::npos; ++at) {
      const std::size_t end = log.find("\r\n", at + entry.size());
      const std::string_view rest = std::string_view(log).substr(
          at + entry.size(),
          end == std::string::npos ? std::string::npos : end - at - entry.size());
      if (rest.ends_with(node)) return true;
    }
  }
  return false;
}

std::shared_ptr<const Layout> RunLayout() {
  const std::string& file = TheRun().options.layoutFile;
  if (file.empty()) return nullptr;
  auto layout = std::make_shared<Layout>();
  LayoutMistake mistake;
  if (ReadLayoutFile(file, file, *layout, mistake)) return layout;
  console::ShowActivity("Layout refused; the built-in layout is used.", console::kStatusLine);
  const std::string message = LayoutRefusedMessage(file);
  if (LoggedToday(message)) {
    // Standard error still says it at every run.
    std::fprintf(stderr, "kestrel: %s\nkestrel: %s\n", message.c_str(), mistake.Text().c_str());
  } else {
    console::SetErrorDetail({mistake.Text()});
    console::LogError(message);
  }
  return nullptr;
}

}  // namespace app
