// Feeds arbitrary bytes as an activity log through the backward reader and call building.
// Checks that reading ends, that lines match a plain model of the reader, and that every built
// record survives its byte image and gives keys of the fixed lengths.
//
// Input: byte 0 picks the buffer size, byte 1 an optional read failure, the rest is the log.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/activity_log.h"
#include "app/call_building.h"
#include "app/caller_rec.h"
#include "platform/dos_file.h"
#include "platform/heap_budget.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "log_fuzz: %s\n", what);
    std::abort();
  }
}

const std::string& LogPath() {
  static const std::string path = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = std::string(base) + "/kestrel_fuzz_XXXXXX";
    Check(mkdtemp(dir.data()) != nullptr, "no temporary directory");
    static std::string made = dir;
    std::atexit([] {
      unlink((made + "/ACTIVITY.001").c_str());
      rmdir(made.c_str());
    });
    return dir + "/ACTIVITY.001";
  }();
  return path;
}

void WriteLog(std::string_view bytes) {
  int fd = open(LogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Check(fd >= 0, "cannot write the log");
  Check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "short write");
  close(fd);
}

// The reader's lines, worked out forwards over the whole text (for texts without Ctrl-Z, where
// the block size plays no part): each line runs back to the previous line feed, the character
// before that line feed is given up, and a line keeps at most its last 254 characters.
std::vector<std::string> ModelLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t pos = bytes.size();
  while (pos > 0) {
    std::size_t lf = bytes.rfind('\n', pos - 1);
    std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view line = bytes.substr(start, pos - start);
    if (line.size() > 254) line.remove_prefix(line.size() - 254);
    lines.emplace_back(line);
    pos = (lf == std::string_view::npos || lf == 0) ? 0 : lf - 1;
  }
  return lines;
}

std::vector<std::string> ReaderLines(std::uint16_t bufferSize) {
  app::LogReaderStart();
  app::ActivityLog log;
  app::LogAssign(log, LogPath());
  app::LogOpen(log, bufferSize);
  Check(app::LogStatus() == 0, "open failed");
  std::vector<std::string> lines;
  app::LogLine line;
  while (!app::LogAtStart(log)) {
    app::LogReadLine(log, line);
    lines.push_back(line.str());
  }
  app::LogClose(log);
  return lines;
}

void CheckRecord(const app::CallerRec& rec) {
  Check(rec.calls == 1, "calls is not 1");
  Check(rec.downloads >= 0 && rec.uploads >= 0 && rec.messages >= 0, "negative tally");
  app::CallerImage image = app::EncodeCaller(rec);
  app::CallerRec back;
  Check(app::DecodeCaller(image, back), "image not sound");
  Check(back == rec, "image does not give the record back");
  Check(app::CallerKey(rec, 1).size() == 27, "key 1 length");
  Check(app::CallerKey(rec, 2).size() == 21, "key 2 length");
  Check(app::CallerKey(rec, 3).size() == 8, "key 3 length");
}

// Builds every call of the log, newest first, as the all-callers scan does (without its stop at
// the first call that is not today's).
void BuildAllCalls(std::uint16_t bufferSize, std::size_t logSize) {
  app::LogReaderStart();
  app::ActivityLog log;
  app::LogAssign(log, LogPath());
  app::LogOpen(log, bufferSize);
  app::LogLine line;
  app::LogReadLine(log, line);
  std::size_t passes = 0;
  for (;;) {
    Check(++passes <= logSize + 2, "call building does not reach the start");
    app::CallerRec rec;
    app::ClearCaller(rec, 1);
    app::FindCallEnd(log, line);
    Check(line.size() <= 254, "line longer than 254");
    if (app::LogAtStart(log)) break;
    app::BuildCall(log, line, rec);
    CheckRecord(rec);
    if (app::LogAtStart(log)) break;
  }
  app::LogClose(log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint16_t bufferSize = static_cast<std::uint16_t>(data[0] * 5);  // below 128: 128
  const std::uint8_t fault = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t heapBefore = platform::TheHeap().InUse();

  WriteLog(bytes);
  if (fault & 0x80) {
    platform::InjectFileFaultForTests(platform::FileOp::Read, platform::kDosGeneralFailure, 1,
                                      fault & 7);
  }
  BuildAllCalls(bufferSize, bytes.size());
  platform::ClearFileFaultsForTests();
  ReaderLines(bufferSize);  // Ctrl-Z and all: must end

  // Without Ctrl-Z the block size plays no part: compare with the model.
  std::string plain(bytes);
  for (char& c : plain) {
    if (c == '\x1A') c = 'Z';
  }
  WriteLog(plain);
  Check(ReaderLines(bufferSize) == ModelLines(plain), "lines differ from the model");
  BuildAllCalls(bufferSize, plain.size());

  Check(platform::TheHeap().InUse() == heapBefore, "buffer not given back");
  app::LogReaderStart();
  return 0;
}
