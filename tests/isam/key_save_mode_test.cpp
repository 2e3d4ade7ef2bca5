// SaveMode key operations: a write or flush failure anywhere in an add that splits or a
// delete that merges rolls the index back page for page; a failed commit leaves the journal
// for the next open.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/isam/key_fixture.h"

namespace {

using namespace isam;
using isam_test::K;
using isam_test::PageView;
using isam_test::Range;

// An index as it stands on disk: its header, every page of its tree, and its free chain;
// plus the descriptor fields the open file set holds.
struct IndexState {
  std::int32_t root = 0, keyCount = 0, firstFree = 0, freeCount = 0, allocated = 0;
  std::int32_t memRoot = 0, memKeyCount = 0, memFirstFree = 0, memFreeCount = 0, memAllocated = 0;
  std::map<std::int32_t, PageView> pages;
  std::vector<std::int32_t> chain;
  friend bool operator==(const IndexState&, const IndexState&) = default;
};
std::ostream& operator<<(std::ostream& out, const IndexState& s) {
  out << "root " << s.root << " keys " << s.keyCount << " free " << s.firstFree << "/"
      << s.freeCount << " allocated " << s.allocated << " (memory " << s.memRoot << " "
      << s.memKeyCount << " " << s.memFirstFree << "/" << s.memFreeCount << " " << s.memAllocated
      << ") chain";
  for (auto p : s.chain) out << " " << p;
  for (const auto& [n, p] : s.pages) out << "\n  page " << n << ": " << p;
  return out;
}

class KeySaveModeTest : public isam_test::KeyFixture {
 protected:
  static constexpr int kL = 8;

  // The set-up runs without SaveMode (quicker); the operation under test with it.
  FileSet Fresh() {
    e_.DbDeleteFileSet(Base());
    return CreateAndOpen({{kL, 0}}, false);
  }
  FileSet InSaveMode(FileSet fs) {
    e_.DbCloseFileSet(fs);
    EXPECT_TRUE(e_.DbOk());
    return Open(true);
  }

  IndexState Disk(FileSet fs) {
    const FileSetImpl& f = Impl(fs);
    const PartDescriptor& part = f.parts[1];
    std::string ix = ReadFile(Ix());
    std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(ix.data()), ix.size());
    IndexState s;
    std::size_t base = static_cast<std::size_t>(part.base);
    s.firstFree = GetLong(b, base);
    s.freeCount = GetLong(b, base + 4);
    s.allocated = GetLong(b, base + 8);
    s.root = GetLong(b, base + 16);
    s.keyCount = GetLong(b, base + 22);
    s.memRoot = part.root;
    s.memKeyCount = part.keyCount;
    s.memFirstFree = part.firstFree;
    s.memFreeCount = part.freeCount;
    s.memAllocated = part.allocated;
    std::vector<std::int32_t> todo;
    if (s.root != 0) todo.push_back(s.root);
    while (!todo.empty() && s.pages.size() < 100) {
      std::int32_t n = todo.back();
      todo.pop_back();
      std::size_t at = static_cast<std::size_t>(f.PageOffset(1, n));
      if (at + 6 > b.size()) {
        ADD_FAILURE() << "page " << n << " beyond the file";
        break;
      }
      PageView p;
      p.count = GetWord(b, at);
      p.left = GetLong(b, at + 2);
      if (p.left != 0) todo.push_back(p.left);
      for (int i = 0; i < p.count && i < 62; ++i) {
        std::size_t e = at + 6 + static_cast<std::size_t>(i) * (kL + 9);
        isam_test::EntryView entry;
        entry.record = GetLong(b, e);
        entry.child = GetLong(b, e + 4);
        entry.key = ix.substr(e + 9, std::min<std::size_t>(b[e + 8], kL));
        if (entry.child != 0) todo.push_back(entry.child);
        p.entries.push_back(entry);
      }
      s.pages[n] = p;
    }
    for (std::int32_t at = s.firstFree; at != -1 && s.chain.size() < 20;) {
      s.chain.push_back(at);
      at = GetLong(b, static_cast<std::size_t>(f.PageOffset(1, at)));
    }
    return s;
  }

  std::vector<int> JournalKinds() {
    std::string j = ReadFile(Dia());
    std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(j.data()), j.size());
    std::vector<int> kinds;
    for (std::size_t at = 1; at + 2 <= b.size();) {
      int kind = GetWord(b, at);
      kinds.push_back(kind);
      at += kind == 1000 ? 34 : static_cast<std::size_t>(kind) * (kL + 9) + 14;
    }
    return kinds;
  }

  // Runs `op` with a fault of kind `fault` at every point in turn until it succeeds.
  void EveryFault(const char* name, std::function<FileSet()> setup, std::function<void(FileSet)> op,
                  std::int16_t rolledBack, std::vector<int> commitJournal) {
    for (platform::FileOp fault : {platform::FileOp::Write, platform::FileOp::Flush}) {
      bool done = false, commitFailed = false;
      int rolledBackCount = 0;
      for (int n = 0; n < 60 && !done; ++n) {
        std::string where = std::string(name) +
                            (fault == platform::FileOp::Write ? " write " : " flush ") +
                            std::to_string(n);
        SCOPED_TRACE(where);
        FileSet fs = setup();
        IndexState before = Disk(fs);
        ASSERT_EQ(before.memKeyCount, before.keyCount);
        platform::InjectFileFaultForTests(fault, platform::kDosGeneralFailure, 1, n);
        op(fs);
        platform::ClearFileFaultsForTests();
        std::int16_t code = e_.DbErrorCode();
        if (code == 0) {
          done = true;
          EXPECT_NE(Disk(fs), before);
          EXPECT_EQ(SizeOf(Dia()), 1u);
          ExpectSound(fs);
        } else if (code == rolledBack) {
          ++rolledBackCount;
          EXPECT_EQ(e_.DbErrorClass(), 3);
          EXPECT_EQ(Disk(fs), before);
          EXPECT_EQ(SizeOf(Dia()), 1u);
          ExpectSound(fs);
        } else {
          // The commit failed: its file error is reported; what the journal still holds is
          // replayed by the next open.
          EXPECT_EQ(code, kDbErrDos);
          commitFailed = true;
          bool journalLeft = SizeOf(Dia()) > 1;
          if (fault == platform::FileOp::Write) {
            EXPECT_TRUE(journalLeft);
            EXPECT_EQ(JournalKinds(), commitJournal);
          }
          IndexState after = Disk(fs);
          e_.DbCloseFileSet(fs);
          ASSERT_TRUE(e_.DbOk());
          fs = Open(true);
          EXPECT_EQ(Disk(fs), journalLeft ? before : after);
          EXPECT_EQ(SizeOf(Dia()), 1u);
          ExpectSound(fs);
        }
        e_.DbCloseFileSet(fs);
        ASSERT_TRUE(e_.DbOk());
      }
      EXPECT_TRUE(done);
      EXPECT_TRUE(commitFailed);
      EXPECT_GE(rolledBackCount, 2);
    }
  }
};

TEST_F(KeySaveModeTest, AnAddThatSplitsIsRolledBackAtEveryFailure) {
  auto setup = [&] {
    FileSet fs = Fresh();
    AddKeys(fs, 1, Range(10, 630, 10));
    for (int i = 1; i <= 31; ++i) {
      e_.DbAddKey(fs, 1, 1000 + i, K(10) + static_cast<char>('A' + i));
      e_.DbAddKey(fs, 1, 2000 + i, K(330) + static_cast<char>('A' + i));
    }
    EXPECT_EQ(Part(fs, 1).allocated, 3);
    return InSaveMode(fs);
  };
  auto op = [&](FileSet fs) { e_.DbAddKey(fs, 1, 9999, K(330) + "z"); };
  // The leaf (62 entries), the header when the new page is taken, the root (1 entry).
  EveryFault("split", setup, op, kDbErrAddKeyRolledBack, {62, 1000, 1});
}

TEST_F(KeySaveModeTest, AnAddTakingTwoPagesFromTheChainKeepsTheChainOnRollback) {
  auto setup = [&] {
    FileSet fs = Fresh();
    AddKeys(fs, 1, Range(10, 630, 10));
    DeleteKeys(fs, 1, {10});  // the root goes: chain 3 -> 2, page 1 holds 62
    EXPECT_EQ(Part(fs, 1).freeCount, 2);
    return InSaveMode(fs);
  };
  auto op = [&](FileSet fs) { e_.DbAddKey(fs, 1, 9999, K(640)); };
  // The leaf, the header (relink), the second page's link and the header again.
  EveryFault("chain", setup, op, kDbErrAddKeyRolledBack, {62, 1000, 1000, 1000});
}

TEST_F(KeySaveModeTest, ADeleteThatMergesIsRolledBackAtEveryFailure) {
  auto setup = [&] {
    FileSet fs = Fresh();
    AddKeys(fs, 1, Range(10, 630, 10));
    return InSaveMode(fs);
  };
  auto op = [&](FileSet fs) { e_.DbDeleteKey(fs, 1, 100, K(100)); };
  // The header first, the leaf, the root, the neighbour.
  EveryFault("merge", setup, op, kDbErrDeleteKeyRolledBack, {1000, 31, 1, 31});
}

TEST_F(KeySaveModeTest, DuplicatesAndMissingKeysCommitWithoutChange) {
  FileSet fs = InSaveMode(Fresh());
  AddKeys(fs, 1, Range(1, 100));
  IndexState before = Disk(fs);
  e_.DbAddKey(fs, 1, 5, K(5));
  EXPECT_EQ(e_.DbErrorCode(), kDbErrKeyPresent);
  e_.DbDeleteKey(fs, 1, 500, K(500));
  EXPECT_EQ(e_.DbErrorCode(), kDbErrKeyNotFound);
  EXPECT_EQ(Disk(fs), before);
  EXPECT_EQ(SizeOf(Dia()), 1u);
}

}  // namespace
