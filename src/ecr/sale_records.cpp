#include "ecr/sale_records.h"

#include <functional>

#include "ecr/sqlite_statement.h"

namespace velmo {

// Layout: one row per key. The state of a sale is in which columns are set:
// answer_status NULL while it runs (or since its process died), z_before and
// receipt_before once it was about to open on the register, total once its
// lines were all on it. Times are whole seconds of the calendar, so a record
// keeps its age across restarts of the PC.
namespace {

using sqlite::Statement;

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS sale_records ("
    "idempotency_key BLOB PRIMARY KEY, request BLOB NOT NULL, created INTEGER NOT NULL, "
    "z_before INTEGER, receipt_before INTEGER, total INTEGER, "
    "answer_status INTEGER, answer_body BLOB)";

std::int64_t seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool isSet(sqlite3_stmt* row, int column) { return sqlite3_column_type(row, column) != SQLITE_NULL; }

std::uint32_t u32(sqlite3_stmt* row, int column) { return static_cast<std::uint32_t>(sqlite3_column_int64(row, column)); }

SaleRecord recordOf(sqlite3_stmt* row) {
  SaleRecord record;
  record.Key = sqlite::columnBytes(row, 0);
  record.Request = sqlite::columnBytes(row, 1);
  record.Created = std::chrono::system_clock::time_point(std::chrono::seconds(sqlite3_column_int64(row, 2)));
  if (isSet(row, 3) && isSet(row, 4)) record.Before = ReceiptMark{u32(row, 3), u32(row, 4)};
  if (isSet(row, 5)) record.Total = static_cast<std::uint64_t>(sqlite3_column_int64(row, 5));
  if (isSet(row, 6)) record.Answer = RecordedAnswer{sqlite3_column_int(row, 6), sqlite::columnBytes(row, 7)};
  return record;
}

// Runs body in one transaction of the store, the table created first when it
// is missing (a file from before keyed sales, or one whose table was dropped).
Status inTable(Store& store, const std::function<Status(sqlite3*)>& body) {
  return store.transaction([&](sqlite3* db) -> Status {
    if (Status created = sqlite::exec(db, kCreate); !created.ok()) return created;
    return body(db);
  });
}

// Runs one statement on the key's row; the row must exist.
Status changeRow(Store& store, const char* sql, const std::string& key,
                 const std::function<void(Statement&)>& bind = {}) {
  return inTable(store, [&](sqlite3* db) -> Status {
    Statement change(db, sql);
    change.bindBlob(1, key);
    if (bind) bind(change);
    if (Status done = change.run(db); !done.ok()) return done;
    if (sqlite3_changes(db) == 0) return Status::NotFound("no sale record for this key");
    return Status::OK();
  });
}

}  // namespace

Result<std::optional<SaleRecord>> SaleRecords::find(const std::string& key) {
  std::optional<SaleRecord> found;
  Status read = inTable(store_, [&](sqlite3* db) -> Status {
    Statement get(db,
                  "SELECT idempotency_key, request, created, z_before, receipt_before, total, answer_status, "
                  "answer_body FROM sale_records WHERE idempotency_key = ?1");
    get.bindBlob(1, key);
    if (!get.ok()) return sqlite::failure(db);
    int rc = sqlite3_step(get.get());
    if (rc == SQLITE_ROW) found = recordOf(get.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqlite::failure(db);
    return Status::OK();
  });
  if (!read.ok()) return read;
  return found;
}

Status SaleRecords::start(const std::string& key, const std::string& request,
                          std::chrono::system_clock::time_point now) {
  return inTable(store_, [&](sqlite3* db) -> Status {
    Statement put(db, "INSERT OR REPLACE INTO sale_records (idempotency_key, request, created) VALUES (?1, ?2, ?3)");
    put.bindBlob(1, key);
    put.bindBlob(2, request);
    put.bindInt(3, seconds(now));
    return put.run(db);
  });
}

Status SaleRecords::restart(const std::string& key) {
  return changeRow(store_,
                   "UPDATE sale_records SET z_before = NULL, receipt_before = NULL, total = NULL "
                   "WHERE idempotency_key = ?1",
                   key);
}

Status SaleRecords::markOpening(const std::string& key, const ReceiptMark& before) {
  return changeRow(store_, "UPDATE sale_records SET z_before = ?2, receipt_before = ?3 WHERE idempotency_key = ?1",
                   key, [&](Statement& s) {
                     s.bindInt(2, before.ZNo);
                     s.bindInt(3, before.ReceiptNo);
                   });
}

Status SaleRecords::markLinesSent(const std::string& key, std::uint64_t total) {
  return changeRow(store_, "UPDATE sale_records SET total = ?2 WHERE idempotency_key = ?1", key,
                   [&](Statement& s) { s.bindInt(2, static_cast<std::int64_t>(total)); });
}

Status SaleRecords::finish(const std::string& key, const RecordedAnswer& answer) {
  return changeRow(store_,
                   "UPDATE sale_records SET answer_status = ?2, answer_body = ?3 WHERE idempotency_key = ?1", key,
                   [&](Statement& s) {
                     s.bindInt(2, answer.Status);
                     s.bindBlob(3, answer.Body);
                   });
}

Status SaleRecords::remove(const std::string& key) {
  return inTable(store_, [&](sqlite3* db) -> Status {
    Statement del(db, "DELETE FROM sale_records WHERE idempotency_key = ?1");
    del.bindBlob(1, key);
    return del.run(db);
  });
}

Result<int> SaleRecords::removeCreatedBefore(std::chrono::system_clock::time_point limit) {
  int removed = 0;
  Status swept = inTable(store_, [&](sqlite3* db) -> Status {
    Statement del(db, "DELETE FROM sale_records WHERE created < ?1");
    del.bindInt(1, seconds(limit));
    if (Status done = del.run(db); !done.ok()) return done;
    removed = sqlite3_changes(db);
    return Status::OK();
  });
  if (!swept.ok()) return swept;
  return removed;
}

}  // namespace velmo
