#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ecr/failure.h"
#include "ecr/pairing.h"
#include "sale/printed_check.h"
#include "sale/register_link.h"
#include "status.h"
#include "store/sale_records.h"

namespace velmo {

// What a client gets for a sale posted under an Idempotency-Key.
struct KeyedAnswer {
  enum class Kind {
    Sold,              // the sale ran, or was refused: Result
    Settled,           // the interrupted sale's answer, settled by this request: Answer
    Replayed,          // the recorded answer of an earlier request: Answer
    InProgress,        // the same key's sale is running
    DifferentRequest,  // the key was used with another body
    Unavailable,       // the record could not be read or written: Error; nothing was sent
  };
  Kind kind = Kind::Sold;
  SaleResult result;
  RecordedAnswer answer;
  std::string error;
};

// A keyed sale claimed by the request that sells it: its key, and whether
// its record is one a process left without an answer when it ended.
struct ClaimedSale {
  std::string key;
  bool interrupted = false;
};

// A sale's record could not be written or read: general and retryable, the
// record's failure as raw ("sale record: <why>").
ClientFailure saleRecordFailure(const char* text, const Status& why);

// The journal of the keyed sales: what each has reached on the register, so
// that a sale cut short by the end of the process is later resolved from what
// the register itself says, and its answer once it ends. The sale engine
// calls it at its fixed points; every one of them but the answer runs under
// the sale lock.
//
// A sale whose process ended before its answer is settled from what the
// register shows, before any other sale may run: the register's receipt
// numbering when it opened is on record, and only that sale can have moved it
// since. Settled, it has its answer (the receipt it printed, or the failure
// that says its outcome cannot be told), or is marked as not printed, so its
// retry sells it.
class SaleJournal {
 public:
  SaleJournal(SaleRecords& records, RegisterLink link, Pairing& pairing)
      : records_(records), link_(link), pairing_(pairing) {}

  // Whether settling needs the register: sales left by an earlier process
  // wait for it.
  bool needsRegister();
  // Before any sale: writes the answers whose records could not be written,
  // then settles the sales left by an earlier process, the register ready.
  // The failure that keeps the register from being used until they are, or
  // none.
  std::optional<ClientFailure> settle();
  // The register ready and no other sale open on it, just before the sale
  // opens: notes where the receipt numbering stands and the serial of the
  // register it belongs to. A failure ends the sale before it opens.
  std::optional<ClientFailure> opening(const std::string& key);
  // Every line is on the register: notes its total for the sale, before the
  // payments that close it. A failure cancels the sale on the register.
  std::optional<ClientFailure> linesSent(const std::string& key, std::uint64_t total);
  // The sale's end: its answer on record, or, when it never opened on the
  // register, no record, so its retry simply runs.
  void answered(const std::string& key, const SaleResult& result);

  // After a settlement, for the retry of an interrupted sale: the answer its
  // record now holds, or why it has none; none when it printed nothing and
  // is to be sold.
  std::optional<KeyedAnswer> settledAnswer(const std::string& key);
  // The retry of an interrupted sale that could not be settled: the failure.
  KeyedAnswer notSettled(const std::string& key, const ClientFailure& failure);

 private:
  std::optional<ClientFailure> writeUnrecorded();
  Result<std::vector<SaleRecord>> interrupted();
  RegisterAtRest bringToRest();
  std::optional<ClientFailure> settleRecord(const SaleRecord& record, const RegisterAtRest& rest, bool alone);
  // The serial of the register the stored pairing names; empty when none.
  std::string pairedSerial();

  SaleRecords& records_;
  RegisterLink link_;
  Pairing& pairing_;

  std::mutex mu_;
  // The keys whose sales opened on the register in this process and whose
  // answers are not yet on record: never settled from the register, since
  // this process knows their answers.
  std::set<std::string> opened_;
  // Answers given whose record could not be written: written before any
  // other sale runs, since until then their records look interrupted.
  std::map<std::string, RecordedAnswer> unrecorded_;
  // Whether every record left by an earlier process has been settled; no new
  // ones appear while this process runs. Guarded by the sale lock.
  bool settled_ = false;
};

}  // namespace velmo
