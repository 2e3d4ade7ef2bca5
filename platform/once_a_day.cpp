/*
 * Remembers, for one day at a time, which keys have already been said, and mirrors that set to a
 * small text file so the answer survives a restart. FirstToday first calls Load for the day asked
 * about, answers from the in-memory set, and rewrites the whole file through Save when a new key
 * is added. Load only adds keys from a file whose heading names that same day. Save writes the
 * heading and every writable key. A failed write is kept in problem_ and handed out once by
 * TakeProblem, until a later successful Save resets it.
 */
#include "platform/once_a_day.h"

#include <charconv>
#include <cstdio>

#include "platform/dos_file.h"
#include "platform/whole_file.h"

namespace platform {
namespace {

// The file's first line is this text followed by the day in YYYY-MM-DD form; Load compares this
// prefix byte for byte.
constexpr std::string_view kHeading = "kestrel once-a-day ";

// Only a key with no byte below 0x20 and no 0x7f is written, so no key can split into two lines.
// An empty key is never written, since it would read back as a blank line.
bool Writable(std::string_view key) {
  for (char c : key) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return !key.empty();
}

std::string DayText(Date day) {
  int d = 0, m = 0, y = 0;
  DateToDMY(day, d, m, y);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// Only the exact ten-character form is accepted. from_chars must use up every character of each
// field, so a field with a sign, a space or one digit short is refused. DateFromDMY then judges
// whether the numbers form a real date.
Date DayFromText(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return kBadDate;
  auto number = [&](std::size_t at, std::size_t length, int& value) {
    const char* end = text.data() + at + length;
    auto [stop, err] = std::from_chars(text.data() + at, end, value);
    return err == std::errc() && stop == end;
  };
  int y = 0, m = 0, d = 0;
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return kBadDate;
  return DateFromDMY(d, m, y);
}

}  // namespace

OnceADay::OnceADay(std::string path) : path_(std::move(path)) {}

// This runs before every answer, so keys another process saved for the same day are picked up.
// Within a day the set only grows: a missing or damaged file takes nothing away.
void OnceADay::Load(Date day) {
  if (day_ != day) {
    said_.clear();
    day_ = day;
  }
  if (path_.empty()) return;
  // One byte past the most a file of ours holds tells a larger one, which is none of ours.
  std::string bytes;
  if (ReadWholeFile(path_, bytes, kMaxFileBytes + 1) != kDosOk || bytes.size() > kMaxFileBytes) {
    return;
  }
  // The first line names the day; a file of another day, or not in this form, says nothing.
  const std::size_t firstEnd = bytes.find('\n');
  if (firstEnd == std::string::npos) return;
  const std::string_view first(bytes.data(), firstEnd);
  if (first.substr(0, kHeading.size()) != kHeading ||
      DayFromText(first.substr(kHeading.size())) != day) {
    return;
  }
  std::size_t at = firstEnd + 1;
  // The lines after the heading are keys. A final line with no newline is dropped, and so is any
  // key that is not writable.
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) break;  // a line cut short is not trusted
    const std::string_view key(bytes.data() + at, end - at);
    if (Writable(key)) said_.emplace(key);
    at = end + 1;
  }
}

bool OnceADay::Save(Date day) {
  if (path_.empty()) return true;
  std::string bytes = std::string(kHeading) + DayText(day) + "\n";
  for (const std::string& key : said_) {
    if (Writable(key)) bytes += key + "\n";
  }
  const WholeFileResult result = WriteFileWhole(path_, bytes, 0644);
  if (result.Ok()) {
    problemSaid_ = false;
    problem_.clear();
    return true;
  }
  if (!problemSaid_) problem_ = path_ + ": " + result.Reason();
  return false;
}

// A key that cannot be written is still added to the set, so it is said once per process rather
// than once per day.
bool OnceADay::FirstToday(std::string_view key, Date day) {
  Load(day);
  if (said_.count(key) != 0) return false;
  said_.emplace(key);
  if (Writable(key)) Save(day);
  return true;
}

std::string OnceADay::TakeProblem() {
  if (problem_.empty() || problemSaid_) return {};
  problemSaid_ = true;
  return problem_;
}

}  // namespace platform
