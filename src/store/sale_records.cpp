/*
 * Keeps one row per keyed sale in the pairing database and turns rows back into SaleRecord values.
 * Every operation goes through inTable, which takes the store's lock, opens a transaction and
 * creates the table if needed, so a failing step undoes the whole operation. A row begins in
 * start, gains register marks and a total through changeRow, and counts as answered once finish
 * sets its status. Only answered rows are given up to make room or for age; remove and start
 * delete a key's row whatever its state.
 */
#include "store/sale_records.h"

#include <functional>

#include "store/sha256.h"
#include "store/sqlite_statement.h"

namespace velmo {

// Layout: one row per key. The state of a sale is in which columns are set:
// answer_status NULL while it runs (or since its process died), z_before and
// receipt_before once it was about to open on the register, total once its
// lines were all on it. Times are whole seconds of the calendar, so a record
// keeps its age across restarts of the PC.
namespace {

using sqlite::Statement;

// Keys must be bound as blobs: SQLite never finds a TEXT value equal to a BLOB. The primary key is
// not an INTEGER, so the table also has an implicit rowid, which the queries below use to break
// ties.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS keyed_sales ("
    "idempotency_key BLOB PRIMARY KEY, request_digest BLOB NOT NULL, created INTEGER NOT NULL, "
    "z_before INTEGER, receipt_before INTEGER, total INTEGER, "
    "answer_status INTEGER, answer_body BLOB)";

// recordOf reads columns by position, so this order must match its indexes 0 to 7.
constexpr const char* kColumns =
    "SELECT idempotency_key, request_digest, created, z_before, receipt_before, total, answer_status, answer_body "
    "FROM keyed_sales ";

// The earlier layout kept the whole request; its rows move over once.
constexpr const char* kOldTable = "sale_records";

std::int64_t seconds(std::chrono::system_clock::time_point t) {
  // The fraction is dropped, so sales started within one second store the same time and need rowid
  // as a second sort key.
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Reading a NULL as an integer gives 0, which could be a real value, so the type is checked before
// the column is read.
bool isSet(sqlite3_stmt* row, int column) { return sqlite3_column_type(row, column) != SQLITE_NULL; }

// Read through 64 bits because SQLite integers are signed: 4294967295 would not fit the 32-bit
// read.
std::uint32_t u32(sqlite3_stmt* row, int column) { return static_cast<std::uint32_t>(sqlite3_column_int64(row, column)); }

SaleRecord recordOf(sqlite3_stmt* row) {
  SaleRecord record;
  record.Key = sqlite::columnBytes(row, 0);
  record.RequestDigest = sqlite::columnBytes(row, 1);
  record.Created = std::chrono::system_clock::time_point(std::chrono::seconds(sqlite3_column_int64(row, 2)));
  // The two marks count only as a pair; with either one NULL, Before stays empty.
  if (isSet(row, 3) && isSet(row, 4)) record.Before = ReceiptMark{u32(row, 3), u32(row, 4)};
  if (isSet(row, 5)) record.Total = static_cast<std::uint64_t>(sqlite3_column_int64(row, 5));
  // The status column alone decides whether there is an answer, so an answer with an empty body is
  // still one.
  if (isSet(row, 6)) record.Answer = RecordedAnswer{sqlite3_column_int(row, 6), sqlite::columnBytes(row, 7)};
  return record;
}

// Every row a prepared query gives.
Status readRows(sqlite3* db, Statement& query, std::vector<SaleRecord>& rows) {
  // A failed prepare or bind sticks in the statement, so this one check covers all the steps
  // before it.
  if (!query.ok()) return sqlite::failure(db);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) rows.push_back(recordOf(query.get()));
  return rc == SQLITE_DONE ? Status::OK() : sqlite::failure(db);
}

// Runs body in one transaction of the store, the table created first when it
// is missing (a new file, or one whose table was dropped).
Status inTable(Store& store, const std::function<Status(sqlite3*)>& body) {
  // The store's mutex is held while body runs and is not recursive: body must work on db directly,
  // and calling a Store or SaleRecords operation from it would deadlock.
  return store.transaction([&](sqlite3* db) -> Status {
    if (Status created = sqlite::exec(db, kCreate); !created.ok()) return created;
    return body(db);
  });
}

// Runs one statement on the key's row; the row must exist.
Status changeRow(Store& store, const char* sql, const std::string& key,
                 const std::function<void(Statement&)>& bind = {}) {
  // Parameter 1 is the key in every statement passed here; bind fills the numbers from 2 up and
  // may be left out.
  return inTable(store, [&](sqlite3* db) -> Status {
    Statement change(db, sql);
    change.bindBlob(1, key);
    if (bind) bind(change);
    if (Status done = change.run(db); !done.ok()) return done;
    // SQLite counts the rows an UPDATE matched, even when the values stay the same, so repeating a
    // step is not NotFound. The count belongs to the latest change on the connection and must be
    // read before another statement runs.
    if (sqlite3_changes(db) == 0) return Status::NotFound("no sale record for this key");
    return Status::OK();
  });
}

Result<bool> hasOldTable(sqlite3* db) {
  Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  query.bindText(1, kOldTable);
  if (!query.ok()) return sqlite::failure(db);
  int rc = sqlite3_step(query.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqlite::failure(db);
  return rc == SQLITE_ROW;
}

Status moveOldRows(sqlite3* db) {
  Statement old(db,
                "SELECT idempotency_key, request, created, z_before, receipt_before, total, answer_status, "
                "answer_body FROM sale_records");
  std::vector<SaleRecord> rows;
  // All rows are read before anything is written, which also ends the SELECT: SQLite refuses to
  // drop a table while a query on it is still active.
  if (Status read = readRows(db, old, rows); !read.ok()) return read;
  for (const SaleRecord& row : rows) {
    // Read through recordOf, the old request column sits where the digest goes.
    Statement put(db,
                  "INSERT OR REPLACE INTO keyed_sales (idempotency_key, request_digest, created, z_before, "
                  "receipt_before, total, answer_status, answer_body) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    put.bindBlob(1, row.Key);
    put.bindBlob(2, requestDigest(row.RequestDigest));
    put.bindInt(3, seconds(row.Created));
    if (row.Before) {
      put.bindInt(4, row.Before->ZNo);
      put.bindInt(5, row.Before->ReceiptNo);
    } else {
      put.bindNull(4);
      put.bindNull(5);
    }
    row.Total ? put.bindInt(6, static_cast<std::int64_t>(*row.Total)) : put.bindNull(6);
    if (row.Answer) {
      put.bindInt(7, row.Answer->Status);
      put.bindBlob(8, row.Answer->Body);
    } else {
      put.bindNull(7);
      put.bindNull(8);
    }
    if (Status done = put.run(db); !done.ok()) return done;
  }
  // The drop commits together with the copies. If any insert fails, the old table is still there
  // for the next upgrade.
  return sqlite::exec(db, "DROP TABLE sale_records");
}

// Makes room for one more record: the oldest answered ones go. Fails when the
// table would still be over capacity, every record in it waiting for its answer.
Status keepWithin(sqlite3* db, std::size_t capacity) {
  // With capacity 10 and 12 rows the limit is 12 - 9 = 3, leaving 9 and a free place for the new
  // row. With 9 rows or fewer the limit is 0 and nothing goes.
  Statement trim(db,
                 "DELETE FROM keyed_sales WHERE rowid IN (SELECT rowid FROM keyed_sales "
                 "WHERE answer_status IS NOT NULL ORDER BY created, rowid "
                 "LIMIT max(0, (SELECT count(*) FROM keyed_sales) - ?1))");
  // The cast comes before the subtraction, so a capacity of 0 gives -1 instead of wrapping to a
  // huge number.
  trim.bindInt(1, static_cast<std::int64_t>(capacity) - 1);
  if (Status done = trim.run(db); !done.ok()) return done;
  Statement count(db, "SELECT count(*) FROM keyed_sales");
  if (!count.ok() || sqlite3_step(count.get()) != SQLITE_ROW) return sqlite::failure(db);
  // Reached when too few rows were answered to delete. A capacity of 0 refuses every record.
  if (static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0)) >= capacity) {
    return Status::IOError("too many keyed sales are waiting for their answer");
  }
  return Status::OK();
}

}  // namespace

std::string requestDigest(const std::string& request) { return sha256(request); }

Status SaleRecords::upgrade() {
  bool moved = false;
  Status done = inTable(store_, [&](sqlite3* db) -> Status {
    Result<bool> old = hasOldTable(db);
    if (!old.ok()) return old.status();
    if (!*old) return Status::OK();
    moved = true;
    return moveOldRows(db);
  });
  if (!done.ok() || !moved) return done;
  // Runs after the transaction has ended, since VACUUM cannot run inside one and compact takes the
  // store's lock itself.
  return store_.compact();
}

Result<std::optional<SaleRecord>> SaleRecords::find(const std::string& key) {
  std::vector<SaleRecord> rows;
  Status read = inTable(store_, [&](sqlite3* db) -> Status {
    Statement get(db, (std::string(kColumns) + "WHERE idempotency_key = ?1").c_str());
    get.bindBlob(1, key);
    return readRows(db, get, rows);
  });
  if (!read.ok()) return read;
  // An unknown key is a success holding an empty optional, distinct from a failed read.
  if (rows.empty()) return std::optional<SaleRecord>();
  return std::optional<SaleRecord>(std::move(rows.front()));
}

Result<std::vector<SaleRecord>> SaleRecords::unanswered() {
  std::vector<SaleRecord> rows;
  Status read = inTable(store_, [&](sqlite3* db) -> Status {
    Statement get(db, (std::string(kColumns) + "WHERE answer_status IS NULL ORDER BY created, rowid").c_str());
    return readRows(db, get, rows);
  });
  if (!read.ok()) return read;
  return rows;
}

Result<std::int64_t> SaleRecords::unansweredCount() {
  std::int64_t count = 0;
  Status read = inTable(store_, [&](sqlite3* db) -> Status {
    Statement get(db, "SELECT COUNT(*) FROM keyed_sales WHERE answer_status IS NULL");
    // A COUNT without grouping gives one row even for an empty table, so anything else is an
    // error.
    if (!get.ok() || sqlite3_step(get.get()) != SQLITE_ROW) return sqlite::failure(db);
    count = sqlite3_column_int64(get.get(), 0);
    return Status::OK();
  });
  if (!read.ok()) return read;
  return count;
}

Status SaleRecords::start(const std::string& key, const std::string& request,
                          std::chrono::system_clock::time_point now) {
  return inTable(store_, [&](sqlite3* db) -> Status {
    // The key's earlier row goes first so that it does not take up a place when room is counted.
    // If the table is still full, the rollback brings that row back.
    Statement drop(db, "DELETE FROM keyed_sales WHERE idempotency_key = ?1");
    drop.bindBlob(1, key);
    if (Status done = drop.run(db); !done.ok()) return done;
    if (Status room = keepWithin(db, capacity_); !room.ok()) return room;
    Statement put(db, "INSERT INTO keyed_sales (idempotency_key, request_digest, created) VALUES (?1, ?2, ?3)");
    put.bindBlob(1, key);
    put.bindBlob(2, requestDigest(request));
    put.bindInt(3, seconds(now));
    return put.run(db);
  });
}

Status SaleRecords::restart(const std::string& key) {
  // Clears only the progress columns; the digest, the creation time and any answer stay.
  return changeRow(store_,
                   "UPDATE keyed_sales SET z_before = NULL, receipt_before = NULL, total = NULL "
                   "WHERE idempotency_key = ?1",
                   key);
}

Status SaleRecords::markOpening(const std::string& key, const ReceiptMark& before) {
  // Both marks are set in one statement, because recordOf ignores half a pair.
  return changeRow(store_, "UPDATE keyed_sales SET z_before = ?2, receipt_before = ?3 WHERE idempotency_key = ?1",
                   key, [&](Statement& s) {
                     s.bindInt(2, before.ZNo);
                     s.bindInt(3, before.ReceiptNo);
                   });
}

Status SaleRecords::markLinesSent(const std::string& key, std::uint64_t total) {
  // A total of 0 is still stored as a value, so it differs from a sale whose lines were never all
  // sent.
  return changeRow(store_, "UPDATE keyed_sales SET total = ?2 WHERE idempotency_key = ?1", key,
                   [&](Statement& s) { s.bindInt(2, static_cast<std::int64_t>(total)); });
}

Status SaleRecords::finish(const std::string& key, const RecordedAnswer& answer) {
  return changeRow(store_,
                   "UPDATE keyed_sales SET answer_status = ?2, answer_body = ?3 WHERE idempotency_key = ?1", key,
                   [&](Statement& s) {
                     s.bindInt(2, answer.Status);
                     s.bindBlob(3, answer.Body);
                   });
}

Status SaleRecords::remove(const std::string& key) {
  // Unlike the changeRow operations, removing an unknown key succeeds.
  return inTable(store_, [&](sqlite3* db) -> Status {
    Statement del(db, "DELETE FROM keyed_sales WHERE idempotency_key = ?1");
    del.bindBlob(1, key);
    return del.run(db);
  });
}

Result<int> SaleRecords::removeAnsweredBefore(std::chrono::system_clock::time_point limit) {
  int removed = 0;
  Status swept = inTable(store_, [&](sqlite3* db) -> Status {
    Statement del(db, "DELETE FROM keyed_sales WHERE created < ?1 AND answer_status IS NOT NULL");
    // The limit loses its fraction too: at 100.9 it becomes 100, so a record from 100.2, stored as
    // 100, stays until a later sweep.
    del.bindInt(1, seconds(limit));
    if (Status done = del.run(db); !done.ok()) return done;
    removed = sqlite3_changes(db);
    return Status::OK();
  });
  if (!swept.ok()) return swept;
  return removed;
}

}  // namespace velmo
