#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "status.h"

struct sqlite3;

namespace velmo {

// One section of the register as read at pairing: kept in the pairing record
// and shown to clients as it is.
struct SectionRow {
  std::int32_t Rate = 0;  // whole percent
  std::int32_t Section = 0;
  std::string Name;  // left out of the JSON when empty
};

// The stored pairing.
struct EcrPair {
  std::string SerialNumber;
  std::string ListenAddr;
  std::int32_t ListenPort = 0;
  bool Paired = false;
  std::uint32_t ApplicationNo = 0;
  std::vector<SectionRow> Sections;  // left out of the JSON when empty
};

// The stored form of a pairing, and back. Unknown keys are ignored; a
// malformed record is a Corruption. A section's stored keys are the record's
// own ("rate", "section", "name" left out when empty), not the client's.
nlohmann::ordered_json toJson(const EcrPair& pair);
Result<EcrPair> pairFromJson(const std::string& text);

// The pairing file: one SQLite database holding the named buckets in one
// table (bucket, key, value). Bucket "pair", key "current" holds the record.
class Store {
 public:
  Store(sqlite3* db, Clock& clock);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The stored pairing; none when nothing is stored.
  Result<std::optional<EcrPair>> GetPair();
  Status SavePair(const EcrPair& pair);
  Status DeletePair();
  void Close();

  // Runs body on the open connection, under the store's lock, inside one
  // read-write transaction that commits only when body succeeds. For the
  // other tables kept in the same file.
  Status transaction(const std::function<Status(sqlite3*)>& body);
  // Rebuilds the file without the pages that deleted data left free, so it
  // shrinks again.
  Status compact();

 private:
  Result<std::optional<EcrPair>> readStoredPair();

  // One connection serves every thread; a transaction must not interleave
  // with another thread's statements on it.
  std::mutex mu_;
  sqlite3* db_;
  // The pairing as last read or written; none until the first read.
  std::optional<std::optional<EcrPair>> cachedPair_;
  // Paces the wait for a file that another process holds: SQLite's busy
  // handler holds its address, so it must live as long as the connection.
  [[maybe_unused]] Clock& clock_;
};

// Opens (creating as needed) the pairing file, waiting as long as another
// process holds it. The failure's message is the line to log.
Result<std::unique_ptr<Store>> NewStore(const std::filesystem::path& path, Clock& clock);

// The stored pairing when one is stored and marked paired; none when there is
// none or it cannot be read.
std::optional<EcrPair> pairedRecord(Store& store);

// The stored pairing whatever its flag; none when there is none or it cannot
// be read.
std::optional<EcrPair> storedRecord(Store& store);

}  // namespace velmo
