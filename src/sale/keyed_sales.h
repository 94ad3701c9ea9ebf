#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "platform/clock.h"
#include "sale/sale_engine.h"
#include "sale/sale_journal.h"
#include "sale/sale_watcher.h"
#include "store/sale_records.h"

namespace velmo {

// Safe retries of a sale. A keyed sale is recorded before anything reaches
// the register and its answer once it ends (the engine's journal does both);
// the same key and body again get that answer without touching the register.
// A sale that ended before it opened on the register leaves no record: its
// retry runs. Records with answers are kept for 24 hours; records still
// waiting for theirs are kept until the journal has settled them.
class KeyedSales {
 public:
  KeyedSales(SaleEngine& engine, SaleRecords& records, Clock& clock)
      : engine_(engine), records_(records), clock_(clock) {}

  // request is the canonical text of the body that decoded into sale.
  KeyedAnswer sell(const std::string& key, const std::string& request, const SaleRequest& sale,
                   const SaleEngine::ClientWaiting& clientWaiting = {});

  // Every answer replayed from a record is told to watcher.
  void watchSales(SaleWatcher& watcher) { watcher_ = &watcher; }

  // How often the answered records past the window are removed.
  static constexpr std::chrono::hours kExpiryPeriod{1};

  // Before the first request can look a key up: brings the records of an
  // earlier layout over, removes those of sales an earlier process took but
  // never brought to the register, and the expired ones.
  void prepareRecords();
  // Removes the answered records older than the window.
  void removeExpired();

 private:
  // The key claimed for this request, or the answer that stands instead.
  struct Claim {
    KeyedAnswer refusal;  // when the sale is not to run
    bool claimed = false;
    bool interrupted = false;  // a record its process left without an answer
  };
  Claim claim(const std::string& key, const std::string& request);
  void release(const std::string& key);
  void removeNeverOpened();
  bool expired(const SaleRecord& record) const;

  SaleEngine& engine_;
  SaleRecords& records_;
  Clock& clock_;
  SaleWatcher* watcher_ = nullptr;

  std::mutex mu_;
  // The keys whose requests run in this process. The pairing file is locked
  // by one process at a time, so a record without an answer whose key is not
  // here belongs to a process that has ended.
  std::set<std::string> running_;
};

}  // namespace velmo
