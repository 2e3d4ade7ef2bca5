/*
 * Works out where the run's node and the host's files are: the node from WCNODEID, three site
 * paths from KESTREL.CFG or from drive defaults, and the raw first record of MAKEWILD.DAT.
 * SelectRunNode, ReadSiteConfig and ReadHostConfig must run in that order. The error log stays in
 * the current directory until the master path is known, and MAKEWILD.DAT is looked for in that
 * path. Any input that cannot be read or is refused halts the run with detail naming the file or
 * value.
 */
#include "app/site_config.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/version.h"
#include "console/error_paths.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"
#include "platform/environment.h"
#include "platform/file_problem.h"
#include "platform/text_helpers.h"

namespace app {
namespace {

constexpr std::size_t kPathMax = 67;
constexpr std::string_view kConfigFileName = "KESTREL.CFG";

}  // namespace

NodeSelection SelectNode(const std::optional<std::string>& wcnodeid) {
  NodeSelection node;
  if (!wcnodeid || wcnodeid->empty()) {
    node.accepted = true;
    node.number = 1;
    node.text = "1";
    node.activityFileName = "ACTIVITY.001";
    return node;
  }
  std::string_view value = *wcnodeid;
  std::size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
  // Only blanks may follow the digits, so "3 " is node 3, while "3a" and " 3" are refused.
  bool blanksOnly = std::all_of(value.begin() + static_cast<std::ptrdiff_t>(digits), value.end(),
                                [](char c) { return c == ' '; });
  if (digits == 0 || !blanksOnly) return node;  // refused; number 0

  std::string_view number = value.substr(0, digits);
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  // Nine digits always fit a long of at least 32 bits, so anything longer is refused before stol
  // is called.
  if (number.size() > 9) return node;  // far above 10; too long to log as a number
  node.number = std::stol(std::string(number));
  if (node.number > 10) return node;

  node.accepted = true;
  node.text = std::string(number);
  // Node 10 gets ACTIVITY.010; every other node appends its single digit, so node 3 gets
  // ACTIVITY.003.
  node.activityFileName = node.number == 10 ? "ACTIVITY.010" : "ACTIVITY.00" + node.text;
  return node;
}

std::string NodeRefusalDetail(std::string_view value) {
  std::string shown;
  // At most 40 characters are shown, each unprintable byte as \x and two hex digits, so byte 0x1B
  // shows as \x1B.
  for (char c : value.substr(0, 40)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    }
  }
  if (value.size() > 40) shown += "...";
  std::string line = "WCNODEID is \"" + shown + "\": ";
  // Refused digits (blanks after them allowed) are a number above 10, perhaps too long to hold.
  const std::size_t digits = std::min(value.find_first_not_of("0123456789"), value.size());
  const bool number = digits > 0 && value.find_first_not_of(' ', digits) == std::string_view::npos;
  line += number ? "Kestrel serves nodes 0 to 10"
                 : "not a node number (digits only, blanks after them allowed)";
  line += "; set it to this node's number, 0 to 10, or leave it unset for node 1";
  return line;
}

SitePaths DefaultSitePaths(char drive) {
  std::string root = std::string(1, drive) + ":\\WC30\\";
  return {root, root + "DISP\\", root + "BULL\\"};
}

std::string PathFromConfigLine(std::string_view line) {
  // Only the first 67 characters count, then blanks are trimmed; a missing backslash is added, and
  // if that makes 68 characters the path is cut back to 67, losing the backslash again.
  std::string path = platform::Trim(line.substr(0, std::min(line.size(), kPathMax)));
  if (path.empty() || path.back() != '\\') path += '\\';
  if (path.size() > kPathMax) path.resize(kPathMax);
  return path;
}

void ConfigLines::Feed(std::string_view bytes) {
  for (char c : bytes) {
    // Once the lines are complete or a 0x1A end-of-file byte has been met, all further input is
    // ignored, in later Feed calls too.
    if (ended_ || Complete()) return;
    if (c == '\x1A') {
      ended_ = true;
      return;
    }
    // A CR followed by an LF ends one line, not two; the flag survives between Feed calls, so a
    // pair split across two chunks is still one break.
    if (afterCr_) {
      afterCr_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      afterCr_ = c == '\r';
      ++line_;
      continue;
    }
    // Characters past 67 on a line are dropped, the same limit PathFromConfigLine applies.
    if (lines_[line_].size() < kPathMax) lines_[line_] += c;
  }
}

SitePaths ConfigLines::Paths() const {
  return {PathFromConfigLine(lines_[0]), PathFromConfigLine(lines_[1]),
          PathFromConfigLine(lines_[2])};
}

void SelectRunNode() {
  RunState& run = TheRun();
  const std::optional<std::string> wcnodeid = platform::GetEnvironment("WCNODEID");
  NodeSelection node = SelectNode(wcnodeid);
  // Until KESTREL.CFG is read the error log lies in the current directory.
  console::SetErrorLogPlace("", static_cast<int>(node.number));
  if (!node.accepted) {
    console::SetErrorDetail({NodeRefusalDetail(wcnodeid.value_or(""))});
    console::EarlyHalt(kNodeLimitMessage);
  }
  run.site.nodeNumber = static_cast<std::uint16_t>(node.number);
  run.site.nodeText = node.text;
  run.site.activityFileName = node.activityFileName;
}

void ReadSiteConfig() {
  RunState& run = TheRun();
  run.site.masterPath.Clear();
  run.site.displayPath.Clear();
  run.site.bulletinPath.Clear();

  SitePaths paths;
  // Only a missing file means the defaults; anything else at the name (a directory, a FIFO)
  // is refused.
  platform::DosFile file;
  const int opened = file.OpenOthersFile(kConfigFileName);
  if (platform::OpenFoundNothing(opened, kConfigFileName)) {
    paths = DefaultSitePaths(platform::CurrentDrive());
  } else {
    if (opened != platform::kDosOk) {
      console::SetErrorDetail(
          platform::DescribeFileProblem(kConfigFileName, platform::LastSystemError()));
      console::EarlyHalt(kOpeningCfgMessage);
    }
    // A read that fails is no end of the file: the run ends as when the open fails.
    ConfigLines lines;
    std::vector<std::uint8_t> chunk(4096);
    while (!lines.Complete()) {
      std::size_t got = 0;
      const std::int64_t at = file.Position();
      if (file.Read(chunk, got) != platform::kDosOk) {
        console::SetErrorDetail(platform::DescribeReadProblem(
            kConfigFileName, at + static_cast<std::int64_t>(got), platform::LastSystemError()));
        console::EarlyHalt(kOpeningCfgMessage);
      }
      // A read of zero bytes ends the file, and an unfinished line still counts; a file without
      // line breaks gives only a master path, and each empty line becomes a lone backslash.
      if (got == 0) break;
      lines.Feed({reinterpret_cast<const char*>(chunk.data()), got});
    }
    file.Close();
    paths = lines.Paths();
  }
  run.site.masterPath = paths.master;
  run.site.displayPath = paths.display;
  run.site.bulletinPath = paths.bulletin;
  // The error log moves to the master path now that it is known.
  console::SetErrorLogPlace(run.site.masterPath, run.site.nodeNumber);
}

bool DecodeHostConfig(std::span<const std::uint8_t> bytes, HostConfigRecord& record) {
  // Shorter input is refused; longer input is cut to the record's size.
  if (bytes.size() < HostConfigRecord::kSize) return false;
  std::copy_n(bytes.begin(), HostConfigRecord::kSize, record.bytes.begin());
  return true;
}

void ReadHostConfig() {
  RunState& run = TheRun();
  std::string name = std::string(run.site.masterPath.view()) + "MAKEWILD.DAT";
  platform::DosFile file;
  const int opened = file.OpenOthersFile(name);
  if (platform::OpenFoundNothing(opened, name)) {
    // A missing file gets system error 0 and its own message, unlike other open failures.
    console::SetErrorDetail(platform::DescribeFileProblem(name, 0));
    console::EarlyHalt(kMakewildMissingMessage);
  }
  if (opened != platform::kDosOk) {
    console::SetErrorDetail(platform::DescribeFileProblem(name, platform::LastSystemError()));
    console::EarlyHalt(kOpeningMakewildMessage);
  }
  std::vector<std::uint8_t> record(HostConfigRecord::kSize);
  std::size_t filled = 0;
  // One read may return fewer bytes than asked, so reading loops until the record is full or a
  // read returns nothing.
  while (filled < record.size()) {
    std::size_t got = 0;
    std::span<std::uint8_t> rest(record.data() + filled, record.size() - filled);
    if (file.Read(rest, got) != platform::kDosOk) {
      console::SetErrorDetail(platform::DescribeReadProblem(
          name, static_cast<std::int64_t>(filled + got), platform::LastSystemError()));
      console::EarlyHalt(kOpeningMakewildMessage);
    }
    if (got == 0) break;
    filled += got;
  }
  file.Close();
  // A file shorter than one record cannot be the host's configuration.
  if (filled < record.size() || !DecodeHostConfig(record, run.host)) {
    std::vector<std::string> detail = platform::DescribeFileProblem(name, 0);
    detail.front() += ": " + std::to_string(filled) + " bytes, shorter than the " +
                      std::to_string(HostConfigRecord::kSize) + " of the BBS's configuration";
    console::SetErrorDetail(std::move(detail));
    console::EarlyHalt(kOpeningMakewildMessage);
  }
}

std::string StartBanner() {
  // The banner puts a bell character (0x07) on each side of the word Version.
  std::string banner = "Kestrel? \x07 Version ";
  banner += kVersionText;
  banner += " \x07 Compile date (";
  banner += kCompileDate;
  banner += ")";
  return banner;
}

}  // namespace app
