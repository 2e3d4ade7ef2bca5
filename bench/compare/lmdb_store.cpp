/*
 * Keeps the benchmark's caller records in LMDB: records_ maps a rising unsigned number to the 83
 * record bytes, key1_ and key2_ map each unique key to that number, and key3_ maps each shared key
 * to a sorted set of numbers. Insert and Delete each run one write transaction that changes the
 * record and all three keys together. Lookup and Walk renew and reset reader_, a read-only
 * transaction begun once in the constructor. Any failing call throws through Check.
 */
#include "bench/compare/lmdb_store.h"

#include <lmdb.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace compare {

namespace {

class LmdbStore : public Store {
 public:
  // The directory is wiped first so each store starts empty; the 8 GiB map size caps the data, and
  // MDB_NOSYNC with MDB_NOMETASYNC skips flushing at commit.
  explicit LmdbStore(const std::string& directory) : directory_(directory) {
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
    std::filesystem::create_directories(directory_);
    Check(mdb_env_create(&env_), "env_create");
    Check(mdb_env_set_maxdbs(env_, 4), "set_maxdbs");
    Check(mdb_env_set_mapsize(env_, std::size_t{8} << 30), "set_mapsize");
    Check(mdb_env_open(env_, directory_.c_str(), MDB_NOSYNC | MDB_NOMETASYNC, 0644), "env_open");
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn), "txn_begin");
    // MDB_INTEGERKEY compares the record numbers as native integers, which is the order MDB_APPEND
    // in Insert relies on.
    Check(mdb_dbi_open(txn, "records", MDB_CREATE | MDB_INTEGERKEY, &records_), "dbi records");
    Check(mdb_dbi_open(txn, "key1", MDB_CREATE, &key1_), "dbi key1");
    Check(mdb_dbi_open(txn, "key2", MDB_CREATE, &key2_), "dbi key2");
    // The numbers sharing a key 3 are kept as sorted fixed-size integers, so a cursor yields key 3
    // order, then number order within a key.
    Check(
        mdb_dbi_open(txn, "key3", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &key3_),
        "dbi key3");
    Check(mdb_txn_commit(txn), "commit");
    // Begun only after the commit so the opened handles are visible to it; reset at once so no
    // snapshot is held until Lookup or Walk renews it.
    Check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &reader_), "reader");
    mdb_txn_reset(reader_);
  }
  ~LmdbStore() override {
    mdb_txn_abort(reader_);
    mdb_env_close(env_);
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
  }

  void Insert(const Caller& c) override {
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn), "txn_begin");
    // Numbers start at 1 and only rise, and deleted ones are never reused, so each MDB_APPEND key
    // sorts after every key already stored.
    unsigned number = ++lastNumber_;
    MDB_val id = Val(number);
    MDB_val record{c.bytes.size(), const_cast<std::uint8_t*>(c.bytes.data())};
    Check(mdb_put(txn, records_, &id, &record, MDB_APPEND), "put record");
    // MDB_NOOVERWRITE makes a duplicate key 1 or key 2 fail the put, and Check throws.
    PutKey(txn, key1_, c.Key1(), number, MDB_NOOVERWRITE);
    PutKey(txn, key2_, c.Key2(), number, MDB_NOOVERWRITE);
    PutKey(txn, key3_, c.Key3(), number, 0);
    Check(mdb_txn_commit(txn), "commit");
  }

  bool Lookup(std::string_view key1, Record& out) override {
    Check(mdb_txn_renew(reader_), "renew");
    const bool found = Find(reader_, key1, out, nullptr);
    mdb_txn_reset(reader_);
    return found;
  }

  std::uint64_t Walk() override {
    Check(mdb_txn_renew(reader_), "renew");
    MDB_cursor* cursor = nullptr;
    Check(mdb_cursor_open(reader_, key3_, &cursor), "cursor");
    std::uint64_t count = 0;
    Record record{};
    MDB_val key{};
    MDB_val value{};
    // Each step gives one (key 3, number) pair; value is the number, used directly as the key into
    // records_.
    for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
      MDB_val stored{};
      Check(mdb_get(reader_, records_, &value, &stored), "get record");
      // Copies the full 83 bytes, the length every record was stored with.
      std::memcpy(record.data(), stored.mv_data, record.size());
      ++count;
    }
    mdb_cursor_close(cursor);
    mdb_txn_reset(reader_);
    return count;
  }

  void Delete(std::string_view key1) override {
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn), "txn_begin");
    Caller c;
    unsigned number = 0;
    // Finding inside the write transaction gives both the number and the bytes needed to rebuild
    // all three keys.
    if (!Find(txn, key1, c.bytes, &number)) {
      mdb_txn_abort(txn);
      throw std::runtime_error("lmdb: a record to delete is missing");
    }
    MDB_val id = Val(number);
    DeleteKey(txn, key1_, c.Key1(), nullptr);
    DeleteKey(txn, key2_, c.Key2(), nullptr);
    // Key 3 holds several numbers, so passing the number removes only this record's pair; keys 1
    // and 2 hold one value each, so nullptr removes the whole key.
    DeleteKey(txn, key3_, c.Key3(), &id);
    Check(mdb_del(txn, records_, &id, nullptr), "del record");
    Check(mdb_txn_commit(txn), "commit");
  }

 private:
  static void Check(int rc, const char* what) {
    if (rc != 0) throw std::runtime_error(std::string("lmdb ") + what + ": " + mdb_strerror(rc));
  }
  // The value points at number itself, so number must outlive every call that uses it.
  static MDB_val Val(unsigned& number) { return MDB_val{sizeof number, &number}; }
  static MDB_val Val(std::string_view bytes) {
    return MDB_val{bytes.size(), const_cast<char*>(bytes.data())};
  }
  void PutKey(MDB_txn* txn, MDB_dbi dbi, std::string_view key, unsigned number, unsigned flags) {
    MDB_val k = Val(key);
    MDB_val v = Val(number);
    Check(mdb_put(txn, dbi, &k, &v, flags), "put key");
  }
  void DeleteKey(MDB_txn* txn, MDB_dbi dbi, std::string_view key, MDB_val* value) {
    MDB_val k = Val(key);
    Check(mdb_del(txn, dbi, &k, value), "del key");
  }
  // Returns false only on MDB_NOTFOUND; any other error throws.
  bool Find(MDB_txn* txn, std::string_view key1, Record& out, unsigned* number) {
    MDB_val k = Val(key1);
    MDB_val id{};
    const int rc = mdb_get(txn, key1_, &k, &id);
    if (rc == MDB_NOTFOUND) return false;
    Check(rc, "get key");
    MDB_val stored{};
    Check(mdb_get(txn, records_, &id, &stored), "get record");
    std::memcpy(out.data(), stored.mv_data, out.size());
    // memcpy reads the number without assuming mv_data is aligned.
    if (number != nullptr) std::memcpy(number, id.mv_data, sizeof *number);
    return true;
  }

  std::string directory_;
  MDB_env* env_ = nullptr;
  MDB_txn* reader_ = nullptr;
  MDB_dbi records_ = 0;
  MDB_dbi key1_ = 0;
  MDB_dbi key2_ = 0;
  MDB_dbi key3_ = 0;
  unsigned lastNumber_ = 0;
};

}  // namespace

std::unique_ptr<Store> OpenLmdb(const std::string& directory) {
  return std::make_unique<LmdbStore>(directory);
}

}  // namespace compare
