#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "store/sale_records.h"
#include "platform/clock.h"
#include "sale/sale_engine.h"

namespace velmo {

// What a client gets for a sale posted under an Idempotency-Key.
struct KeyedAnswer {
  enum class Kind {
    Answered,          // the sale ran (or an interrupted one was settled): Answer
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
// that answer without touching the register. A sale that ended before it
// opened on the register leaves no record: its retry runs.
//
// A sale whose process ended before its answer is settled from what the
// register shows, before any other sale may run: the register's receipt
// numbering when it opened is on record, and only that sale can have moved it
// since. Settled, it has its answer (the receipt it printed, or the failure
// that says its outcome cannot be told), or is marked as not printed, so its
// retry sells it. Records with answers are kept for 24 hours; records still
// waiting for theirs are kept until settled.
class KeyedSales final : public InterruptedSales {
 public:
  // The answer a client gets for a sale's result, exactly as it goes out.
  using Render = std::function<RecordedAnswer(const SaleResult&)>;

  KeyedSales(SaleEngine& engine, SaleRecords& records, Clock& clock, Render render)
      : engine_(engine), records_(records), clock_(clock), render_(std::move(render)) {}

  // request is the canonical text of the body that decoded into sale.
  KeyedAnswer sell(const std::string& key, const std::string& request, const SaleRequest& sale,
                   const SaleEngine::ClientWaiting& clientWaiting = {});

  std::optional<ClientFailure> settle() override;

  // Every answer replayed from a record is told to watcher.
  void watchSales(SaleWatcher& watcher) { watcher_ = &watcher; }

  // How often the answered records past the window are removed.
  static constexpr std::chrono::hours kExpiryPeriod{1};

  // Before the first request can look a key up: brings the records of an
  // earlier layout over and removes the expired ones.
  void prepareRecords();
  // Settles the sales interrupted by the end of the last process; what
  // cannot be settled now is settled before the next sale. Only logs.
  void settleLeftovers();
  // Removes the answered records older than the window.
  void removeExpired();

 private:
  struct Claim;
  class Progress;
  Claim claim(const std::string& key, const std::string& request);
  void release(const std::string& key);
  KeyedAnswer run(const std::string& key, const SaleRequest& sale, const SaleEngine::ClientWaiting& clientWaiting);
  KeyedAnswer resume(const std::string& key, const SaleRequest& sale,
                     const SaleEngine::ClientWaiting& clientWaiting);
  KeyedAnswer recordAnswer(const std::string& key, const RecordedAnswer& answer);
  std::optional<ClientFailure> writeUnrecorded();
  std::optional<ClientFailure> settleRecord(const SaleRecord& record, const ReceiptMark& now, bool alone);
  bool expired(const SaleRecord& record) const;

  SaleEngine& engine_;
  SaleRecords& records_;
  Clock& clock_;
  const Render render_;
  SaleWatcher* watcher_ = nullptr;

  std::mutex mu_;
  // The keys whose requests run in this process. The pairing file is locked
  // by one process at a time, so a record without an answer whose key is not
  // here belongs to a process that has ended.
  std::set<std::string> running_;
  // The keys whose sales opened on the register in this process and whose
  // answers are not yet on record: never settled from the register, since
  // this process knows their answers.
  std::set<std::string> opened_;
  // Answers given whose record could not be written: written before any
  // other sale runs, since until then their records look interrupted.
  std::map<std::string, RecordedAnswer> unrecorded_;
  // Whether every record left by an earlier process has been settled; no new
  // ones appear while this process runs.
  bool settled_ = false;
};

}  // namespace velmo
