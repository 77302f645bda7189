// A thin SQLite connection: cached prepared statements, transactions, errors as values.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace zeph::zephd {

/// A failed SQLite call: the result code and SQLite's message.
class SqlError : public ErrorBase {
 public:
  SqlError(int code, std::string message) : code_(code), message_(std::move(message)) {}
  std::string Text() const override { return message_; }
  int Code() const { return code_; }
  /// True for a UNIQUE or PRIMARY KEY violation.
  bool IsConstraint() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }

 private:
  int code_;
  std::string message_;
};

/// A cached statement in use. Values are only ever bound, never spliced into the SQL text.
/// The statement is reset when this goes out of scope.
class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* stmt, Error prepare_err)
      : db_(db), stmt_(stmt), err_(std::move(prepare_err)) {}
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  /// Binds the next parameter (1, 2, ... in call order).
  Stmt& Bind(std::string_view text);
  Stmt& Bind(int64_t number);
  /// Steps once: true when a row is ready; false at the end or on failure (see Err()).
  bool Next();
  /// Steps to the end; returns the failure, if any.
  Error Run();
  /// Column values of the current row.
  std::string Text(int col) const;
  int64_t Int(int col) const;
  /// The first failure of preparing, binding or stepping.
  const Error& Err() const { return err_; }

 private:
  void check(int rc);
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  Error err_;
  int next_param_ = 1;
};

/// One connection. Not thread-safe: callers serialise access.
class Db {
 public:
  ~Db();
  /// Opens (creating if needed) the database at `path` in WAL mode with full sync and a busy
  /// timeout, so that a second process may write at the same time.
  static Error Open(const std::string& path, std::unique_ptr<Db>* out);
  /// The statement for the constant text `sql`, prepared once and cached.
  Stmt Prepare(const char* sql);
  /// Runs constant SQL text (schema, pragmas); never text built from input.
  Error Exec(const char* sql);
  /// Rows changed by the last statement.
  int64_t Changes() const { return sqlite3_changes64(db_); }
  sqlite3* Handle() const { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

/// A write transaction (BEGIN IMMEDIATE) that rolls back unless committed.
class Tx {
 public:
  explicit Tx(Db* db);
  ~Tx();
  /// The failure of BEGIN, if any; nothing else may run when it is set.
  const Error& Err() const { return err_; }
  Error Commit();

 private:
  Db* db_;
  Error err_;
  bool done_ = false;
};

}  // namespace zeph::zephd
