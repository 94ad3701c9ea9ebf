#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/pair_store.h"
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
  std::string RequestDigest;  // requestDigest of the canonical text of the sale's body
  std::chrono::system_clock::time_point Created;
  // Written under the sale lock just before the sale opens on the register;
  // none: nothing of this sale can have been printed.
  std::optional<ReceiptMark> Before;
  // The register's total (kuruş) once every line was on it, written before
  // the payments that close it; none: the sale was never closed.
  std::optional<std::uint64_t> Total;
  std::optional<RecordedAnswer> Answer;  // none while the sale runs
};

// What a record keeps of a request: its digest, so a record has the same
// small size whatever the body's.
std::string requestDigest(const std::string& request);

// The keyed sales, in a table of their own in the pairing file (created by
// the first operation that finds it missing; the pairing's own data is left
// as it is). At most `capacity` records are kept: a new one makes room by
// removing the oldest answered ones, and is refused when every record kept
// still waits for its answer.
class SaleRecords {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit SaleRecords(Store& store, std::size_t capacity = kDefaultCapacity) : store_(store), capacity_(capacity) {}

  // Moves the records of an earlier layout (which kept whole request bodies)
  // into this one and gives the space they held back to the file system.
  Status upgrade();

  Result<std::optional<SaleRecord>> find(const std::string& key);
  // The records whose sales have no answer yet, oldest first.
  Result<std::vector<SaleRecord>> unanswered();
  // How many records wait for their answer: sales running, or left by a
  // process that ended before it answered.
  Result<std::int64_t> unansweredCount();
  // Records a new sale, replacing any earlier record of the key.
  Status start(const std::string& key, const std::string& request, std::chrono::system_clock::time_point now);
  // Forgets the sale's progress on the register: nothing of it printed, and
  // its retry sells it again.
  Status restart(const std::string& key);
  Status markOpening(const std::string& key, const ReceiptMark& before);
  Status markLinesSent(const std::string& key, std::uint64_t total);
  Status finish(const std::string& key, const RecordedAnswer& answer);
  Status remove(const std::string& key);
  // Removes every answered record created before the limit; how many went.
  // A record without its answer stays whatever its age: its sale may have
  // printed, and only the register can tell.
  Result<int> removeAnsweredBefore(std::chrono::system_clock::time_point limit);

 private:
  Store& store_;
  std::size_t capacity_;
};

}  // namespace velmo
