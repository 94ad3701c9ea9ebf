#include "sale/keyed_sales.h"

#include <chrono>
#include <optional>
#include <thread>

#include "logging/client_text.h"
#include "logging/failure_log.h"
#include "logging/logger.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

constexpr auto kKeptFor = 24h;
constexpr auto kExpiryPeriod = 1h;

using Kind = KeyedAnswer::Kind;

KeyedAnswer refused(Kind kind, std::string error = {}) {
  KeyedAnswer answer;
  answer.kind = kind;
  answer.error = std::move(error);
  return answer;
}

// Writes the sale's progress into its record as the engine reports it.
class RecordedProgress final : public SaleProgress {
 public:
  RecordedProgress(SaleRecords& records, const std::string& key) : records_(records), key_(key) {}

  Status opening(const ReceiptMark& before) override {
    Status noted = records_.markOpening(key_, before);
    opened_ = noted.ok();
    return noted;
  }
  Status linesSent(std::uint64_t total) override { return records_.markLinesSent(key_, total); }

  // Whether the sale got as far as opening on the register.
  bool opened() const { return opened_; }

 private:
  SaleRecords& records_;
  const std::string& key_;
  bool opened_ = false;
};

}  // namespace

struct KeyedSales::Claim {
  KeyedAnswer refusal;  // when the sale is not to run
  bool claimed = false;
  std::optional<SaleRecord> interrupted;  // a record its process left without an answer
};

bool KeyedSales::expired(const SaleRecord& record) const { return record.Created + kKeptFor < clock_.wallNow(); }

// Decides, under the lock, what the key's request is, and claims the key for
// this request when the sale is to run, so a second request with the same key
// arriving meanwhile is told the sale is in progress.
KeyedSales::Claim KeyedSales::claim(const std::string& key, const std::string& request) {
  std::lock_guard lock(mu_);
  Claim claim;
  Result<std::optional<SaleRecord>> found = records_.find(key);
  if (!found.ok()) {
    claim.refusal = refused(Kind::Unavailable, found.status().message());
    return claim;
  }
  std::optional<SaleRecord> record = std::move(found).value();
  if (record && expired(*record)) record.reset();
  if (record && record->Request != request) {
    claim.refusal = refused(Kind::DifferentRequest);
    return claim;
  }
  if (running_.contains(key)) {
    claim.refusal = refused(Kind::InProgress);
    return claim;
  }
  if (record && record->Answer) {
    claim.refusal.kind = Kind::Replayed;
    claim.refusal.answer = *record->Answer;
    return claim;
  }
  if (record) {
    claim.interrupted = std::move(record);
  } else if (Status started = records_.start(key, request, clock_.wallNow()); !started.ok()) {
    claim.refusal = refused(Kind::Unavailable, started.message());
    return claim;
  }
  running_.insert(key);
  claim.claimed = true;
  return claim;
}

void KeyedSales::release(const std::string& key) {
  std::lock_guard lock(mu_);
  running_.erase(key);
}

KeyedAnswer KeyedSales::recordAnswer(const std::string& key, const RecordedAnswer& answer) {
  // A record left without its answer is resolved from the register at the
  // next retry, so the client still gets this answer now.
  if (Status kept = records_.finish(key, answer); !kept.ok()) {
    logf("[SALE] Idempotency-Key %s: answer not recorded: %s", clientText(key).c_str(), kept.message().c_str());
  }
  KeyedAnswer out;
  out.answer = answer;
  return out;
}

KeyedAnswer KeyedSales::run(const std::string& key, const SaleRequest& sale, const Render& render,
                            const SaleEngine::ClientWaiting& clientWaiting) {
  RecordedProgress progress(records_, key);
  RecordedAnswer answer = render(engine_.sell(sale, clientWaiting, &progress));
  if (progress.opened()) return recordAnswer(key, answer);
  // Nothing reached the register that could print: the retry simply runs.
  if (Status removed = records_.remove(key); !removed.ok()) {
    logf("[SALE] Idempotency-Key %s: record not removed: %s", clientText(key).c_str(), removed.message().c_str());
  }
  KeyedAnswer out;
  out.answer = answer;
  return out;
}

KeyedAnswer KeyedSales::resume(const SaleRecord& record, const SaleRequest& sale, const Render& render,
                               const SaleEngine::ClientWaiting& clientWaiting) {
  const std::string key = clientText(record.Key);
  if (!record.Before) {
    logf("[SALE] Idempotency-Key %s: the interrupted sale never opened — selling it now", key.c_str());
    return run(record.Key, sale, render, clientWaiting);
  }
  PrintedCheck check = engine_.checkPrinted(*record.Before, record.Total);
  switch (check.outcome) {
    case PrintedCheck::Outcome::NotPrinted:
      logf("[SALE] Idempotency-Key %s: the interrupted sale printed nothing — selling it again", key.c_str());
      if (Status cleared = records_.restart(record.Key); !cleared.ok()) {
        return refused(Kind::Unavailable, cleared.message());
      }
      return run(record.Key, sale, render, clientWaiting);
    case PrintedCheck::Outcome::Printed:
      logf("[SALE] Idempotency-Key %s: the interrupted sale printed receipt %u z=%u — answering it", key.c_str(),
           check.result.ReceiptNo, check.result.ZNo);
      return recordAnswer(record.Key, render(check.result));
    case PrintedCheck::Outcome::Unclear:
      logf("[SALE] Idempotency-Key %s: cannot tell whether the interrupted sale printed — not selling it again",
           key.c_str());
      return recordAnswer(record.Key, render(check.result));
    case PrintedCheck::Outcome::Unreadable:
      break;
  }
  // The record stays as it is, for a retry when the register answers.
  logf("[SALE] Idempotency-Key %s: the interrupted sale cannot be checked now (%s)", key.c_str(),
       check.result.Code.c_str());
  KeyedAnswer out;
  out.answer = render(check.result);
  return out;
}

KeyedAnswer KeyedSales::sell(const std::string& key, const std::string& request, const SaleRequest& sale,
                             const Render& render, const SaleEngine::ClientWaiting& clientWaiting) {
  Claim claim = this->claim(key, request);
  if (!claim.claimed) {
    if (claim.refusal.kind == Kind::Replayed) {
      logf("[SALE] Idempotency-Key %s: answered from the record (status %d)", clientText(key).c_str(),
           claim.refusal.answer.Status);
    }
    return claim.refusal;
  }
  KeyedAnswer answer;
  try {
    answer = claim.interrupted ? resume(*claim.interrupted, sale, render, clientWaiting)
                               : run(key, sale, render, clientWaiting);
  } catch (...) {
    release(key);
    throw;
  }
  release(key);
  return answer;
}

void KeyedSales::removeExpired() {
  Result<int> removed = records_.removeCreatedBefore(clock_.wallNow() - kKeptFor);
  if (!removed.ok()) {
    logf("[SALE] expired sale records not removed: %s", removed.status().message().c_str());
  } else if (*removed > 0) {
    logf("[SALE] removed %d sale records older than 24h", *removed);
  }
}

void KeyedSales::startExpiry() {
  removeExpired();
  std::thread([this] {
    for (;;) {
      clock_.sleepFor(kExpiryPeriod);
      try {
        removeExpired();
      } catch (...) {
        logCaughtException("sale record expiry");
      }
    }
  }).detach();
}

}  // namespace velmo
