#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace velmo {

// One section of the register as stored at pairing.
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

nlohmann::ordered_json toJson(const SectionRow& row);
nlohmann::ordered_json toJson(const EcrPair& pair);
// Unknown keys are ignored; an error text on a malformed record.
std::optional<std::string> fromJson(const std::string& text, EcrPair& out);

struct PairRead {
  std::optional<EcrPair> pair;  // none: nothing stored
  std::optional<std::string> error;
};

// The pairing file: one SQLite database holding the named buckets in one
// table (bucket, key, value). Bucket "pair", key "current" holds the record.
class Store {
 public:
  explicit Store(sqlite3* db);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  PairRead GetPair();
  std::optional<std::string> SavePair(const EcrPair& pair);
  std::optional<std::string> DeletePair();
  void Close();

 private:
  // One connection serves every thread; a transaction must not interleave
  // with another thread's statements on it.
  std::mutex mu_;
  sqlite3* db_;
};

// Opens (creating as needed) the pairing file; ends the process on failure.
std::unique_ptr<Store> NewStore(const std::filesystem::path& path);

}  // namespace velmo
