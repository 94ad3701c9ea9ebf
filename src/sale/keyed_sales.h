#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "ecr/sale_records.h"
#include "platform/clock.h"
#include "sale/sale_engine.h"

namespace velmo {

// What a client gets for a sale posted under an Idempotency-Key.
struct KeyedAnswer {
  enum class Kind {
    Answered,          // the sale ran (or an interrupted one was resolved): Answer
    Replayed,          // the recorded answer of an earlier request: Answer
    InProgress,        // the same key's sale is running
    DifferentRequest,  // the key was used with another body
    Unavailable,       // the record could not be read or written: Error; nothing was sent
  };
  Kind kind = Kind::Answered;
  RecordedAnswer answer;
  std::string error;
};

// Safe retries of a sale. A keyed sale is recorded before anything reaches
// the register and its answer once it ends; the same key and body again get
// that answer without touching the register. A sale whose process ended
// before its answer is resolved at its next retry from what the register says
// (see SaleEngine::checkPrinted), so it is never printed twice. A sale that
// ended before it opened on the register leaves no record: its retry runs.
// Records are kept for 24 hours.
class KeyedSales {
 public:
  // The answer a client gets for a sale's result, exactly as it goes out.
  using Render = std::function<RecordedAnswer(const SaleResult&)>;

  KeyedSales(SaleEngine& engine, SaleRecords& records, Clock& clock)
      : engine_(engine), records_(records), clock_(clock) {}

  // request is the canonical text of the body that decoded into sale.
  KeyedAnswer sell(const std::string& key, const std::string& request, const SaleRequest& sale, const Render& render,
                   const SaleEngine::ClientWaiting& clientWaiting = {});

  // Removes the records older than the window.
  void removeExpired();
  // Removes them now and then once an hour of the clock, for ever, on a
  // worker of its own.
  void startExpiry();

 private:
  struct Claim;
  Claim claim(const std::string& key, const std::string& request);
  void release(const std::string& key);
  KeyedAnswer run(const std::string& key, const SaleRequest& sale, const Render& render,
                  const SaleEngine::ClientWaiting& clientWaiting);
  KeyedAnswer resume(const SaleRecord& record, const SaleRequest& sale, const Render& render,
                     const SaleEngine::ClientWaiting& clientWaiting);
  KeyedAnswer recordAnswer(const std::string& key, const RecordedAnswer& answer);
  bool expired(const SaleRecord& record) const;

  SaleEngine& engine_;
  SaleRecords& records_;
  Clock& clock_;
  // The keys whose sales run in this process. The pairing file is locked by
  // one process at a time, so a record without an answer whose key is not
  // here belongs to a process that has ended.
  std::mutex mu_;
  std::set<std::string> running_;
};

}  // namespace velmo
