/*
 * Gives each test a started engine with the minimum buffer pool and a scratch directory, plus
 * helpers that create and open the CALLERS file set, add patterned records, and read or patch the
 * raw bytes of its files. SetUp must succeed before any helper runs. TearDown clears injected file
 * faults so that one test's fault cannot reach the next. LongAt, DiskHeader and DiskChain decode
 * the .DAT file as it stands on disk, so they show only what the engine has already written.
 */
#pragma once
// A started engine and a scratch directory with helpers to build and inspect file sets.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "isam/data_header.h"
#include "isam/engine_internals.h"
#include "isam/engine_state.h"
#include "isam/index_format.h"
#include "isam/isam.h"
#include "tests/platform/temp_tree.h"

namespace isam_test {

// Three key descriptors for the CALLERS file set. Later entries keep their value-initialised
// zeros, and CreateCallers passes 3 as the key count to match.
inline isam::KeyDescs CallersKeys() {
  isam::KeyDescs keys{};
  keys[0] = {27, 0};
  keys[1] = {21, 0};
  keys[2] = {8, 1};
  return keys;
}

class DbFixture : public ::testing::Test {
 protected:
  static constexpr std::int32_t kRecLen = 83;

  void SetUp() override {
    // The minimum buffer spec yields exactly eight buffers, so any other result means the engine
    // did not start and the test stops here.
    ASSERT_EQ(e_.DbInitEngine(isam::kNetKindNone, isam::kBufferSpecMinimum, 0), 8);
  }
  void TearDown() override { platform::ClearFileFaultsForTests(); }

  std::string Base() const { return tree_.Path("CALLERS"); }
  std::string Dat() const { return Base() + ".DAT"; }
  std::string Ix() const { return Base() + ".IX"; }
  std::string Dia() const { return Base() + ".DIA"; }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
  std::uintmax_t SizeOf(const std::string& path) const { return std::filesystem::file_size(path); }

  // Uses kRecLen and CallersKeys, so every helper below agrees with the layout of the created file
  // set.
  void CreateCallers() {
    e_.DbCreateFileSet(Base(), kRecLen, 3, CallersKeys());
    ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  }
  // The third and fourth arguments stay false; passing true as the third opens the set read-only,
  // as EntryChecks does. EXPECT is used because a gtest ASSERT cannot sit in a function that
  // returns a value.
  isam::FileSet Open(bool saveMode = false, bool network = false) {
    isam::FileSet fs;
    e_.DbOpenFileSet(fs, Base(), false, false, saveMode, network);
    EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
    return fs;
  }
  // Aborts rather than returning, because no reference can be formed to a file set that is not in
  // the engine's state. ADD_FAILURE records the reason first.
  isam::FileSetImpl& Impl(isam::FileSet fs) {
    isam::FileSetImpl* f = isam::StateOf(e_).Find(fs);
    if (f == nullptr) {
      ADD_FAILURE() << "file set not open";
      abort();
    }
    return *f;
  }

  // Byte i is seed+i truncated to 8 bits. Seed 1 gives 1,2,…,83, and seed 200 wraps to 0 at byte
  // 56. Different seeds therefore give different records.
  std::vector<std::uint8_t> Record(int seed) {
    std::vector<std::uint8_t> r(kRecLen);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(seed + i);
    return r;
  }
  // n receives the record number the engine assigns. The first add to a fresh set returns 1.
  std::int32_t Add(isam::FileSet fs, int seed) {
    std::int32_t n = 0;
    e_.DbAddRec(fs, n, Record(seed));
    EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
    return n;
  }

  std::string ReadFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  void Patch(const std::string& path, std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(offset));
    io.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  }
  std::int32_t LongAt(const std::string& path, std::size_t offset) const {
    std::string s = ReadFile(path);
    std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    return isam::GetLong(b, offset);
  }
  // Only the first kDataHeaderSize bytes of the .DAT file are copied, so the file is expected to
  // be at least that long.
  isam::DataHeader DiskHeader() const {
    std::string s = ReadFile(Dat());
    std::array<std::uint8_t, isam::kDataHeaderSize> b{};
    std::copy_n(s.begin(), b.size(), b.begin());
    return isam::DecodeDataHeader(b);
  }
  // The data free chain on disk from its head.
  std::vector<std::int32_t> DiskChain(std::int32_t head) const {
    std::vector<std::int32_t> chain;
    // Record n starts at n*kRecLen, and a free record's first long holds the next free number.
    // Head 3, for example, reads the long at byte 249. -1 ends the chain, and the cap of 100 stops
    // a looping chain from running forever.
    while (head != -1 && chain.size() < 100) {
      chain.push_back(head);
      head = LongAt(Dat(), static_cast<std::size_t>(head) * kRecLen);
    }
    return chain;
  }
  // Long and Word encode through PutLong and PutWord, so Patch writes values in the same byte
  // order the engine reads.
  static std::vector<std::uint8_t> Long(std::int32_t v) {
    std::vector<std::uint8_t> b(4);
    isam::PutLong(b, 0, v);
    return b;
  }
  static std::vector<std::uint8_t> Word(std::uint16_t v) {
    std::vector<std::uint8_t> b(2);
    isam::PutWord(b, 0, v);
    return b;
  }

  platform_test::TempTree tree_;
  isam::Engine e_;
};

}  // namespace isam_test
