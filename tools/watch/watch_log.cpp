#include "tools/watch/watch_log.h"

#include <cstdio>

namespace watch {

std::string Timestamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
  return text;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Kestrel rings the bell with its error messages: a sound, not a character of the line.
    if (byte == 0x07) continue;
    out += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return out;
}

void LogLine(std::string_view text) {
  const std::string line = Timestamp(std::time(nullptr)) + Printable(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace watch
