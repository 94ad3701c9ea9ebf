#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ecr/pair_store.h"
#include "status.h"

namespace velmo {

// Where the register's receipt numbering stood.
struct ReceiptMark {
  std::uint32_t ZNo = 0;
  std::uint32_t ReceiptNo = 0;
  bool operator==(const ReceiptMark&) const = default;
};

// The answer a client got, as it went out.
struct RecordedAnswer {
  int Status = 0;
  std::string Body;
};

// One sale posted under an Idempotency-Key, from before anything reaches the
// register until its answer has gone out.
struct SaleRecord {
  std::string Key;
  std::string Request;  // the canonical text of the sale's body
  std::chrono::system_clock::time_point Created;
  // Written under the sale lock just before the sale opens on the register;
  // none: nothing of this sale can have been printed.
  std::optional<ReceiptMark> Before;
  // The register's total (kuruş) once every line was on it, written before
  // the payments that close the sale; none: the sale was never closed.
  std::optional<std::uint64_t> Total;
  std::optional<RecordedAnswer> Answer;  // none while the sale runs
};

// The keyed sales, in a table of their own in the pairing file (created by
// the first operation that finds it missing; the pairing's own data is left
// as it is).
class SaleRecords {
 public:
  explicit SaleRecords(Store& store) : store_(store) {}

  Result<std::optional<SaleRecord>> find(const std::string& key);
  // Records a new sale, replacing any earlier record of the key.
  Status start(const std::string& key, const std::string& request, std::chrono::system_clock::time_point now);
  // Forgets the sale's progress on the register, for a sale run once more.
  Status restart(const std::string& key);
  Status markOpening(const std::string& key, const ReceiptMark& before);
  Status markLinesSent(const std::string& key, std::uint64_t total);
  Status finish(const std::string& key, const RecordedAnswer& answer);
  Status remove(const std::string& key);
  // Removes every record created before the limit; how many went.
  Result<int> removeCreatedBefore(std::chrono::system_clock::time_point limit);

 private:
  Store& store_;
};

}  // namespace velmo
