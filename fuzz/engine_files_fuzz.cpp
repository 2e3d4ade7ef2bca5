// Damages a small callers database byte by byte and runs the engine over it: open, every record,
// a walk of every index, searches, an add and a delete of a record and its keys, the integrity
// check, close. Each call must return (sound or with an error code); nothing may crash, overrun
// or hang. Files another node or a crash left behind are exactly this kind of input.
//
// Input: byte 0 picks the way of opening (bit 0 SaveMode, bit 1 network, bit 2 a dialog file
// with a journal left by a failed commit); the rest is a list of 4-byte changes: file (DAT, IX,
// DIA), offset (16 bits, little-endian, taken modulo the file's size), new byte.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/caller_db_layout.h"
#include "isam/integrity_check.h"
#include "isam/isam.h"
#include "platform/dos_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "engine_files_fuzz: %s\n", what);
    std::abort();
  }
}

const char* const kExtensions[3] = {".DAT", ".IX", ".DIA"};

struct Scratch {
  std::string dir;
  std::string Base() const { return dir + "/CALLERS"; }
  std::string Path(int file) const { return Base() + kExtensions[file]; }
};

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Check(fd >= 0, "cannot write a file");
  Check(
      bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
      "short write");
  close(fd);
}

std::string KeyOf(int index, int n) {
  char text[40];
  switch (index) {
    case 1:
      std::snprintf(text, sizeof text, "CALLER %04d        261212%02d", n, n % 60);
      break;
    case 2:
      std::snprintf(text, sizeof text, "CALLER %04d        %02d", n, n % 10);
      break;
    default:
      std::snprintf(text, sizeof text, "2612%04d", n);
      break;
  }
  return text;
}

Bytes RecordOf(int n) {
  Bytes r(app::kCallerRecordLength);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(n * 7 + i);
  return r;
}

// The pristine files: 90 records (two levels in every index), a few records and keys deleted
// (free chains in the data file and, after merges, in the index file). Two dialog files: an
// empty one and one holding the journal of a SaveMode add whose commit failed.
struct Pristine {
  Scratch scratch;
  std::array<Bytes, 3> files;
  Bytes journalDia;
};

void Fill(isam::Engine& e, isam::FileSet fs) {
  for (int n = 1; n <= 90; ++n) {
    std::int32_t rec = 0;
    e.DbAddRec(fs, rec, RecordOf(n));
    Check(e.DbOk(), "add record");
    for (std::uint16_t k = 1; k <= 3; ++k) {
      e.DbAddKey(fs, k, rec, KeyOf(k, n));
      Check(e.DbOk(), "add key");
    }
  }
  for (int n = 10; n <= 40; n += 3) {
    for (std::uint16_t k = 1; k <= 3; ++k) {
      e.DbDeleteKey(fs, k, n, KeyOf(k, n));
      Check(e.DbOk(), "delete key");
    }
    e.DbDeleteRec(fs, n);
    Check(e.DbOk(), "delete record");
  }
}

const Pristine& ThePristine() {
  static const Pristine pristine = [] {
    Pristine p;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = std::string(base) + "/kestrel_engine_fuzz_XXXXXX";
    Check(mkdtemp(dir.data()) != nullptr, "no temporary directory");
    p.scratch.dir = dir;
    static std::string made = dir;
    std::atexit([] {
      for (const char* ext : kExtensions) unlink((made + "/CALLERS" + ext).c_str());
      rmdir(made.c_str());
    });
    {
      isam::Engine e;
      Check(e.DbInitEngine(isam::kNetKindNone, isam::kBufferSpecMinimum, 0) == 8, "init");
      e.DbCreateFileSet(p.scratch.Base(), app::kCallerRecordLength, app::kCallerKeyCount,
                        app::CallerKeyDescs());
      Check(e.DbOk(), "create");
      isam::FileSet fs;
      e.DbOpenFileSet(fs, p.scratch.Base(), false, false, false, false);
      Check(e.DbOk(), "open");
      Fill(e, fs);
      e.DbCloseFileSet(fs);
      Check(e.DbOk(), "close");
    }
    for (int i = 0; i < 3; ++i) p.files[i] = ReadAll(p.scratch.Path(i));
    // A SaveMode add of a record and a key that splits a page, failing at the Nth write: the
    // first N that leaves a journal behind gives the second dialog file.
    for (int nth = 1; nth < 40 && p.journalDia.size() <= 1; ++nth) {
      for (int i = 0; i < 3; ++i) WriteAll(p.scratch.Path(i), p.files[i]);
      isam::Engine e;
      Check(e.DbInitEngine(isam::kNetKindNone, isam::kBufferSpecMinimum, 0) == 8, "init");
      isam::FileSet fs;
      e.DbOpenFileSet(fs, p.scratch.Base(), false, false, true, false);
      Check(e.DbOk(), "open in SaveMode");
      platform::InjectFileFaultForTests(platform::FileOp::Write, platform::kDosGeneralFailure, 1000,
                                        nth);
      for (int n = 91; n <= 120 && e.DbOk(); ++n) {
        std::int32_t rec = 0;
        e.DbAddRec(fs, rec, RecordOf(n));
        if (e.DbOk()) e.DbAddKey(fs, 1, rec, KeyOf(1, n));
      }
      platform::ClearFileFaultsForTests();
      Bytes dia = ReadAll(p.scratch.Path(2));
      if (dia.size() > 1) p.journalDia = dia;
      e.DbCloseFileSet(fs);
    }
    Check(p.journalDia.size() > 1, "no write fault left a journal behind");
    return p;
  }();
  return pristine;
}

// Every call below must simply return; results are not judged beyond the engine's own word.
void Exercise(isam::Engine& e, isam::FileSet fs, bool network) {
  Bytes buffer(app::kCallerRecordLength);
  const std::int32_t used = e.DbUsedRecs(fs);
  for (std::int32_t r = -1; r <= 100; ++r) e.DbGetRec(fs, r, buffer, false);

  for (std::uint16_t k = 0; k <= 4; ++k) {
    e.DbClearKey(fs, k);
    std::int32_t rec = 0;
    isam::KeyText key;
    for (int steps = 0; steps < 200; ++steps) {
      e.DbNextKey(fs, k, rec, key);
      if (!e.DbOk()) break;
    }
    key = isam::KeyText(KeyOf(k, 50));
    e.DbSearchKey(fs, k, rec, key);
    e.DbKeyExists(fs, k, 51, KeyOf(k, 51));
  }

  if (network) e.DbLockAll();
  std::int32_t added = 0;
  e.DbAddRec(fs, added, RecordOf(200));
  if (e.DbOk()) {
    for (std::uint16_t k = 1; k <= 3; ++k) e.DbAddKey(fs, k, added, KeyOf(k, 200));
  }
  for (std::uint16_t k = 1; k <= 3; ++k) e.DbDeleteKey(fs, k, 60, KeyOf(k, 60));
  e.DbDeleteRec(fs, 60);
  e.DbPutRec(fs, 61, RecordOf(61), false);
  if (network) e.DbUnlockAll();

  isam::IntegrityReport report = isam::CheckFileSet(e, fs);
  if (std::getenv("ENGINE_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "used %d, added %d, check: %d %s\n", used, added, report.code,
                 report.problem.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Pristine& p = ThePristine();
  const bool saveMode = data[0] & 1;
  const bool network = data[0] & 2;
  std::array<Bytes, 3> files = p.files;
  if ((data[0] & 4) && p.journalDia.size() > 1) files[2] = p.journalDia;
  for (std::size_t i = 1; i + 4 <= size; i += 4) {
    Bytes& file = files[data[i] % 3];
    if (file.empty()) continue;
    const std::size_t offset = static_cast<std::size_t>(data[i + 1] | data[i + 2] << 8);
    file[offset % file.size()] = data[i + 3];
  }
  for (int i = 0; i < 3; ++i) WriteAll(p.scratch.Path(i), files[i]);

  {
    isam::Engine e;
    if (network) e.SetDbStationNumber(1);
    const std::uint8_t kind = network ? isam::kNetKindDosShare : isam::kNetKindNone;
    Check(e.DbInitEngine(kind, isam::kBufferSpecMinimum, 0) == 8, "init");
    isam::FileSet fs;
    e.DbOpenFileSet(fs, p.scratch.Base(), false, false, saveMode, network);
    if (e.DbOk()) {
      Exercise(e, fs, network);
      e.DbCloseFileSet(fs);
    }
    e.DbExitEngine();
  }
  platform::ClearFileFaultsForTests();
  return 0;
}
