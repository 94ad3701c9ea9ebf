#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace velmo {

// How one sale ended, as the status page lists it.
struct SaleSummary {
  Clock::time_point endedAt{};
  std::string reference;   // the client's reference, as sent
  bool success = false;
  std::uint32_t receiptNo = 0;  // on success
  std::string code;             // the client code on failure
  Clock::duration took{};       // from the request to the answer, the wait for an earlier sale included
};

// The last sales of this process, newest first, in memory only: what a
// technician wants at a glance, not a journal (the log is that). Fed by
// every sale as it ends, read by status requests on other workers.
class SaleHistory {
 public:
  static constexpr std::size_t kDefaultCapacity = 20;

  explicit SaleHistory(std::size_t capacity = kDefaultCapacity);

  // Keeps the record; the oldest goes once the capacity is reached.
  void record(SaleSummary sale);
  std::vector<SaleSummary> recent() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::deque<SaleSummary> sales_;  // newest at the front
};

}  // namespace velmo
