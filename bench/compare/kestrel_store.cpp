#include "bench/compare/kestrel_store.h"

#include <stdexcept>

#include "isam/isam.h"
#include "platform/heap_budget.h"

namespace compare {

namespace {

constexpr std::int64_t kPageBuffer = 2440;  // a page buffer in the heap budget
constexpr std::int64_t kSlot = 32;          // its slot
constexpr std::int64_t kLeastEntries = 31;  // a page holds 31..62 entries

class KestrelStore : public Store {
 public:
  KestrelStore(const std::string& base, const KestrelOptions& options) : name_(base) {
    std::int32_t spec = isam::kBufferSpecMinimum;
    auto& heap = platform::TheHeap();
    if (options.buffers > 8) {
      // A pool of exactly this many buffers: the budget is raised to hold it and what the
      // engine has taken already, with a margin left free for file sets.
      constexpr std::int64_t kLeaveFree = 1 << 20;
      heap.SetLimitForTests(static_cast<std::size_t>(static_cast<std::int64_t>(heap.InUse()) +
                                                     PoolBytes(options.buffers) + kLeaveFree));
      spec = static_cast<std::int32_t>(kLeaveFree);
    }
    engine_.DbInitEngine(isam::kNetKindNone, spec, 0);
    engine_.DbSetMappedReads(options.mappedReads);
    if (!engine_.DbOk() || engine_.DbBufferCount() != options.buffers) {
      throw std::runtime_error("the engine did not start with the buffers asked for");
    }
    engine_.DbDeleteFileSet(name_);
    isam::KeyDescs keys{};
    keys[0] = {static_cast<std::uint8_t>(kKey1Length), 0};
    keys[1] = {static_cast<std::uint8_t>(kKey2Length), 0};
    keys[2] = {static_cast<std::uint8_t>(kKey3Length), 1};
    engine_.DbCreateFileSet(name_, kRecordLength, 3, keys);
    Check("DbCreateFileSet");
    engine_.DbOpenFileSet(db_, name_, false, false, options.saveMode, false);
    Check("DbOpenFileSet");
  }
  ~KestrelStore() override {
    if (db_) engine_.DbCloseFileSet(db_);
    engine_.DbDeleteFileSet(name_);
    engine_.DbExitEngine();
    platform::TheHeap().SetLimitForTests(platform::HeapBudget::kDefaultLimit);
  }

  void Insert(const Caller& c) override {
    // One caller is one change group: in SaveMode one journal, one write-back and one cut
    // for the record and its keys; elsewhere the group does nothing.
    std::int32_t number = 0;
    engine_.DbBeginChange(db_);
    engine_.DbAddRec(db_, number, c.bytes);
    Check("DbAddRec");
    engine_.DbAddKey(db_, 1, number, c.Key1());
    engine_.DbAddKey(db_, 2, number, c.Key2());
    engine_.DbAddKey(db_, 3, number, c.Key3());
    Check("DbAddKey");
    engine_.DbEndChange(db_);
    Check("DbEndChange");
  }

  bool Lookup(std::string_view key1, Record& out) override {
    std::int32_t number = 0;
    return Find(key1, number, out);
  }

  std::uint64_t Walk() override {
    engine_.DbClearKey(db_, 3);
    Check("DbClearKey");
    std::uint64_t count = 0;
    Record record{};
    for (;;) {
      std::int32_t number = 0;
      isam::KeyText key;
      engine_.DbNextKey(db_, 3, number, key);
      if (!engine_.DbOk()) break;
      engine_.DbGetRec(db_, number, record, false);
      Check("DbGetRec");
      ++count;
    }
    return count;
  }

  void Delete(std::string_view key1) override {
    Caller c;
    std::int32_t number = 0;
    if (!Find(key1, number, c.bytes)) throw std::runtime_error("a record to delete is missing");
    engine_.DbBeginChange(db_);
    engine_.DbDeleteKey(db_, 1, number, c.Key1());
    engine_.DbDeleteKey(db_, 2, number, c.Key2());
    engine_.DbDeleteKey(db_, 3, number, c.Key3());
    Check("DbDeleteKey");
    engine_.DbDeleteRec(db_, number);
    Check("DbDeleteRec");
    engine_.DbEndChange(db_);
    Check("DbEndChange");
  }

 private:
  // The record whose key 1 is key1 (its number and bytes), as a program finds it.
  bool Find(std::string_view key1, std::int32_t& number, Record& out) {
    isam::KeyText key = key1;
    engine_.DbSearchKey(db_, 1, number, key);
    if (!engine_.DbOk() || key.view() != key1) return false;
    engine_.DbGetRec(db_, number, out, false);
    Check("DbGetRec");
    return true;
  }

  void Check(const char* what) {
    if (!engine_.DbOk()) {
      throw std::runtime_error(std::string(what) + " failed with " +
                               std::to_string(engine_.DbErrorCode()));
    }
  }

  std::string name_;
  isam::Engine engine_;
  isam::FileSet db_;
};

}  // namespace

std::int64_t BuffersForWholeIndex(std::uint64_t n) {
  // Three indexes, each of at most n / 31 leaves plus the levels above them, and room for
  // the pages a split takes before the tree settles.
  const auto perIndex = static_cast<std::int64_t>(n) / kLeastEntries + 8;
  return 3 * (perIndex + perIndex / 16 + 8);
}

std::int64_t PoolBytes(std::int64_t buffers) {
  return buffers * (kPageBuffer + kSlot);
}

std::unique_ptr<Store> OpenKestrel(const std::string& base, const KestrelOptions& options) {
  return std::make_unique<KestrelStore>(base, options);
}

}  // namespace compare
