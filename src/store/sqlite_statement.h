#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "status.h"

// Small helpers over the SQLite connection of the pairing file, shared by the
// stores that keep their tables in it. Callers hold the store's lock.
namespace velmo::sqlite {

inline std::string errorText(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

inline Status failure(sqlite3* db) { return Status::IOError(errorText(db)); }

inline Status exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return Status::OK();
  std::string text = message != nullptr ? message : errorText(db);
  sqlite3_free(message);
  return Status::IOError(text);
}

// One prepared statement, finalised on every way out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() const { return stmt_; }

  void bindText(int index, const std::string& text) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bindBlob(int index, const std::string& bytes) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void bindInt(int index, std::int64_t value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, value);
  }
  void bindNull(int index) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_null(stmt_, index);
  }

  // Runs a statement that returns no rows.
  Status run(sqlite3* db) {
    if (!ok() || sqlite3_step(stmt_) != SQLITE_DONE) return failure(db);
    return Status::OK();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// The bytes of a BLOB or TEXT column of the current row.
inline std::string columnBytes(sqlite3_stmt* stmt, int column) {
  const void* bytes = sqlite3_column_blob(stmt, column);
  int size = sqlite3_column_bytes(stmt, column);
  if (bytes == nullptr) return {};
  return std::string(static_cast<const char*>(bytes), static_cast<size_t>(size));
}

// Runs body inside one read-write transaction that commits only when body
// succeeds. BEGIN IMMEDIATE: the file's lock is the store's already, but this
// also keeps the code right should the locking mode ever change.
template <typename Body>
Status update(sqlite3* db, Body&& body) {
  if (Status begun = exec(db, "BEGIN IMMEDIATE"); !begun.ok()) return begun;
  if (Status done = body(); !done.ok()) {
    (void)exec(db, "ROLLBACK");
    return done;
  }
  if (Status committed = exec(db, "COMMIT"); !committed.ok()) {
    (void)exec(db, "ROLLBACK");
    return committed;
  }
  return Status::OK();
}

}  // namespace velmo::sqlite
