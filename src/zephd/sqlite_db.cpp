// SQLite connection with cached prepared statements.
#include "zephd/sqlite_db.h"

namespace zeph::zephd {

// Builds the error from the connection's extended code and last message; rc itself is not used.
static Error sqlError(sqlite3* db, int rc) {
  return std::make_shared<SqlError>(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// Resets and clears bindings instead of finalizing, because the statement stays in Db's cache and
// is handed out again by the next Prepare of the same SQL.
Stmt::~Stmt() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

void Stmt::check(int rc) {
  // Only the first failure is kept; once err_ is set, later binds and steps are skipped.
  if (rc != SQLITE_OK && !err_) err_ = sqlError(db_, rc);
}

Stmt& Stmt::Bind(std::string_view text) {
  if (stmt_ && !err_) {
    check(sqlite3_bind_text(stmt_, next_param_, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
  }
  // The index advances even after an error, so later Bind calls keep their positions.
  ++next_param_;
  return *this;
}

Stmt& Stmt::Bind(int64_t number) {
  if (stmt_ && !err_) check(sqlite3_bind_int64(stmt_, next_param_, number));
  ++next_param_;
  return *this;
}

// True for each row; false at the end or on failure, which is left in err_.
bool Stmt::Next() {
  if (!stmt_ || err_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) err_ = sqlError(db_, rc);
  return false;
}

// Steps past any rows, returning the first error from preparing, binding or stepping.
Error Stmt::Run() {
  while (Next()) {
  }
  return err_;
}

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  // A NULL column yields an empty string.
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

int64_t Stmt::Int(int col) const { return sqlite3_column_int64(stmt_, col); }

Db::~Db() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Error Db::Open(const std::string& path, std::unique_ptr<Db>* out) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                   SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = Errorf("cannot open database " + path + ": " +
                       (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_close_v2(raw);
    return err;
  }
  std::unique_ptr<Db> db(new Db(raw));
  // A call waits up to 5000 ms for a lock held by another connection before failing as busy.
  sqlite3_busy_timeout(raw, 5000);
  // WAL lets another process (zephd account add) write while we serve; FULL sync makes every
  // committed transaction durable before the answer goes out.
  if (Error err = db->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                           "PRAGMA foreign_keys=ON;")) {
    return err;
  }
  *out = std::move(db);
  return nullptr;
}

Stmt Db::Prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return Stmt(db_, it->second, nullptr);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  // The Stmt carries the prepare error, so Bind and Next do nothing and Run returns it.
  if (rc != SQLITE_OK) return Stmt(db_, nullptr, sqlError(db_, rc));
  cache_.emplace(sql, stmt);
  return Stmt(db_, stmt, nullptr);
}

Error Db::Exec(const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return nullptr;
  Error err = std::make_shared<SqlError>(rc, msg ? msg : sqlite3_errstr(rc));
  sqlite3_free(msg);
  return err;
}

// IMMEDIATE takes the write lock now, so a busy database fails here rather than at the first
// write.
Tx::Tx(Db* db) : db_(db) { err_ = db_->Exec("BEGIN IMMEDIATE"); }

Tx::~Tx() {
  if (!done_ && !err_) db_->Exec("ROLLBACK");
}

Error Tx::Commit() {
  if (err_) return err_;
  Error err = db_->Exec("COMMIT");
  if (err) {
    // Leaves the connection outside the transaction; done_ then keeps the destructor from rolling
    // back again.
    db_->Exec("ROLLBACK");
  }
  done_ = true;
  return err;
}

}  // namespace zeph::zephd
