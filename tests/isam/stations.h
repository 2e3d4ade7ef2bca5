#pragma once
// Network stations for tests: each is an engine of its own with DOS file sharing, so two of
// them in one process (or in two processes) lock each other out as two nodes would.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "isam/engine_internals.h"
#include "isam/engine_state.h"
#include "isam/index_format.h"
#include "isam/isam.h"
#include "isam/network.h"
#include "tests/isam/db_fixture.h"
#include "tests/platform/temp_tree.h"

namespace isam_test {

struct Station {
  explicit Station(std::uint16_t number, std::uint8_t kind = isam::kNetKindDosShare) {
    e.SetDbStationNumber(number);
    EXPECT_EQ(e.DbInitEngine(kind, isam::kBufferSpecMinimum, 0), 8) << e.DbErrorCode();
  }
  isam::FileSet Open(const std::string& base, bool saveMode = false, bool noLocks = false) {
    isam::FileSet fs;
    e.DbOpenFileSet(fs, base, false, noLocks, saveMode, true);
    EXPECT_TRUE(e.DbOk()) << "station " << e.DbStationNumber() << ": " << e.DbErrorCode();
    return fs;
  }
  isam::FileSetImpl& Impl(isam::FileSet fs) { return *isam::StateOf(e).Find(fs); }

  isam::Engine e;
};

// A callers file set (record length 83, keys 27, 21 and 8) made afresh in a scratch directory
// for each test; the stations open it by Base().
class CallersFileSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isam::Engine maker;
    maker.DbInitEngine(isam::kNetKindNone, isam::kBufferSpecMinimum, 0);
    maker.DbCreateFileSet(Base(), 83, 3, CallersKeys());
    ASSERT_TRUE(maker.DbOk());
  }
  std::string Base() const { return tree_.Path("CALLERS"); }
  std::string Dia() const { return Base() + ".DIA"; }
  std::string Dat() const { return Base() + ".DAT"; }

  platform_test::TempTree tree_;
};

inline std::vector<std::uint8_t> CallerRecord(int seed) {
  std::vector<std::uint8_t> r(83);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(seed + i);
  return r;
}

inline std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline void PatchFile(const std::string& path, std::size_t offset,
                      const std::vector<std::uint8_t>& bytes) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(static_cast<std::streamoff>(offset));
  io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::int32_t LongAt(const std::string& path, std::size_t offset) {
  std::vector<std::uint8_t> bytes = FileBytes(path);
  return offset + 4 <= bytes.size() ? isam::GetLong(bytes, offset) : -99;
}

// Station s's slot in a dialog file with one-byte slots.
inline std::uint8_t SlotByte(const std::string& dia, int station) {
  std::vector<std::uint8_t> bytes = FileBytes(dia);
  std::size_t at = 3 + static_cast<std::size_t>(station);
  return at < bytes.size() ? bytes[at] : 0xEE;
}

// The elements of the callers file set's slots (3 keys): parts 0..3 and "changed" 4.
inline constexpr std::uint8_t kChanged = 1u << 4;
inline constexpr std::uint8_t Part(int k) {
  return static_cast<std::uint8_t>(1u << k);
}

}  // namespace isam_test
