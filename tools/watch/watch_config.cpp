/*
 * Turns the watcher's TOML configuration text into a WatchConfig, stopping at the first problem
 * and reporting it as a ConfigError with a line, a dotted key and a message. LoadWatchConfig reads
 * the file with a size cap and passes the text to ParseWatchConfig, which parses the TOML and
 * hands the root table to ParseTable. ParseTable checks the top-level keys in a fixed order and
 * passes [[node]], [daily]/[[daily]] and [web] tables to their own parsers. Node and daily outputs
 * go through the exported ParseOutputs. The program, workdir and web directory paths are checked
 * on the file system while parsing.
 */
#include "tools/watch/watch_config.h"

#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/watch/regular_file.h"

namespace watch {
namespace {

// The limit for LoadWatchConfig. It reads one byte more than this, so that a larger file shows up
// as too large instead of being cut short and parsed.
constexpr std::size_t kMaxConfigBytes = 1 << 20;  // a sysop's file is a few hundred bytes

// toml++ records where each node began in the text. This gives that 1-based line for error
// messages.
int LineOf(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

// Fills every field of `error` and returns false, so each check can end with `return Fail(...)`.
bool Fail(ConfigError& error, int line, std::string key, std::string message) {
  error.line = line;
  error.key = std::move(key);
  error.message = std::move(message);
  return false;
}

// This follows symlinks, because it uses stat rather than lstat. A missing path or a stat failure
// counts as not a directory.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path must be a regular file (after symlinks) that this process may execute. A directory with
// the execute bit therefore does not count.
bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The directory beside the watcher wins over PATH. PATH entries are tried in order and an empty or
// relative entry is skipped. For example, PATH "/usr/bin::bin:/bin" tries only /usr/bin and then
// /bin.
std::optional<std::string> FindProgram(const ProgramSearch& search, const std::string& name) {
  if (!search.besideWatcher.empty() && IsExecutable(search.besideWatcher + "/" + name)) {
    return search.besideWatcher + "/" + name;
  }
  std::stringstream dirs(search.path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty() || dir.front() != '/') continue;  // never the current directory
    if (IsExecutable(dir + "/" + name)) return dir + "/" + name;
  }
  return std::nullopt;
}

// A whole number from 0 to 59 or 23 in "hh:mm".
bool ParseClock(std::string_view text, int& hour, int& minute) {
  // "07:30" gives hour 7 and minute 30. "7:30" fails the length check, "24:00" fails the hour
  // range, and "0x:30" fails because from_chars must use both digits.
  if (text.size() != 5 || text[2] != ':') return false;
  auto two = [&](std::size_t at, int max, int& out) {
    auto [end, err] = std::from_chars(text.data() + at, text.data() + at + 2, out);
    return err == std::errc() && end == text.data() + at + 2 && out >= 0 && out <= max;
  };
  return two(0, 23, hour) && two(3, 59, minute);
}

// Only a TOML integer from 0 to 1,000,000 is accepted. Floats, strings and negative values give
// nullopt, and each caller narrows the range further.
std::optional<int> WholeNumber(const toml::node& node) {
  if (const auto* value = node.as_integer()) {
    const std::int64_t v = value->get();
    if (v >= 0 && v <= 1'000'000) return static_cast<int>(v);
  }
  return std::nullopt;
}

// On failure `out` is left untouched. It is written only when the value is a non-empty string
// starting with '/'.
bool AbsolutePath(const toml::node& node, std::string& out) {
  const auto* text = node.as_string();
  if (text == nullptr || text->get().empty() || text->get().front() != '/') return false;
  out = text->get();
  return true;
}

// A program the file names (absolute, executable), or else the one of that name found by
// `search`; `line` is where a missing one is reported.
bool ProgramPath(const toml::node* given, int line, const std::string& key, const std::string& name,
                 const ProgramSearch& search, std::string& path, ConfigError& error) {
  // A program given in the file is taken as written and never searched for. Only an absent key
  // falls back to FindProgram.
  if (given != nullptr) {
    if (!AbsolutePath(*given, path)) {
      return Fail(error, LineOf(*given), key, "must be an absolute path");
    }
    if (!IsExecutable(path)) {
      return Fail(error, LineOf(*given), key, path + " is not an executable file");
    }
    return true;
  }
  std::optional<std::string> found = FindProgram(search, name);
  if (!found) {
    // A missing key has no node of its own, so the caller's `line` is reported (the table's line,
    // or 1 for the root).
    return Fail(error, line, key, "missing, and no " + name + " beside kestrel-watch or on PATH");
  }
  path = *found;
  return true;
}

// A top-level key written below a table header belongs to that table in TOML; the message
// then says where it goes.
std::string WithTopLevelHint(const std::string& key, std::string message) {
  // Only the keys that could be meant for the root get the hint. A misplaced "deadline_seconds"
  // gets no hint.
  static const std::set<std::string> kTopLevel = {"kestrel", "workdir", "poll_seconds"};
  if (kTopLevel.count(key) != 0) {
    message += " (" + key + " is a top-level key: top-level keys go before the first [table])";
  }
  return message;
}

// Fails at the first key not in `known` and reports that key's own line. Its name is prefixed,
// e.g. "node[2].colour" for an unknown key in the second [[node]].
bool CheckKeys(const toml::table& table, const std::set<std::string>& known,
               const std::string& prefix, ConfigError& error) {
  for (auto&& [key, value] : table) {
    if (known.count(std::string(key.str())) == 0) {
      return Fail(error, static_cast<int>(key.source().begin.line), prefix + std::string(key.str()),
                  WithTopLevelHint(std::string(key.str()), "unknown key"));
    }
    (void)value;
  }
  return true;
}

// `index` is 1-based and used only in keys, e.g. "node[1].number". The number's uniqueness is
// checked against the nodes already appended, so config.nodes keeps the file's order with distinct
// numbers.
bool ParseNode(const toml::table& table, int index, WatchConfig& config, ConfigError& error) {
  const std::string prefix = "node[" + std::to_string(index) + "].";
  const int line = LineOf(table);
  if (!CheckKeys(table, {"number", "outputs"}, prefix, error)) return false;
  NodeConfig node;
  node.line = line;
  const toml::node* number = table.get("number");
  if (number == nullptr) return Fail(error, line, prefix + "number", "missing");
  std::optional<int> n = WholeNumber(*number);
  // WholeNumber has already ruled out negatives, so this leaves 0 to 10.
  if (!n || *n > 10) {
    return Fail(error, LineOf(*number), prefix + "number", "must be a node number from 0 to 10");
  }
  node.number = *n;
  for (const NodeConfig& other : config.nodes) {
    if (other.number == node.number) {
      return Fail(error, LineOf(*number), prefix + "number",
                  "node " + std::to_string(*n) + " is already configured");
    }
  }
  // Outputs are optional for a node. An absent key leaves outputs empty and nodeOnly false.
  if (const toml::node* outputs = table.get("outputs")) {
    if (!outputs->is_string())
      return Fail(error, LineOf(*outputs), prefix + "outputs", "must be a text");
    node.outputsText = outputs->as_string()->get();
    std::string message;
    if (!ParseOutputs(node.outputsText, node.outputs, node.nodeOnly, message)) {
      return Fail(error, LineOf(*outputs), prefix + "outputs", message);
    }
  }
  config.nodes.push_back(std::move(node));
  return true;
}

// `name` is "daily" for a [daily] table, "daily[N]" for the Nth [[daily]] table.
bool ParseDaily(const toml::table& table, const std::string& name, WatchConfig& config,
                ConfigError& error) {
  const int line = LineOf(table);
  if (!CheckKeys(table, {"at", "node", "outputs"}, name + ".", error)) return false;
  DailyConfig daily;
  const toml::node* at = table.get("at");
  if (at == nullptr) return Fail(error, line, name + ".at", "missing");
  if (!at->is_string() || !ParseClock(at->as_string()->get(), daily.hour, daily.minute)) {
    return Fail(error, LineOf(*at), name + ".at",
                "must be a time of day \"hh:mm\" (00:00 to 23:59)");
  }
  // An absent node key keeps DailyConfig's default of 1.
  if (const toml::node* node = table.get("node")) {
    std::optional<int> n = WholeNumber(*node);
    if (!n || *n > 10) {
      return Fail(error, LineOf(*node), name + ".node", "must be a node number from 0 to 10");
    }
    daily.node = *n;
  }
  const toml::node* outputs = table.get("outputs");
  if (outputs == nullptr) return Fail(error, line, name + ".outputs", "missing");
  if (!outputs->is_string())
    return Fail(error, LineOf(*outputs), name + ".outputs", "must be a text");
  daily.outputsText = outputs->as_string()->get();
  // /N- may appear in a daily's outputs, but the flag it sets is dropped here.
  bool nodeOnly = false;
  std::string message;
  // keptDay is true only here, which is the only place /Y may be used.
  if (!ParseOutputs(daily.outputsText, daily.outputs, nodeOnly, message, /*keptDay=*/true)) {
    return Fail(error, LineOf(*outputs), name + ".outputs", message);
  }
  config.dailies.push_back(std::move(daily));
  return true;
}

// The switches of kestrel-web that the sysop may add; the database, the logs, the network and
// the directory are the watcher's own.
bool ParseWebArgs(const std::vector<std::string>& words, std::vector<std::string>& args,
                  std::string& message) {
  // Each switch except --no-cities must be followed by its value. For example, ["--title", "My
  // BBS", "--no-cities"] is accepted as three arguments, while a trailing "--title" fails with
  // "needs a value".
  args.clear();
  static const std::set<std::string> kWithValue = {"--display", "--title",    "--exclude",
                                                   "--node",    "--database", "--station"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--no-cities") {
      args.push_back(word);
      continue;
    }
    if (kWithValue.count(word) == 0) {
      message = "\"" + word +
                "\" is not a switch the watcher passes on (--display, --title, --exclude, "
                "--node, --no-cities, --database, --station)";
      return false;
    }
    if (i + 1 >= words.size()) {
      message = "\"" + word + "\" needs a value";
      return false;
    }
    args.push_back(word);
    // The value is consumed without any check, so a value that starts with "--" is passed on as it
    // is.
    args.push_back(words[++i]);
  }
  return true;
}

// The order is dir (required, an existing directory), then args, then the program. A failure in an
// earlier one hides problems in the later ones.
bool ParseWeb(const toml::table& table, const ProgramSearch& search, WatchConfig& config,
              ConfigError& error) {
  const int line = LineOf(table);
  if (!CheckKeys(table, {"dir", "program", "args"}, "web.", error)) return false;
  WebConfig web;
  const toml::node* dir = table.get("dir");
  if (dir == nullptr) return Fail(error, line, "web.dir", "missing: the directory to write");
  if (!AbsolutePath(*dir, web.dir)) {
    return Fail(error, LineOf(*dir), "web.dir", "must be an absolute path");
  }
  if (!IsDirectory(web.dir)) {
    return Fail(error, LineOf(*dir), "web.dir", web.dir + " is not a directory");
  }
  if (const toml::node* args = table.get("args")) {
    // A text split at spaces, or an array of texts for a value with spaces in it (a title).
    std::vector<std::string> words;
    // A string value is split at whitespace, so quoting cannot keep a title with spaces together;
    // that needs the array form.
    if (const auto* text = args->as_string()) {
      web.argsText = text->get();
      std::istringstream split{web.argsText};
      std::string word;
      while (split >> word) words.push_back(word);
    } else if (const auto* list = args->as_array()) {
      for (const toml::node& item : *list) {
        if (!item.is_string()) {
          return Fail(error, LineOf(item), "web.args", "must be a text or an array of texts");
        }
        words.push_back(item.as_string()->get());
        // For an array, argsText is the items joined by single spaces. This is for display only;
        // `words` keeps the item boundaries.
        web.argsText += (web.argsText.empty() ? "" : " ") + words.back();
      }
    } else {
      return Fail(error, LineOf(*args), "web.args", "must be a text or an array of texts");
    }
    std::string message;
    if (!ParseWebArgs(words, web.args, message)) {
      return Fail(error, LineOf(*args), "web.args", message);
    }
  }
  if (!ProgramPath(table.get("program"), line, "web.program", "kestrel-web", search, web.program,
                   error)) {
    return false;
  }
  config.web = std::move(web);
  return true;
}

bool ParseTable(const toml::table& root, const ProgramSearch& search, WatchConfig& config,
                ConfigError& error) {
  // The unknown-key check comes first, so a misplaced key is reported before any missing one.
  if (!CheckKeys(root,
                 {"kestrel", "workdir", "poll_seconds", "deadline_seconds", "drives", "node",
                  "daily", "web"},
                 "", error)) {
    return false;
  }
  if (!ProgramPath(root.get("kestrel"), 1, "kestrel", "kestrel", search, config.kestrel, error)) {
    return false;
  }

  const toml::node* workdir = root.get("workdir");
  if (workdir == nullptr) return Fail(error, 1, "workdir", "missing");
  if (!AbsolutePath(*workdir, config.workdir)) {
    return Fail(error, LineOf(*workdir), "workdir", "must be an absolute path");
  }
  if (!IsDirectory(config.workdir)) {
    return Fail(error, LineOf(*workdir), "workdir", config.workdir + " is not a directory");
  }

  if (const toml::node* poll = root.get("poll_seconds")) {
    std::optional<int> seconds = WholeNumber(*poll);
    if (!seconds || *seconds > 3600) {
      return Fail(error, LineOf(*poll), "poll_seconds",
                  "must be a whole number of seconds from 0 to 3600");
    }
    config.pollSeconds = *seconds;
  }

  if (const toml::node* deadline = root.get("deadline_seconds")) {
    std::optional<int> seconds = WholeNumber(*deadline);
    if (!seconds || *seconds < 1 || *seconds > 86400) {
      return Fail(error, LineOf(*deadline), "deadline_seconds",
                  "must be a whole number of seconds from 1 to 86400");
    }
    config.deadlineSeconds = *seconds;
  }

  // Drive keys are single letters of either case and are stored upper-case. "c" becomes 'C', and
  // "cc" or "1" fails. TOML treats "c" and "C" as distinct keys, so a file with both gets "drive
  // given twice" on the second one. Directories are only checked to be absolute, not to exist.
  if (const toml::node* drives = root.get("drives")) {
    const toml::table* table = drives->as_table();
    if (table == nullptr) return Fail(error, LineOf(*drives), "drives", "must be a table");
    for (auto&& [key, value] : *table) {
      const std::string name(key.str());
      const int line = static_cast<int>(key.source().begin.line);
      char letter = name.size() == 1 ? name[0] : '\0';
      if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
      if (letter < 'A' || letter > 'Z') {
        return Fail(error, line, "drives." + name,
                    WithTopLevelHint(name, "a drive is one letter from A to Z"));
      }
      if (config.drives.count(letter) != 0) {
        return Fail(error, line, "drives." + name, "drive given twice");
      }
      std::string dir;
      if (!AbsolutePath(value, dir)) {
        return Fail(error, line, "drives." + name, "must be an absolute path");
      }
      config.drives[letter] = dir;
    }
  }

  const toml::node* nodes = root.get("node");
  if (nodes == nullptr) return Fail(error, 1, "node", "missing: at least one [[node]] table");
  // A single [node] table is a table, not an array, so it is rejected here. Only [[node]] entries
  // are accepted.
  const toml::array* list = nodes->as_array();
  if (list == nullptr || list->empty()) {
    return Fail(error, LineOf(*nodes), "node", "must be one or more [[node]] tables");
  }
  int index = 0;
  // index counts from 1 so that messages match the sysop's view of the file: the first [[node]] is
  // node[1].
  for (const toml::node& entry : *list) {
    ++index;
    const toml::table* table = entry.as_table();
    if (table == nullptr) {
      return Fail(error, LineOf(entry), "node[" + std::to_string(index) + "]", "must be a table");
    }
    if (!ParseNode(*table, index, config, error)) return false;
  }

  if (const toml::node* daily = root.get("daily")) {
    // [[daily]] gives an array and a single [daily] gives a table. Both end up in config.dailies
    // in file order.
    if (const toml::array* jobs = daily->as_array()) {
      int job = 0;
      for (const toml::node& entry : *jobs) {
        ++job;
        const std::string name = "daily[" + std::to_string(job) + "]";
        const toml::table* table = entry.as_table();
        if (table == nullptr) return Fail(error, LineOf(entry), name, "must be a table");
        if (!ParseDaily(*table, name, config, error)) return false;
      }
    } else if (const toml::table* table = daily->as_table()) {
      if (!ParseDaily(*table, "daily", config, error)) return false;
    } else {
      return Fail(error, LineOf(*daily), "daily", "must be a [daily] table or [[daily]] tables");
    }
  }

  if (const toml::node* web = root.get("web")) {
    const toml::table* table = web->as_table();
    if (table == nullptr) return Fail(error, LineOf(*web), "web", "must be a table");
    if (!ParseWeb(*table, search, config, error)) return false;
  }
  return true;
}

}  // namespace

// The whole of `text` is a number from `low` to `high` (an empty text is not).
bool NumberIn(std::string_view text, int low, int high) {
  // from_chars accepts leading zeros and a minus sign but not '+'. So "007" passes as 7, "-3"
  // parses and then fails the range, and "+5" fails. A value too big for int gives an error.
  int value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && err == std::errc() && end == text.data() + text.size() && value >= low &&
         value <= high;
}

bool ParseOutputs(std::string_view text, std::vector<std::string>& outputs, bool& nodeOnly,
                  std::string& message, bool keptDay) {
  // Both outputs are cleared first, so on failure they hold only the switches accepted before the
  // bad one.
  outputs.clear();
  nodeOnly = false;
  bool screen = false;
  // Holds one letter for each list switch seen: P, U, W or Y. A second entry means two lists were
  // asked for.
  std::string lists;  // /Y, /P, /U: one of them at most
  std::istringstream words{std::string(text)};
  std::string word;
  while (words >> word) {
    // The letter is the upper-cased second character and the operand is everything after it. "/h3"
    // gives H and "3", and "-P10+" gives P and "10+". A single "/" has no letter and is not a
    // switch.
    const char letter = word.size() >= 2
                            ? static_cast<char>(std::toupper(static_cast<unsigned char>(word[1])))
                            : '\0';
    if ((word[0] != '/' && word[0] != '-') || letter == '\0') {
      message = "\"" + word + "\" is not a switch";
      return false;
    }
    const std::string operand = word.substr(2);
    if (letter == 'L' || letter == 'A') {
      message = "\"" + word + "\" is a scan switch; the watcher chooses the scan itself";
      return false;
    }
    if (letter == 'H' || letter == 'B') {
      // /H takes 1 to 10 and /B takes 1 to 1000. The screen flag then allows only one of the two,
      // so "/H2 /B50" fails on /B50.
      const int max = letter == 'H' ? 10 : 1000;
      if (!NumberIn(operand, 1, max)) {
        message = "\"" + word + "\" needs a number from 1 to " + std::to_string(max);
        return false;
      }
      if (screen) {
        message = "only one /H or /B switch may be given";
        return false;
      }
      screen = true;
    } else if (letter == 'E') {
      if (operand.empty()) {
        message = "\"" + word + "\" needs a level, e.g. /ESYSOP";
        return false;
      }
    } else if (letter == 'N' || letter == 'D' || letter == 'S' || letter == 'T') {
      // These switches take only "-" as their operand, so "/N-" passes and "/N" or "/Nx" fails.
      if (operand != "-") {
        message = "\"" + word + "\" is written /" + std::string(1, letter) + "-";
        return false;
      }
      if (letter == 'N') nodeOnly = true;
    } else if (letter == 'Y') {
      if (!keptDay) {
        message = "\"" + word +
                  "\" (a kept day's bulletin) goes in [daily]'s outputs only: a node's runs "
                  "record calls, which /Y cannot go with";
        return false;
      }
      // A bare /Y is allowed. With an operand, it must be 1 to 3660 days back.
      if (!operand.empty() && !NumberIn(operand, 1, 3660)) {
        message = "\"" + word + "\" is /Y (yesterday) or /Y# with a number of days back";
        return false;
      }
    } else if (letter == 'F') {
      // A layout file of the Kestrel directory (the watcher's workdir), named without a path.
      if (operand.empty() || operand.find_first_of("/\\:") != std::string::npos || operand == "." ||
          operand == "..") {
        message =
            "\"" + word + "\" names a layout file of the Kestrel directory, e.g. /FLAST10.LAY";
        return false;
      }
    } else if (letter == 'P') {
      std::string count = operand;
      // "/P10+" is checked as 10. "/P+" leaves an empty count and fails.
      if (!count.empty() && count.back() == '+') count.pop_back();
      if (!NumberIn(count, 1, 999)) {
        message = "\"" + word + "\" is /P# (the last # callers, 1 to 999), or /P#+ oldest first";
        return false;
      }
      lists.push_back('P');
    } else if (letter == 'U') {
      // The first operand character chooses the ranking. The rest, if any, is a day count from 1
      // to 3660. "/UC30" passes, "/UC" passes with no days, and "/U" or "/UX5" fails.
      const char by = operand.empty()
                          ? '\0'
                          : static_cast<char>(std::toupper(static_cast<unsigned char>(operand[0])));
      const bool daysOk =
          operand.size() <= 1 || NumberIn(std::string_view(operand).substr(1), 1, 3660);
      if (std::string_view("CTDUM").find(by) == std::string_view::npos || by == '\0' || !daysOk) {
        message = "\"" + word +
                  "\" is /U with C, T, D, U or M (the top callers by calls, time, downloads, "
                  "uploads or messages) and the days, e.g. /UC30";
        return false;
      }
      lists.push_back('U');
    } else if (letter == 'W') {
      if (!operand.empty() && !NumberIn(operand, 1, 3660)) {
        message = "\"" + word + "\" is /W (the week's summary) or /W# with a number of days";
        return false;
      }
      lists.push_back('W');
    } else {
      message = "\"" + word + "\" is not an output switch of Kestrel";
      return false;
    }
    // Y is recorded here rather than in its branch. It still reaches the one-list check below, so
    // "/Y /P5" fails at /P5.
    if (letter == 'Y') lists.push_back('Y');
    if (lists.size() > 1) {
      message = "only one list of callers (/Y, /P, /U or /W) may be given";
      return false;
    }
    outputs.push_back(word);
  }
  return true;
}

bool ParseWatchConfig(std::string_view text, const ProgramSearch& search, WatchConfig& config,
                      ConfigError& error) {
  // config starts from defaults. On failure it may already hold the values parsed before the
  // error.
  config = WatchConfig{};
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // A syntax error has no key, so the formatted message is "file:LINE: description".
    return Fail(error, static_cast<int>(e.source().begin.line), "", std::string(e.description()));
  }
  return ParseTable(root, search, config, error);
}

bool LoadWatchConfig(const std::string& file, const ProgramSearch& search, WatchConfig& config,
                     ConfigError& error) {
  std::string why;
  std::optional<std::string> read = ReadRegularFile(file, kMaxConfigBytes + 1, why);
  if (!read) return Fail(error, 0, "", "cannot be read: " + why);
  const std::string& text = *read;
  // With the read capped at one byte over the limit, any size above it means the file is too
  // large. A 2 MiB file is read only as far as 1 MiB plus one byte.
  if (text.size() > kMaxConfigBytes) return Fail(error, 0, "", "is larger than 1 MiB");
  return ParseWatchConfig(text, search, config, error);
}

std::string FormatConfigError(const std::string& file, const ConfigError& error) {
  // Appended piece by piece: GCC 12 at -O3 sees a false overlap in "literal" + temporary.
  std::string text = file;
  if (error.line > 0) {
    text += ':';
    text += std::to_string(error.line);
  }
  text += ": ";
  if (!error.key.empty()) {
    text += error.key;
    text += ": ";
  }
  text += error.message;
  return text;
}

}  // namespace watch
