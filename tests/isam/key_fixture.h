#pragma once
// File sets with chosen keys for the key tests, and views of their index pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "isam/integrity_check.h"
#include "tests/isam/db_fixture.h"

namespace isam_test {

// One entry of a page as the tests compare it.
struct EntryView {
  std::int32_t record = 0;
  std::int32_t child = 0;
  std::string key;
  friend bool operator==(const EntryView&, const EntryView&) = default;
};
struct PageView {
  int count = 0;
  std::int32_t left = 0;
  std::vector<EntryView> entries;  // entries[0] is entry 1
  friend bool operator==(const PageView&, const PageView&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const EntryView& e) {
  return out << "(" << e.key << ", " << e.record << ", child " << e.child << ")";
}
inline std::ostream& operator<<(std::ostream& out, const PageView& p) {
  out << "count " << p.count << " left " << p.left << ":";
  for (const auto& e : p.entries) out << " " << e;
  return out;
}

// Key i as a 4-digit number, so that numeric and byte order agree.
inline std::string K(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "%04d", i);
  return text;
}
// A leaf entry for key i with record i.
inline EntryView Leaf(int i) {
  return {i, 0, K(i)};
}
inline std::vector<EntryView> Leaves(const std::vector<int>& keys) {
  std::vector<EntryView> out;
  for (int i : keys) out.push_back(Leaf(i));
  return out;
}
inline std::vector<int> Range(int first, int last, int step = 1) {
  std::vector<int> out;
  for (int i = first; i <= last; i += step) out.push_back(i);
  return out;
}

class KeyFixture : public DbFixture {
 protected:
  // A file set "KEYS" with one key per description.
  isam::FileSet CreateAndOpen(std::vector<isam::KeyDesc> keys, bool saveMode = false) {
    isam::KeyDescs descs{};
    for (std::size_t i = 0; i < keys.size(); ++i) descs[i] = keys[i];
    e_.DbCreateFileSet(Base(), kRecLen, static_cast<std::uint16_t>(keys.size()), descs);
    EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
    return Open(saveMode);
  }
  // Keys 10, 20, ..., 630: leaves 10..310 (page 1) and 330..630 (page 2), root 320 (page 3).
  isam::FileSet TwoLeaves() {
    isam::FileSet fs = CreateAndOpen({{8, 0}});
    AddKeys(fs, 1, Range(10, 630, 10));
    return fs;
  }
  // Adds key K(i) with record i for each i.
  void AddKeys(isam::FileSet fs, std::uint16_t k, const std::vector<int>& keys) {
    for (int i : keys) {
      e_.DbAddKey(fs, k, i, K(i));
      ASSERT_TRUE(e_.DbOk()) << "adding " << i << ": " << e_.DbErrorCode();
    }
  }
  void DeleteKeys(isam::FileSet fs, std::uint16_t k, const std::vector<int>& keys) {
    for (int i : keys) {
      e_.DbDeleteKey(fs, k, i, K(i));
      ASSERT_TRUE(e_.DbOk()) << "deleting " << i << ": " << e_.DbErrorCode();
    }
  }
  PageView Page(isam::FileSet fs, int k, std::int32_t page) {
    isam::WidePage p;
    isam::FileSetImpl& f = Impl(fs);
    EXPECT_EQ(f.engine->cache.Fetch(f, page, k, p), 0);
    PageView v;
    if (!p.Valid()) return v;
    v.count = p.Count();
    v.left = p.LeftChild();
    for (int i = 1; i <= v.count; ++i) {
      v.entries.push_back({p.Record(i), p.Child(i), std::string(p.Key(i))});
    }
    return v;
  }
  const isam::PartDescriptor& Part(isam::FileSet fs, int k) {
    return Impl(fs).parts[static_cast<std::size_t>(k)];
  }
  // Every (key, record) by DbClearKey and DbNextKey.
  std::vector<std::pair<std::string, std::int32_t>> Walk(isam::FileSet fs, std::uint16_t k) {
    std::vector<std::pair<std::string, std::int32_t>> out;
    e_.DbClearKey(fs, k);
    isam::KeyText key;
    std::int32_t record = 0;
    for (;;) {
      e_.DbNextKey(fs, k, record, key);
      if (!e_.DbOk()) break;
      out.emplace_back(key.str(), record);
    }
    EXPECT_EQ(e_.DbErrorCode(), isam::kDbErrNoNextKey);
    return out;
  }
  void ExpectSound(isam::FileSet fs) {
    isam::IntegrityReport r = isam::CheckFileSet(e_, fs);
    EXPECT_TRUE(r.Sound()) << r.problem;
  }
};

}  // namespace isam_test
