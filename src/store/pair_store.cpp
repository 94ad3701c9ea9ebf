#include "store/pair_store.h"

#include <sqlite3.h>

#include <chrono>
#include <utility>

#include "json/json_fields.h"
#include "store/sqlite_statement.h"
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

int waitForever(void* clock, int /*attempt*/) {
  static_cast<Clock*>(clock)->sleepFor(kLockPoll);
  return 1;
}

using sqlite::exec;
using sqlite::failure;
using sqlite::Statement;
using sqlite::update;

Status createBucket(sqlite3* db, const std::string& bucket) {
  return update(db, [&]() -> Status {
    Status created = exec(db,
                          "CREATE TABLE IF NOT EXISTS kv ("
                          "bucket TEXT NOT NULL, key BLOB NOT NULL, value BLOB, "
                          "PRIMARY KEY (bucket, key))");
    if (!created.ok()) return created;
    Statement marker(db, "INSERT OR IGNORE INTO kv (bucket, key, value) VALUES (?1, X'', NULL)");
    marker.bindText(1, bucket);
    if (!marker.ok() || sqlite3_step(marker.get()) != SQLITE_DONE) return failure(db);
    return Status::OK();
  });
}

// Opens the file and takes its exclusive lock, waiting as long as another
// process holds it.
Status openLocked(const std::filesystem::path& path, Clock& clock, sqlite3*& db) {
  const std::u8string utf8 = path.u8string();
  const std::string name(utf8.begin(), utf8.end());
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    return failure(db);
  }
  sqlite3_busy_handler(db, waitForever, &clock);
  for (const char* pragma : {"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA journal_mode=TRUNCATE", "PRAGMA synchronous=FULL"}) {
    if (Status set = exec(db, pragma); !set.ok()) return set;
  }
  // In exclusive locking mode the lock taken by the first write transaction
  // is kept until the connection closes.
  if (Status begun = exec(db, "BEGIN EXCLUSIVE"); !begun.ok()) return begun;
  return exec(db, "COMMIT");
}

Status readSection(const nlohmann::ordered_json& item, SectionRow& row) {
  if (item.is_null()) return Status::OK();
  if (!item.is_object()) return Status::Corruption("sections: entry is not an object");
  if (Status read = readInt(item, "rate", row.Rate); !read.ok()) return read;
  if (Status read = readInt(item, "section", row.Section); !read.ok()) return read;
  return readText(item, "name", row.Name);
}

Status readSections(const nlohmann::ordered_json& object, std::vector<SectionRow>& out) {
  auto it = object.find("sections");
  if (it == object.end() || it->is_null()) return Status::OK();
  if (!it->is_array()) return Status::Corruption("sections: not a list");
  for (const auto& item : *it) {
    SectionRow row;
    if (Status read = readSection(item, row); !read.ok()) return read;
    out.push_back(std::move(row));
  }
  return Status::OK();
}

Status readPair(const nlohmann::ordered_json& record, EcrPair& pair) {
  if (!record.is_object()) return Status::Corruption("pairing record is not a JSON object");
  for (Status read : {readText(record, "serial_number", pair.SerialNumber),
                      readText(record, "listen_addr", pair.ListenAddr), readInt(record, "listen_port", pair.ListenPort),
                      readBool(record, "paired", pair.Paired), readInt(record, "application_no", pair.ApplicationNo),
                      readSections(record, pair.Sections)}) {
    if (!read.ok()) return read;
  }
  return Status::OK();
}

Status storeClosed() { return Status::IOError("store is closed"); }

// Not toJson: the same row goes to clients under other keys.
nlohmann::ordered_json storedSection(const SectionRow& row) {
  nlohmann::ordered_json out;
  out["rate"] = row.Rate;
  out["section"] = row.Section;
  if (!row.Name.empty()) out["name"] = row.Name;
  return out;
}

}  // namespace

nlohmann::ordered_json toJson(const EcrPair& pair) {
  nlohmann::ordered_json out;
  out["serial_number"] = pair.SerialNumber;
  out["listen_addr"] = pair.ListenAddr;
  out["listen_port"] = pair.ListenPort;
  out["paired"] = pair.Paired;
  out["application_no"] = pair.ApplicationNo;
  if (!pair.Sections.empty()) {
    auto& sections = out["sections"] = nlohmann::ordered_json::array();
    for (const auto& row : pair.Sections) sections.push_back(storedSection(row));
  }
  return out;
}

Result<EcrPair> pairFromJson(const std::string& text) {
  nlohmann::ordered_json record;
  try {
    record = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Status::Corruption(e.what());
  }
  EcrPair pair;
  if (record.is_null()) return pair;
  if (Status read = readPair(record, pair); !read.ok()) return read;
  return pair;
}

Store::Store(sqlite3* db, Clock& clock) : db_(db), clock_(clock) {}

Store::~Store() { Close(); }

// Only this process writes the file (it holds it locked), so a record read
// once stays true until SavePair or DeletePair: every health check would
// otherwise read and parse it again.
Result<std::optional<EcrPair>> Store::GetPair() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return storeClosed();
  if (!cachedPair_) {
    Result<std::optional<EcrPair>> read = readStoredPair();
    if (!read.ok()) return read.status();
    cachedPair_ = *read;
  }
  return *cachedPair_;
}

Result<std::optional<EcrPair>> Store::readStoredPair() {
  std::string text;
  bool found = false;
  {
    Statement get(db_, "SELECT value FROM kv WHERE bucket = ?1 AND key = ?2");
    get.bindText(1, kBucket);
    get.bindBlob(2, kKey);
    if (!get.ok()) return failure(db_);
    int rc = sqlite3_step(get.get());
    if (rc == SQLITE_ROW && sqlite3_column_type(get.get(), 0) != SQLITE_NULL) {
      const void* bytes = sqlite3_column_blob(get.get(), 0);
      int size = sqlite3_column_bytes(get.get(), 0);
      if (bytes != nullptr) text.assign(static_cast<const char*>(bytes), static_cast<size_t>(size));
      found = true;
    } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      return failure(db_);
    }
  }
  if (!found) return std::optional<EcrPair>();

  Result<EcrPair> pair = pairFromJson(text);
  if (!pair.ok()) return pair.status();
  // A record that says nothing is as good as none.
  if (pair->SerialNumber.empty() && !pair->Paired) return std::optional<EcrPair>();
  return std::optional<EcrPair>(std::move(pair).value());
}

Status Store::SavePair(const EcrPair& pair) {
  std::string text;
  try {
    // Bytes that are not UTF-8 (a serial as the register sent it) are stored
    // replaced rather than failing the pairing.
    text = toJson(pair).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return Status::InvalidArgument(e.what());
  }
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return storeClosed();
  cachedPair_.reset();
  return update(db_, [&]() -> Status {
    Statement put(db_, "INSERT OR REPLACE INTO kv (bucket, key, value) VALUES (?1, ?2, ?3)");
    put.bindText(1, kBucket);
    put.bindBlob(2, kKey);
    put.bindBlob(3, text);
    if (!put.ok() || sqlite3_step(put.get()) != SQLITE_DONE) return failure(db_);
    return Status::OK();
  });
}

Status Store::DeletePair() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return storeClosed();
  cachedPair_.reset();
  return update(db_, [&]() -> Status {
    Statement del(db_, "DELETE FROM kv WHERE bucket = ?1 AND key = ?2");
    del.bindText(1, kBucket);
    del.bindBlob(2, kKey);
    if (!del.ok() || sqlite3_step(del.get()) != SQLITE_DONE) return failure(db_);
    return Status::OK();
  });
}

Status Store::transaction(const std::function<Status(sqlite3*)>& body) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return storeClosed();
  return update(db_, [&]() -> Status { return body(db_); });
}

Status Store::compact() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return storeClosed();
  return sqlite::exec(db_, "VACUUM");
}

void Store::Close() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return;
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<std::unique_ptr<Store>> NewStore(const std::filesystem::path& path, Clock& clock) {
  if (Status made = platform::createDirectories(path.parent_path(), 0755); !made.ok()) {
    return made.withContext("failed to create store dir");
  }
  if (Status made = platform::createFile(path, 0600); !made.ok()) {
    return made.withContext("failed to open store database");
  }
  sqlite3* db = nullptr;
  if (Status opened = openLocked(path, clock, db); !opened.ok()) {
    sqlite3_close_v2(db);
    return opened.withContext("failed to open store database");
  }
  if (Status created = createBucket(db, kBucket); !created.ok()) {
    sqlite3_close_v2(db);
    return created.withContext("failed to create bucket");
  }
  return std::make_unique<Store>(db, clock);
}

std::optional<EcrPair> storedRecord(Store& store) {
  Result<std::optional<EcrPair>> stored = store.GetPair();
  if (!stored.ok()) return std::nullopt;
  return *stored;
}

std::optional<EcrPair> pairedRecord(Store& store) {
  std::optional<EcrPair> stored = storedRecord(store);
  if (!stored || !stored->Paired) return std::nullopt;
  return stored;
}

}  // namespace velmo
