#include "sale/keyed_sales.h"

#include <chrono>
#include <vector>

#include "logging/client_text.h"
#include "logging/logger.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

constexpr auto kKeptFor = 24h;

constexpr const char* kUnrecordedText =
    "the answer of an earlier keyed sale could not be recorded; no sale runs until it is";
constexpr const char* kUnsettledText =
    "a keyed sale interrupted by the end of the last run could not be settled; no sale runs until it is";

using Kind = KeyedAnswer::Kind;

KeyedAnswer refused(Kind kind, std::string error = {}) {
  KeyedAnswer answer;
  answer.kind = kind;
  answer.error = std::move(error);
  return answer;
}

KeyedAnswer answered(const RecordedAnswer& recorded) {
  KeyedAnswer answer;
  answer.answer = recorded;
  return answer;
}

}  // namespace

// Writes the sale's progress into its record as the engine reports it, under
// the sale lock.
class KeyedSales::Progress final : public SaleProgress {
 public:
  Progress(KeyedSales& owner, const std::string& key) : owner_(owner), key_(key) {}

  Status opening(const ReceiptMark& before) override {
    Status noted = owner_.records_.markOpening(key_, before);
    if (noted.ok()) {
      std::lock_guard lock(owner_.mu_);
      owner_.opened_.insert(key_);
      opened_ = true;
    }
    return noted;
  }
  Status linesSent(std::uint64_t total) override { return owner_.records_.markLinesSent(key_, total); }

  // Whether the sale got as far as opening on the register.
  bool opened() const { return opened_; }

 private:
  KeyedSales& owner_;
  const std::string& key_;
  bool opened_ = false;
};

struct KeyedSales::Claim {
  KeyedAnswer refusal;  // when the sale is not to run
  bool claimed = false;
  bool interrupted = false;  // a record its process left without an answer
};

bool KeyedSales::expired(const SaleRecord& record) const {
  return record.Answer && record.Created + kKeptFor < clock_.wallNow();
}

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
  if (record && record->RequestDigest != requestDigest(request)) {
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
    claim.interrupted = true;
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

// A record left without its answer would look interrupted to the next
// settlement, which must not judge it from a register that other sales have
// moved on: the answer is kept here and written before the next sale.
KeyedAnswer KeyedSales::recordAnswer(const std::string& key, const RecordedAnswer& answer) {
  Status kept = records_.finish(key, answer);
  std::lock_guard lock(mu_);
  if (kept.ok()) {
    opened_.erase(key);
  } else {
    logf("[SALE] Idempotency-Key %s: answer not recorded: %s", clientText(key).c_str(), kept.message().c_str());
    unrecorded_[key] = answer;
  }
  return answered(answer);
}

KeyedAnswer KeyedSales::run(const std::string& key, const SaleRequest& sale,
                            const SaleEngine::ClientWaiting& clientWaiting) {
  Progress progress(*this, key);
  RecordedAnswer answer = render_(engine_.sell(sale, clientWaiting, &progress));
  if (progress.opened()) return recordAnswer(key, answer);
  // Nothing reached the register that could print: the retry simply runs.
  if (Status removed = records_.remove(key); !removed.ok()) {
    logf("[SALE] Idempotency-Key %s: record not removed: %s", clientText(key).c_str(), removed.message().c_str());
  }
  return answered(answer);
}

// The retry of a sale whose process ended before its answer: once settled,
// the record holds its answer, or says it never printed.
KeyedAnswer KeyedSales::resume(const std::string& key, const SaleRequest& sale,
                               const SaleEngine::ClientWaiting& clientWaiting) {
  const std::string shown = clientText(key);
  if (auto failure = engine_.settleInterrupted()) {
    logf("[SALE] Idempotency-Key %s: the interrupted sale cannot be settled now (%s)", shown.c_str(),
         failure->Code.c_str());
    return answered(render_(*failure));
  }
  Result<std::optional<SaleRecord>> found = records_.find(key);
  if (!found.ok()) return refused(Kind::Unavailable, found.status().message());
  const std::optional<SaleRecord>& record = *found;
  if (record && record->Answer) {
    logf("[SALE] Idempotency-Key %s: answering the interrupted sale as settled (status %d)", shown.c_str(),
         record->Answer->Status);
    return answered(*record->Answer);
  }
  // Claimed, the record cannot go; still open, its sale ran in this process
  // and its answer is on its way.
  if (!record || record->Before) return refused(Kind::Unavailable, "the interrupted sale is not settled");
  logf("[SALE] Idempotency-Key %s: the interrupted sale printed nothing — selling it now", shown.c_str());
  return run(key, sale, clientWaiting);
}

KeyedAnswer KeyedSales::sell(const std::string& key, const std::string& request, const SaleRequest& sale,
                             const SaleEngine::ClientWaiting& clientWaiting) {
  Claim claim = this->claim(key, request);
  if (!claim.claimed) {
    if (claim.refusal.kind == Kind::Replayed) {
      logf("[SALE] Idempotency-Key %s: answered from the record (status %d)", clientText(key).c_str(),
           claim.refusal.answer.Status);
      if (watcher_ != nullptr) watcher_->saleReplayed();
    }
    return claim.refusal;
  }
  KeyedAnswer answer;
  try {
    answer = claim.interrupted ? resume(key, sale, clientWaiting) : run(key, sale, clientWaiting);
  } catch (...) {
    release(key);
    throw;
  }
  release(key);
  return answer;
}

std::optional<ClientFailure> KeyedSales::writeUnrecorded() {
  std::map<std::string, RecordedAnswer> waiting;
  {
    std::lock_guard lock(mu_);
    waiting = unrecorded_;
  }
  for (const auto& [key, answer] : waiting) {
    if (Status kept = records_.finish(key, answer); !kept.ok()) return saleRecordFailure(kUnrecordedText, kept);
    std::lock_guard lock(mu_);
    unrecorded_.erase(key);
    opened_.erase(key);
  }
  return std::nullopt;
}

std::optional<ClientFailure> KeyedSales::settleRecord(const SaleRecord& record, const ReceiptMark& now, bool alone) {
  const std::string key = clientText(record.Key);
  PrintedCheck check = engine_.checkPrinted(*record.Before, record.Total, now, alone);
  Status kept;
  switch (check.outcome) {
    case PrintedCheck::Outcome::NotPrinted:
      logf("[SALE] Idempotency-Key %s: the interrupted sale printed nothing — its retry sells it", key.c_str());
      kept = records_.restart(record.Key);
      break;
    case PrintedCheck::Outcome::Printed:
      logf("[SALE] Idempotency-Key %s: the interrupted sale printed receipt %u z=%u — that is its answer", key.c_str(),
           check.result.ReceiptNo, check.result.ZNo);
      kept = records_.finish(record.Key, render_(check.result));
      break;
    case PrintedCheck::Outcome::Unclear:
      logf("[SALE] Idempotency-Key %s: cannot tell whether the interrupted sale printed — not selling it again",
           key.c_str());
      kept = records_.finish(record.Key, render_(check.result));
      break;
    case PrintedCheck::Outcome::Unreadable:
      return check.result.Failure;
  }
  if (!kept.ok()) return saleRecordFailure(kUnsettledText, kept);
  return std::nullopt;
}

// Runs under the sale lock, which also guards settled_.
std::optional<ClientFailure> KeyedSales::settle() {
  if (auto failure = writeUnrecorded()) return failure;
  if (settled_) return std::nullopt;
  Result<std::vector<SaleRecord>> waiting = records_.unanswered();
  if (!waiting.ok()) return saleRecordFailure(kUnsettledText, waiting.status());
  std::vector<SaleRecord> interrupted;
  {
    std::lock_guard lock(mu_);
    for (SaleRecord& record : *waiting) {
      if (record.Before && !opened_.contains(record.Key)) interrupted.push_back(std::move(record));
    }
  }
  if (!interrupted.empty()) {
    RegisterAtRest rest = engine_.bringToRest();
    if (rest.failure) return rest.failure;
    for (const SaleRecord& record : interrupted) {
      if (auto failure = settleRecord(record, rest.mark, interrupted.size() == 1)) return failure;
    }
  }
  settled_ = true;
  return std::nullopt;
}

void KeyedSales::removeExpired() {
  Result<int> removed = records_.removeAnsweredBefore(clock_.wallNow() - kKeptFor);
  if (!removed.ok()) {
    logf("[SALE] expired sale records not removed: %s", removed.status().message().c_str());
  } else if (*removed > 0) {
    logf("[SALE] removed %d sale records older than 24h", *removed);
  }
}

void KeyedSales::prepareRecords() {
  if (Status upgraded = records_.upgrade(); !upgraded.ok()) {
    logf("[SALE] sale records of the earlier layout not moved: %s", upgraded.message().c_str());
  }
  removeExpired();
}

void KeyedSales::settleLeftovers() {
  if (auto failure = engine_.settleInterrupted()) {
    logf("[SALE] keyed sales interrupted by the end of the last run not settled yet (%s); the next sale "
         "settles them first",
         failure->Code.c_str());
  }
}

}  // namespace velmo
