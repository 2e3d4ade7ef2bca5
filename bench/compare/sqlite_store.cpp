#include "bench/compare/sqlite_store.h"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

namespace compare {

namespace {

class SqliteStore : public Store {
 public:
  SqliteStore(const std::string& path, const SqliteOptions& options) : path_(path) {
    Remove();
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) Fail("open");
    const std::int64_t kib = (options.cacheBytes + 1023) / 1024;
    Exec("PRAGMA cache_size = -" + std::to_string(kib));
    if (options.fullSync) {
      Exec("PRAGMA synchronous = FULL");
      Exec("PRAGMA journal_mode = TRUNCATE");
    } else {
      // Nothing survives a crash in mid-change without repair, as in the engine without
      // SaveMode; a failed statement still rolls back.
      Exec("PRAGMA synchronous = OFF");
      Exec("PRAGMA journal_mode = MEMORY");
    }
    Exec(
        "CREATE TABLE callers (k1 BLOB NOT NULL, k2 BLOB NOT NULL, k3 BLOB NOT NULL, "
        "rest BLOB NOT NULL)");
    // A duplicate key 1 or key 2 makes the insert step fail, and Fail throws.
    Exec("CREATE UNIQUE INDEX callers_k1 ON callers (k1)");
    Exec("CREATE UNIQUE INDEX callers_k2 ON callers (k2)");
    Exec("CREATE INDEX callers_k3 ON callers (k3)");
    insert_ = Prepare("INSERT INTO callers (k1, k2, k3, rest) VALUES (?, ?, ?, ?)");
    lookup_ = Prepare("SELECT k1, k2, k3, rest FROM callers WHERE k1 = ?");
    // INDEXED BY forces the walk through callers_k3, so rows come in key 3 order read through that
    // index.
    walk_ = Prepare("SELECT k1, k2, k3, rest FROM callers INDEXED BY callers_k3 ORDER BY k3");
    delete_ = Prepare("DELETE FROM callers WHERE k1 = ?");
  }
  ~SqliteStore() override {
    // Statements are finalized before the close, since a connection with unfinalized statements
    // does not close.
    for (sqlite3_stmt* s : {insert_, lookup_, walk_, delete_}) sqlite3_finalize(s);
    sqlite3_close(db_);
    Remove();
  }

  void Insert(const Caller& c) override {
    Bind(insert_, 1, c.Key1());
    Bind(insert_, 2, c.Key2());
    Bind(insert_, 3, c.Key3());
    // SQLITE_STATIC does not copy the bytes, so c must stay alive until the step below, which it
    // does.
    Bind(insert_, 4, c.Rest());
    if (sqlite3_step(insert_) != SQLITE_DONE) Fail("insert");
    sqlite3_reset(insert_);
  }

  bool Lookup(std::string_view key1, Record& out) override {
    Bind(lookup_, 1, key1);
    const int rc = sqlite3_step(lookup_);
    // The row is copied before the reset, because column blobs stay valid only until then.
    if (rc == SQLITE_ROW) CopyRow(lookup_, out);
    sqlite3_reset(lookup_);
    // The reset comes first, so the statement stays usable even when this throws.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("lookup");
    return rc == SQLITE_ROW;
  }

  std::uint64_t Walk() override {
    std::uint64_t count = 0;
    Record record{};
    int rc = 0;
    while ((rc = sqlite3_step(walk_)) == SQLITE_ROW) {
      CopyRow(walk_, record);
      ++count;
    }
    sqlite3_reset(walk_);
    // Any code other than SQLITE_DONE ends the loop early and throws after the reset.
    if (rc != SQLITE_DONE) Fail("walk");
    return count;
  }

  void Delete(std::string_view key1) override {
    Bind(delete_, 1, key1);
    // A key 1 that is not present still gives SQLITE_DONE, so nothing is thrown; the row's index
    // entries go with it.
    if (sqlite3_step(delete_) != SQLITE_DONE) Fail("delete");
    sqlite3_reset(delete_);
  }

 private:
  void Remove() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    // Also removes the rollback journal that SQLite names after the database with "-journal".
    std::filesystem::remove(path_ + "-journal", ec);
  }
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("sqlite ") + what + ": " +
                             (db_ != nullptr ? sqlite3_errmsg(db_) : "no database"));
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail("exec");
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail("prepare");
    return s;
  }
  void Bind(sqlite3_stmt* s, int column, std::string_view bytes) {
    if (sqlite3_bind_blob(s, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC) !=
        SQLITE_OK) {
      Fail("bind");
    }
  }
  // The row's four fields put back together as the record.
  static void CopyRow(sqlite3_stmt* s, Record& out) {
    std::size_t at = 0;
    for (int column = 0; column < 4; ++column) {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, column));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
      // The columns run 27 + 21 + 8 + 27 = 83 bytes back to back; bytes past out.size() are
      // dropped, and a short row leaves the tail of out unchanged.
      for (std::size_t b = 0; b < n && at < out.size(); ++b) out[at++] = bytes[b];
    }
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* walk_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
};

}  // namespace

std::unique_ptr<Store> OpenSqlite(const std::string& path, const SqliteOptions& options) {
  return std::make_unique<SqliteStore>(path, options);
}

}  // namespace compare
