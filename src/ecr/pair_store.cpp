#include "ecr/pair_store.h"

#include <sqlite3.h>

#include <chrono>
#include <utility>

#include "ecr/json_fields.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/file_permissions.h"

namespace velmo {

// On-disk layout. The key-value store with named buckets is one SQLite table:
//
//   kv(bucket TEXT, key BLOB, value BLOB, PRIMARY KEY(bucket, key))
//
// A bucket exists while its marker row exists: key = the empty blob, value
// NULL. Real keys are never empty, so the marker cannot collide with one.
// The pairing record lives in bucket "pair" under key "current".
//
// Locking: the file is opened in EXCLUSIVE locking mode and the first write
// transaction happens at open time, so this process keeps the file's
// exclusive lock until Close. A second process opening the same file waits in
// the busy handler, without a time limit, until the first one has closed it
// (or died: the operating system drops its locks). Two sidecars therefore
// never drive the same pairing at once.
//
// Crash safety: a rollback journal with synchronous=FULL. SQLite syncs the
// journal before it touches the database and syncs the database before it
// truncates the journal, so a process killed (or a PC losing power) in the
// middle of a save leaves either the old record or the new one: a hot journal
// left behind is rolled back by the next open. TRUNCATE rather than DELETE
// spares a file deletion per commit, which virus scanners on shop PCs like to
// interfere with. WAL is avoided on purpose: it would add -wal/-shm files
// whose sharing rules differ between platforms, and nothing here needs
// readers beside a writer.
namespace {

using jsonfield::readBool;
using jsonfield::readInt;
using jsonfield::readText;

constexpr const char* kBucket = "pair";
constexpr const char* kKey = "current";

// How long the busy handler sleeps between two looks at a file that another
// process holds. There is no overall limit: the wait lasts until the lock is
// free.
constexpr auto kLockPoll = std::chrono::milliseconds(50);

int waitForever(void* /*unused*/, int /*attempt*/) {
  systemClock().sleepFor(kLockPoll);
  return 1;
}

std::string errorText(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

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

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

std::optional<std::string> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
  std::string text = message != nullptr ? message : errorText(db);
  sqlite3_free(message);
  return text;
}

// Runs body inside one read-write transaction that commits only when body
// succeeds. BEGIN IMMEDIATE: the lock is ours already, but this also keeps the
// code right should the locking mode ever change.
template <typename Body>
std::optional<std::string> update(sqlite3* db, Body&& body) {
  if (auto err = exec(db, "BEGIN IMMEDIATE")) return err;
  if (auto err = body()) {
    exec(db, "ROLLBACK");
    return err;
  }
  if (auto err = exec(db, "COMMIT")) {
    exec(db, "ROLLBACK");
    return err;
  }
  return std::nullopt;
}

std::optional<std::string> createBucket(sqlite3* db, const std::string& bucket) {
  return update(db, [&]() -> std::optional<std::string> {
    if (auto err = exec(db,
                        "CREATE TABLE IF NOT EXISTS kv ("
                        "bucket TEXT NOT NULL, key BLOB NOT NULL, value BLOB, "
                        "PRIMARY KEY (bucket, key))")) {
      return err;
    }
    Statement marker(db, "INSERT OR IGNORE INTO kv (bucket, key, value) VALUES (?1, X'', NULL)");
    marker.bindText(1, bucket);
    if (!marker.ok() || sqlite3_step(marker.get()) != SQLITE_DONE) return errorText(db);
    return std::nullopt;
  });
}

// Opens the file and takes its exclusive lock, waiting as long as another
// process holds it.
std::optional<std::string> openLocked(const std::filesystem::path& path, sqlite3*& db) {
  const std::u8string utf8 = path.u8string();
  const std::string name(utf8.begin(), utf8.end());
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    return errorText(db);
  }
  sqlite3_busy_handler(db, waitForever, nullptr);
  for (const char* pragma : {"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA journal_mode=TRUNCATE", "PRAGMA synchronous=FULL"}) {
    if (auto err = exec(db, pragma)) return err;
  }
  // In exclusive locking mode the lock taken by the first write transaction
  // is kept until the connection closes.
  if (auto err = exec(db, "BEGIN EXCLUSIVE")) return err;
  if (auto err = exec(db, "COMMIT")) return err;
  return std::nullopt;
}

nlohmann::ordered_json parseRecord(const std::string& text, std::string& error) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return nullptr;
  }
}

std::optional<std::string> readSection(const nlohmann::ordered_json& item, SectionRow& row) {
  if (item.is_null()) return std::nullopt;
  if (!item.is_object()) return std::string("sections: entry is not an object");
  if (auto err = readInt(item, "rate", row.Rate)) return err;
  if (auto err = readInt(item, "section", row.Section)) return err;
  return readText(item, "name", row.Name);
}

std::optional<std::string> readSections(const nlohmann::ordered_json& object, std::vector<SectionRow>& out) {
  auto it = object.find("sections");
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) return std::string("sections: not a list");
  for (const auto& item : *it) {
    SectionRow row;
    if (auto err = readSection(item, row)) return err;
    out.push_back(std::move(row));
  }
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json toJson(const SectionRow& row) {
  nlohmann::ordered_json out;
  out["rate"] = row.Rate;
  out["section"] = row.Section;
  if (!row.Name.empty()) out["name"] = row.Name;
  return out;
}

nlohmann::ordered_json toJson(const EcrPair& pair) {
  nlohmann::ordered_json out;
  out["serial_number"] = pair.SerialNumber;
  out["listen_addr"] = pair.ListenAddr;
  out["listen_port"] = pair.ListenPort;
  out["paired"] = pair.Paired;
  out["application_no"] = pair.ApplicationNo;
  if (!pair.Sections.empty()) {
    auto& sections = out["sections"] = nlohmann::ordered_json::array();
    for (const auto& row : pair.Sections) sections.push_back(toJson(row));
  }
  return out;
}

std::optional<std::string> fromJson(const std::string& text, EcrPair& out) {
  std::string error;
  nlohmann::ordered_json record = parseRecord(text, error);
  if (!error.empty()) return error;
  EcrPair pair;
  if (!record.is_null()) {
    if (!record.is_object()) return std::string("pairing record is not a JSON object");
    if (auto err = readText(record, "serial_number", pair.SerialNumber)) return err;
    if (auto err = readText(record, "listen_addr", pair.ListenAddr)) return err;
    if (auto err = readInt(record, "listen_port", pair.ListenPort)) return err;
    if (auto err = readBool(record, "paired", pair.Paired)) return err;
    if (auto err = readInt(record, "application_no", pair.ApplicationNo)) return err;
    if (auto err = readSections(record, pair.Sections)) return err;
  }
  out = std::move(pair);
  return std::nullopt;
}

Store::Store(sqlite3* db) : db_(db) {}

Store::~Store() { Close(); }

PairRead Store::GetPair() {
  std::string text;
  bool found = false;
  {
    std::lock_guard lock(mu_);
    if (db_ == nullptr) return {std::nullopt, std::string("store is closed")};
    Statement get(db_, "SELECT value FROM kv WHERE bucket = ?1 AND key = ?2");
    get.bindText(1, kBucket);
    get.bindBlob(2, kKey);
    if (!get.ok()) return {std::nullopt, errorText(db_)};
    int rc = sqlite3_step(get.get());
    if (rc == SQLITE_ROW && sqlite3_column_type(get.get(), 0) != SQLITE_NULL) {
      const void* bytes = sqlite3_column_blob(get.get(), 0);
      int size = sqlite3_column_bytes(get.get(), 0);
      if (bytes != nullptr) text.assign(static_cast<const char*>(bytes), static_cast<size_t>(size));
      found = true;
    } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      return {std::nullopt, errorText(db_)};
    }
  }
  if (!found) return {};

  EcrPair pair;
  if (auto err = fromJson(text, pair)) return {std::nullopt, err};
  // A record that says nothing is as good as none.
  if (pair.SerialNumber.empty() && !pair.Paired) return {};
  return {std::move(pair), std::nullopt};
}

std::optional<std::string> Store::SavePair(const EcrPair& pair) {
  std::string text;
  try {
    // Bytes that are not UTF-8 (a serial as the register sent it) are stored
    // replaced rather than failing the pairing.
    text = toJson(pair).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what());
  }
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return std::string("store is closed");
  return update(db_, [&]() -> std::optional<std::string> {
    Statement put(db_, "INSERT OR REPLACE INTO kv (bucket, key, value) VALUES (?1, ?2, ?3)");
    put.bindText(1, kBucket);
    put.bindBlob(2, kKey);
    put.bindBlob(3, text);
    if (!put.ok() || sqlite3_step(put.get()) != SQLITE_DONE) return errorText(db_);
    return std::nullopt;
  });
}

std::optional<std::string> Store::DeletePair() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return std::string("store is closed");
  return update(db_, [&]() -> std::optional<std::string> {
    Statement del(db_, "DELETE FROM kv WHERE bucket = ?1 AND key = ?2");
    del.bindText(1, kBucket);
    del.bindBlob(2, kKey);
    if (!del.ok() || sqlite3_step(del.get()) != SQLITE_DONE) return errorText(db_);
    return std::nullopt;
  });
}

void Store::Close() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return;
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::unique_ptr<Store> NewStore(const std::filesystem::path& path) {
  if (auto err = platform::createDirectories(path.parent_path(), 0755); !err.empty()) {
    fatalf("failed to create store dir: %s", err.c_str());
  }
  if (auto err = platform::createFile(path, 0600); !err.empty()) {
    fatalf("failed to open store database: %s", err.c_str());
  }
  sqlite3* db = nullptr;
  if (auto err = openLocked(path, db)) {
    sqlite3_close_v2(db);
    fatalf("failed to open store database: %s", err->c_str());
  }
  if (auto err = createBucket(db, kBucket)) {
    sqlite3_close_v2(db);
    fatalf("failed to create bucket: %s", err->c_str());
  }
  return std::make_unique<Store>(db);
}

}  // namespace velmo
