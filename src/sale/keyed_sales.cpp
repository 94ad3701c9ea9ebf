#include "sale/keyed_sales.h"

#include <chrono>

#include "logging/client_text.h"
#include "logging/logger.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

constexpr auto kKeptFor = 24h;

using Kind = KeyedAnswer::Kind;

KeyedAnswer refused(Kind kind, std::string error = {}) {
  KeyedAnswer answer;
  answer.kind = kind;
  answer.error = std::move(error);
  return answer;
}

}  // namespace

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
    answer = engine_.sell(sale, clientWaiting, ClaimedSale{key, claim.interrupted});
  } catch (...) {
    release(key);
    throw;
  }
  release(key);
  return answer;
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
  removeNeverOpened();
  removeExpired();
}

// Left by a process that ended while they waited for the sale lock: nothing
// of them reached the register, and kept they would count against the
// records' capacity until no keyed sale could be taken.
void KeyedSales::removeNeverOpened() {
  Result<int> removed = records_.removeNeverOpened();
  if (!removed.ok()) {
    logf("[SALE] records of keyed sales that never reached the register not removed: %s",
         removed.status().message().c_str());
  } else if (*removed > 0) {
    logf("[SALE] removed %d records of keyed sales that never reached the register", *removed);
  }
}

}  // namespace velmo
