/*
 * Turns the hide file's text into upper-case lists of levels and names and tests callers against
 * them. ReadHideFile reads the file with a bound, tells a missing file apart from a bad one, and
 * hands the text to ParseHideFile. ParseHideFile rebuilds the list from empty and stops at the
 * first bad line. Hides compares a caller's trimmed, upper-cased level and name with the stored
 * entries.
 */
#include "app/hide_file.h"

#include "platform/dos_file.h"
#include "platform/text_helpers.h"

namespace app {
namespace {

// Blanks and tabs are cut at both ends, and a carriage return at the end as well, so lines ending
// in CR LF parse like lines ending in LF.
std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

}  // namespace

// Levels are checked before names, and either match hides the caller; an empty list skips its
// upper-casing. A record level of " sysop " becomes "SYSOP" and matches the entry "level Sysop".
bool HideList::Hides(const CallerRec& rec) const {
  if (!levels.empty()) {
    const std::string level = platform::UpperCase(Trimmed(rec.level.view()));
    for (const std::string& hidden : levels) {
      if (hidden == level) return true;
    }
  }
  if (!names.empty()) {
    const std::string name = platform::UpperCase(Trimmed(rec.name.view()));
    for (const std::string& hidden : names) {
      if (hidden == name) return true;
    }
  }
  return false;
}

bool ParseHideFile(std::string_view text, HideList& list, std::string& problem) {
  list = HideList{};
  int lineNumber = 0;
  // Using <= lets the text after the last newline count as a line. For "a\nb" the lines are "a"
  // and "b", after which start is 4 and the loop ends. A text ending in "\n" gives a last empty
  // line, which is skipped.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = Trimmed(text.substr(start, end - start));
    ++lineNumber;
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    for (char c : line) {
      const auto code = static_cast<unsigned char>(c);
      if (code < 32 && c != '\t') {
        problem =
            "line " + platform::IntToText(lineNumber) + ": a control byte; is it a text file?";
        return false;
      }
    }
    // The word is what comes before the first blank or tab, so "name  John  Smith" gives "JOHN
    // SMITH". Inner blanks are kept, and a record's name must match them exactly.
    const std::size_t blank = line.find_first_of(" \t");
    const std::string word = platform::UpperCase(line.substr(0, blank));
    const std::string value =
        blank == std::string::npos ? "" : platform::UpperCase(Trimmed(line.substr(blank)));
    if ((word != "LEVEL" && word != "NAME") || value.empty()) {
      problem = "line " + platform::IntToText(lineNumber) +
                ": not \"level <level>\" or \"name <caller's name>\"";
      return false;
    }
    (word == "LEVEL" ? list.levels : list.names).push_back(value);
  }
  return true;
}

HideRead ReadHideFile(std::string_view name, HideList& list, std::string& problem) {
  list = HideList{};
  std::string text;
  // Reading up to one byte past the limit lets a file that is too large be told apart from one
  // exactly at the limit.
  const int error = platform::ReadWholeFile(name, text, kHideFileMaxBytes + 1);
  if (error != platform::kDosOk) {
    // Only an open that found nothing counts as no hide file; every other error is reported as
    // bad.
    if (platform::OpenFoundNothing(error, name)) return HideRead::kMissing;
    problem = "cannot be read (DOS error " + platform::IntToText(error) + ")";
    return HideRead::kBad;
  }
  if (text.size() > kHideFileMaxBytes) {
    problem = "larger than " + platform::IntToText(kHideFileMaxBytes) + " bytes";
    return HideRead::kBad;
  }
  return ParseHideFile(text, list, problem) ? HideRead::kRead : HideRead::kBad;
}

}  // namespace app
