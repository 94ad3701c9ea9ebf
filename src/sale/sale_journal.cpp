#include "sale/sale_journal.h"

#include <utility>

#include "logging/client_text.h"
#include "logging/logger.h"
#include "sale/sale_answer.h"
#include "sale/sale_recovery.h"

namespace velmo {
namespace {

constexpr const char* kNotRecordedText = "the sale's progress could not be recorded; nothing was printed";
constexpr const char* kUnrecordedText =
    "the answer of an earlier keyed sale could not be recorded; no sale runs until it is";
constexpr const char* kUnsettledText =
    "a keyed sale interrupted by the end of the last run could not be settled; no sale runs until it is";

using Kind = KeyedAnswer::Kind;

KeyedAnswer unavailable(std::string error) {
  KeyedAnswer answer;
  answer.kind = Kind::Unavailable;
  answer.error = std::move(error);
  return answer;
}

}  // namespace

ClientFailure saleRecordFailure(const char* text, const Status& why) {
  return ClientFailure{kCodeGeneral, 0, true, text, "sale record: " + why.message()};
}

std::string SaleJournal::pairedSerial() {
  std::optional<EcrPair> pair = pairing_.stored();
  return pair ? pair->SerialNumber : std::string();
}

// The records without an answer that no sale of this process has opened.
Result<std::vector<SaleRecord>> SaleJournal::interrupted() {
  Result<std::vector<SaleRecord>> waiting = records_.unanswered();
  if (!waiting.ok()) return waiting.status();
  std::vector<SaleRecord> left;
  std::lock_guard lock(mu_);
  for (SaleRecord& record : *waiting) {
    if (record.Before && !opened_.contains(record.Key)) left.push_back(std::move(record));
  }
  return left;
}

// A record that cannot be read counts as waiting: the settlement then says why.
bool SaleJournal::needsRegister() {
  if (settled_) return false;
  Result<std::vector<SaleRecord>> left = interrupted();
  return !left.ok() || !left->empty();
}

std::optional<ClientFailure> SaleJournal::opening(const std::string& key) {
  ReceiptMarkRead read = readReceiptMark(link_);
  if (read.failure) return read.failure;
  if (Status noted = records_.markOpening(key, read.mark, pairedSerial()); !noted.ok()) {
    logf("[SALE] sale record not written: %s — not selling", noted.message().c_str());
    return saleRecordFailure(kNotRecordedText, noted);
  }
  std::lock_guard lock(mu_);
  opened_.insert(key);
  return std::nullopt;
}

// Without the total on record a later check could not recognise this sale's
// receipt, so the sale must not be closed.
std::optional<ClientFailure> SaleJournal::linesSent(const std::string& key, std::uint64_t total) {
  Status noted = records_.markLinesSent(key, total);
  if (noted.ok()) return std::nullopt;
  link_.ecr.CancelSale();
  logf("[SALE] sale record not written: %s — sale cancelled", noted.message().c_str());
  return saleRecordFailure(kNotRecordedText, noted);
}

// A record left without its answer would look interrupted to the next
// settlement, which must not judge it from a register that other sales have
// moved on: the answer is kept here and written before the next sale.
void SaleJournal::answered(const std::string& key, const SaleResult& result) {
  bool opened = false;
  {
    std::lock_guard lock(mu_);
    opened = opened_.contains(key);
  }
  if (!opened) {
    // Nothing reached the register that could print: the retry simply runs.
    if (Status removed = records_.remove(key); !removed.ok()) {
      logf("[SALE] Idempotency-Key %s: record not removed: %s", clientText(key).c_str(), removed.message().c_str());
    }
    return;
  }
  const RecordedAnswer answer = saleAnswer(result);
  Status kept = records_.finish(key, answer);
  std::lock_guard lock(mu_);
  if (kept.ok()) {
    opened_.erase(key);
  } else {
    logf("[SALE] Idempotency-Key %s: answer not recorded: %s", clientText(key).c_str(), kept.message().c_str());
    unrecorded_[key] = answer;
  }
}

std::optional<ClientFailure> SaleJournal::writeUnrecorded() {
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

// No sale open on the register, which one it is and where its numbering
// stands. A sale the register still holds open is cancelled, as before any
// sale.
RegisterAtRest SaleJournal::bringToRest() {
  if (auto failure = ensureConnectedBeforeSale(link_)) return {failure, {}, {}};
  ReceiptMarkRead now = readReceiptMark(link_);
  return {now.failure, now.mark, pairedSerial()};
}

std::optional<ClientFailure> SaleJournal::settleRecord(const SaleRecord& record, const RegisterAtRest& rest,
                                                       bool alone) {
  const std::string key = clientText(record.Key);
  PrintedCheck check = checkPrinted(link_, record, rest, alone);
  Status kept;
  switch (check.outcome) {
    case PrintedCheck::Outcome::NotPrinted:
      logf("[SALE] Idempotency-Key %s: the interrupted sale printed nothing — its retry sells it", key.c_str());
      kept = records_.restart(record.Key);
      break;
    case PrintedCheck::Outcome::Printed:
      logf("[SALE] Idempotency-Key %s: the interrupted sale printed receipt %u z=%u — that is its answer", key.c_str(),
           check.result.ReceiptNo, check.result.ZNo);
      kept = records_.finish(record.Key, saleAnswer(check.result));
      break;
    case PrintedCheck::Outcome::Unclear:
      logf("[SALE] Idempotency-Key %s: cannot tell whether the interrupted sale printed — not selling it again",
           key.c_str());
      kept = records_.finish(record.Key, saleAnswer(check.result));
      break;
    case PrintedCheck::Outcome::Unreadable:
      return check.result.Failure;
  }
  if (!kept.ok()) return saleRecordFailure(kUnsettledText, kept);
  return std::nullopt;
}

std::optional<ClientFailure> SaleJournal::settle() {
  if (auto failure = writeUnrecorded()) return failure;
  if (settled_) return std::nullopt;
  Result<std::vector<SaleRecord>> left = interrupted();
  if (!left.ok()) return saleRecordFailure(kUnsettledText, left.status());
  if (!left->empty()) {
    RegisterAtRest rest = bringToRest();
    if (rest.failure) return rest.failure;
    for (const SaleRecord& record : *left) {
      if (auto failure = settleRecord(record, rest, left->size() == 1)) return failure;
    }
  }
  settled_ = true;
  return std::nullopt;
}

KeyedAnswer SaleJournal::notSettled(const std::string& key, const ClientFailure& failure) {
  logf("[SALE] Idempotency-Key %s: the interrupted sale cannot be settled now (%s)", clientText(key).c_str(),
       failure.Code.c_str());
  KeyedAnswer answer;
  answer.result = failure;
  return answer;
}

std::optional<KeyedAnswer> SaleJournal::settledAnswer(const std::string& key) {
  const std::string shown = clientText(key);
  Result<std::optional<SaleRecord>> found = records_.find(key);
  if (!found.ok()) return unavailable(found.status().message());
  const std::optional<SaleRecord>& record = *found;
  if (record && record->Answer) {
    logf("[SALE] Idempotency-Key %s: answering the interrupted sale as settled (status %d)", shown.c_str(),
         record->Answer->Status);
    KeyedAnswer answer;
    answer.kind = Kind::Settled;
    answer.answer = *record->Answer;
    return answer;
  }
  // Claimed, the record cannot go; still open, its sale ran in this process
  // and its answer is on its way.
  if (!record || record->Before) return unavailable("the interrupted sale is not settled");
  logf("[SALE] Idempotency-Key %s: the interrupted sale printed nothing — selling it now", shown.c_str());
  return std::nullopt;
}

}  // namespace velmo
