/*
 * Turns Kestrel's line about a kept day into the journal's shorter form, or nullopt for any other
 * line or one that does not parse.
 */
#include "tools/watch/kept_day_line.h"

#include "app/call_texts.h"

namespace watch {

std::optional<std::string> KeptDayJournalLine(std::string_view line) {
  if (!line.starts_with(app::kDayKeptStart)) return std::nullopt;
  line.remove_prefix(app::kDayKeptStart.size());
  // "12/12/26: 15 in K261212.DAT."
  const std::size_t colon = line.find(": ");
  const std::size_t in = line.find(" in ", colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || in == std::string_view::npos || colon == 0) {
    return std::nullopt;
  }
  std::string_view file = line.substr(in + 4);
  if (file.ends_with('.')) file.remove_suffix(1);
  const std::string_view count = line.substr(colon + 2, in - colon - 2);
  // The count must be digits only, and "1" alone takes the singular, e.g. "15" gives "15 callers
  // in K261212.DAT".
  if (count.empty() || file.empty() ||
      count.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return "kept " + std::string(line.substr(0, colon)) + ": " + std::string(count) +
         (count == "1" ? " caller in " : " callers in ") + std::string(file);
}

}  // namespace watch
