/*
 * Drives six indexes with random key additions, deletions, existence checks, searches, clears and
 * next steps, mirrors each index in a std::set model, and asserts that every error code, found
 * pair and key count agrees. Run works in phases whose share of additions shifts, so the trees
 * grow deep and shrink back. After each phase it checks integrity and walks every index against
 * its model, then closes, reopens and checks again. Each model also tracks where the engine's
 * cursor should stand, because what DbNextKey returns depends on it.
 */
#include "tests/isam/key_differential.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "isam/engine_internals.h"
#include "isam/engine_state.h"
#include "isam/integrity_check.h"

namespace isam_test {

namespace {

using Pair = std::pair<std::string, std::int32_t>;

// The engine's order is byte order with the shorter prefix first, then record numbers where
// duplicates are allowed: exactly std::string's and std::pair's order.
struct ModelIndex {
  int keyLength = 0;
  bool duplicates = false;
  std::set<Pair> pairs;  // unique indexes hold one pair per key string

  // The cursor as the engine keeps it, and the caller's variables.
  bool valid = false;
  bool beforeFirst = false;
  Pair vars{"", 0};

  std::set<Pair>::iterator FindKey(const std::string& key) {
    // Finds the first pair holding this key string, since INT32_MIN sorts before every record
    // number.
    auto it = pairs.lower_bound({key, INT32_MIN});
    return it != pairs.end() && it->first == key ? it : pairs.end();
  }
  bool Contains(const Pair& p) {
    // A duplicate index clashes only on the exact pair, and a unique one on the key string
    // whatever the record.
    if (duplicates) return pairs.count(p) != 0;
    return FindKey(p.first) != pairs.end();
  }
  // The entry after the caller's pair.
  std::set<Pair>::iterator After(const Pair& p) {
    // In a unique index the caller's record is irrelevant, and INT32_MAX steps past every pair
    // with that key.
    return duplicates ? pairs.upper_bound(p) : pairs.upper_bound({p.first, INT32_MAX});
  }
};

class Differential {
 public:
  Differential(isam::Engine& e, const std::string& dir, const DifferentialConfig& config)
      : e_(e), base_(dir + "/DIFF"), config_(config), random_(config.seed) {
    // The key lengths run from 1 to the widest, 30, alternating between duplicates allowed and
    // unique.
    const std::vector<std::pair<int, bool>> keys = {{1, true},   {2, false}, {7, true},
                                                    {13, false}, {22, true}, {30, false}};
    isam::KeyDescs descs{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
      descs[i] = {static_cast<std::uint8_t>(keys[i].first),
                  static_cast<std::uint8_t>(keys[i].second)};
      ModelIndex m;
      m.keyLength = keys[i].first;
      m.duplicates = keys[i].second;
      model_.push_back(m);
    }
    e_.DbDeleteFileSet(base_);
    e_.DbCreateFileSet(base_, 40, static_cast<std::uint16_t>(keys.size()), descs);
    EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  }

  void Run() {
    Open();
    for (int phase = 0; phase < config_.phases && !::testing::Test::HasFailure(); ++phase) {
      // Of the changes, the share of adds: the indexes grow deep, shrink, grow again and
      // shrink to a few pages (merges up to the root).
      static constexpr int kAddPercent[] = {85, 80, 50, 15, 80, 5, 0};
      // The seven shares repeat, so phase 7 starts the cycle again at 85.
      int addPercent = kAddPercent[phase % 7];
      for (int i = 0; i < config_.operationsPerPhase && !::testing::Test::HasFailure(); ++i) {
        Step(addPercent);
      }
      if (std::getenv("KESTREL_DIFFERENTIAL_VERBOSE")) {
        for (const ModelIndex& m : model_) std::printf("%zu ", m.pairs.size());
        std::printf("\n");
      }
      Check("phase " + std::to_string(phase));
      e_.DbCloseFileSet(fs_);
      ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
      Open();
      // After reopening, the model relies on the caller's variables rather than a kept cursor.
      for (ModelIndex& m : model_) m.valid = false;
      Check("phase " + std::to_string(phase) + " reopened");
    }
    e_.DbCloseFileSet(fs_);
    EXPECT_TRUE(e_.DbOk());
    if (!config_.keepFileSet) e_.DbDeleteFileSet(base_);
  }

 private:
  void Open() {
    e_.DbOpenFileSet(fs_, base_, false, false, config_.saveMode, false);
    ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  }

  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string RandomKey(const ModelIndex& m) {
    // Mostly a few letters, so that prefixes and equal strings are common; sometimes any
    // byte, the empty string or the full length.
    static constexpr char kLetters[] = {'A', 'B', 'C', 'D', '\x7F', '\x80'};
    // One key in ten has any length from 0 to the full one. The rest are 0 to 3 bytes short but at
    // least 1, so a length-2 index gets 1 or 2.
    int length =
        Uniform(0, 9) == 0 ? Uniform(0, m.keyLength) : std::max(1, m.keyLength - Uniform(0, 3));
    std::string key;
    bool anyByte = Uniform(0, 4) == 0;
    for (int i = 0; i < length; ++i) {
      key.push_back(anyByte ? static_cast<char>(Uniform(0, 255)) : kLetters[Uniform(0, 5)]);
    }
    return key;
  }
  std::int32_t RandomRecord(const ModelIndex& m) {
    // Twenty record numbers make repeated keys with clashing pairs common in duplicate indexes.
    return m.duplicates ? Uniform(1, 20) : Uniform(1, 1000000);
  }
  // A pair in the index (near a random key) or, now and then, any pair.
  Pair SomePair(ModelIndex& m) {
    Pair p{RandomKey(m), RandomRecord(m)};
    if (m.pairs.empty() || Uniform(0, 9) == 0) return p;
    // Takes the pair at or after the random one, wrapping to the first, so deletions and lookups
    // mostly hit.
    auto it = m.pairs.lower_bound(p);
    if (it == m.pairs.end()) it = m.pairs.begin();
    return *it;
  }

  void Step(int addPercent) {
    const int k = Uniform(1, static_cast<int>(model_.size()));
    ModelIndex& m = model_[static_cast<std::size_t>(k - 1)];
    const auto key = static_cast<std::uint16_t>(k);
    int roll = Uniform(0, 99);
    // Adds take 80 × addPercent / 100 of the hundred rolls and deletions the rest below 80. At 85
    // that is 68 adds and 12 deletions, and at 0 all 80 are deletions. Then come 5 existence
    // checks, 7 searches, 1 clear and 7 runs of next steps.
    if (roll < 80 * addPercent / 100) {
      Pair p{RandomKey(m), RandomRecord(m)};
      bool present = m.Contains(p);
      e_.DbAddKey(fs_, key, p.second, p.first);
      ASSERT_EQ(e_.DbErrorCode(), present ? isam::kDbErrKeyPresent : 0) << Where(k, p);
      if (!present) m.pairs.insert(p);
      m.valid = false;
    } else if (roll < 80) {
      Pair p = SomePair(m);
      bool present = m.Contains(p);
      e_.DbDeleteKey(fs_, key, p.second, p.first);
      ASSERT_EQ(e_.DbErrorCode(), present ? 0 : isam::kDbErrKeyNotFound) << Where(k, p);
      if (present) {
        if (m.duplicates) {
          m.pairs.erase(p);
        } else {
          // A unique index holds one pair per key, so the string alone finds it.
          m.pairs.erase(m.FindKey(p.first));
        }
      }
      m.valid = false;
    } else if (roll < 85) {
      Pair p = SomePair(m);
      bool exists = e_.DbKeyExists(fs_, key, p.second, p.first);
      ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
      ASSERT_EQ(exists, m.Contains(p)) << Where(k, p);
    } else if (roll < 92) {
      Search(k, m);
    } else if (roll < 93) {
      e_.DbClearKey(fs_, key);
      m.valid = true;
      m.beforeFirst = true;
    } else {
      for (int i = Uniform(1, 5); i > 0; --i) Next(k, m);
    }
    if (config_.saveMode) {
      // Every operation ends committed: the journal is one byte again.
      ASSERT_EQ(std::filesystem::file_size(base_ + ".DIA"), 1u);
    }
  }

  void Search(int k, ModelIndex& m) {
    Pair sought{RandomKey(m), 0};
    isam::KeyText key(sought.first);
    // Starts at −1 so the check below proves that a miss sets it to 0.
    std::int32_t record = -1;
    e_.DbSearchKey(fs_, static_cast<std::uint16_t>(k), record, key);
    // Expects the first pair whose key is at or after the sought string, whatever its record
    // number.
    auto it = m.pairs.lower_bound({sought.first, INT32_MIN});
    m.valid = true;
    if (it == m.pairs.end()) {
      ASSERT_EQ(e_.DbErrorCode(), isam::kDbErrNoKeyAtOrAfter) << Where(k, sought);
      ASSERT_EQ(record, 0);
      ASSERT_EQ(key.view(), sought.first);
      // After a miss the next step returns the first entry, and the caller's variables hold the
      // sought key with record 0.
      m.beforeFirst = true;
      m.vars = {sought.first, 0};
      return;
    }
    ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode() << Where(k, sought);
    ASSERT_EQ(Pair(key.str(), record), *it) << Where(k, sought);
    m.beforeFirst = false;
    m.vars = *it;
  }

  void Next(int k, ModelIndex& m) {
    isam::KeyText key(m.vars.first);
    std::int32_t record = m.vars.second;
    e_.DbNextKey(fs_, static_cast<std::uint16_t>(k), record, key);
    // From a cursor before the first entry the walk restarts at the beginning; otherwise it
    // continues after the caller's pair.
    auto it = m.valid && m.beforeFirst ? m.pairs.begin() : m.After(m.vars);
    m.valid = true;
    if (it == m.pairs.end()) {
      ASSERT_EQ(e_.DbErrorCode(), isam::kDbErrNoNextKey) << Where(k, m.vars);
      // Running off the end leaves the cursor before the first entry, so the following step starts
      // over.
      m.beforeFirst = true;
      return;
    }
    ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode() << Where(k, m.vars);
    ASSERT_EQ(Pair(key.str(), record), *it) << Where(k, m.vars);
    m.beforeFirst = false;
    m.vars = *it;
  }

  void Check(const std::string& when) {
    SCOPED_TRACE(when);
    isam::IntegrityReport report = isam::CheckFileSet(e_, fs_);
    ASSERT_TRUE(report.Sound()) << report.problem;
    isam::FileSetImpl* f = isam::StateOf(e_).Find(fs_);
    ASSERT_NE(f, nullptr);
    for (std::size_t i = 0; i < model_.size(); ++i) {
      const auto k = static_cast<std::uint16_t>(i + 1);
      ModelIndex& m = model_[i];
      ASSERT_EQ(f->parts[k].keyCount, static_cast<std::int32_t>(m.pairs.size())) << "index " << k;
      std::vector<Pair> walk;
      // Clearing puts the cursor before the first entry, so repeated next steps walk the whole
      // index until kDbErrNoNextKey.
      e_.DbClearKey(fs_, k);
      isam::KeyText key;
      std::int32_t record = 0;
      for (;;) {
        e_.DbNextKey(fs_, k, record, key);
        if (!e_.DbOk()) break;
        walk.emplace_back(key.str(), record);
      }
      ASSERT_EQ(e_.DbErrorCode(), isam::kDbErrNoNextKey);
      ASSERT_TRUE(std::equal(walk.begin(), walk.end(), m.pairs.begin(), m.pairs.end()))
          << "index " << k << ": the walk differs from the model";
      m.valid = true;
      m.beforeFirst = true;
    }
  }

  std::string Where(int k, const Pair& p) const {
    std::string key;
    // Keys may hold any byte, so each byte is printed as its decimal value: "AB" becomes 65.66.
    for (unsigned char c : p.first) key += std::to_string(c) + ".";
    return " at index " + std::to_string(k) + " pair (" + key + ", " + std::to_string(p.second) +
           ")";
  }

  isam::Engine& e_;
  std::string base_;
  DifferentialConfig config_;
  std::mt19937 random_;
  std::vector<ModelIndex> model_;
  isam::FileSet fs_;
};

}  // namespace

void RunKeyDifferential(isam::Engine& engine, const std::string& dir,
                        const DifferentialConfig& config) {
  Differential(engine, dir, config).Run();
}

int ScaledOperations(int operations) {
  const char* scale = std::getenv("KESTREL_DIFFERENTIAL_SCALE");
  // A missing, unparsable or non-positive scale counts as 1. With scale 3, 1000 operations become
  // 3000, and 750 in an address-sanitizer build.
  int factor = scale != nullptr ? std::atoi(scale) : 1;
  operations *= factor > 0 ? factor : 1;
#if defined(__SANITIZE_ADDRESS__)
  operations /= 4;  // the sanitizer build runs the same paths, at a fraction of the speed
#endif
  return operations;
}

}  // namespace isam_test
